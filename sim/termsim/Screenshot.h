// Screenshots of the simulated terminal's screen, as PNG files.
//
// A Wine process draws its screen into the X window of the desktop it was started on,
// so the capture has to run in a process of that desktop: CaptureScreen and
// SaveScreenshot take the caller's own screen; SaveDesktopScreenshot starts the
// screenshot tool on another desktop to do it there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TermSim {

// A picture of the screen: width x height pixels, rows top-down, 0x00RRGGBB each.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t Pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// 0x00RRGGBB of a COLORREF (0x00BBGGRR), for comparing with Image pixels.
inline uint32_t RgbOf(COLORREF c)
{
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

// Copies what the caller's screen shows now (every window of its desktop).
bool CaptureScreen(Image* image);

// The PNG file of a picture (8-bit RGB, compressed); false when it can't be written.
bool WritePng(const Image& image, const std::wstring& path);
std::string EncodePng(const Image& image);

// 32-bit top-down BMP files of a picture: how the tool hands a picture to its caller.
bool WriteBmp(const Image& image, const std::wstring& path);
bool ReadBmp(const std::wstring& path, Image* image);

// CaptureScreen, then WritePng (WriteBmp for a name ending in ".bmp").
bool SaveScreenshot(const std::wstring& path);

// The screen of a named desktop as a PNG file, taken by screenshot.exe (found beside the
// calling program) started on that desktop. On failure, *error (when given) says why.
bool SaveDesktopScreenshot(const std::wstring& desktop, const std::wstring& path, std::wstring* error = NULL);

// The pixels of a named desktop's screen, taken the same way (through a passing file).
bool CaptureDesktop(const std::wstring& desktop, Image* image, std::wstring* error = NULL);

}  // namespace TermSim
