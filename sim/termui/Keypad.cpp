#include "Keypad.h"

#include <cwctype>

#include "HalvernState.h"
#include "TermUi.h"

namespace Keypad {

const WORD TRIGGER_KEYS[TRIGGER_KEY_COUNT] = {0x87, 0x84, 0x83, 0x82, 0xEA, 0xE9, 0xE6, 0xEB};

namespace {

// Keys that a keyboard sends with the extended flag (the arrow block and its neighbours).
bool IsExtended(WORD vk)
{
    switch (vk) {
    case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT:
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_RCONTROL: case VK_RMENU: case VK_DIVIDE: case VK_NUMLOCK:
        return true;
    default:
        return false;
    }
}

INPUT KeyEvent(WORD vk, bool up)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) & 0xFF);
    in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (IsExtended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    return in;
}

INPUT CharEvent(wchar_t unit, bool up)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = unit;
    in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return in;
}

bool Send(std::vector<INPUT> events)
{
    if (events.empty())
        return true;
    UINT n = static_cast<UINT>(events.size());
    return SendInput(n, events.data(), sizeof(INPUT)) == n;
}

bool ValidKey(WORD vk)
{
    return vk > 0 && vk < 0xFF;
}

// The events that make one character: its key (with Shift where the layout needs it),
// else a Unicode character event.
std::vector<INPUT> CharacterEvents(wchar_t c)
{
    WORD vk = 0;
    bool shift = false;
    if (c >= L'0' && c <= L'9') {
        vk = static_cast<WORD>(c);
    } else if (c >= L'a' && c <= L'z') {
        vk = static_cast<WORD>(c - L'a' + 'A');
    } else if (c >= L'A' && c <= L'Z') {
        vk = static_cast<WORD>(c);
        shift = true;
    } else if (c == L'.') {
        vk = VK_OEM_PERIOD;
    } else if (c == L' ') {
        vk = VK_SPACE;
    } else if (c == L'\n' || c == L'\r') {
        vk = VK_RETURN;
    } else if (c == L'\t') {
        vk = VK_TAB;
    } else if (c == L'\b') {
        vk = VK_BACK;
    } else if (c >= 0x20 && c < 0x7F) {
        SHORT scan = VkKeyScanW(c);
        // Only keys reached with Shift alone: Ctrl or Alt combinations are commands.
        if (scan != -1 && (HIBYTE(scan) & ~1) == 0) {
            vk = LOBYTE(scan);
            shift = (HIBYTE(scan) & 1) != 0;
        }
    }
    std::vector<INPUT> events;
    if (vk == 0) {
        events.push_back(CharEvent(c, false));
        events.push_back(CharEvent(c, true));
        return events;
    }
    if (shift)
        events.push_back(KeyEvent(VK_SHIFT, false));
    events.push_back(KeyEvent(vk, false));
    events.push_back(KeyEvent(vk, true));
    if (shift)
        events.push_back(KeyEvent(VK_SHIFT, true));
    return events;
}

// What DownAppKey pressed for each application key, so that UpAppKey releases the same
// key even when the definitions changed in between.
WORD g_appKeyDown[APP_KEY_COUNT] = {};

// The system library's state key: the terminal's, or a test's own (named in the
// environment), as the library itself finds it.
std::wstring StateKey()
{
    wchar_t buf[512];
    DWORD len = GetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, buf, 512);
    if (len > 0 && len < 512)
        return std::wstring(buf, len);
    return HALVERN_STATE_KEY;
}

bool ReadMachineValue(const std::wstring& name, DWORD wantType, void* data, DWORD* size)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, StateKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    LONG rc = RegQueryValueExW(key, name.c_str(), NULL, &type, static_cast<BYTE*>(data), size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == wantType;
}

struct NamedKey {
    const wchar_t* name;
    WORD vk;
};

const NamedKey NAMED_KEYS[] = {
    {L"ENTER", VK_RETURN},   {L"ESCAPE", VK_ESCAPE}, {L"ESC", VK_ESCAPE},  {L"TAB", VK_TAB},
    {L"BACKSPACE", VK_BACK}, {L"BACK", VK_BACK},     {L"SPACE", VK_SPACE}, {L"UP", VK_UP},
    {L"DOWN", VK_DOWN},      {L"LEFT", VK_LEFT},     {L"RIGHT", VK_RIGHT}, {L".", VK_OEM_PERIOD},
    {L"TRIGGER", VK_TRIGGER},
};

const wchar_t* const APP_KEY_NAMES[APP_KEY_COUNT] = {L"RED", L"BLUE", L"GREEN", L"YELLOW"};

}  // namespace

bool Down(WORD vk)
{
    return ValidKey(vk) && Send({KeyEvent(vk, false)});
}

bool Up(WORD vk)
{
    return ValidKey(vk) && Send({KeyEvent(vk, true)});
}

bool Press(WORD vk)
{
    return ValidKey(vk) && Send({KeyEvent(vk, false), KeyEvent(vk, true)});
}

bool DownAll(const std::vector<WORD>& vks)
{
    std::vector<INPUT> events;
    for (WORD vk : vks) {
        if (!ValidKey(vk))
            return false;
        events.push_back(KeyEvent(vk, false));
    }
    return Send(events);
}

bool UpAll(const std::vector<WORD>& vks)
{
    std::vector<INPUT> events;
    for (auto it = vks.rbegin(); it != vks.rend(); ++it) {
        if (!ValidKey(*it))
            return false;
        events.push_back(KeyEvent(*it, true));
    }
    return Send(events);
}

bool Hold(WORD vk, DWORD ms)
{
    return Hold(std::vector<WORD>{vk}, ms);
}

bool Hold(const std::vector<WORD>& vks, DWORD ms)
{
    if (!DownAll(vks))
        return false;
    Sleep(ms);  // the hold itself: the keys stay down this long
    return UpAll(vks);
}

Held::Held(std::vector<WORD> vks) : m_vks(std::move(vks)), m_ok(DownAll(m_vks))
{
    if (!m_ok)
        m_vks.clear();
}

Held::~Held()
{
    (void)Release();  // nothing more can be done about a lost release in a destructor
}

bool Held::StillDown() const
{
    for (WORD vk : m_vks)
        if ((GetAsyncKeyState(vk) & 0x8000) == 0)
            return false;
    return m_ok;
}

bool Held::Release()
{
    if (m_vks.empty())
        return true;
    bool ok = UpAll(m_vks);
    m_vks.clear();
    return ok;
}

bool Type(const std::wstring& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
            continue;  // CR LF is one Enter
        if (!Send(CharacterEvents(text[i])))
            return false;
    }
    return true;
}

WORD AppKeyCode(int n)
{
    if (n < 1 || n > APP_KEY_COUNT)
        return 0;
    const WORD fallback = static_cast<WORD>(HALVERN_DEFAULT_APP_VK + n - 1);
    DWORD state = 0, size = sizeof(state);
    if (!ReadMachineValue(HALVERN_USER_KEY_STATE, REG_DWORD, &state, &size) || state == 0)
        return fallback;
    wchar_t name[32];
    _snwprintf(name, 32, HALVERN_USER_KEY_FMT, HALVERN_FIRST_APP_KEY + n - 1);
    name[31] = 0;
    BYTE record[HALVERN_KEY_RECORD_BYTES] = {};
    size = sizeof(record);
    if (!ReadMachineValue(name, REG_BINARY, record, &size) || size != HALVERN_KEY_RECORD_BYTES)
        return fallback;
    DWORD vk = static_cast<DWORD>(record[0]) | (static_cast<DWORD>(record[1]) << 8)
               | (static_cast<DWORD>(record[2]) << 16) | (static_cast<DWORD>(record[3]) << 24);
    // A first field that is no virtual key leaves the key as it comes.
    return vk > 0 && vk < 0xFF ? static_cast<WORD>(vk) : fallback;
}

bool PressAppKey(int n)
{
    return Press(AppKeyCode(n));
}

bool DownAppKey(int n)
{
    WORD vk = AppKeyCode(n);
    if (!Down(vk))
        return false;
    g_appKeyDown[n - 1] = vk;
    return true;
}

bool UpAppKey(int n)
{
    if (n < 1 || n > APP_KEY_COUNT || g_appKeyDown[n - 1] == 0)
        return false;
    WORD vk = g_appKeyDown[n - 1];
    g_appKeyDown[n - 1] = 0;
    return Up(vk);
}

FocusWatch::FocusWatch() : m_down(Down(VK_FOCUS_MARKER))
{
}

FocusWatch::~FocusWatch()
{
    if (m_down)
        (void)Up(VK_FOCUS_MARKER);   // nothing more can be done about a lost release here
}

bool FocusWatch::Wait(HWND window, DWORD timeoutMs)
{
    if (!m_down)
        return false;
    bool ok = TermUi::WaitUntil(
        [&]() {
            if (GetAsyncKeyState(VK_FOCUS_MARKER) & 0x8000)
                return false;
            if (GetForegroundWindow() == window)
                return true;
            // A window on the way took the focus first (a box closing before its owner
            // comes back): watch for the next one.
            (void)Down(VK_FOCUS_MARKER);
            return false;
        },
        timeoutMs);
    m_down = false;
    (void)Up(VK_FOCUS_MARKER);   // already let go by Wine when ok; released here otherwise
    return ok;
}

bool Focus(HWND window, DWORD timeoutMs)
{
    if (!IsWindow(window))
        return false;
    if (GetForegroundWindow() == window)
        return true;  // no focus change, nothing to settle
    SetForegroundWindow(window);
    if (!TermUi::WaitUntil([&]() { return GetForegroundWindow() == window; }, timeoutMs))
        return false;
    // Round trips through the window's thread, each one a turn of its message loop that
    // reads what the X server sent: it has then dealt with what the activation brought,
    // among it Wine's sync of the keyboard state with the X server, which would release
    // a key held just before. The first turn may come before the X server answered. A
    // thread that is busy (in a blocking call) is not waited for long: it is in front
    // all the same.
    const int TURNS = 3;
    const DWORD TURN_WAIT_MS = 250;
    for (int turn = 0; turn < TURNS; ++turn) {
        DWORD_PTR ignored = 0;
        if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, TURN_WAIT_MS, &ignored))
            break;
    }
    return true;
}

bool KeyByName(const std::wstring& name, WORD* vk)
{
    std::wstring up;
    for (wchar_t c : name)
        up += static_cast<wchar_t>(towupper(c));
    if (up.empty())
        return false;
    if (up.size() == 1 && ((up[0] >= L'0' && up[0] <= L'9') || (up[0] >= L'A' && up[0] <= L'Z'))) {
        *vk = up[0];
        return true;
    }
    for (const NamedKey& key : NAMED_KEYS)
        if (up == key.name) {
            *vk = key.vk;
            return true;
        }
    if (up.size() == 8 && up.compare(0, 7, L"TRIGGER") == 0 && up[7] >= L'1' && up[7] <= L'8') {
        *vk = TRIGGER_KEYS[up[7] - L'1'];
        return true;
    }
    for (int n = 1; n <= APP_KEY_COUNT; ++n)
        if (up == APP_KEY_NAMES[n - 1] || up == L"APP" + std::to_wstring(n)) {
            *vk = AppKeyCode(n);
            return true;
        }
    if (iswdigit(up[0])) {
        wchar_t* end = NULL;
        unsigned long value = wcstoul(up.c_str(), &end, 0);
        if (*end == 0 && value > 0 && value < 0xFF) {
            *vk = static_cast<WORD>(value);
            return true;
        }
    }
    return false;
}

std::wstring KeyNames()
{
    return L"0-9, A-Z, '.', ENTER, ESCAPE (ESC), TAB, BACKSPACE (BACK), SPACE, UP, DOWN, LEFT, RIGHT,\n"
           L"TRIGGER (0x87), TRIGGER1..TRIGGER8 (0x87 0x84 0x83 0x82 0xEA 0xE9 0xE6 0xEB),\n"
           L"APP1..APP4 or RED, BLUE, GREEN, YELLOW (the coloured keys 20..23),\n"
           L"or any virtual key as a number (0x87, 135)";
}

}  // namespace Keypad
