// Shows a known picture on the desktop it was started on for screenshot_test: the
// screen in four quadrants of the colours given (0xBBGGRR, top left, top right, bottom
// left, bottom right), until the event named second is set. Sets the event named first
// once the picture is on the screen.
//
//   screenshot_probe READY QUIT TL TR BL BR

#include <windows.h>

#include <cwchar>

static COLORREF g_colours[4];

static LRESULT CALLBACK ProbeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        int mx = client.right / 2, my = client.bottom / 2;
        RECT quads[4] = {{0, 0, mx, my}, {mx, 0, client.right, my}, {0, my, mx, client.bottom},
                         {mx, my, client.right, client.bottom}};
        for (int i = 0; i < 4; ++i) {
            HBRUSH b = CreateSolidBrush(g_colours[i]);
            FillRect(dc, &quads[i], b);
            DeleteObject(b);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 7)
        return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (!ready || !quit)
        return 3;
    for (int i = 0; i < 4; ++i)
        g_colours[i] = static_cast<COLORREF>(wcstoul(argv[3 + i], NULL, 16));

    WNDCLASSW wc = {};
    wc.lpfnWndProc = ProbeProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"ScreenshotProbe";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), NULL, NULL,
                                wc.hInstance, NULL);
    if (!hwnd)
        return 4;
    UpdateWindow(hwnd);
    GdiFlush();
    SetEvent(ready);
    for (;;) {
        DWORD w = MsgWaitForMultipleObjects(1, &quit, FALSE, 30000, QS_ALLINPUT);
        if (w != WAIT_OBJECT_0 + 1)
            break;   // told to quit, or nobody came for the picture
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    DestroyWindow(hwnd);
    return 0;
}
