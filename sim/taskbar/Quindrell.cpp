// Quindrell.exe: the shell's task bar of the simulated terminal.
//
//   Quindrell [--ready EVENT] [--quit EVENT]
//
// A top-level window of class "Quindrell" along the bottom of the screen, as tall as the
// terminal's task bar (26 pixels on a 240-pixel-wide screen, scaled with the screen),
// with the start button on the left and the clock on the right. Programs find it by its
// class and hide and show it. One per desktop: a second copy ends at once (exit code 1).
//
// --ready names a manual-reset event set once the bar is on the screen (for whoever
// started it); --quit names an event that ends it. It also ends on WM_CLOSE.

#include <windows.h>

#include <string>

#include "CeScreen.h"

namespace {

const wchar_t TASKBAR_CLASS[] = CE_TASKBAR_CLASS;
const wchar_t START_TEXT[] = L"Start";
const int BAR_HEIGHT_QVGA = 26;     // pixels on a screen 240 pixels wide
const int FONT_HEIGHT_QVGA = 13;
const UINT_PTR CLOCK_TIMER = 1;
const int ALREADY_THERE = 1;   // exit code of a second copy
const COLORREF BAR_TOP = RGB(38, 84, 168);
const COLORREF BAR_BOTTOM = RGB(12, 40, 110);
const COLORREF TEXT_COLOUR = RGB(255, 255, 255);

int g_scale = 1;
HFONT g_font = NULL;
HFONT g_boldFont = NULL;

// Scale of the terminal's screen against the 240 x 320 one: 2 on the VGA screens.
int ScreenScale()
{
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    return CeScreenScale(w < h ? w : h);
}

HFONT MakeFont(int weight)
{
    LOGFONTW lf = {};
    lf.lfHeight = -FONT_HEIGHT_QVGA * g_scale;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    lstrcpynW(lf.lfFaceName, L"Tahoma", LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

std::wstring ClockText()
{
    wchar_t text[32] = L"";
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, NULL, NULL, text, 32);
    return text;
}

void Paint(HWND hwnd, HDC dc)
{
    RECT client;
    GetClientRect(hwnd, &client);
    // A two-band shading, lighter on top, as the terminal's bar.
    RECT top = client, bottom = client;
    top.bottom = client.bottom / 2;
    bottom.top = top.bottom;
    HBRUSH b = CreateSolidBrush(BAR_TOP);
    FillRect(dc, &top, b);
    DeleteObject(b);
    b = CreateSolidBrush(BAR_BOTTOM);
    FillRect(dc, &bottom, b);
    DeleteObject(b);

    int pad = 2 * g_scale;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, TEXT_COLOUR);

    // The start button: a raised face with its label.
    HGDIOBJ old = SelectObject(dc, g_boldFont);
    SIZE extent = {};
    GetTextExtentPoint32W(dc, START_TEXT, lstrlenW(START_TEXT), &extent);
    RECT start = {pad, pad, pad + extent.cx + 8 * g_scale, client.bottom - pad};
    HBRUSH face = CreateSolidBrush(RGB(60, 120, 60));
    FillRect(dc, &start, face);
    DeleteObject(face);
    DrawEdge(dc, &start, EDGE_RAISED, BF_RECT);
    DrawTextW(dc, START_TEXT, -1, &start, DT_CENTER | DT_VCENTER | DT_SINGLELINE);

    // The clock in a sunken tray on the right.
    SelectObject(dc, g_font);
    std::wstring clock = ClockText();
    GetTextExtentPoint32W(dc, clock.c_str(), static_cast<int>(clock.size()), &extent);
    RECT tray = {client.right - pad - extent.cx - 8 * g_scale, pad, client.right - pad, client.bottom - pad};
    DrawEdge(dc, &tray, BDR_SUNKENOUTER, BF_RECT);
    DrawTextW(dc, clock.c_str(), -1, &tray, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
}

LRESULT CALLBACK TaskBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        Paint(hwnd, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;   // WM_PAINT covers every pixel
    case WM_TIMER:
        if (wp == CLOCK_TIMER)
            InvalidateRect(hwnd, NULL, FALSE);
        return 0;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;   // a tap on the bar leaves the program in front
    case WM_WINDOWPOSCHANGING:
        // A program that shows the bar again (ShowWindow on its way out) would make it the
        // active window, and the keys would go to the bar instead of the program under it.
        reinterpret_cast<WINDOWPOS*>(lp)->flags |= SWP_NOACTIVATE;
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

std::wstring Option(int argc, wchar_t** argv, const wchar_t* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (lstrcmpW(argv[i], name) == 0)
            return argv[i + 1];
    return std::wstring();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring readyName = Option(argc, argv, L"--ready"), quitName = Option(argc, argv, L"--quit");
    HANDLE ready = readyName.empty() ? NULL : OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName.c_str());
    HANDLE quit = quitName.empty() ? NULL : OpenEventW(SYNCHRONIZE, FALSE, quitName.c_str());
    LocalFree(argv);

    if (FindWindowW(TASKBAR_CLASS, NULL))
        return ALREADY_THERE;   // the desktop has its bar already

    g_scale = ScreenScale();
    g_font = MakeFont(FW_NORMAL);
    g_boldFont = MakeFont(FW_BOLD);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = TaskBarProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(NULL, IDC_ARROW);
    wc.lpszClassName = TASKBAR_CLASS;
    if (!RegisterClassW(&wc))
        return 2;
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    int barHeight = BAR_HEIGHT_QVGA * g_scale;
    HWND bar = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, TASKBAR_CLASS, L"", WS_POPUP, 0,
                               h - barHeight, w, barHeight, NULL, NULL, instance, NULL);
    if (!bar)
        return 3;
    ShowWindow(bar, SW_SHOWNOACTIVATE);
    UpdateWindow(bar);
    SetTimer(bar, CLOCK_TIMER, 1000, NULL);
    if (ready)
        SetEvent(ready);

    for (;;) {
        DWORD n = quit ? 1 : 0;
        DWORD wake = MsgWaitForMultipleObjects(n, quit ? &quit : NULL, FALSE, INFINITE, QS_ALLINPUT);
        if (quit && wake == WAIT_OBJECT_0) {
            DestroyWindow(bar);
            break;
        }
        MSG msg;
        bool done = false;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                done = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done)
            break;
    }
    DeleteObject(g_font);
    DeleteObject(g_boldFont);
    return 0;
}
