// Pictures of the imager: the sensor's view of the scene (640 x 480, 8-bit grey), frames
// and stills cut and reduced from it, and the grey bitmap files it writes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "KsvScene.h"

// Loads a greyscale picture: PGM (P5 or P2, up to 255 levels) or an uncompressed BMP of
// 8 bits (its palette turned into grey levels), 24 or 32 bits.
bool KsvLoadPicture(LPCWSTR pszPath, KSV_PICTURE* pic, std::wstring* pszError);

// What the sensor sees: the scene's picture stretched over the view, or else a drawing
// of its codes (the first in the middle); the aimer's cross on top when it is lit.
// KSV_SENSOR_WIDTH x KSV_SENSOR_HEIGHT bytes.
void KsvRenderSensor(const KSV_SCENE& scene, bool bAimer, std::vector<BYTE>* sensor);

// The window (x, y, w, h) of the sensor's view, reduced: each pixel is the mean of a
// block of nReduction x nReduction. out holds (w / nReduction) x (h / nReduction) bytes.
void KsvReduce(const std::vector<BYTE>& sensor, int x, int y, int w, int h, int nReduction, BYTE* out);

// The bytes of an 8-bit greyscale BMP file: file and info headers, a 256-entry grey
// palette, rows bottom up, each padded to four bytes.
std::string KsvEncodeGreyBmp(const BYTE* pixels, int width, int height);

// Writes a file whole: into a temporary file beside it, then in its place, so that a
// failed write leaves any earlier file as it was.
bool KsvWriteFileWhole(LPCWSTR pszPath, const std::string& bytes);
