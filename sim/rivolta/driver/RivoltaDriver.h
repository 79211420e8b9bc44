// Driving Rivolta on the simulated terminal as a user would: start it on a desktop in a
// language, find its menu and forms, read their fields. Shared by the end-to-end tests,
// the demo tour and the start-up benchmark; works on the calling thread's desktop.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "resource.h"

namespace RivoltaDriver {

struct StartOptions {
    std::wstring program;                 // empty: \Program Files\Rivolta\Rivolta.exe
    std::wstring desktop;                 // empty: the caller's desktop
    std::wstring locale;                  // LANG and LC_ALL of the program, e.g. ja_JP.UTF-8; empty: inherited
    std::vector<std::wstring> environment;  // more NAME=VALUE entries
};

// Starts the program; false (and the error in *error) when it could not be started.
bool Start(const StartOptions& options, PROCESS_INFORMATION* pi, std::wstring* error = NULL);

// Control ids that tell Rivolta's windows apart.
const int MENU_MARK = IDC_MENU_FORM1;      // the menu's first button
const int FORM01_MARK = IDC_F01_INTERVAL;  // Form01's slider

// A visible, enabled top-level dialog of the process that has a control with this id,
// waited for; NULL when none came in time.
HWND WaitForWindow(DWORD pid, int markId, DWORD timeoutMs);

// Presses the key and waits for the window with this control that it brings forward (a
// form for a digit, the menu for the red key on a form) to be in front with the X focus
// (Keypad::FocusWatch), so that a key may be held next; NULL when it did not come in time.
HWND PressFor(DWORD pid, WORD vk, int markId, DWORD timeoutMs);

// The text of a control of a dialog (also of another process's).
std::wstring ControlText(HWND dlg, int id);

// Waits until the control's text is what the predicate wants.
bool WaitForText(HWND dlg, int id, bool (*want)(const std::wstring&), DWORD timeoutMs);

// Waits for the process to end; its exit code in *code.
bool WaitForExit(const PROCESS_INFORMATION& pi, DWORD timeoutMs, DWORD* code = NULL);

// Ends a process that is still running (only one this program started).
void Stop(PROCESS_INFORMATION* pi);

}  // namespace RivoltaDriver
