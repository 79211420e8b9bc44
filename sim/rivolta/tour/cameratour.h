// The part of the demo's Rivolta tour that shows Forms 03, 05 and 06 in use.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace CameraTour {

using ShotFn = std::function<void(const std::wstring& name)>;

// From the menu (shown and focused): digit 3, the live preview, a capture (the saved
// bitmap also as capture.png in the folder), the preview again; digit 5, the symbology
// list, a ten-second reading test with the trigger held. Screenshots of each, the red key
// back to the menu. Leaves the menu shown and focused; 0 when every step happened.
int VisitForms(const PROCESS_INFORMATION& pi, const ShotFn& shot, const std::wstring& folder);

// An 8-bit BMP file (as the imager saves them) as a PNG file.
bool BmpToPng(const std::wstring& bmpPath, const std::wstring& pngPath);

}  // namespace CameraTour
