// The part of the demo's Rivolta tour that shows Forms 02, 04, 07 and 08 in use.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "RivoltaDriver.h"

namespace FormsTour {

using ShotFn = std::function<void(const std::wstring& name)>;

// From the menu (shown and focused): digits 2, 4 and 6 and their forms in use, a
// screenshot of each, the red key back to the menu. Leaves the menu shown and focused;
// 0 when every step happened.
int VisitForms(const PROCESS_INFORMATION& pi, const ShotFn& shot);

// A run of its own on a variant device (the system library's state under a key of the
// tour's): the menu's button 3 opens Form08, which reads under the glossy scan mode.
int VariantRun(RivoltaDriver::StartOptions options, const ShotFn& shot);

// A round trip through the window's thread, and its paint done at once, so that what it
// drew is on the screen before a screenshot.
void Settle(HWND window);

}  // namespace FormsTour
