// termpad: the terminal's keypad as a window for a person: digit keys, Enter, Escape,
// the trigger, the four coloured application keys and the arrows, pressed with the mouse
// (held for as long as the button is held) or with the PC's keyboard while the window
// has the focus. Every key goes to the terminal through the keypad library (real input
// on the terminal's screen), the same code the tests press keys with.
//
//   termpad --terminal DESKTOP [--desktop NAME] [--screen WxH]
//
// The window fills a desktop of its own (NAME, default DESKTOP-keypad) of the given size
// (default 240x320), which sits beside the terminal's screen.
//
// PC keyboard: 0-9 (and the number pad), '.', Enter, Escape, Backspace, Tab and the arrows
// are themselves; Space is the trigger (held while Space is held); F1..F4 are the red,
// blue, green and yellow application keys; letters, '-' and '_' (with Shift) are
// themselves, for a device name such as "HT-01".

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Keypad.h"
#include "TermSim.h"

namespace {

enum Kind { KEY, APP };

struct PadKey {
    const wchar_t* label;
    Kind kind;
    WORD code;          // virtual key (KEY) or application key 1..4 (APP)
    COLORREF face;
    int row, col, span, rows;
};

const COLORREF GREY = RGB(0xE4, 0xE4, 0xE4);
const COLORREF DARK = RGB(0x50, 0x50, 0x58);

// Rows of four columns; the trigger takes two rows.
const PadKey KEYS[] = {
    {L"RED", APP, Keypad::APP_RED, RGB(0xD8, 0x30, 0x30), 0, 0, 1, 1},
    {L"BLUE", APP, Keypad::APP_BLUE, RGB(0x30, 0x58, 0xD8), 0, 1, 1, 1},
    {L"GREEN", APP, Keypad::APP_GREEN, RGB(0x30, 0xA0, 0x40), 0, 2, 1, 1},
    {L"YELLOW", APP, Keypad::APP_YELLOW, RGB(0xE8, 0xC8, 0x20), 0, 3, 1, 1},
    {L"TRIGGER", KEY, Keypad::VK_TRIGGER, RGB(0xF0, 0x90, 0x20), 1, 0, 4, 2},
    {L"1", KEY, '1', GREY, 3, 0, 1, 1},
    {L"2", KEY, '2', GREY, 3, 1, 1, 1},
    {L"3", KEY, '3', GREY, 3, 2, 1, 1},
    {L"ESC", KEY, VK_ESCAPE, DARK, 3, 3, 1, 1},
    {L"4", KEY, '4', GREY, 4, 0, 1, 1},
    {L"5", KEY, '5', GREY, 4, 1, 1, 1},
    {L"6", KEY, '6', GREY, 4, 2, 1, 1},
    {L"BS", KEY, VK_BACK, DARK, 4, 3, 1, 1},
    {L"7", KEY, '7', GREY, 5, 0, 1, 1},
    {L"8", KEY, '8', GREY, 5, 1, 1, 1},
    {L"9", KEY, '9', GREY, 5, 2, 1, 1},
    {L"TAB", KEY, VK_TAB, DARK, 5, 3, 1, 1},
    {L".", KEY, VK_OEM_PERIOD, GREY, 6, 0, 1, 1},
    {L"0", KEY, '0', GREY, 6, 1, 1, 1},
    {L"ENTER", KEY, VK_RETURN, DARK, 6, 2, 2, 1},
    {L"\x2190", KEY, VK_LEFT, DARK, 7, 0, 1, 1},
    {L"\x2191", KEY, VK_UP, DARK, 7, 1, 1, 1},
    {L"\x2193", KEY, VK_DOWN, DARK, 7, 2, 1, 1},
    {L"\x2192", KEY, VK_RIGHT, DARK, 7, 3, 1, 1},
};
const int KEY_COUNT = sizeof(KEYS) / sizeof(KEYS[0]);
const int ROWS = 8, COLS = 4;
const int ID_KEY = 1000;   // + index into KEYS

const wchar_t CLASS_NAME[] = L"TermSimKeypad";
const DWORD DESKTOP_WAIT_MS = 30000;

// Key events for the terminal, sent in order by a thread on the terminal's screen (input
// goes to the desktop of the thread that sends it).
class Sender {
public:
    bool Start(const std::wstring& desktop)
    {
        // The terminal's screen may be on its way up (its launcher starts beside the pad).
        HDESK desk = NULL;
        for (ULONGLONG start = GetTickCount64(); !desk && GetTickCount64() - start < DESKTOP_WAIT_MS; Sleep(50))
            desk = OpenDesktopW(desktop.c_str(), 0, FALSE, GENERIC_ALL);
        if (!desk)
            return false;
        m_thread = std::thread([this, desk]() {
            SetThreadDesktop(desk);
            for (;;) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this]() { return m_stop || !m_events.empty(); });
                if (m_events.empty())
                    return;
                Event e = m_events.front();
                m_events.pop_front();
                lock.unlock();
                Send(e);
            }
        });
        return true;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Queue(const PadKey& key, bool down)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(Event{key.kind, key.code, down});
        }
        m_wake.notify_all();
    }

    void QueueVk(WORD vk, bool down)
    {
        Queue(PadKey{L"", KEY, vk, 0, 0, 0, 0, 0}, down);
    }

private:
    struct Event {
        Kind kind;
        WORD code;
        bool down;
    };

    static void Send(const Event& e)
    {
        bool ok = e.kind == APP ? (e.down ? Keypad::DownAppKey(e.code) : Keypad::UpAppKey(e.code))
                                : (e.down ? Keypad::Down(e.code) : Keypad::Up(e.code));
        if (!ok)
            fwprintf(stderr, L"termpad: a key event was refused (error %lu)\n", GetLastError());
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Event> m_events;
    bool m_stop = false;
};

Sender g_sender;
HWND g_buttons[KEY_COUNT];
bool g_down[KEY_COUNT];     // by the mouse or the PC keyboard
WNDPROC g_buttonProc;
HFONT g_font;

void Press(int k, bool down)
{
    if (g_down[k] == down)
        return;
    g_down[k] = down;
    g_sender.Queue(KEYS[k], down);
    SendMessageW(g_buttons[k], BM_SETSTATE, down, 0);
}

int IndexOf(HWND button)
{
    for (int k = 0; k < KEY_COUNT; ++k)
        if (g_buttons[k] == button)
            return k;
    return -1;
}

// A button goes down with the mouse button and comes up with it, so that a held trigger
// stays held.
LRESULT CALLBACK ButtonProc(HWND button, UINT msg, WPARAM wp, LPARAM lp)
{
    int k = IndexOf(button);
    if (k >= 0) {
        switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            Press(k, true);
            break;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            Press(k, false);
            break;
        default:
            break;
        }
    }
    return CallWindowProcW(g_buttonProc, button, msg, wp, lp);
}

// Keys of the PC's keyboard the pad passes on as themselves: what a device name is typed
// with besides the pad's own digits and '.' (letters, '-', and '_' with Shift).
bool PassesAsItself(WPARAM vk)
{
    return (vk >= 'A' && vk <= 'Z') || vk == VK_OEM_MINUS || vk == VK_SUBTRACT || vk == VK_SHIFT || vk == VK_LSHIFT
           || vk == VK_RSHIFT;
}

// The key sent for one the pad passes on: the number pad's minus is the hyphen too.
WORD PassedKey(WPARAM vk)
{
    if (vk == VK_SUBTRACT)
        return VK_OEM_MINUS;
    if (vk == VK_LSHIFT || vk == VK_RSHIFT)
        return VK_SHIFT;
    return static_cast<WORD>(vk);
}

// The pad key a key of the PC's keyboard stands for; -1 for a key the pad passes on as
// itself, -2 for one it drops.
int PadKeyOf(WPARAM vk)
{
    WORD want = 0;
    bool app = false;
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        want = static_cast<WORD>('0' + (vk - VK_NUMPAD0));
    else if (vk == VK_DECIMAL)
        want = VK_OEM_PERIOD;
    else if (vk == VK_SPACE)
        want = Keypad::VK_TRIGGER;
    else if (vk >= VK_F1 && vk <= VK_F4) {
        want = static_cast<WORD>(Keypad::APP_RED + (vk - VK_F1));
        app = true;
    } else
        want = static_cast<WORD>(vk);
    for (int k = 0; k < KEY_COUNT; ++k)
        if ((KEYS[k].kind == APP) == app && KEYS[k].code == want)
            return k;
    return PassesAsItself(vk) ? -1 : -2;
}

// Keys typed on the pad's window go to the terminal instead.
bool HandleKey(const MSG& msg)
{
    bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    if (!down && msg.message != WM_KEYUP && msg.message != WM_SYSKEYUP)
        return false;
    int k = PadKeyOf(msg.wParam);
    if (k == -2)
        return true;
    if (down && (msg.lParam & 0x40000000))
        return true;   // the keyboard's repeat: the key is held already
    if (k >= 0)
        Press(k, down);
    else
        g_sender.QueueVk(PassedKey(msg.wParam), down);
    return true;
}

void Layout(HWND window)
{
    RECT rc;
    GetClientRect(window, &rc);
    int gap = rc.right >= 480 ? 6 : 3;
    int cw = (rc.right - gap) / COLS, rh = (rc.bottom - gap) / ROWS;
    for (int k = 0; k < KEY_COUNT; ++k) {
        const PadKey& key = KEYS[k];
        MoveWindow(g_buttons[k], gap + key.col * cw, gap + key.row * rh, key.span * cw - gap, key.rows * rh - gap,
                   TRUE);
    }
}

void DrawKey(const DRAWITEMSTRUCT* item)
{
    int k = static_cast<int>(item->CtlID) - ID_KEY;
    if (k < 0 || k >= KEY_COUNT)
        return;
    bool pressed = (item->itemState & ODS_SELECTED) || g_down[k];
    COLORREF face = KEYS[k].face;
    if (pressed)
        face = RGB(GetRValue(face) * 3 / 5, GetGValue(face) * 3 / 5, GetBValue(face) * 3 / 5);
    HBRUSH brush = CreateSolidBrush(face);
    FillRect(item->hDC, &item->rcItem, brush);
    DeleteObject(brush);
    FrameRect(item->hDC, &item->rcItem, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetBkMode(item->hDC, TRANSPARENT);
    bool light = GetRValue(face) * 3 + GetGValue(face) * 6 + GetBValue(face) < 1200;
    SetTextColor(item->hDC, light ? RGB(0xFF, 0xFF, 0xFF) : RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(item->hDC, g_font);
    RECT rc = item->rcItem;
    DrawTextW(item->hDC, KEYS[k].label, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(item->hDC, old);
}

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CREATE: {
        RECT rc;
        GetClientRect(window, &rc);
        g_font = CreateFontW(rc.right >= 480 ? -24 : -12, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                             L"Tahoma");
        for (int k = 0; k < KEY_COUNT; ++k) {
            g_buttons[k] = CreateWindowW(L"BUTTON", KEYS[k].label, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, 10,
                                         10, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_KEY + k)),
                                         NULL, NULL);
            g_buttonProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(g_buttons[k], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ButtonProc)));
        }
        Layout(window);
        return 0;
    }
    case WM_SIZE:
        Layout(window);
        return 0;
    case WM_DRAWITEM:
        DrawKey(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE)   // keys of the PC keyboard held then come up
            for (int k = 0; k < KEY_COUNT; ++k)
                Press(k, false);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, msg, wp, lp);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring terminal, desktop;
    TermSim::Screen screen{240, 320};
    for (int i = 1; i < argc; ++i) {
        std::wstring opt = argv[i];
        if (opt == L"--terminal" && i + 1 < argc)
            terminal = argv[++i];
        else if (opt == L"--desktop" && i + 1 < argc)
            desktop = argv[++i];
        else if (!(opt == L"--screen" && i + 1 < argc && TermSim::ParseScreen(argv[++i], &screen))) {
            fwprintf(stderr, L"usage: termpad --terminal DESKTOP [--desktop NAME] [--screen WxH]\n");
            return 2;
        }
    }
    if (terminal.empty()) {
        fwprintf(stderr, L"usage: termpad --terminal DESKTOP [--desktop NAME] [--screen WxH]\n");
        return 2;
    }
    if (desktop.empty())
        desktop = terminal + L"-keypad";
    if (!TermSim::UseDesktop(desktop, screen)) {
        fwprintf(stderr, L"termpad: cannot open desktop %ls (error %lu)\n", desktop.c_str(), GetLastError());
        return 2;
    }
    if (!g_sender.Start(terminal)) {
        fwprintf(stderr, L"termpad: no terminal screen (desktop) named %ls\n", terminal.c_str());
        return 1;
    }
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = CLASS_NAME;
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, CLASS_NAME, L"Keypad", WS_POPUP | WS_VISIBLE, 0, 0,
                                  GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), NULL, NULL,
                                  wc.hInstance, NULL);
    if (!window) {
        g_sender.Stop();
        return 1;
    }
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (HandleKey(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    g_sender.Stop();
    return 0;
}
