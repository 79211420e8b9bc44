// The keypad: real key input reaching the focused window with the terminal's codes, the
// application keys following the system library's user-define key state, holds seen in
// the asynchronous key state, and the command-line tool.

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppKeys.h"
#include "HalvernState.h"
#include "Keypad.h"
#include "TermUi.h"

namespace {

const DWORD WAIT_MS = 10000;
const wchar_t WINDOW_CLASS[] = L"KeypadTestWindow";
const wchar_t WINDOW_TITLE[] = L"Keypad test";

struct KeyMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

// A top-level window of this thread with an edit control, made once for all cases; the
// pump records every key message the thread gets, before dispatching it.
//
// Once, because Wine brings its keyboard state in line with the X server's each time a
// window gets the X focus: that would release keys held with SendInput a moment after
// the window came to the front. With one window, that happens once, before any case.
class KeypadTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.lpszClassName = WINDOW_CLASS;
        RegisterClassW(&wc);
        s_window = CreateWindowExW(0, WINDOW_CLASS, WINDOW_TITLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 120,
                                   NULL, NULL, GetModuleHandleW(NULL), NULL);
        s_edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 5, 5, 180, 24,
                                 s_window, NULL, GetModuleHandleW(NULL), NULL);
        if (!s_window || !s_edit || !Keypad::Focus(s_window))
            return;
        // The focus change's keyboard-state sync releases a held key: hold one until it
        // has come and gone (or a second passed, when it came before the key went down).
        std::vector<KeyMessage> ignored;
        Keypad::Down(Keypad::VK_TRIGGER);
        PumpInto(&ignored, []() { return GetAsyncKeyState(Keypad::VK_TRIGGER) >= 0; }, 1000);
        Keypad::Up(Keypad::VK_TRIGGER);
        PumpInto(&ignored, []() { return true; }, 0);
    }

    static void TearDownTestSuite()
    {
        if (s_window)
            DestroyWindow(s_window);
        s_window = s_edit = NULL;
    }

    void SetUp() override
    {
        ASSERT_NE(nullptr, s_window);
        ASSERT_NE(nullptr, s_edit);
        ASSERT_EQ(s_window, GetForegroundWindow());
        m_window = s_window;
        m_edit = s_edit;
        Pump([]() { return false; }, 0);
        m_keys.clear();
    }

    static bool PumpInto(std::vector<KeyMessage>* keys, const std::function<bool()>& condition, DWORD timeoutMs)
    {
        ULONGLONG start = GetTickCount64();
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
                if ((msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) || msg.message == WM_HOTKEY)
                    keys->push_back({msg.message, msg.wParam, msg.lParam, static_cast<DWORD>(msg.time)});
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (condition())
                return true;
            if (GetTickCount64() - start >= timeoutMs)
                return false;
            MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
        }
    }

    // Dispatches this thread's messages until the condition holds or the time is up.
    bool Pump(const std::function<bool()>& condition, DWORD timeoutMs)
    {
        return PumpInto(&m_keys, condition, timeoutMs);
    }

    void FocusWindow() { SetFocus(m_window); }
    void FocusEdit()
    {
        SetFocus(m_edit);
        SetWindowTextW(m_edit, L"");
    }

    // The key-down and key-up messages so far, as (message, key) pairs.
    std::vector<std::pair<UINT, WPARAM>> UpsAndDowns() const
    {
        std::vector<std::pair<UINT, WPARAM>> got;
        for (const KeyMessage& k : m_keys)
            if (k.message == WM_KEYDOWN || k.message == WM_KEYUP)
                got.push_back({k.message, k.wParam});
        return got;
    }

    size_t CountOf(UINT message) const
    {
        size_t n = 0;
        for (const KeyMessage& k : m_keys)
            n += k.message == message;
        return n;
    }

    bool WaitForKeyUps(size_t count) { return Pump([&]() { return CountOf(WM_KEYUP) >= count; }, WAIT_MS); }

    std::wstring EditText() const { return TermUi::WindowText(m_edit); }

    static HWND s_window, s_edit;
    HWND m_window = NULL;
    HWND m_edit = NULL;
    std::vector<KeyMessage> m_keys;
};
HWND KeypadTest::s_window = NULL;
HWND KeypadTest::s_edit = NULL;

std::vector<std::pair<UINT, WPARAM>> PressOf(WORD vk)
{
    return {{WM_KEYDOWN, vk}, {WM_KEYUP, vk}};
}

TEST_F(KeypadTest, TypedTextReachesTheFocusedEdit)
{
    const struct {
        std::wstring typed;
        std::wstring shown;
    } cases[] = {
        {L"192.168.0.1", L"192.168.0.1"},
        {L"Device01 B", L"Device01 B"},
        {L"a-b_c/d:e", L"a-b_c/d:e"},      // through the keyboard layout, with Shift where needed
        {L"12\b3", L"13"},                 // Backspace takes the 2 back
        {L"\u3042\u30ad", L"\u3042\u30ad"},  // no key makes these: Unicode character events
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "typed: " << c.shown.size() << " characters");
        FocusEdit();
        ASSERT_TRUE(Keypad::Type(c.typed));
        EXPECT_TRUE(Pump([&]() { return EditText() == c.shown; }, WAIT_MS))
            << "the edit shows " << EditText().size() << " characters";
    }
}

TEST_F(KeypadTest, TypingADigitSendsItsOwnKey)
{
    FocusWindow();
    ASSERT_TRUE(Keypad::Type(L"7."));
    ASSERT_TRUE(WaitForKeyUps(2));
    std::vector<std::pair<UINT, WPARAM>> want = {
        {WM_KEYDOWN, '7'}, {WM_KEYUP, '7'}, {WM_KEYDOWN, VK_OEM_PERIOD}, {WM_KEYUP, VK_OEM_PERIOD}};
    EXPECT_EQ(want, UpsAndDowns());
    EXPECT_EQ(2u, CountOf(WM_CHAR));
}

TEST_F(KeypadTest, NamedKeysArriveAsKeyDownAndUpWithTheirCodes)
{
    const struct {
        const wchar_t* name;
        WORD vk;
        bool extended;
    } cases[] = {
        {L"ENTER", VK_RETURN, false},  {L"esc", VK_ESCAPE, false},   {L"Tab", VK_TAB, false},
        {L"BACKSPACE", VK_BACK, false}, {L"UP", VK_UP, true},        {L"DOWN", VK_DOWN, true},
        {L"LEFT", VK_LEFT, true},       {L"RIGHT", VK_RIGHT, true},  {L"5", '5', false},
        {L"q", 'Q', false},             {L".", VK_OEM_PERIOD, false},
        {L"TRIGGER", 0x87, false},      {L"TRIGGER1", 0x87, false},  {L"TRIGGER2", 0x84, false},
        {L"TRIGGER3", 0x83, false},     {L"TRIGGER4", 0x82, false},  {L"TRIGGER5", 0xEA, false},
        {L"TRIGGER6", 0xE9, false},     {L"TRIGGER7", 0xE6, false},  {L"trigger8", 0xEB, false},
        {L"0x87", 0x87, false},         {L"193", VK_APP1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.vk);
        FocusWindow();
        m_keys.clear();
        WORD vk = 0;
        ASSERT_TRUE(Keypad::KeyByName(c.name, &vk));
        ASSERT_EQ(c.vk, vk);
        ASSERT_TRUE(Keypad::Press(vk));
        ASSERT_TRUE(WaitForKeyUps(1));
        EXPECT_EQ(PressOf(c.vk), UpsAndDowns());
        EXPECT_EQ(c.extended, (m_keys.front().lParam & (1 << 24)) != 0);
    }
    for (const wchar_t* bad : {L"", L"TRIGGER9", L"TRIGGER0", L"APP5", L"0x100", L"255", L"0x0", L"RETURNS", L"12x", L"AB"}) {
        WORD vk = 0;
        EXPECT_FALSE(Keypad::KeyByName(bad, &vk)) << "name " << bad;
    }
}

// The programs register the eight trigger keys as hot keys 1 to 8: each press arrives as
// WM_HOTKEY with its id.
TEST_F(KeypadTest, TriggerKeysRegisteredAsHotKeysArriveAsHotKeys)
{
    for (int id = 1; id <= Keypad::TRIGGER_KEY_COUNT; ++id)
        ASSERT_TRUE(RegisterHotKey(m_window, id, 0, Keypad::TRIGGER_KEYS[id - 1])) << "hot key " << id;
    for (int id = 1; id <= Keypad::TRIGGER_KEY_COUNT; ++id)
        ASSERT_TRUE(Keypad::Press(Keypad::TRIGGER_KEYS[id - 1]));
    bool all = Pump([&]() { return CountOf(WM_HOTKEY) >= Keypad::TRIGGER_KEY_COUNT; }, WAIT_MS);
    for (int id = 1; id <= Keypad::TRIGGER_KEY_COUNT; ++id)
        UnregisterHotKey(m_window, id);
    ASSERT_TRUE(all) << CountOf(WM_HOTKEY) << " hot keys arrived";
    std::vector<WPARAM> ids;
    for (const KeyMessage& k : m_keys)
        if (k.message == WM_HOTKEY)
            ids.push_back(k.wParam);
    EXPECT_EQ((std::vector<WPARAM>{1, 2, 3, 4, 5, 6, 7, 8}), ids);
}

bool IsDown(WORD vk)
{
    return GetAsyncKeyState(vk) < 0;
}

TEST_F(KeypadTest, HoldKeepsTheKeyDownForItsTimeThenReleasesIt)
{
    const DWORD HOLD_MS = 300;
    FocusWindow();
    ASSERT_FALSE(IsDown(Keypad::VK_TRIGGER));
    std::atomic<bool> done{false}, held{false};
    std::thread holder = TermUi::OnDesktopThread([&]() {
        held = Keypad::Hold(Keypad::VK_TRIGGER, HOLD_MS);
        done = true;
    });
    bool seenDown = Pump([&]() { return IsDown(Keypad::VK_TRIGGER); }, WAIT_MS);
    bool returned = Pump([&]() { return done.load(); }, WAIT_MS);
    holder.join();
    ASSERT_TRUE(seenDown);
    ASSERT_TRUE(returned);
    ASSERT_TRUE(held.load());
    EXPECT_FALSE(IsDown(Keypad::VK_TRIGGER)) << "still down after the hold";
    ASSERT_TRUE(WaitForKeyUps(1));
    ASSERT_EQ(PressOf(Keypad::VK_TRIGGER), UpsAndDowns());
    // The release follows the press by the hold (message times count milliseconds).
    EXPECT_GE(m_keys.back().time - m_keys.front().time, HOLD_MS - 16);
}

TEST_F(KeypadTest, TwoHeldTriggersStayDownUntilBothAreReleased)
{
    FocusWindow();
    const WORD first = Keypad::TRIGGER_KEYS[0], second = Keypad::TRIGGER_KEYS[4];
    {
        Keypad::Held held({first, second});
        ASSERT_TRUE(held.Ok());
        EXPECT_TRUE(Pump([&]() { return IsDown(first) && IsDown(second); }, WAIT_MS));
        ASSERT_TRUE(Keypad::Up(first));
        EXPECT_TRUE(Pump([&]() { return !IsDown(first); }, WAIT_MS));
        EXPECT_TRUE(IsDown(second)) << "the other trigger is still held";
    }
    EXPECT_TRUE(Pump([&]() { return !IsDown(second); }, WAIT_MS)) << "released when the hold ends";
    ASSERT_TRUE(WaitForKeyUps(3));
    // The destructor releases both, in the reverse order of the press.
    std::vector<std::pair<UINT, WPARAM>> want = {
        {WM_KEYDOWN, first}, {WM_KEYDOWN, second}, {WM_KEYUP, first}, {WM_KEYUP, second}, {WM_KEYUP, first}};
    EXPECT_EQ(want, UpsAndDowns());
}

// One registry value of the system library's state, put back as it was at the end.
class SavedValue {
public:
    explicit SavedValue(const std::wstring& name) : m_name(name)
    {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HALVERN_STATE_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
        DWORD size = sizeof(m_data);
        m_present = RegQueryValueExW(key, name.c_str(), NULL, &m_type, m_data, &size) == ERROR_SUCCESS;
        m_size = size;
        RegCloseKey(key);
    }
    ~SavedValue()
    {
        HKEY key;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, HALVERN_STATE_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL)
            != ERROR_SUCCESS)
            return;
        if (m_present)
            RegSetValueExW(key, m_name.c_str(), 0, m_type, m_data, m_size);
        else
            RegDeleteValueW(key, m_name.c_str());
        RegCloseKey(key);
    }

private:
    std::wstring m_name;
    bool m_present = false;
    DWORD m_type = 0, m_size = 0;
    BYTE m_data[256] = {};
};

std::wstring KeyValueName(int n)
{
    wchar_t name[32];
    _snwprintf(name, 32, HALVERN_USER_KEY_FMT, HALVERN_FIRST_APP_KEY + n - 1);
    name[31] = 0;
    return name;
}

// Where SetState writes: the terminal's state, or a test's own (PrivateState).
std::wstring g_stateKey = HALVERN_STATE_KEY;

// The system library's state of this process under a key of its own for as long as the
// object lives (as a test gives its programs one), removed afterwards.
class PrivateState {
public:
    PrivateState()
        : m_key(L"Software\\TerminalSim\\Tests\\keypad_test-" + std::to_wstring(GetCurrentProcessId()))
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str());
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, m_key.c_str());
        g_stateKey = m_key;
    }
    ~PrivateState()
    {
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, NULL);
        g_stateKey = HALVERN_STATE_KEY;
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str());
    }

private:
    std::wstring m_key;
};

// Sets (data non-empty) or removes (empty) a value of the system library's state.
void SetState(const std::wstring& name, DWORD type, const std::vector<BYTE>& data)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, g_stateKey.c_str(), 0, NULL, 0, KEY_SET_VALUE,
                                             NULL, &key, NULL));
    if (data.empty())
        RegDeleteValueW(key, name.c_str());
    else
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name.c_str(), 0, type, data.data(),
                                                static_cast<DWORD>(data.size())));
    RegCloseKey(key);
}

std::vector<BYTE> Dword(DWORD v)
{
    return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

// A key definition: the virtual key in its first field, the rest as a default has it.
std::vector<BYTE> Definition(DWORD vk, size_t bytes = HALVERN_KEY_RECORD_BYTES)
{
    std::vector<BYTE> record(bytes, 0x5A);
    for (size_t i = 0; i < 4 && i < bytes; ++i)
        record[i] = static_cast<BYTE>(vk >> (8 * i));
    return record;
}

TEST_F(KeypadTest, ApplicationKeysSendTheirDefinitionOnlyWhileTheUserDefineStateIsOn)
{
    PrivateState own;

    const WORD DEFAULT_VK = HALVERN_DEFAULT_APP_VK;
    const struct {
        const char* what;
        std::vector<BYTE> state;       // empty: no value
        bool defined;                  // keys 20..23 defined as VK_APP1..VK_APP4
        std::vector<BYTE> firstRecord; // overrides key 20's definition when not empty
        WORD wantFirst;                // what key 1 sends; keys 2..4 follow "defined"
        bool othersApp;
    } cases[] = {
        {"state on, defined", Dword(1), true, {}, VK_APP1, true},
        {"state off, defined", Dword(0), true, {}, DEFAULT_VK, false},
        {"no state value, defined", {}, true, {}, DEFAULT_VK, false},
        {"state on, no definitions", Dword(1), false, {}, DEFAULT_VK, false},
        {"state on, key 20 defined as another key", Dword(1), true, Definition(0x75), 0x75, true},
        {"state on, a short record", Dword(1), true, Definition(VK_APP1, 8), DEFAULT_VK, true},
        {"state on, a record that names no key", Dword(1), true, Definition(0), DEFAULT_VK, true},
        {"state on, a first field above the keys", Dword(1), true, Definition(0x1C1), DEFAULT_VK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetState(HALVERN_USER_KEY_STATE, REG_DWORD, c.state);
        for (int n = 1; n <= Keypad::APP_KEY_COUNT; ++n)
            SetState(KeyValueName(n), REG_BINARY,
                     c.defined ? Definition(VK_APP1 + n - 1) : std::vector<BYTE>());
        if (!c.firstRecord.empty())
            SetState(KeyValueName(1), REG_BINARY, c.firstRecord);

        FocusWindow();
        m_keys.clear();
        std::vector<std::pair<UINT, WPARAM>> want;
        for (int n = 1; n <= Keypad::APP_KEY_COUNT; ++n) {
            WORD vk = n == 1 ? c.wantFirst : c.othersApp ? VK_APP1 + n - 1 : DEFAULT_VK + n - 1;
            EXPECT_EQ(vk, Keypad::AppKeyCode(n)) << "key " << n;
            ASSERT_TRUE(Keypad::PressAppKey(n));
            want.push_back({WM_KEYDOWN, vk});
            want.push_back({WM_KEYUP, vk});
        }
        ASSERT_TRUE(WaitForKeyUps(Keypad::APP_KEY_COUNT));
        EXPECT_EQ(want, UpsAndDowns());
    }
    // A definition read at the press is released as pressed, even if it changes meanwhile.
    SetState(HALVERN_USER_KEY_STATE, REG_DWORD, Dword(1));
    SetState(KeyValueName(2), REG_BINARY, Definition(VK_APP2));
    FocusWindow();
    m_keys.clear();
    ASSERT_TRUE(Keypad::DownAppKey(Keypad::APP_BLUE));
    SetState(HALVERN_USER_KEY_STATE, REG_DWORD, Dword(0));
    ASSERT_TRUE(Keypad::UpAppKey(Keypad::APP_BLUE));
    EXPECT_FALSE(Keypad::UpAppKey(Keypad::APP_BLUE)) << "nothing left to release";
    ASSERT_TRUE(WaitForKeyUps(1));
    EXPECT_EQ(PressOf(VK_APP2), UpsAndDowns());
    EXPECT_EQ(0, Keypad::AppKeyCode(0));
    EXPECT_EQ(0, Keypad::AppKeyCode(5));
}

// The keys follow the state where the system library keeps it for this process: the
// terminal's, or the test's own named by TERMSIM_HALVERN_KEY.
TEST_F(KeypadTest, ApplicationKeysReadTheStateWhereTheLibraryKeepsItForThisProcess)
{
    SavedValue state(HALVERN_USER_KEY_STATE);
    SavedValue yellow(KeyValueName(Keypad::APP_YELLOW));
    SetState(HALVERN_USER_KEY_STATE, REG_DWORD, Dword(1));
    SetState(KeyValueName(Keypad::APP_YELLOW), REG_BINARY, Definition(VK_APP4));
    EXPECT_EQ(VK_APP4, Keypad::AppKeyCode(Keypad::APP_YELLOW)) << "the terminal's state";
    {
        PrivateState own;
        EXPECT_EQ(HALVERN_DEFAULT_APP_VK + 3, Keypad::AppKeyCode(Keypad::APP_YELLOW)) << "an empty state of its own";
        SetState(HALVERN_USER_KEY_STATE, REG_DWORD, Dword(1));
        SetState(KeyValueName(Keypad::APP_YELLOW), REG_BINARY, Definition(0x76));
        FocusWindow();
        m_keys.clear();
        ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_YELLOW));
        ASSERT_TRUE(WaitForKeyUps(1));
        EXPECT_EQ(PressOf(0x76), UpsAndDowns()) << "its own definition";
    }
    EXPECT_EQ(VK_APP4, Keypad::AppKeyCode(Keypad::APP_YELLOW)) << "the terminal's state again";
}

// keypad.exe beside this test program, run on this test's desktop.
DWORD RunKeypadTool(const std::wstring& args, std::function<bool()> pump)
{
    wchar_t path[MAX_PATH];
    DWORD len = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring dir(path, len);
    dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
    wchar_t desk[256] = {};
    GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desk, sizeof(desk), NULL);
    std::wstring cmd = L"\"" + dir + L"keypad.exe\" --desktop " + desk + L" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.lpDesktop = desk;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return 0xFFFFFFFF;
    CloseHandle(pi.hThread);
    pump();
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, WAIT_MS) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 9);
    CloseHandle(pi.hProcess);
    return code;
}

TEST_F(KeypadTest, TheCommandLineToolTypesPressesAndHoldsOnTheNamedScreen)
{
    FocusEdit();
    DWORD code = RunKeypadTool(
        L"--window \"Keypad test\" type 10.0.0.7 press BACK 8 key TRIGGER DOWN down 0xEA up 0xEA hold 0x84+UP 50",
        [&]() { return Pump([&]() { return CountOf(WM_KEYUP) >= 15; }, WAIT_MS); });
    EXPECT_EQ(0u, code);
    EXPECT_EQ(L"10.0.0.8", EditText());
    std::vector<std::pair<UINT, WPARAM>> got = UpsAndDowns();
    ASSERT_GE(got.size(), 10u);
    std::vector<std::pair<UINT, WPARAM>> tail(got.end() - 10, got.end());
    std::vector<std::pair<UINT, WPARAM>> want = {
        {WM_KEYDOWN, 0x87},  {WM_KEYUP, 0x87},    {WM_KEYDOWN, VK_DOWN}, {WM_KEYUP, VK_DOWN}, {WM_KEYDOWN, 0xEA},
        {WM_KEYUP, 0xEA},    {WM_KEYDOWN, 0x84},  {WM_KEYDOWN, VK_UP},   {WM_KEYUP, VK_UP},   {WM_KEYUP, 0x84}};
    EXPECT_EQ(want, tail);

    const struct {
        const wchar_t* args;
        DWORD code;
    } failures[] = {
        {L"", 2},
        {L"jump 3", 2},
        {L"type", 2},
        {L"press NOKEY", 1},
        {L"hold TRIGGER soon", 1},
        {L"app 5", 1},
        {L"--timeout 100 --window \"No such window here\" press 1", 1},
        {L"--timeout soon press 1", 2},
    };
    for (const auto& f : failures)
        EXPECT_EQ(f.code, RunKeypadTool(f.args, []() { return true; })) << "keypad " << f.args;
}

}  // namespace
