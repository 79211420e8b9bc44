// The menu and Form01 in-process, on the English templates: run modally on the test's
// thread, driven from a second thread by posted messages (the way the application keys,
// digits and hot keys arrive), and read back through their controls, the system
// library's state and the journal; and the fonts and colours of every dialog's controls.
// The system library and the imager keep this test's state under keys of its own; the
// imager looks at a scene file of this test.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Halvern.h>
#include <HalvernState.h>
#include <Kestova.h>
#include <KestovaState.h>

#include "AppKeys.h"
#include "Menu.h"
#include "RivoltaDriver.h"
#include "TestSupport.h"
#include "TermUi.h"
#include "forms/Form01.h"
#include "forms/Form02.h"
#include "forms/Form03.h"
#include "forms/Form04.h"
#include "forms/Form05.h"
#include "forms/Form06.h"
#include "forms/Form07.h"
#include "forms/Form08.h"
#include "resource.h"

using namespace TestSupport;

namespace {

const DWORD WAIT_MS = 10000;
const wchar_t HALVERN_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_dialogs\\Halvern";
const wchar_t KESTOVA_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_dialogs\\Kestova";
const wchar_t SCENE_FILE[] = L"C:\\Temp\\rivolta_dialogs_scene.txt";
const wchar_t SETTINGS_FILE[] = L"C:\\FlashDisk\\System Settings\\KSVSet.ini";

bool SetDword(const wchar_t* key, const wchar_t* name, DWORD value)
{
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_DWORD, &value, sizeof(value)) == ERROR_SUCCESS;
}

long long GetDword(const wchar_t* name)
{
    return ReadMachineDword(HALVERN_KEY, name);
}

// Waits until the window's thread takes a message from its queue in its own message loop:
// a message posted now is then read there, not by a filtered PeekMessage still running in
// a handler (a form drops the trigger presses that queued up during a read that way, and a
// sent message would be answered inside that PeekMessage too). The marker is a WM_NULL
// that only an unfiltered read takes, seen by a hook on that thread's reads.
std::atomic<bool> g_markerRead{false};
const WPARAM LOOP_MARKER = 0x4C4F4F50;

LRESULT CALLBACK MarkerHook(int code, WPARAM wp, LPARAM lp)
{
    const MSG* msg = reinterpret_cast<const MSG*>(lp);
    if (code == HC_ACTION && wp == PM_REMOVE && msg->message == WM_NULL && msg->wParam == LOOP_MARKER)
        g_markerRead = true;
    return CallNextHookEx(NULL, code, wp, lp);
}

bool WaitUntilBackInItsLoop(HWND window, DWORD timeoutMs)
{
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, MarkerHook, NULL, GetWindowThreadProcessId(window, NULL));
    if (!hook)
        return false;
    g_markerRead = false;
    bool back = PostMessageW(window, WM_NULL, LOOP_MARKER, 0)
                && TermUi::WaitUntil([] { return g_markerRead.load(); }, timeoutMs);
    UnhookWindowsHookEx(hook);
    return back;
}

void WriteText(const wchar_t* path, const std::string& text)
{
    ASSERT_TRUE(TestSupport::WriteFileBytes(path, text)) << Utf8(path);
}

// The scene in front of the imager; the imager reads the file again when it changes.
void SetScene(const std::string& text)
{
    static int generation = 0;
    // A size that differs every time, so that a change within the file clock's
    // resolution is still seen.
    WriteText(SCENE_FILE, text + "\n" + std::string(static_cast<size_t>(++generation % 50), '#') + "\n");
}

std::vector<std::string> Calls(const std::vector<JournalLine>& lines, const std::string& library)
{
    std::vector<std::string> calls;
    for (const JournalLine& line : lines)
        if (line.library == library)
            calls.push_back(line.function + "(" + line.args + ")");
    return calls;
}

std::vector<std::string> Names(const Journal& journal, const std::string& library)
{
    std::vector<std::string> names;
    for (const JournalLine& line : journal.Lines(library, ""))
        names.push_back(line.function);
    return names;
}

// Runs a dialog modally on this thread while the script acts on it from another; the
// script gets the dialog's window once it shows and ends the dialog. A script that
// stopped early (a failed assertion) leaves it to be cancelled here.
template <class Dialog>
INT_PTR RunWith(Dialog& dlg, int markId, const std::function<void(HWND)>& script)
{
    DWORD pid = GetCurrentProcessId();
    TestSupport::ModalRun run = TestSupport::RunModalWith(
        [&] { return dlg.DoModal(); }, [&] { return RivoltaDriver::WaitForWindow(pid, markId, WAIT_MS); }, script,
        WAIT_MS, [&](HWND) {
            // A form the script opened over the dialog goes first.
            for (int mark : {RivoltaDriver::FORM01_MARK, markId})
                if (HWND h = RivoltaDriver::WaitForWindow(pid, mark, 0))
                    PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
        });
    if (!run.shown)
        ADD_FAILURE() << "the dialog did not show";
    if (run.leftOpen)
        ADD_FAILURE() << "the dialog was left open";
    return run.result;
}

void PostKey(HWND hWnd, UINT vk)
{
    PostMessageW(hWnd, WM_KEYDOWN, vk, 0);
}

// Commands a dialog received, in order, recorded before the dialog acts on them.
class CommandLog {
public:
    void Add(UINT nID)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_ids.push_back(nID);
    }
    std::vector<UINT> Ids() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_ids;
    }
    void Finish(UINT nID)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_finished.push_back(nID);
    }
    bool Finished(UINT nID) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return std::find(m_finished.begin(), m_finished.end(), nID) != m_finished.end();
    }
    bool WaitFor(UINT nID) const
    {
        return TermUi::WaitUntil(
            [&] {
                std::vector<UINT> ids = Ids();
                return !ids.empty() && ids.back() == nID;
            },
            WAIT_MS);
    }

private:
    mutable std::mutex m_lock;
    std::vector<UINT> m_ids;
    std::vector<UINT> m_finished;
};

class TestMenu : public CRivolta_Menu {
public:
    CommandLog log;
    explicit TestMenu(DWORD pauseMs = 0) { m_dwReactivatePauseMs = pauseMs; }
    size_t FontCount() const { return m_pHelper->m_fonts.size(); }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (HIWORD(wParam) == BN_CLICKED)   // presses, not the buttons' other notices
            log.Add(LOWORD(wParam));
        BOOL result = CRivolta_Menu::OnCommand(wParam, lParam);
        if (HIWORD(wParam) == BN_CLICKED)
            log.Finish(LOWORD(wParam));   // after the form it ran, if any, has closed
        return result;
    }
};

// Form01 with a short time-out, and a message that makes it queue hot keys to itself in
// one go (as key repeats pile up while it is busy).
const UINT WM_QUEUE_HOTKEYS = WM_APP + 1;

class TestForm01 : public CRivolta_Form01 {
public:
    CommandLog log;
    std::vector<int> queued;
    explicit TestForm01(int timeoutMs = 300) { m_nReadTimeoutMs = timeoutMs; }
    size_t FontCount() const { return m_pHelper->m_fonts.size(); }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (HIWORD(wParam) == BN_CLICKED)
            log.Add(LOWORD(wParam));
        return CRivolta_Form01::OnCommand(wParam, lParam);
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_QUEUE_HOTKEYS) {
            for (int id : queued)
                ::PostMessageW(m_hWnd, WM_HOTKEY, static_cast<WPARAM>(id), MAKELPARAM(0, 0x87));
            return 0;
        }
        return CRivolta_Form01::WindowProc(message, wParam, lParam);
    }
};

class DialogTest : public testing::Test {
protected:
    std::string m_savedSettings;
    bool m_hadSettings = false;

    void SetUp() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, HALVERN_KEY);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, KESTOVA_KEY);
        SetEnvironmentVariableW(KESTOVA_SCENE_VARIABLE, SCENE_FILE);
        SetScene("");
        m_hadSettings = ReadFileBytes(SETTINGS_FILE, &m_savedSettings);
        DeleteFileW(SETTINGS_FILE);
        // The program holds the imager connection while its dialogs are open.
        KSVInit();
        KSVConnect();
    }
    void TearDown() override
    {
        KSVDisconnect();
        KSVDeinit();
        DeleteFileW(SETTINGS_FILE);
        if (m_hadSettings)
            WriteText(SETTINGS_FILE, m_savedSettings);
        DeleteFileW(SCENE_FILE);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
    }

    static void SetDeviceCode(const wchar_t* code)
    {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_KEY, HALVERN_DEVICE_ID_CODE, REG_SZ, code,
                        static_cast<DWORD>((wcslen(code) + 1) * sizeof(wchar_t)));
    }
};

std::wstring Text(HWND dlg, int id)
{
    return RivoltaDriver::ControlText(dlg, id);
}

// A visible dialog of this process other than the menu: the form a command opened.
HWND OtherDialog(HWND hMenu)
{
    struct Find {
        HWND menu, found;
    } find = {hMenu, NULL};
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
            Find* f = reinterpret_cast<Find*>(l);
            wchar_t cls[16] = {};
            GetClassNameW(h, cls, 16);
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            if (h != f->menu && pid == GetCurrentProcessId() && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(h)) {
                f->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Runs a menu button's command and closes the form it opened (its red key), whichever
// form that is, after look() has seen it; true when the command is through.
bool PressMenuButton(TestMenu& menu, HWND hMenu, UINT vk, UINT nID,
                     const std::function<void(HWND)>& look = std::function<void(HWND)>())
{
    PostKey(hMenu, vk);
    HWND hForm = NULL;
    if (!TermUi::WaitUntil([&] { return menu.log.Finished(nID) || (hForm = OtherDialog(hMenu)) != NULL; }, WAIT_MS))
        return false;
    if (hForm) {
        // Once the form is ready for keys.
        TermUi::WaitUntil([&] { return IsWindowEnabled(hForm) != FALSE; }, WAIT_MS);
        if (look)
            look(hForm);
        PostKey(hForm, VK_APP1);
    }
    return TermUi::WaitUntil([&] { return menu.log.Finished(nID); }, WAIT_MS);
}

// What a control of a dialog looks like by its dialog's font and colour tables: its font
// ("Tahoma", in points before the high-resolution doubling; 0 for the template's font,
// NO_FONT for a control that draws no text) and, when it has a colour row, its text and
// background colours (background mode transparent); a control without a row gets the
// dialog's fallback brush.
const int NO_FONT = -1;

struct ControlStyle {
    int id;
    int points;
    bool bold;
    COLORREF text;   // 0 with back 0: no colour row
    COLORREF back;
};

// Checks every control of a shown dialog against its rows, from another thread: the
// font the control holds, and what the dialog answers WM_CTLCOLORSTATIC for it.
void ExpectStyles(HWND dlg, const std::vector<ControlStyle>& rows, COLORREF fallback)
{
    const int scale = TestScreen().width >= 480 ? 2 : 1;   // the high-resolution screens
    const HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0));
    HDC dc = CreateCompatibleDC(NULL);
    for (const ControlStyle& row : rows) {
        SCOPED_TRACE(testing::Message() << "control " << row.id);
        HWND ctl = GetDlgItem(dlg, row.id);
        ASSERT_NE(nullptr, ctl);
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(ctl, WM_GETFONT, 0, 0));
        if (row.points == NO_FONT) {
            EXPECT_EQ(nullptr, font);
        } else if (row.points == 0) {
            EXPECT_EQ(dialogFont, font) << "the template's font";
        } else {
            // A point font as the framework makes it, without a device context.
            CFont expected;
            ASSERT_TRUE(expected.CreatePointFont(row.points * 10 * scale, L"Tahoma", NULL));
            LOGFONTW want = {}, got = {};
            expected.GetLogFont(&want);
            ASSERT_NE(0, GetObjectW(font, sizeof(got), &got));
            EXPECT_EQ(want.lfHeight, got.lfHeight) << row.points << " points";
            EXPECT_STREQ(L"Tahoma", got.lfFaceName);
            EXPECT_EQ(row.bold, got.lfWeight == FW_BOLD) << "weight " << got.lfWeight;
        }

        const COLORREF UNSET = 0x123456;
        SetTextColor(dc, UNSET);
        SetBkMode(dc, OPAQUE);
        HBRUSH brush = reinterpret_cast<HBRUSH>(
            SendMessageW(dlg, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(ctl)));
        LOGBRUSH lb = {};
        ASSERT_NE(0, GetObjectW(brush, sizeof(lb), &lb));
        EXPECT_EQ(static_cast<UINT>(BS_SOLID), lb.lbStyle);
        if (row.text == 0 && row.back == 0) {
            EXPECT_EQ(fallback, lb.lbColor) << "the fallback brush";
        } else {
            EXPECT_EQ(row.back, lb.lbColor) << "background";
            EXPECT_EQ(row.text, GetTextColor(dc)) << "text";
            EXPECT_EQ(TRANSPARENT, GetBkMode(dc));
        }
    }
    DeleteDC(dc);
}

}  // namespace

// ---------------------------------------------------------------------------
// The menu
// ---------------------------------------------------------------------------

TEST_F(DialogTest, MenuDigitAndApplicationKeysPostTheirButtons)
{
    TestMenu menu;
    INT_PTR result = RunWith(menu, RivoltaDriver::MENU_MARK, [&](HWND hMenu) {
        // 7 to 9 have no buttons; a disabled button takes no digit.
        EnableWindow(GetDlgItem(hMenu, IDC_MENU_FORM2), FALSE);
        for (UINT vk : {'7', '8', '9', '2'})
            PostKey(hMenu, vk);
        // A button's other notices (a double click) open no form: the keys below
        // would wait under it.
        PostMessageW(hMenu, WM_COMMAND, MAKEWPARAM(IDC_MENU_FORM1, STN_DBLCLK), 0);
        // The blue, green and yellow keys post their commands, which do nothing.
        PostKey(hMenu, VK_APP2);
        PostKey(hMenu, VK_APP3);
        PostKey(hMenu, VK_APP4);
        ASSERT_TRUE(menu.log.WaitFor(IDC_MENU_YELLOW));
        EXPECT_EQ((std::vector<UINT>{IDC_MENU_BLUE, IDC_MENU_GREEN, IDC_MENU_YELLOW}), menu.log.Ids());

        // Digit 1 runs Form01; its red key brings the menu back.
        PostKey(hMenu, '1');
        HWND hForm = RivoltaDriver::WaitForWindow(GetCurrentProcessId(), RivoltaDriver::FORM01_MARK, WAIT_MS);
        ASSERT_NE(nullptr, hForm) << "digit 1 opens Form01";
        PostKey(hForm, VK_APP1);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return !IsWindow(hForm); }, WAIT_MS)) << "the red key closes Form01";

        // The red key ends the menu.
        PostKey(hMenu, VK_APP1);
    });
    EXPECT_EQ(IDOK, result);
    std::vector<UINT> ids = menu.log.Ids();
    EXPECT_EQ((std::vector<UINT>{IDC_MENU_BLUE, IDC_MENU_GREEN, IDC_MENU_YELLOW, IDC_MENU_FORM1, IDC_MENU_RED}), ids);
    EXPECT_EQ(0u, menu.FontCount()) << "the red key deletes the menu's fonts";
}

TEST_F(DialogTest, MenuButtonThreeRunsForm08OnVariantDevices)
{
    // Which form opened: the title control only that form's template has, and its text.
    struct Case {
        const wchar_t* code;
        int form;
        const wchar_t* caption;
        int titleId, otherTitleId;
        const wchar_t* title;
    } cases[] = {
        {L"TS01A0000001", 3, L"Image Capture", IDC_F03_TITLE, IDC_F08_TITLE, L"Image Capture"},
        {L"PD0000000042", 8, L"Scan Mode Reading", IDC_F08_TITLE, IDC_F03_TITLE, L"Scan Mode Reading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.code));
        SetDeviceCode(c.code);
        TestMenu menu;
        std::wstring caption, title;
        bool hasOtherTitle = true;
        int form = -1;
        RunWith(menu, RivoltaDriver::MENU_MARK, [&](HWND hMenu) {
            caption = Text(hMenu, IDC_MENU_FORM3);
            form = CRivolta_Menu::FormForCommand(IDC_MENU_FORM3);
            EXPECT_TRUE(PressMenuButton(menu, hMenu, '3', IDC_MENU_FORM3, [&](HWND hForm) {
                title = GetDlgItem(hForm, c.titleId) ? Text(hForm, c.titleId) : L"(no such control)";
                hasOtherTitle = GetDlgItem(hForm, c.otherTitleId) != NULL;
            }));
            PostKey(hMenu, VK_APP1);
        });
        EXPECT_EQ(c.caption, caption);
        EXPECT_EQ(c.form, form);
        EXPECT_EQ(c.title, title) << "the form that opened";
        EXPECT_FALSE(hasOtherTitle) << "the other form's template";
        EXPECT_EQ((std::vector<UINT>{IDC_MENU_FORM3, IDC_MENU_RED}), menu.log.Ids());
    }
    struct Other {
        UINT nID;
        int form;
    } others[] = {{IDC_MENU_FORM1, 1}, {IDC_MENU_FORM2, 2}, {IDC_MENU_FORM4, 4}, {IDC_MENU_FORM5, 5},
                  {IDC_MENU_FORM6, 7}, {IDC_MENU_RED, 0},   {IDC_MENU_VERSION, 0}};
    for (const Other& o : others)
        EXPECT_EQ(o.form, CRivolta_Menu::FormForCommand(o.nID)) << o.nID;
}

TEST_F(DialogTest, MenuKeepsTheTerminalInDemonstrationStateAndPutsItBack)
{
    struct Case {
        DWORD model;
        DWORD mouseAtStart;
        DWORD mouseWhileOpen;
        std::vector<std::string> mouseSets;  // SysSetEmulateMouseState calls
    } cases[] = {
        {23, 1, 0, {"0", "1"}},
        {24, 1, 0, {"0", "1"}},
        {23, 0, 0, {}},
        {21, 1, 1, {}},
    };
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"Quindrell";
    RegisterClassW(&wc);
    HWND hBar = CreateWindowExW(WS_EX_TOOLWINDOW, L"Quindrell", L"", WS_POPUP | WS_VISIBLE, 0, 290, 240, 30, NULL,
                                NULL, wc.hInstance, NULL);
    ASSERT_NE(nullptr, hBar);

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " mouse " << c.mouseAtStart);
        ASSERT_TRUE(SetDword(HALVERN_KEY, HALVERN_MODEL_CODE, c.model));
        ASSERT_TRUE(SetDword(HALVERN_KEY, HALVERN_EMULATE_MOUSE, c.mouseAtStart));
        ASSERT_TRUE(SetDword(HALVERN_KEY, HALVERN_BUZZER_VOLUME, 1));
        ASSERT_TRUE(SetDword(HALVERN_KEY, HALVERN_VIBRATOR_MUTE, 1));
        Journal journal;
        TestMenu menu;
        RunWith(menu, RivoltaDriver::MENU_MARK, [&](HWND hMenu) {
            EXPECT_FALSE(IsWindowVisible(hBar)) << "task bar hidden";
            EXPECT_EQ(c.mouseWhileOpen, GetDword(HALVERN_EMULATE_MOUSE));
            EXPECT_EQ(1, GetDword(HALVERN_FN_KEY_LOCK));
            EXPECT_EQ(1, GetDword(HALVERN_USER_KEY_STATE));
            RECT rc = {};
            GetWindowRect(hMenu, &rc);
            TermSim::Screen screen = TestScreen();
            EXPECT_EQ(screen.width, rc.right - rc.left) << "full screen";
            EXPECT_EQ(screen.height, rc.bottom - rc.top) << "full screen";
            // The red button sits one pixel above the bottom of the screen.
            RECT red = {};
            GetWindowRect(GetDlgItem(hMenu, IDC_MENU_RED), &red);
            EXPECT_EQ(screen.height - 1, red.bottom);
            // What a sound form would change.
            SysSetBuzzerVolume(HALVERN_SOUND_DEVICE, 3);
            SysSetVibratorMute(HALVERN_SOUND_DEVICE, 0);
            PostKey(hMenu, VK_APP1);
        });
        EXPECT_TRUE(IsWindowVisible(hBar)) << "task bar shown again";
        EXPECT_EQ(1, GetDword(HALVERN_BUZZER_VOLUME));
        EXPECT_EQ(1, GetDword(HALVERN_VIBRATOR_MUTE));
        EXPECT_EQ(c.mouseAtStart, GetDword(HALVERN_EMULATE_MOUSE));
        EXPECT_EQ(0, GetDword(HALVERN_FN_KEY_LOCK));
        EXPECT_EQ(0, GetDword(HALVERN_USER_KEY_STATE));
        // The model is read with a buffer for each of the three results the library
        // writes, none of them absent.
        const std::vector<JournalLine> reads = journal.Lines("Halvern", "SysGetModelName");
        EXPECT_EQ(1u, reads.size());
        for (const JournalLine& line : reads)
            EXPECT_THAT(JournalArgs(line.args),
                        testing::ElementsAre(std::to_string(c.model), testing::Ne("NULL"), testing::Ne("NULL")));
        std::vector<std::string> sets;
        for (const JournalLine& line : journal.Lines("Halvern", "SysSetEmulateMouseState"))
            sets.push_back(line.args);
        EXPECT_EQ(c.mouseSets, sets);
    }
    DestroyWindow(hBar);
    UnregisterClassW(L"Quindrell", wc.hInstance);
}

// Fonts and colours as the menu's tables give them, control by control.
TEST_F(DialogTest, MenuControlsHaveTheirFontsAndColours)
{
    const COLORREF BACK = 0x0A0000, WHITE = 0xFFFFFF;
    std::vector<ControlStyle> rows = {
        {IDC_MENU_TITLE, 14, false, WHITE, BACK},
        {IDC_MENU_VERSION, 10, false, WHITE, BACK},
        {IDC_MENU_RED, 10, false, WHITE, 0x0000FF},
        {IDC_MENU_BLUE, 0, false, WHITE, 0xFF0000},
        {IDC_MENU_GREEN, 0, false, BACK, 0x00FF00},
        {IDC_MENU_YELLOW, 0, false, BACK, 0x00FFFF},
    };
    for (int id = IDC_MENU_NUMBER1; id <= IDC_MENU_NUMBER6; ++id)
        rows.push_back({id, 16, true, BACK, WHITE});
    for (int id = IDC_MENU_FORM1; id <= IDC_MENU_FORM6; ++id)
        rows.push_back({id, 11, false, WHITE, BACK});
    TestMenu menu;
    RunWith(menu, RivoltaDriver::MENU_MARK, [&](HWND hMenu) {
        ExpectStyles(hMenu, rows, BACK);
        PostKey(hMenu, 0xC1);
    });
}

// This test program's file has no version (the real program's is in the start-up test):
// the window base library finds none, and the version field keeps its template text.
TEST_F(DialogTest, MenuKeepsTheTemplatesVersionTextWhenTheFileHasNoVersion)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(NULL, self, MAX_PATH);
    Journal journal;
    TestMenu menu;
    std::wstring version;
    RunWith(menu, RivoltaDriver::MENU_MARK, [&](HWND hMenu) {
        version = Text(hMenu, IDC_MENU_VERSION);
        PostKey(hMenu, VK_APP1);
    });
    EXPECT_EQ(L"Ver.", version);
    std::vector<JournalLine> asked = journal.Lines("Tamrel", "TamrelGetAppVersion");
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(Utf8(self), JournalArgs(asked[0].args)[0]) << "the program's own file";
    EXPECT_EQ("0", asked[0].result);
}

// Fonts and colours as Form01's tables give them; the slider and the radio pair have no
// colour row and take the form's silver.
TEST_F(DialogTest, Form01ControlsHaveTheirFontsAndColours)
{
    const COLORREF INK = 0x0A0000, SILVER = 0xC0C0C0, WHITE = 0xFFFFFF;
    const std::vector<ControlStyle> rows = {
        {IDC_F01_TITLE, 14, true, INK, SILVER},
        {IDC_F01_DATA, 16, false, INK, WHITE},
        {IDC_F01_SYMBOLOGY, 10, false, INK, WHITE},
        {IDC_F01_LENGTH, 10, false, INK, WHITE},
        {IDC_F01_LABEL_DATA, 10, false, INK, SILVER},
        {IDC_F01_LABEL_SYMBOLOGY, 10, false, INK, SILVER},
        {IDC_F01_LABEL_LENGTH, 10, false, INK, SILVER},
        {IDC_F01_LABEL_INTERVAL, 10, false, WHITE, 0xFF0000},
        {IDC_F01_RED, 10, false, WHITE, 0x0000FF},
        {IDC_F01_BLUE, 10, false, WHITE, 0xFF0000},
        {IDC_F01_GREEN, 0, false, INK, 0x00FF00},
        {IDC_F01_YELLOW, 0, false, INK, 0x00FFFF},
        {IDC_F01_INTERVAL, NO_FONT, false, 0, 0},
        {IDC_F01_RADIO_TIMED, 9, false, 0, 0},
        {IDC_F01_RADIO_HELD, 9, false, 0, 0},
    };
    TestForm01 form;
    RunWith(form, RivoltaDriver::FORM01_MARK, [&](HWND hForm) {
        ExpectStyles(hForm, rows, SILVER);
        PostKey(hForm, 0xC1);
    });
}

// The seven forms the menu opens and the selection list: each shown on its own, checked
// against its documented rows, closed with its red key. Controls with no colour row take
// the forms' silver.
template <class Form>
void ExpectFormStyles(int markId, const std::vector<ControlStyle>& rows)
{
    Form form;
    RunWith(form, markId, [&](HWND hForm) {
        ExpectStyles(hForm, rows, 0xC0C0C0);
        PostKey(hForm, 0xC1);
    });
}

// The selection list, shown as Form05 shows it: with entries lent to it (one marked, so
// that the red key finishes without the nothing-marked message).
struct Form06WithItems {
    CRivolta_Form06 form;
    SELECT_ITEM items[2] = {{1, L"EAN-13"}, {0, L"QR Code"}};
    INT_PTR DoModal() { return form.SelectItems(items, 2); }
};

TEST_F(DialogTest, EachFormsControlsHaveTheirFontsAndColours)
{
    const COLORREF INK = 0x0A0000, SILVER = 0xC0C0C0, WHITE = 0xFFFFFF;
    const COLORREF RED = 0x0000FF, BLUE = 0xFF0000, GREEN = 0x00FF00, YELLOW = 0x00FFFF;
    {
        SCOPED_TRACE("Form02");
        std::vector<ControlStyle> rows = {
            {IDC_F02_TITLE, 12, true, INK, SILVER},
            {IDC_F02_LABEL_COUNT, 10, false, INK, SILVER},
            {IDC_F02_LABEL_RESULTS, 10, false, WHITE, BLUE},
            {IDC_F02_COUNT, 20, false, INK, WHITE},
            {IDC_F02_RADIO_SEQUENTIAL, 9, false, 0, 0},
            {IDC_F02_RADIO_COMBINED, 9, false, 0, 0},
            {IDC_F02_SPIN, NO_FONT, false, 0, 0},
            {IDC_F02_RED, 10, false, WHITE, RED},
            {IDC_F02_BLUE, 10, false, WHITE, BLUE},
            {IDC_F02_GREEN, 0, false, INK, GREEN},
            {IDC_F02_YELLOW, 0, false, INK, YELLOW},
        };
        for (int id = IDC_F02_RESULT1; id <= IDC_F02_RESULT5; ++id)
            rows.push_back({id, 11, false, INK, WHITE});
        ExpectFormStyles<CRivolta_Form02>(IDC_F02_SPIN, rows);
    }
    {
        SCOPED_TRACE("Form03");
        ExpectFormStyles<CRivolta_Form03>(IDC_F03_FILE, {
            {IDC_F03_TITLE, 14, true, INK, SILVER},
            {IDC_F03_HINT_CAPTURE, 10, false, INK, SILVER},
            {IDC_F03_HINT_RESUME, 10, false, INK, SILVER},
            {IDC_F03_LABEL_FILE, 10, false, INK, SILVER},
            {IDC_F03_FILE, 10, false, INK, SILVER},
            {IDC_F03_RED, 10, false, WHITE, RED},
            {IDC_F03_BLUE, 10, false, WHITE, BLUE},
            {IDC_F03_GREEN, 0, false, INK, GREEN},
            {IDC_F03_YELLOW, 0, false, INK, YELLOW},
        });
    }
    {
        SCOPED_TRACE("Form04");
        ExpectFormStyles<CRivolta_Form04>(IDC_F04_DATA, {
            {IDC_F04_TITLE, 14, true, INK, SILVER},
            {IDC_F04_DATA, 16, false, INK, WHITE},
            {IDC_F04_SYMBOLOGY, 10, false, INK, WHITE},
            {IDC_F04_LENGTH, 10, false, INK, WHITE},
            {IDC_F04_LABEL_BLUE, 10, false, WHITE, BLUE},
            {IDC_F04_LABEL_GREEN, 10, false, WHITE, GREEN},
            {IDC_F04_RED, 10, false, WHITE, RED},
            {IDC_F04_BLUE, 10, false, WHITE, BLUE},
            {IDC_F04_GREEN, 10, false, INK, GREEN},
            {IDC_F04_YELLOW, 0, false, INK, YELLOW},
            {IDC_F04_RADIO_SINGLE, 9, false, 0, 0},
            {IDC_F04_RADIO_TWO_STEP, 9, false, 0, 0},
            {IDC_F04_RADIO_AIM_ANY, 9, false, 0, 0},
            {IDC_F04_RADIO_AIM_CENTRE, 9, false, 0, 0},
        });
    }
    {
        SCOPED_TRACE("Form05");
        ExpectFormStyles<CRivolta_Form05>(IDC_F05_COUNT, {
            {IDC_F05_TITLE, 14, true, INK, SILVER},
            {IDC_F05_TIME, 10, false, INK, SILVER},
            {IDC_F05_LABEL_COUNT, 10, false, INK, SILVER},
            {IDC_F05_COUNT, 36, false, INK, SILVER},
            {IDC_F05_LABEL_UNIT, 12, false, INK, SILVER},
            {IDC_F05_DATA, 11, false, INK, WHITE},
            {IDC_F05_SYMBOLOGY, 10, false, INK, WHITE},
            {IDC_F05_LENGTH, 10, false, INK, WHITE},
            {IDC_F05_LABEL_DATA, 10, false, INK, SILVER},
            {IDC_F05_LABEL_SYMBOLOGY, 10, false, INK, SILVER},
            {IDC_F05_LABEL_LENGTH, 10, false, INK, SILVER},
            {IDC_F05_LABEL_BLUE, 10, false, WHITE, BLUE},
            {IDC_F05_RED, 10, false, WHITE, RED},
            {IDC_F05_BLUE, 10, false, WHITE, BLUE},
            {IDC_F05_GREEN, 0, false, INK, GREEN},
            {IDC_F05_YELLOW, 0, false, INK, YELLOW},
        });
    }
    {
        SCOPED_TRACE("Form06");
        ExpectFormStyles<Form06WithItems>(IDC_F06_LIST, {
            {IDC_F06_TITLE, 14, true, INK, SILVER},
            {IDC_F06_LIST, 12, false, 0, 0},
            {IDC_F06_LABEL_BLUE, 10, false, WHITE, BLUE},
            {IDC_F06_LABEL_GREEN, 10, false, WHITE, GREEN},
            {IDC_F06_RED, 10, false, WHITE, RED},
            {IDC_F06_BLUE, 10, false, WHITE, BLUE},
            {IDC_F06_GREEN, 10, false, INK, GREEN},
            {IDC_F06_YELLOW, 0, false, INK, YELLOW},
        });
    }
    {
        SCOPED_TRACE("Form07");
        ExpectFormStyles<CRivolta_Form07>(IDC_F07_VOLUME3, {
            {IDC_F07_TITLE, 14, true, INK, SILVER},
            {IDC_F07_LABEL_VOLUME, 10, false, WHITE, BLUE},
            {IDC_F07_LABEL_VIBRATOR, 10, false, WHITE, GREEN},
            {IDC_F07_VOLUME3, 9, false, INK, SILVER},
            {IDC_F07_VOLUME2, 9, false, INK, SILVER},
            {IDC_F07_VOLUME1, 9, false, INK, SILVER},
            {IDC_F07_VIBRATOR_ON, 9, false, INK, SILVER},
            {IDC_F07_VIBRATOR_OFF, 9, false, INK, SILVER},
            {IDC_F07_RED, 10, false, WHITE, RED},
            {IDC_F07_BLUE, 10, false, WHITE, BLUE},
            {IDC_F07_GREEN, 10, false, INK, GREEN},
            {IDC_F07_YELLOW, 0, false, INK, YELLOW},
        });
    }
    {
        SCOPED_TRACE("Form08");
        std::vector<ControlStyle> rows = {
            {IDC_F08_TITLE, 14, true, INK, SILVER},
            {IDC_F08_DATA, 16, false, INK, WHITE},
            {IDC_F08_SYMBOLOGY, 10, false, INK, WHITE},
            {IDC_F08_LENGTH, 10, false, INK, WHITE},
            {IDC_F08_LABEL_MODE, 10, false, WHITE, BLUE},
            {IDC_F08_RED, 10, false, WHITE, RED},
            {IDC_F08_BLUE, 10, false, WHITE, BLUE},
            {IDC_F08_GREEN, 10, false, INK, GREEN},
            {IDC_F08_YELLOW, 0, false, INK, YELLOW},
        };
        for (int id = IDC_F08_MODE_STANDARD; id <= IDC_F08_MODE_FAINT; ++id)
            rows.push_back({id, 9, false, 0, 0});
        ExpectFormStyles<CRivolta_Form08>(IDC_F08_DATA, rows);
    }
}

// What a dialog does when the system activates it: a click's activation only fits it to
// the screen again; an activation otherwise also takes the coloured keys (the four key
// definitions, then the state on); a deactivation only gives the keys up.
template <class Dialog>
void ExpectActivations(Dialog& dlg, int markId)
{
    struct Case {
        UINT state;
        const char* name;
        bool fits;
        std::vector<std::string> halvern;   // the system library's calls, by name and state
    } cases[] = {
        {WA_CLICKACTIVE, "WA_CLICKACTIVE", true, {}},
        {WA_INACTIVE, "WA_INACTIVE", false, {"SysSetUserDefineKeyState(0)"}},
        {WA_ACTIVE, "WA_ACTIVE", true,
         {"SysGetDefaultKey", "SysSetNormalUserDefineKey", "SysGetDefaultKey", "SysSetNormalUserDefineKey",
          "SysGetDefaultKey", "SysSetNormalUserDefineKey", "SysGetDefaultKey", "SysSetNormalUserDefineKey",
          "SysSetUserDefineKeyState(1)"}},
        {WA_CLICKACTIVE, "WA_CLICKACTIVE again", true, {}},
    };
    const TermSim::Screen screen = TestScreen();
    RunWith(dlg, markId, [&](HWND hDlg) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(SetWindowPos(hDlg, NULL, 3, 4, 100, 120, SWP_NOZORDER | SWP_NOACTIVATE));
            Journal journal;
            SendMessageW(hDlg, WM_ACTIVATE, MAKEWPARAM(c.state, 0), 0);
            std::vector<std::string> halvern;
            for (const JournalLine& line : journal.Lines("Halvern", ""))
                halvern.push_back(line.function == "SysSetUserDefineKeyState" ? line.function + "(" + line.args + ")"
                                                                               : line.function);
            RECT rc = {};
            GetWindowRect(hDlg, &rc);
            EXPECT_EQ(c.halvern, halvern);
            if (c.fits) {
                EXPECT_EQ((std::vector<LONG>{0, 0, screen.width, screen.height}),
                          (std::vector<LONG>{rc.left, rc.top, rc.right, rc.bottom}))
                    << "fitted to the screen";
            } else {
                EXPECT_EQ((std::vector<LONG>{3, 4, 103, 124}), (std::vector<LONG>{rc.left, rc.top, rc.right, rc.bottom}))
                    << "left where it was";
            }
        }
        PostKey(hDlg, VK_APP1);
    });
}

TEST_F(DialogTest, EveryDialogTakesTheKeysWhenActivatedButNotByAClick)
{
    {
        SCOPED_TRACE("menu");
        TestMenu menu;
        ExpectActivations(menu, RivoltaDriver::MENU_MARK);
    }
    {
        SCOPED_TRACE("Form01");
        TestForm01 form;
        ExpectActivations(form, RivoltaDriver::FORM01_MARK);
    }
    {
        SCOPED_TRACE("Form02");
        CRivolta_Form02 form;
        ExpectActivations(form, IDC_F02_SPIN);
    }
    {
        SCOPED_TRACE("Form03");
        CRivolta_Form03 form;
        ExpectActivations(form, IDC_F03_FILE);
    }
    {
        SCOPED_TRACE("Form04");
        CRivolta_Form04 form;
        ExpectActivations(form, IDC_F04_DATA);
    }
    {
        SCOPED_TRACE("Form05");
        CRivolta_Form05 form;
        ExpectActivations(form, IDC_F05_COUNT);
    }
    {
        SCOPED_TRACE("Form06");
        Form06WithItems form;
        ExpectActivations(form, IDC_F06_LIST);
    }
    {
        SCOPED_TRACE("Form07");
        CRivolta_Form07 form;
        ExpectActivations(form, IDC_F07_VOLUME3);
    }
    {
        SCOPED_TRACE("Form08");
        CRivolta_Form08 form;
        ExpectActivations(form, IDC_F08_DATA);
    }
}

// The dialogs on a language library that has their templates and none of their strings:
// each text they load is empty, on a variant device too, and the selection list's
// message still shows, with an empty text and caption.
struct Form06WithNoneMarked {
    CRivolta_Form06 form;
    SELECT_ITEM items[2] = {{0, L"EAN-13"}, {0, L"QR Code"}};
    INT_PTR DoModal() { return form.SelectItems(items, 2); }
};

std::wstring Heading(HWND hList, int column)
{
    wchar_t text[64] = L"(none)";
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT;
    col.pszText = text;
    col.cchTextMax = 64;
    SendMessageW(hList, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&col));
    return text;
}

template <class Dialog>
std::vector<std::wstring> TextsOf(Dialog& dlg, int markId, const std::vector<int>& ids)
{
    std::vector<std::wstring> texts;
    RunWith(dlg, markId, [&](HWND hDlg) {
        for (int id : ids)
            texts.push_back(GetDlgItem(hDlg, id) ? Text(hDlg, id) : L"(no control)");
        PostKey(hDlg, VK_APP1);
    });
    return texts;
}

TEST_F(DialogTest, AStringMissingFromTheLanguageLibraryGivesAnEmptyText)
{
    HINSTANCE hOwn = AfxGetResourceHandle();
    HMODULE hLibrary = LoadLibraryW(L"rivolta_templates_only.dll");
    ASSERT_NE(nullptr, hLibrary);
    // The tests after this one get their own resources and a standard device back,
    // whatever happens here.
    struct Restore {
        HINSTANCE hOwn;
        HMODULE hLibrary;
        ~Restore()
        {
            AfxSetResourceHandle(hOwn);
            FreeLibrary(hLibrary);
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_KEY, HALVERN_DEVICE_ID_CODE);
            CRivolta_FormHelper::CheckDeviceVariant();
        }
    } restore = {hOwn, hLibrary};
    AfxSetResourceHandle(hLibrary);
    SetDeviceCode(L"PB0000000007");
    CRivolta_FormHelper::CheckDeviceVariant();
    {
        SCOPED_TRACE("menu: button 3's caption");
        TestMenu menu;
        EXPECT_EQ(std::vector<std::wstring>{L""}, TextsOf(menu, RivoltaDriver::MENU_MARK, {IDC_MENU_FORM3}));
    }
    // The menu read the device again: still a variant one.
    ASSERT_EQ(1, CRivolta_FormHelper::IsVariantDevice());
    {
        SCOPED_TRACE("Form02: the combined read's caption");
        CRivolta_Form02 form;
        EXPECT_EQ(std::vector<std::wstring>{L""}, TextsOf(form, IDC_F02_SPIN, {IDC_F02_RADIO_COMBINED}));
    }
    {
        SCOPED_TRACE("Form04: the first aimer mode's caption");
        CRivolta_Form04 form;
        EXPECT_EQ(std::vector<std::wstring>{L""}, TextsOf(form, IDC_F04_DATA, {IDC_F04_RADIO_AIM_ANY}));
    }
    {
        SCOPED_TRACE("Form05: the count's label and the variant title");
        CRivolta_Form05 form;
        EXPECT_EQ((std::vector<std::wstring>{L"", L""}),
                  TextsOf(form, IDC_F05_COUNT, {IDC_F05_LABEL_COUNT, IDC_F05_TITLE}));
    }
    {
        SCOPED_TRACE("Form06: the headings and the message for none marked");
        TermUi::MessageBoxAnswerer answerer({IDOK});
        Form06WithNoneMarked list;
        std::vector<std::wstring> headings;
        INT_PTR marked = RunWith(list, IDC_F06_LIST, [&](HWND hList) {
            HWND hView = GetDlgItem(hList, IDC_F06_LIST);
            headings = {Heading(hView, 0), Heading(hView, 1)};
            PostKey(hList, VK_APP1);
        });
        EXPECT_EQ((std::vector<std::wstring>{L"", L""}), headings);
        EXPECT_EQ(0, marked);
        ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS)) << "the message shows all the same";
        EXPECT_EQ(L"", answerer.Boxes()[0].text);
        EXPECT_EQ(L"", answerer.Boxes()[0].caption);
    }
}

TEST_F(DialogTest, MenuWaitsTheDefaultPauseBeforeTakingTheKeysBackFromAForm)
{
    TestMenu menu(200);   // the default
    EXPECT_EQ(200u, CRivolta_Menu().m_dwReactivatePauseMs);
    Journal journal;
    RunWith(menu, RivoltaDriver::MENU_MARK, [&](HWND hMenu) {
        PostKey(hMenu, '1');
        HWND hForm = RivoltaDriver::WaitForWindow(GetCurrentProcessId(), RivoltaDriver::FORM01_MARK, WAIT_MS);
        ASSERT_NE(nullptr, hForm);
        journal.Skip();
        PostKey(hForm, VK_APP1);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return !IsWindow(hForm); }, WAIT_MS));
        // The keys are back once the menu has defined them again.
        ASSERT_TRUE(TermUi::WaitUntil([&] { return GetDword(HALVERN_USER_KEY_STATE) == 1; }, WAIT_MS));
        PostKey(hMenu, VK_APP1);
    });
    // From the form's hand-over (state 0) to the menu's first new definition.
    unsigned long released = 0, taken = 0;
    for (const JournalLine& line : journal.Lines("Halvern", "")) {
        if (line.function == "SysSetUserDefineKeyState" && line.args == "0" && taken == 0)
            released = line.ms;
        if (line.function == "SysGetDefaultKey" && released != 0 && taken == 0)
            taken = line.ms;
    }
    ASSERT_NE(0u, released) << "the form gives the keys up";
    ASSERT_NE(0u, taken) << "the menu takes them back";
    EXPECT_GE(taken - released, 200u);
}

// ---------------------------------------------------------------------------
// Form01
// ---------------------------------------------------------------------------

TEST_F(DialogTest, Form01SendsTheDefaultsOnlyWithoutTheSettingsFile)
{
    std::vector<std::string> options = {"KSVSetReadEnable(1)", "KSVSetReadCheck(1)", "KSVSetMultiRead(0,0,44)",
                                        "KSVSetReadInterval(400)"};
    for (bool present : {false, true, false}) {
        SCOPED_TRACE(present ? "settings file present" : "no settings file");
        if (present)
            WriteText(SETTINGS_FILE, "");
        else
            DeleteFileW(SETTINGS_FILE);
        Journal journal;
        TestForm01 form;
        std::vector<JournalLine> opening;
        RunWith(form, RivoltaDriver::FORM01_MARK, [&](HWND hForm) {
            opening = journal.Lines();
            PostKey(hForm, VK_APP1);
        });
        std::vector<std::string> calls = Calls(opening, "Kestova");
        if (present) {
            ASSERT_EQ(5u, calls.size());
            EXPECT_EQ("KSVLoadSettings(\"\\\\FlashDisk\\\\System Settings\\\\KSVSet.ini\")", calls[0]);
            EXPECT_EQ(options, std::vector<std::string>(calls.begin() + 1, calls.end()));
        } else {
            ASSERT_EQ(33u + options.size(), calls.size()) << "the 33 default setters, then the options";
            EXPECT_EQ("KSVSetCode11(1,4,80,1)", calls[0]);
            EXPECT_EQ("KSVSetCodablockF(1,0,2048)", calls[32]);
            EXPECT_EQ(options, std::vector<std::string>(calls.begin() + 33, calls.end()));
        }
    }
}

TEST_F(DialogTest, Form01ApplicationKeysAndClosing)
{
    TestForm01 form;
    Journal journal;
    INT_PTR result = RunWith(form, RivoltaDriver::FORM01_MARK, [&](HWND hForm) {
        journal.Skip();
        PostKey(hForm, VK_APP3);
        PostKey(hForm, VK_APP4);
        ASSERT_TRUE(form.log.WaitFor(IDC_F01_YELLOW));
        EXPECT_TRUE(IsWindowVisible(hForm)) << "green and yellow do nothing";
        EXPECT_TRUE(Names(journal, "Kestova").empty());
        // Blue switches the read mode, both ways.
        PostKey(hForm, VK_APP2);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return IsDlgButtonChecked(hForm, IDC_F01_RADIO_HELD); }, WAIT_MS));
        EXPECT_FALSE(IsDlgButtonChecked(hForm, IDC_F01_RADIO_TIMED));
        PostKey(hForm, VK_APP2);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return IsDlgButtonChecked(hForm, IDC_F01_RADIO_TIMED); }, WAIT_MS));
        EXPECT_FALSE(IsDlgButtonChecked(hForm, IDC_F01_RADIO_HELD));
        // The trigger keys are the form's while it is open.
        HWND hOther = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
        EXPECT_FALSE(RegisterHotKey(hOther, 1, 0, 0x87));
        DestroyWindow(hOther);
        PostKey(hForm, VK_APP1);
    });
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ((std::vector<UINT>{IDC_F01_GREEN, IDC_F01_YELLOW, IDC_F01_BLUE, IDC_F01_BLUE, IDC_F01_RED}),
              form.log.Ids());
    EXPECT_EQ(0u, form.FontCount()) << "the red key deletes the form's fonts";
    HWND hOther = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
    EXPECT_TRUE(RegisterHotKey(hOther, 1, 0, 0x87)) << "the trigger keys are free after the form";
    UnregisterHotKey(hOther, 1);
    DestroyWindow(hOther);
}

TEST(Form01Interval, SliderPositions)
{
    struct Case {
        int pos, ms;
    } cases[] = {{1, 0}, {2, 800}, {3, 400}, {4, 200}, {5, 100}, {0, 400}, {6, 400}, {-1, 400}};
    for (const Case& c : cases)
        EXPECT_EQ(c.ms, CRivolta_Form01::IntervalForPosition(c.pos)) << c.pos;
}

TEST_F(DialogTest, Form01ReadsWithTheSliderIntervalAndShowsTheCode)
{
    SetScene("QR\tHELLO-1234");
    TestForm01 form(3000);   // the default time-out
    EXPECT_EQ(3000, CRivolta_Form01().m_nReadTimeoutMs);
    Journal journal;
    RunWith(form, RivoltaDriver::FORM01_MARK, [&](HWND hForm) {
        HWND hSlider = GetDlgItem(hForm, IDC_F01_INTERVAL);
        EXPECT_EQ(3, SendMessageW(hSlider, TBM_GETPOS, 0, 0)) << "starts at 400 ms";
        EXPECT_EQ(1, SendMessageW(hSlider, TBM_GETRANGEMIN, 0, 0));
        EXPECT_EQ(5, SendMessageW(hSlider, TBM_GETRANGEMAX, 0, 0));
        const int positions[][2] = {{1, 0}, {2, 800}, {4, 200}, {5, 100}, {3, 400}};
        int hotKey = 1;
        for (const auto& p : positions) {
            SCOPED_TRACE(p[0]);
            SendMessageW(hSlider, TBM_SETPOS, TRUE, p[0]);
            journal.Skip();
            SetDlgItemTextW(hForm, IDC_F01_LENGTH, L"old");
            PostMessageW(hForm, WM_HOTKEY, static_cast<WPARAM>(hotKey), 0);
            hotKey = hotKey % 8 + 1;
            ASSERT_TRUE(TermUi::WaitUntil([&] { return Text(hForm, IDC_F01_LENGTH) == L"10"; }, WAIT_MS))
                << "the length shows " << Text(hForm, IDC_F01_LENGTH);
            // The code shows before the form drops the trigger presses that queued up during
            // the read: the next press waits until the form is back in its loop.
            ASSERT_TRUE(WaitUntilBackInItsLoop(hForm, WAIT_MS));
            std::vector<JournalLine> lines = journal.Lines("Kestova", "");
            ASSERT_EQ(2u, lines.size());
            EXPECT_EQ("KSVSetReadInterval", lines[0].function);
            EXPECT_EQ(std::to_string(p[1]), lines[0].args);
            EXPECT_EQ("KSVDecode", lines[1].function);
            std::vector<std::string> args = JournalArgs(lines[1].args);
            ASSERT_EQ(7u, args.size());
            EXPECT_EQ("3000", args[0]) << "time-out";
            EXPECT_EQ("0", args[6]) << "a timed read has no callback";
            EXPECT_EQ("0", lines[1].result);
            EXPECT_EQ(L"HELLO-1234", Text(hForm, IDC_F01_DATA));
            EXPECT_EQ(L"QR", Text(hForm, IDC_F01_SYMBOLOGY));
        }
        PostKey(hForm, VK_APP1);
    });
}

TEST_F(DialogTest, Form01ResultsThatShowNothingAndTheLengthZero)
{
    SetScene("Code128\tABC-12345");
    TestForm01 form;
    Journal journal;
    RunWith(form, RivoltaDriver::FORM01_MARK, [&](HWND hForm) {
        PostMessageW(hForm, WM_HOTKEY, 1, 0);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return Text(hForm, IDC_F01_LENGTH) == L"9"; }, WAIT_MS));
        EXPECT_EQ(L"Code128", Text(hForm, IDC_F01_SYMBOLOGY));

        // A held read whose trigger is already up stops at once: the old result is gone.
        PostKey(hForm, VK_APP2);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return IsDlgButtonChecked(hForm, IDC_F01_RADIO_HELD); }, WAIT_MS));
        journal.Skip();
        PostMessageW(hForm, WM_HOTKEY, 2, 0);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return !journal.Lines("Kestova", "KSVDecode").empty(); }, WAIT_MS));
        JournalLine held = journal.Lines("Kestova", "KSVDecode")[0];
        EXPECT_EQ("20", held.result) << "stopped by the callback";
        EXPECT_NE("0", JournalArgs(held.args)[6]) << "a held read has the callback";
        for (int id : {IDC_F01_DATA, IDC_F01_SYMBOLOGY, IDC_F01_LENGTH})
            EXPECT_EQ(L"", Text(hForm, id)) << id;

        // A timed read that finds nothing leaves the fields empty.
        PostKey(hForm, VK_APP2);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return IsDlgButtonChecked(hForm, IDC_F01_RADIO_TIMED); }, WAIT_MS));
        SetScene("");
        journal.Skip();
        PostMessageW(hForm, WM_HOTKEY, 3, 0);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return !journal.Lines("Kestova", "KSVDecode").empty(); }, WAIT_MS));
        EXPECT_NE("0", journal.Lines("Kestova", "KSVDecode")[0].result);
        for (int id : {IDC_F01_DATA, IDC_F01_SYMBOLOGY, IDC_F01_LENGTH})
            EXPECT_EQ(L"", Text(hForm, id)) << id;

        // A read that succeeds with nothing in it shows the length 0.
        ASSERT_TRUE(SetDword(KESTOVA_KEY, L"Result.KSVDecode", 0));
        PostMessageW(hForm, WM_HOTKEY, 4, 0);
        ASSERT_TRUE(TermUi::WaitUntil([&] { return Text(hForm, IDC_F01_LENGTH) == L"0"; }, WAIT_MS));
        EXPECT_EQ(L"", Text(hForm, IDC_F01_DATA));
        EXPECT_EQ(L"", Text(hForm, IDC_F01_SYMBOLOGY));
        PostKey(hForm, VK_APP1);
    });
}

TEST_F(DialogTest, Form01DropsTheHotKeysThatQueuedUp)
{
    SetScene("QR\tONCE");
    struct Case {
        std::vector<int> queued;
        size_t reads;
    } cases[] = {
        {{1, 1, 2, 8}, 1},   // repeats that came in during a read
        {{9, 1, 2}, 0},      // an id outside 1 to 8 reads nothing and still drains
        {{0, 5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.queued));
        TestForm01 form;
        form.queued = c.queued;
        Journal journal;
        RunWith(form, RivoltaDriver::FORM01_MARK, [&](HWND hForm) {
            journal.Skip();
            PostMessageW(hForm, WM_QUEUE_HOTKEYS, 0, 0);
            PostKey(hForm, VK_APP3);   // after the queue: its command shows the queue is done
            ASSERT_TRUE(form.log.WaitFor(IDC_F01_GREEN));
            EXPECT_EQ(c.reads, journal.Lines("Kestova", "KSVDecode").size());
            PostKey(hForm, VK_APP1);
        });
    }
}
