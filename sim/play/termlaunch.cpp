// termlaunch: the simulated terminal's home screen. It lists the terminal's four
// programs and starts the one chosen, with a digit key, the arrows and Enter, or a tap.
// A program it starts joins the launcher's terminal session, so a soft reset ends both.
//
//   termlaunch

#include <windows.h>

#include <string>

#include "CeScreen.h"

namespace {

// The name serves twice: as the first line of the button's text and, in Launch, as both the folder
// and the file name of the program's path. Changing it changes what gets started.
struct Program {
    const wchar_t* name;
    const wchar_t* what;
};

const Program PROGRAMS[] = {
    {L"Rivolta", L"imager demonstration"},
    {L"KVRInstaller", L"install from the server"},
    {L"Auroset", L"start-up signal"},
    {L"Vortalex", L"WLAN restart"},
};
// Must equal the number of entries in PROGRAMS: it sizes g_buttons and bounds the loops, the digit
// keys and the command IDs.
const int PROGRAM_COUNT = 4;
// The buttons take 100 to 103, so WM_COMMAND recovers the index by subtraction; ID_STATUS must
// stay outside that range.
const int ID_PROGRAM = 100;   // + index
const int ID_STATUS = 200;
const UINT_PTR TIMER_WATCH = 1;

const wchar_t CLASS_NAME[] = L"TermSimLauncher";
const wchar_t CAPTION[] = L"Terminal";

HWND g_buttons[PROGRAM_COUNT];
HWND g_status;
HFONT g_font, g_bold;
// Non-null from a successful Launch until Watch sees the process end. This handle is owned here
// and doubles as the flag that blocks a second start.
HANDLE g_running;           // the program started last, while it runs
// Keeps its value after the program ends; it means something only once a start has succeeded.
int g_runningIndex = -1;

void SetStatus(const std::wstring& text)
{
    SetWindowTextW(g_status, text.c_str());
}

// Starts PROGRAMS[index] unless one is still recorded as running. An ended program counts as
// running until the next timer tick lets Watch clear it, so a key pressed in between only gets the
// status line.
void Launch(int index)
{
    if (g_running) {
        SetStatus(std::wstring(PROGRAMS[g_runningIndex].name) + L" is running");
        return;
    }
    // Index 0 gives "\Program Files\Rivolta\Rivolta.exe" with the quotes, which the space in the
    // folder name requires.
    std::wstring cmd = std::wstring(L"\"\\Program Files\\") + PROGRAMS[index].name + L"\\" + PROGRAMS[index].name
                       + L".exe\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        SetStatus(std::wstring(PROGRAMS[index].name) + L" did not start (" + std::to_wstring(GetLastError()) + L")");
        return;
    }
    CloseHandle(pi.hThread);
    g_running = pi.hProcess;
    g_runningIndex = index;
    SetStatus(std::wstring(PROGRAMS[index].name) + L" is running");
}

void Watch(HWND window)
{
    // A zero timeout only polls, so the window keeps handling messages while the program runs.
    if (!g_running || WaitForSingleObject(g_running, 0) != WAIT_OBJECT_0)
        return;
    DWORD code = 0;
    GetExitCodeProcess(g_running, &code);
    CloseHandle(g_running);
    g_running = NULL;
    SetStatus(std::wstring(PROGRAMS[g_runningIndex].name) + L" ended (" + std::to_wstring(code) + L")");
    // The keys are the home screen's again, as the shell's once a program ends, whichever
    // window the program left in front.
    SetForegroundWindow(window);
    // Comes after SetForegroundWindow, since activating the window can put the focus on the first
    // button through WM_SETFOCUS; this moves it to the program that just ended.
    SetFocus(g_buttons[g_runningIndex]);
}

void Layout(HWND window)
{
    RECT rc;
    GetClientRect(window, &rc);
    int w = rc.right, h = rc.bottom;
    int scale = CeScreenScale(w);
    int margin = 8 * scale, title = 28 * scale, status = 24 * scale;
    // The rows share what the title, status line and six margins leave. With scale 1 and a height
    // of 320: (320 - 28 - 24 - 48) / 4 = 55, just under the cap of 56.
    int rowH = (h - title - status - margin * (PROGRAM_COUNT + 2)) / PROGRAM_COUNT;
    if (rowH > 56 * scale)
        rowH = 56 * scale;
    int y = title + margin;
    for (int k = 0; k < PROGRAM_COUNT; ++k, y += rowH + margin)
        MoveWindow(g_buttons[k], margin, y, w - 2 * margin, rowH, TRUE);
    MoveWindow(g_status, margin, h - status - margin / 2, w - 2 * margin, status, TRUE);
}

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CREATE: {
        HDC dc = GetDC(window);
        int scale = CeScreenScale(GetDeviceCaps(dc, HORZRES));
        // Nine points in pixels, times the scale: at 96 dpi and scale 1 this is -12. The negative
        // sign makes CreateFontW take it as character height rather than cell height.
        int px = -MulDiv(9 * scale, GetDeviceCaps(dc, LOGPIXELSY), 72);
        ReleaseDC(window, dc);
        g_font = CreateFontW(px, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
        g_bold = CreateFontW(px, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
        for (int k = 0; k < PROGRAM_COUNT; ++k) {
            std::wstring text = L" " + std::to_wstring(k + 1) + L"  " + PROGRAMS[k].name + L"\n     " + PROGRAMS[k].what;
            // The 10 by 10 size is a placeholder that Layout replaces on WM_SIZE. BS_MULTILINE is
            // needed for the line break in the text.
            g_buttons[k] = CreateWindowW(L"BUTTON", text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON
                                         | BS_MULTILINE | BS_LEFT, 0, 0, 10, 10, window,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_PROGRAM + k)), NULL, NULL);
            SendMessageW(g_buttons[k], WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
        }
        g_status = CreateWindowW(L"STATIC", L"Keys 1 to 4, or arrows and Enter",
                                 WS_CHILD | WS_VISIBLE | SS_LEFT | SS_ENDELLIPSIS, 0, 0, 10, 10, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_STATUS)), NULL, NULL);
        SendMessageW(g_status, WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
        // Four times a second WM_TIMER calls Watch, the only place where a program's end is
        // noticed.
        SetTimer(window, TIMER_WATCH, 250, NULL);
        return 0;
    }
    case WM_SIZE:
        Layout(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT rc;
        GetClientRect(window, &rc);
        int scale = CeScreenScale(rc.right);
        // The same 28 * scale that Layout reserves for the title; change both together.
        RECT band = {0, 0, rc.right, 28 * scale};
        HBRUSH brush = CreateSolidBrush(RGB(0x1F, 0x3F, 0x7F));
        FillRect(dc, &band, brush);
        DeleteObject(brush);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
        HGDIOBJ old = SelectObject(dc, g_bold);
        DrawTextW(dc, L"Programs", -1, &band, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wp) >= ID_PROGRAM && LOWORD(wp) < ID_PROGRAM + PROGRAM_COUNT && HIWORD(wp) == BN_CLICKED)
            Launch(LOWORD(wp) - ID_PROGRAM);
        return 0;
    case WM_TIMER:
        Watch(window);
        return 0;
    case WM_SETFOCUS:
        // Keeps the focus on a button whenever the window itself receives it, so the arrows and
        // Enter have a visible position.
        SetFocus(g_buttons[0]);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, msg, wp, lp);
}

// The keys the home screen takes itself, before a button sees them.
bool HandleKey(HWND window, const MSG& msg)
{
    if (msg.message != WM_KEYDOWN)
        return false;
    WPARAM vk = msg.wParam;
    // Virtual key codes of the digit row equal the characters, so '3' gives index 2.
    if (vk >= '1' && vk < '1' + PROGRAM_COUNT) {
        Launch(static_cast<int>(vk - '1'));
        return true;
    }
    if (vk >= VK_NUMPAD1 && vk < VK_NUMPAD1 + PROGRAM_COUNT) {
        Launch(static_cast<int>(vk - VK_NUMPAD1));
        return true;
    }
    // With the focus on none of the buttons, the first counts as current.
    int current = 0;
    for (int k = 0; k < PROGRAM_COUNT; ++k)
        if (GetFocus() == g_buttons[k])
            current = k;
    if (vk == VK_UP || vk == VK_DOWN) {
        // Adding PROGRAM_COUNT - 1 steps back without going negative: Up from 0 gives 3, Down from
        // 3 gives 0.
        int next = (current + (vk == VK_DOWN ? 1 : PROGRAM_COUNT - 1)) % PROGRAM_COUNT;
        SetFocus(g_buttons[next]);
        return true;
    }
    if (vk == VK_RETURN) {
        Launch(current);
        return true;
    }
    (void)window;
    return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = CLASS_NAME;
    RegisterClassW(&wc);
    // The whole screen above the task bar (its window, when one is docked at the bottom).
    RECT area = CeWorkArea();
    HWND window = CreateWindowExW(0, CLASS_NAME, CAPTION, WS_POPUP | WS_VISIBLE, area.left, area.top,
                                  area.right - area.left, area.bottom - area.top, NULL, NULL, instance, NULL);
    if (!window)
        return 1;
    SetForegroundWindow(window);
    SetFocus(g_buttons[0]);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        // Runs before dispatch because key messages are addressed to the focused button, not to
        // the main window; a key taken here never reaches it.
        if (HandleKey(window, msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Gives up only the handle; closing it does not end the program.
    if (g_running)
        CloseHandle(g_running);
    return static_cast<int>(msg.wParam);
}
