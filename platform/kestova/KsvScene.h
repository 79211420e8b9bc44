// The scene in front of the imager: the codes it can see, each with its symbology, its
// data and the conditions it is seen under, and optionally a greyscale picture of it.
// It lives in a text file that the simulator and tests write; the imager reads it again
// whenever the file (or its picture) changes, so the scene can change while a program runs.
// The file's format is the shared scene library's (SceneFormat.h); here it becomes what
// the imager holds: UTF-16 data, the picture's path on the terminal, the picture loaded.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "SceneFormat.h"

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

// Parses the text of a scene file (UTF-8, SceneDecodeText's); sceneFolder resolves a
// relative picture path. The picture is loaded too (a failure to load it is a warning).
void KsvParseScene(const std::string& text, const std::wstring& sceneFolder, KSV_SCENE* scene);

// The scene file of this process: TERMSIM_SCENE, else \Simulator\scene.txt.
std::wstring KsvScenePath();

// The scene as the file holds it now (empty when there is no file), read again only
// when the file or its picture changed. Warnings go to the debug output once per reading.
std::shared_ptr<const KSV_SCENE> KsvCurrentScene();
