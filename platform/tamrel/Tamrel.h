// Tamrel.dll: the terminal maker's window base library. Texts are wide (UTF-16).
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef TAMREL_BUILD
#define TAMRELAPI
#else
#define TAMRELAPI __declspec(dllimport)
#endif

// Adapts a dialog laid out for a 240-pixel-wide screen to the screen it is on: on wider
// screens every child window's position and size are scaled by the screen's width over
// 240. Nothing changes on a 240-pixel screen. TRUE unless the window is not a window.
TAMRELAPI BOOL WINAPI TamrelRecalcLayout(HWND hDlg);

// The system message box; returns the button pressed (IDOK, IDCANCEL, ...).
TAMRELAPI int WINAPI TamrelMessageBox(HWND hOwner, LPCWSTR pszText, LPCWSTR pszCaption, UINT uType);

// Appends one line to the operation log \FlashDisk\Log\OperationLog.txt (UTF-8):
//   <YYYY-MM-DD HH:MM:SS.mmm>\t<level>\t<kind>\t<tag>\t<event>\t<detail>\r\n
// with the local time; detail is empty when NULL. CR, LF and tab inside a text are
// written as \r, \n and \t so that every call stays one line. dwReserved is 0.
TAMRELAPI BOOL WINAPI TamrelPrintMoLog(int nLevel, WCHAR chKind, LPCWSTR pszEvent, LPCWSTR pszTag,
                                      LPCWSTR pszDetail, DWORD dwReserved);

// Copies the file version text of a program file's version resource into a buffer of
// TAMREL_VERSION_CHARS characters. 1 when found, else 0.
#define TAMREL_VERSION_CHARS 260
TAMRELAPI BOOL WINAPI TamrelGetAppVersion(LPCWSTR pszPath, LPWSTR pszVersion);

// Screen class: 1 for 480 x 640, 2 for 480 x 800, 0 for every other screen.
#define TAMREL_SCREEN_QVGA  0
#define TAMREL_SCREEN_VGA   1
#define TAMREL_SCREEN_WVGA  2
TAMRELAPI int WINAPI TamrelGetScreenResolusion(void);

#define TAMREL_OPERATION_LOG L"\\FlashDisk\\Log\\OperationLog.txt"

#ifdef __cplusplus
}
#endif
