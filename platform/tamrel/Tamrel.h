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
// 240, and so is the dialog's font: the dialog (WM_GETFONT) and each child that uses the
// dialog's font get one scaled copy of it, which lives as long as the dialog. Children
// with a font of their own keep it, and a font a program sets afterwards wins. Nothing
// changes on a 240-pixel screen. TRUE unless the window is not a window.
TAMRELAPI BOOL WINAPI TamrelRecalcLayout(HWND hDlg);

// A message box that fits the terminal's screen: the system box's buttons, icons,
// default button and results (IDOK, IDCANCEL, ...), modal to the owner, with the text
// wrapped to the work area's width and scrolled when taller than the work area; its
// fonts and icon grow with the screen as the layout does. Escape answers IDCANCEL where
// there is a Cancel button and IDOK on a lone OK box. It is a "#32770" window with the
// caption, the text in static 0xFFFF and each button under its result id, as the system's.
// Styles it does not build (MB_HELP, MB_USERICON, right-to-left, service boxes) are
// shown by the system box.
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
