// What the files of Tamrel.dll share: the name its calls carry in the device journal,
// and the subclassing of a window whose record hangs on a window property.
#pragma once

#include <windows.h>

#include "SimJournal.h"

#define TAMREL_JOURNAL_LIBRARY "Tamrel"

// Puts proc in front of the window's procedure, with record under the property prop.
// The previous procedure, or NULL when the window could not be subclassed (the
// property is gone again; the record stays the caller's).
WNDPROC TamrelSubclass(HWND hwnd, LPCWSTR prop, void* record, WNDPROC proc);
// Gives the window its previous procedure back and drops the property, as it goes
// (WM_NCDESTROY).
void TamrelUnsubclass(HWND hwnd, LPCWSTR prop, WNDPROC previous);
