// The scene in front of the imager: the codes it can see, each with its symbology, its
// data and the conditions it is seen under, and optionally a greyscale picture of it.
// It lives in a text file that the simulator and tests write; the imager reads it again
// whenever the file (or its picture) changes, so the scene can change while a program runs.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// Conditions a code is seen under; all but "damaged" need a scan mode that copes.
#define KSV_COND_GLOSSY   0x01   // on a reflecting surface: scan mode 258
#define KSV_COND_SCREEN   0x02   // shown on a display: scan mode 1
#define KSV_COND_MOVING   0x04   // passing by: scan mode 2
#define KSV_COND_FAINT    0x08   // low contrast: scan mode 3
#define KSV_COND_DAMAGED  0x10   // decodes, but never twice the same: only with read check 0

struct KSV_CODE {
    int nSym;                  // row of g_ksvSymbologies
    std::wstring data;
    unsigned conditions;
};

struct KSV_PICTURE {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<BYTE> pixels;  // 8-bit grey, rows top down
};

struct KSV_SCENE {
    std::vector<KSV_CODE> codes;   // the first is in the middle of the view, under the aimer
    std::wstring picturePath;      // as resolved; empty when the scene has none
    bool bHasPicture = false;      // picture named and loaded
    KSV_PICTURE picture;
    std::vector<std::wstring> warnings;  // lines that were skipped, and why
    unsigned long nVersion = 0;    // changes whenever the scene is read anew
};

// Parses the text of a scene file; sceneFolder resolves a relative picture path. The
// picture is loaded too (a failure to load it is a warning).
void KsvParseScene(const std::wstring& text, const std::wstring& sceneFolder, KSV_SCENE* scene);

// The scene file of this process: TERMSIM_SCENE, else \Simulator\scene.txt.
std::wstring KsvScenePath();

// The scene as the file holds it now (empty when there is no file), read again only
// when the file or its picture changed. Warnings go to the debug output once per reading.
std::shared_ptr<const KSV_SCENE> KsvCurrentScene();

// Scene file text of a code's data: backslash, tab, CR and LF escaped.
std::wstring KsvEscapeSceneData(const std::wstring& data);
