// The terminal's screen as every window on it lays itself out: the work area above the
// shell's task bar, and the scale of layouts drawn for a 240-pixel-wide screen. One
// static library (cescreen) that the framework, the window base library, the shell's
// task bar and the home screen link, so that all of them agree.
#pragma once

#include <windows.h>

// The shell's task bar window (sim/taskbar), docked at the bottom of the screen.
#define CE_TASKBAR_CLASS L"Quindrell"

// Dialogs, fonts and bars are drawn for a screen this many pixels wide.
#define CE_BASE_SCREEN_WIDTH 240

// The screen's work area without a visible task bar docked at its bottom. A work area
// the bar sets reaches only the bar's own process under Wine, so each program leaves
// the bar's place out itself.
RECT CeWorkArea(void);

// How many times a layout drawn for the 240-pixel screen fits across `width`: 2 on the
// 480-pixel screens, 1 on every screen narrower than twice the base.
int CeScreenScale(int width);

// CeScreenScale of this screen's width.
int CeScreenScaleNow(void);
