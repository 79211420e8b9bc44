// Runs on a desktop of one screen size for tamrel_test (a process takes its screen size
// once, when it starts) and reports through the debug output what Tamrel made of it.

#include <windows.h>

#include <cstdio>

#include "Tamrel.h"

static void Report(const wchar_t* what, const RECT& r)
{
    wchar_t text[128];
    _snwprintf(text, 128, L"%ls=%ld,%ld,%ld,%ld", what, r.left, r.top, r.right, r.bottom);
    text[127] = 0;
    OutputDebugStringW(text);
}

int wmain()
{
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    wchar_t text[128];
    _snwprintf(text, 128, L"screen=%dx%d class=%d", w, h, TamrelGetScreenResolusion());
    text[127] = 0;
    OutputDebugStringW(text);

    // Two children laid out for a 240-pixel screen.
    HWND top = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, w, h, NULL, NULL, NULL, NULL);
    HWND a = CreateWindowExW(0, L"STATIC", L"a", WS_CHILD, 10, 20, 100, 30, top, NULL, NULL, NULL);
    HWND b = CreateWindowExW(0, L"BUTTON", L"b", WS_CHILD, 0, 290, 60, 28, top, NULL, NULL, NULL);
    BOOL ok = TamrelRecalcLayout(top);
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&ra), 2);
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&rb), 2);
    Report(L"a", ra);
    Report(L"b", rb);
    DestroyWindow(top);
    return ok ? 0 : 1;
}
