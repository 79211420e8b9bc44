// The keypad window of `./terminal play` (termpad): its buttons, pressed with the mouse,
// and the PC keys typed on it reach the program on the terminal's screen as the same
// keys the keypad library sends for the tests, held for as long as they are held.

#include <windows.h>

#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppKeys.h"
#include "HalvernState.h"
#include "Keypad.h"
#include "TestSupport.h"

namespace {

const DWORD WAIT_MS = 10000;
const wchar_t WINDOW_CLASS[] = L"TermpadTestWindow";
const wchar_t PAD_CLASS[] = L"TermSimKeypad";
const wchar_t HALVERN_KEY[] = L"Software\\TerminalSim\\Halvern.termpad_test";

struct KeyMessage {
    UINT message;
    WPARAM wParam;
};

std::wstring BesideThisProgram(const std::wstring& name)
{
    wchar_t path[MAX_PATH];
    DWORD len = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring dir(path, len);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

// Runs fn on a thread of the named desktop (window look-ups and input are per desktop).
template <typename Fn>
void OnDesktop(const std::wstring& desktop, Fn fn)
{
    std::thread t([&]() {
        HDESK desk = OpenDesktopW(desktop.c_str(), 0, FALSE, GENERIC_ALL);
        if (desk && SetThreadDesktop(desk))
            fn();
    });
    t.join();
}

// The program on the terminal's screen is this test's window, which records every key
// message it gets; the pad runs as its own process on a screen of its own beside it.
class TermpadTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.lpszClassName = WINDOW_CLASS;
        RegisterClassW(&wc);
        s_window = CreateWindowExW(0, WINDOW_CLASS, L"Program", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, NULL, NULL,
                                   GetModuleHandleW(NULL), NULL);
        for (int id = 1; id <= Keypad::TRIGGER_KEY_COUNT; ++id)
            RegisterHotKey(s_window, id, 0, Keypad::TRIGGER_KEYS[id - 1]);
        // The coloured keys as a program defines them (VK_APP1..4), in a state of this
        // test's own that the pad inherits: so a PC key mapped to one is told from itself.
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, HALVERN_KEY);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
        HKEY key;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, HALVERN_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL)
            == ERROR_SUCCESS) {
            DWORD on = 1;
            RegSetValueExW(key, HALVERN_USER_KEY_STATE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof(on));
            for (int n = 0; n < HALVERN_APP_KEY_COUNT; ++n) {
                BYTE record[HALVERN_KEY_RECORD_BYTES] = {};
                record[0] = static_cast<BYTE>(VK_APP1 + n);
                wchar_t name[32];
                swprintf(name, 32, HALVERN_USER_KEY_FMT, HALVERN_FIRST_APP_KEY + n);
                RegSetValueExW(key, name, 0, REG_BINARY, record, sizeof(record));
            }
            RegCloseKey(key);
        }
        s_padDesktop = TestSupport::TestDesktop() + L"-keypad";
        std::wstring cmd = TermSim::QuoteArgument(BesideThisProgram(L"termpad.exe")) + L" --terminal "
                           + TestSupport::TestDesktop() + L" --desktop " + s_padDesktop;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
            return;
        CloseHandle(pi.hThread);
        s_pad = pi.hProcess;
        // Up once its last button is.
        TermUi::WaitUntil([]() { return PadButton(L"\x2192") != NULL; }, WAIT_MS);
        Keypad::Focus(s_window);
    }

    static void TearDownTestSuite()
    {
        if (s_pad) {
            TerminateProcess(s_pad, 0);
            WaitForSingleObject(s_pad, WAIT_MS);
            CloseHandle(s_pad);
            s_pad = NULL;
        }
        if (s_window)
            DestroyWindow(s_window);
        s_window = NULL;
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
    }

    void SetUp() override
    {
        ASSERT_NE(nullptr, s_window);
        ASSERT_NE(nullptr, PadButton(L"\x2192")) << "the keypad window did not show";
        ASSERT_EQ(VK_APP1, Keypad::AppKeyCode(Keypad::APP_RED)) << "the coloured keys are not this test's";
        Pump([]() { return false; }, 0);
        m_keys.clear();
    }

    static HWND PadWindow()
    {
        HWND found = NULL;
        OnDesktop(s_padDesktop, [&]() { found = FindWindowW(PAD_CLASS, NULL); });
        return found;
    }

    static HWND PadButton(const std::wstring& label)
    {
        HWND pad = PadWindow();
        return pad ? FindWindowExW(pad, NULL, L"BUTTON", label.c_str()) : NULL;
    }

    // The mouse button going down or up on one of the pad's buttons.
    static void Mouse(HWND button, bool down)
    {
        SendMessageW(button, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? MK_LBUTTON : 0, MAKELPARAM(5, 5));
    }

    bool Pump(const std::function<bool()>& condition, DWORD timeoutMs)
    {
        ULONGLONG start = GetTickCount64();
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_HOTKEY)
                    m_keys.push_back({msg.message, msg.wParam});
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

    size_t CountOf(UINT message) const
    {
        size_t n = 0;
        for (const KeyMessage& k : m_keys)
            n += k.message == message;
        return n;
    }

    std::vector<std::pair<UINT, WPARAM>> UpsAndDowns() const
    {
        std::vector<std::pair<UINT, WPARAM>> got;
        for (const KeyMessage& k : m_keys)
            if (k.message != WM_HOTKEY)
                got.push_back({k.message, k.wParam});
        return got;
    }

    static HWND s_window;
    static HANDLE s_pad;
    static std::wstring s_padDesktop;
    std::vector<KeyMessage> m_keys;
};
HWND TermpadTest::s_window = NULL;
HANDLE TermpadTest::s_pad = NULL;
std::wstring TermpadTest::s_padDesktop;

TEST_F(TermpadTest, EachButtonSendsTheKeyTheKeypadLibrarySendsForItsName)
{
    // Label on the pad, and the keypad library's name for the key it must send.
    const struct {
        const wchar_t* label;
        const wchar_t* name;
    } cases[] = {
        {L"0", L"0"}, {L"1", L"1"}, {L"2", L"2"}, {L"3", L"3"}, {L"4", L"4"}, {L"5", L"5"},
        {L"6", L"6"}, {L"7", L"7"}, {L"8", L"8"}, {L"9", L"9"}, {L".", L"."}, {L"ENTER", L"ENTER"},
        {L"ESC", L"ESCAPE"}, {L"BS", L"BACKSPACE"}, {L"TAB", L"TAB"}, {L"\x2190", L"LEFT"},
        {L"\x2191", L"UP"}, {L"\x2193", L"DOWN"}, {L"\x2192", L"RIGHT"},
        {L"RED", L"RED"}, {L"BLUE", L"BLUE"}, {L"GREEN", L"GREEN"}, {L"YELLOW", L"YELLOW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << std::string(c.name, c.name + wcslen(c.name)));
        HWND button = PadButton(c.label);
        ASSERT_NE(nullptr, button);
        WORD vk = 0;
        ASSERT_TRUE(Keypad::KeyByName(c.name, &vk));
        m_keys.clear();
        Mouse(button, true);
        Mouse(button, false);
        ASSERT_TRUE(Pump([&]() { return CountOf(WM_KEYUP) >= 1; }, WAIT_MS));
        std::vector<std::pair<UINT, WPARAM>> want = {{WM_KEYDOWN, vk}, {WM_KEYUP, vk}};
        EXPECT_EQ(want, UpsAndDowns());
    }
}

TEST_F(TermpadTest, TriggerButtonHeldIsAHeldTriggerUntilTheMouseLetsGo)
{
    HWND trigger = PadButton(L"TRIGGER");
    ASSERT_NE(nullptr, trigger);
    Mouse(trigger, true);
    ASSERT_TRUE(Pump([&]() { return CountOf(WM_HOTKEY) >= 1; }, WAIT_MS));
    EXPECT_EQ(1u, m_keys.front().wParam) << "the main trigger is hot key 1";
    // Still held a while later: nothing let it go but the mouse.
    EXPECT_FALSE(Pump([]() { return GetAsyncKeyState(Keypad::VK_TRIGGER) >= 0; }, 500));
    Mouse(trigger, false);
    EXPECT_TRUE(Pump([]() { return GetAsyncKeyState(Keypad::VK_TRIGGER) >= 0; }, WAIT_MS));
    EXPECT_EQ(1u, CountOf(WM_HOTKEY));
}

TEST_F(TermpadTest, PcKeysTypedOnThePadArriveAsTheTerminalsKeys)
{
    HWND pad = PadWindow();
    ASSERT_NE(nullptr, pad);
    // PC key typed on the pad's window, and what the program must get.
    const struct {
        WORD pcKey;
        const wchar_t* name;
    } cases[] = {
        {'7', L"7"}, {VK_NUMPAD3, L"3"}, {VK_DECIMAL, L"."}, {VK_RETURN, L"ENTER"}, {VK_ESCAPE, L"ESCAPE"},
        {VK_F1, L"RED"}, {VK_F2, L"BLUE"}, {VK_F3, L"GREEN"}, {VK_F4, L"YELLOW"}, {'Q', L"Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "PC key " << c.pcKey);
        WORD vk = 0;
        ASSERT_TRUE(Keypad::KeyByName(c.name, &vk));
        m_keys.clear();
        bool sent = false;
        OnDesktop(s_padDesktop, [&]() { sent = Keypad::Focus(pad) && Keypad::Press(c.pcKey); });
        ASSERT_TRUE(sent);
        ASSERT_TRUE(Pump([&]() { return CountOf(WM_KEYUP) >= 1; }, WAIT_MS));
        std::vector<std::pair<UINT, WPARAM>> want = {{WM_KEYDOWN, vk}, {WM_KEYUP, vk}};
        EXPECT_EQ(want, UpsAndDowns());
    }
    // Space is the trigger, held while Space is.
    m_keys.clear();
    bool down = false;
    OnDesktop(s_padDesktop, [&]() { down = Keypad::Focus(pad) && Keypad::Down(VK_SPACE); });
    ASSERT_TRUE(down);
    EXPECT_TRUE(Pump([&]() { return CountOf(WM_HOTKEY) == 1 && GetAsyncKeyState(Keypad::VK_TRIGGER) < 0; }, WAIT_MS));
    OnDesktop(s_padDesktop, [&]() { Keypad::Up(VK_SPACE); });
    EXPECT_TRUE(Pump([]() { return GetAsyncKeyState(Keypad::VK_TRIGGER) >= 0; }, WAIT_MS));
}

TEST_F(TermpadTest, ADeviceNameTypedOnThePadComesOutWholeInTheProgramsField)
{
    HWND pad = PadWindow();
    ASSERT_NE(nullptr, pad);
    // The program's name field, as the installer's: typed on the PC's keyboard over the pad.
    HWND field = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 180, 20, s_window,
                                 NULL, GetModuleHandleW(NULL), NULL);
    ASSERT_NE(nullptr, field);
    SetFocus(field);
    auto text = [&]() {
        wchar_t buf[64] = L"";
        GetWindowTextW(field, buf, 64);
        return std::wstring(buf);
    };
    // Names of the characters the server takes in a device name: letters, digits, '-',
    // '_' and '.'.
    for (const wchar_t* name : {L"HT-01", L"dock_7.b", L"A-B_C.9"}) {
        SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)));
        SetWindowTextW(field, L"");
        bool sent = false;
        OnDesktop(s_padDesktop, [&]() { sent = Keypad::Focus(pad) && Keypad::Type(name); });
        ASSERT_TRUE(sent);
        // A dropped key leaves the field short of the name.
        Pump([&]() { return text().size() >= wcslen(name); }, WAIT_MS);
        EXPECT_EQ(std::wstring(name), text());
    }
    // The number pad's minus is the hyphen too.
    SetWindowTextW(field, L"");
    bool sent = false;
    OnDesktop(s_padDesktop, [&]() { sent = Keypad::Focus(pad) && Keypad::Press(VK_SUBTRACT); });
    ASSERT_TRUE(sent);
    Pump([&]() { return !text().empty(); }, WAIT_MS);
    EXPECT_EQ(L"-", text());
    DestroyWindow(field);
}

}  // namespace
