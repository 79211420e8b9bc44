// The form helper in-process: control and colour tables, screen types, the device's
// keys, variant and language, symbology names and the imager's default settings. The
// system library keeps this test's state under a key of its own; calls are read back
// from the test's journal.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Halvern.h>
#include <HalvernState.h>

#include "AppKeys.h"
#include "FormHelper.h"
#include "Keypad.h"
#include "TermUi.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

// Relative to HKEY_LOCAL_MACHINE. The whole tree is deleted before and after each test of the
// fixture, so nothing that has to last may be kept under it.
const wchar_t STATE_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_formhelper\\Halvern";

// Gives the system library a state of this test's own, empty at the start.
class HelperTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an interrupted run may have left behind. The result is ignored, because the
        // key is normally absent and the delete then fails.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, STATE_KEY);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, STATE_KEY);
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, STATE_KEY);
        // A NULL value removes the variable from the process instead of leaving it empty.
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, NULL);
    }

    static void SetDeviceCode(const wchar_t* code)
    {
        // The size is in bytes and counts the terminating null, as REG_SZ needs: "PA" is 3
        // characters, so 6 bytes. A failed ASSERT returns only from this helper, and the calling
        // test goes on.
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, STATE_KEY, HALVERN_DEVICE_ID_CODE, REG_SZ, code,
                                                 static_cast<DWORD>((wcslen(code) + 1) * sizeof(wchar_t))));
    }
};

// A plain top-level window with child statics, standing in for a dialog.
class Window {
public:
    Window()
    {
        // Created without WS_VISIBLE, so it stays off the screen. Its style has no border or
        // caption, so its client area starts at the window's own corner.
        m_hWnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 200, NULL, NULL, NULL, NULL);
        // The helper's methods take a CWnd, so the raw handle is attached to one that lives as
        // long as this object.
        m_wnd.Attach(m_hWnd);
    }
    ~Window()
    {
        // Detach comes first, so that m_wnd no longer holds the handle when its own destructor
        // runs and the window is destroyed just once, on the next line. Destroying it also
        // destroys the children, which is why the tests need not clean up what AddChild made.
        m_wnd.Detach();
        DestroyWindow(m_hWnd);
    }
    HWND AddChild(int nID, const wchar_t* text)
    {
        // For a child window the menu argument carries the control ID. The cast through INT_PTR
        // widens the int to pointer size first.
        return CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, m_hWnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(nID)), NULL, NULL);
    }
    CWnd* Wnd() { return &m_wnd; }
    HWND Handle() const { return m_hWnd; }

private:
    HWND m_hWnd;
    CWnd m_wnd;
};

LOGFONTW FontOf(HWND hCtrl)
{
    // Stays all zero when the control has no font of its own, since WM_GETFONT then returns NULL.
    LOGFONTW lf = {};
    HFONT hFont = reinterpret_cast<HFONT>(SendMessageW(hCtrl, WM_GETFONT, 0, 0));
    if (hFont)
        GetObjectW(hFont, sizeof(lf), &lf);
    return lf;
}

// The pixel height a point size has on this screen, cut to whole pixels as the
// framework's point fonts are.
int PixelsFor(int nPoints)
{
    HDC hdc = GetDC(NULL);
    int dpi = GetDeviceCaps(hdc, LOGPIXELSY);
    ReleaseDC(NULL, hdc);
    // Integer division drops the fraction: at 96 dpi, 10 points give 960 / 72 = 13 pixels and 14
    // points give 1344 / 72 = 18.
    return dpi * nPoints / 72;
}

// The screens on which the window base library reports a high resolution.
bool HighResolutionScreen()
{
    // Only the width counts, so both 480x640 and 480x800 pass.
    return TestScreen().width == 480;
}

// "function(args)" of every journal line of a library, in order.
std::vector<std::string> Calls(const Journal& journal, const std::string& library)
{
    std::vector<std::string> calls;
    // A call's result isn't part of the string; a test that needs it reads the journal lines
    // itself, as the language test does.
    for (const JournalLine& line : journal.Lines(library, ""))
        calls.push_back(line.function + "(" + line.args + ")");
    return calls;
}

}  // namespace

// ---------------------------------------------------------------------------
// Control tables
// ---------------------------------------------------------------------------

TEST_F(HelperTest, SetupControlsAppliesEachRowUpToTheTerminator)
{
    Window dlg;
    HWND hKeep = dlg.AddChild(100, L"template");
    HWND hText = dlg.AddChild(101, L"template");
    HWND hBold = dlg.AddChild(102, L"template");
    HWND hAfter = dlg.AddChild(103, L"template");
    // All four controls start with the same stock font, so a different handle afterwards means
    // that a row gave the control a font of its own.
    HFONT hOriginal = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (HWND h : {hKeep, hText, hBold, hAfter})
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(hOriginal), FALSE);

    // Empty text keeps the control's text, size 0 keeps its font, and the row with ID 0 ends the
    // table.
    const CONTROL_FONT_SPEC table[] = {
        {100, L"", 10, L"Tahoma", 0},      // font only, template text kept
        {101, L"New text", 0, L"Tahoma", 1},  // text only: size 0 makes no font
        {999, L"Missing", 12, L"Tahoma", 0},  // no such control: skipped
        {102, L"", 14, L"Tahoma", 1},      // bold
        {0, L"", 0, L"", 0},
        {103, L"After", 10, L"Tahoma", 0},  // past the terminator: never reached
    };
    CRivolta_FormHelper helper;
    // The count covers all six rows, so it is the ID 0 row that keeps control 103 untouched. The
    // missing control 999 doesn't make the call fail.
    EXPECT_TRUE(helper.SetupControls(table, 6, dlg.Wnd()));

    // Point sizes are doubled on the high resolution screens: at 96 dpi the 10 point row is then
    // expected at 20 points, which is 26 pixels instead of 13.
    int scale = HighResolutionScreen() ? 2 : 1;
    struct Expect {
        HWND hCtrl;
        const wchar_t* text;
        // When false, points and weight aren't looked at and the control must still have the stock
        // font.
        bool ownFont;
        int points;
        int weight;
    } cases[] = {
        {hKeep, L"template", true, 10, FW_DONTCARE},   // the face's own weight
        {hText, L"New text", false, 0, 0},
        {hBold, L"template", true, 14, FW_BOLD},
        {hAfter, L"template", false, 0, 0},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(GetDlgCtrlID(c.hCtrl));
        EXPECT_EQ(c.text, TermUi::WindowText(c.hCtrl));
        HFONT hFont = reinterpret_cast<HFONT>(SendMessageW(c.hCtrl, WM_GETFONT, 0, 0));
        if (!c.ownFont) {
            EXPECT_EQ(hOriginal, hFont);
            continue;
        }
        EXPECT_NE(hOriginal, hFont);
        LOGFONTW lf = FontOf(c.hCtrl);
        EXPECT_STREQ(L"Tahoma", lf.lfFaceName);
        // A font made by character height has a negative lfHeight, so only the size is compared.
        EXPECT_EQ(PixelsFor(c.points * scale), std::abs(lf.lfHeight)) << "points " << c.points << " x" << scale;
        EXPECT_EQ(c.weight, lf.lfWeight);
        EXPECT_EQ(DEFAULT_CHARSET, lf.lfCharSet) << "Japanese texts find their glyphs";
    }
    // Rows 100 and 102 make the two fonts. Row 999 has a size as well, but without a control it
    // adds nothing to the list.
    EXPECT_EQ(2u, helper.m_fonts.size()) << "one font per row with a size";

    // The raw handles are copied out first, because DeleteFonts empties the list and the test
    // still has to ask GDI about each font afterwards.
    std::vector<HFONT> fonts;
    for (CFont* f : helper.m_fonts)
        fonts.push_back(static_cast<HFONT>(f->GetSafeHandle()));
    helper.DeleteFonts();
    EXPECT_TRUE(helper.m_fonts.empty());
    // A plain clear() would empty the vector but keep its capacity, so this checks more than the
    // line above.
    EXPECT_EQ(0u, helper.m_fonts.capacity()) << "the list's storage is freed";
    // GetObjectType returns 0 for a handle that is no longer a GDI object.
    for (HFONT h : fonts)
        EXPECT_EQ(0u, GetObjectType(h)) << "the font is deleted";
}

TEST_F(HelperTest, ResetFontListKeepsTheFontsAlive)
{
    CRivolta_FormHelper helper;
    Window dlg;
    HWND hCtrl = dlg.AddChild(100, L"x");
    helper.SetControlFont(100, L"Tahoma", 0, CWnd::FromHandle(hCtrl));
    ASSERT_EQ(1u, helper.m_fonts.size());
    // Once the list is reset, this pointer is the test's only way to the font.
    CFont* pFont = helper.m_fonts[0];
    helper.ResetFontList();
    EXPECT_TRUE(helper.m_fonts.empty());
    EXPECT_EQ(static_cast<DWORD>(OBJ_FONT), GetObjectType(pFont->GetSafeHandle())) << "the control still uses it";
    // ResetFontList gives up the font without deleting it, so the test is now its owner. Deleting
    // the CFont deletes the GDI font too.
    delete pFont;
}

// ---------------------------------------------------------------------------
// Colour tables
// ---------------------------------------------------------------------------

TEST_F(HelperTest, CtlColorTakesTheFirstMatchingRow)
{
    // The second column ends a range of IDs, and -1 there means a single ID. A colour or mode of 0
    // leaves that setting of the device context alone, and a background of 0 also gives the null
    // brush. The row with ID -1 ends the table. ID 215 fits two rows and gets 0x333333 from the
    // first.
    const CONTROL_COLOR_SPEC table[] = {
        {200, -1, 0x111111, 0x222222, TRANSPARENT},
        {210, 220, 0x333333, 0, OPAQUE},            // a range; no background
        {215, -1, 0x444444, 0x555555, TRANSPARENT},  // inside the range above: never reached
        {230, -1, 0, 0x666666, 0},                   // text colour and mode left alone
        {-1, -1, 0, 0, 0},
        {240, -1, 0x777777, 0x777777, TRANSPARENT},  // past the end row
    };
    // Neither colour appears in the table, so a value left alone can be told from one that a row
    // has set.
    const COLORREF TEXT0 = 0x0A0B0C, BACK0 = 0x0D0E0F;
    const int MODE0 = OPAQUE;
    HBRUSH NULLB = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    struct Case {
        int nID;
        // The number of rows passed on. ID 230 is found with 6 but not with 3, because its row is
        // the fourth.
        int nCount;
        BOOL found;
        COLORREF text, back;
        int mode;
        COLORREF brush;  // colour of the solid brush; CLR_NONE: the null brush
    } cases[] = {
        {200, 6, TRUE, 0x111111, 0x222222, TRANSPARENT, 0x222222},
        {210, 6, TRUE, 0x333333, BACK0, OPAQUE, CLR_NONE},
        {215, 6, TRUE, 0x333333, BACK0, OPAQUE, CLR_NONE},
        {220, 6, TRUE, 0x333333, BACK0, OPAQUE, CLR_NONE},
        {221, 6, FALSE, TEXT0, BACK0, MODE0, 0},
        {209, 6, FALSE, TEXT0, BACK0, MODE0, 0},
        {230, 6, TRUE, TEXT0, 0x666666, MODE0, 0x666666},
        {240, 6, FALSE, TEXT0, BACK0, MODE0, 0},
        {230, 3, FALSE, TEXT0, BACK0, MODE0, 0},  // the count stops the scan first
    };
    CRivolta_FormHelper helper;
    Window dlg;
    // A memory device context is enough, since only its colours and mode are set and read back;
    // nothing is drawn.
    HDC hdc = CreateCompatibleDC(NULL);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.nID << " count " << c.nCount);
        HWND hCtrl = dlg.AddChild(c.nID, L"");
        // Set again for every case, because the context is shared and would otherwise carry over
        // the colours of the case before.
        SetTextColor(hdc, TEXT0);
        SetBkColor(hdc, BACK0);
        SetBkMode(hdc, MODE0);
        // A marker that is no real brush. If a matching row left it in place, both brush checks
        // below would fail.
        HBRUSH hBrush = reinterpret_cast<HBRUSH>(1);
        BOOL found = helper.CtlColor(CWnd::FromHandle(hCtrl), CDC::FromHandle(hdc), table, c.nCount, &hBrush);
        EXPECT_EQ(c.found, found);
        EXPECT_EQ(c.text, GetTextColor(hdc));
        EXPECT_EQ(c.back, GetBkColor(hdc));
        EXPECT_EQ(c.mode, GetBkMode(hdc));
        // Without a matching row there is no brush to check. The child window then stays until dlg
        // is destroyed.
        if (!found)
            continue;
        if (c.brush == CLR_NONE) {
            EXPECT_EQ(NULLB, hBrush);
        } else {
            LOGBRUSH lb = {};
            // GetObjectW returns the number of bytes it filled in, so this also proves that the
            // handle is a live brush before its fields are read.
            ASSERT_EQ(static_cast<int>(sizeof(lb)), GetObjectW(hBrush, sizeof(lb), &lb));
            EXPECT_EQ(static_cast<UINT>(BS_SOLID), lb.lbStyle);
            EXPECT_EQ(c.brush, lb.lbColor);
        }
        DestroyWindow(hCtrl);
    }
    DeleteDC(hdc);
}

TEST_F(HelperTest, BrushesAreMadeOncePerColourAndGoWithTheHelper)
{
    // Declared outside the block so that the handles outlast the helper and can be checked once
    // its destructor has run.
    HBRUSH first, again, other;
    {
        CRivolta_FormHelper helper;
        first = helper.Brush(0x123456);
        again = helper.Brush(0x123456);
        other = helper.Brush(0x654321);
        // The same colour must give the same handle. The helper owns its brushes, so a caller must
        // neither delete one nor use it after the helper is gone.
        EXPECT_EQ(first, again);
        EXPECT_NE(first, other);
        EXPECT_EQ(static_cast<DWORD>(OBJ_BRUSH), GetObjectType(first));
    }
    EXPECT_EQ(0u, GetObjectType(first));
    EXPECT_EQ(0u, GetObjectType(other));
}

// ---------------------------------------------------------------------------
// The screen
// ---------------------------------------------------------------------------

TEST_F(HelperTest, ScreenTypes)
{
    // Width and height must both match exactly. A known size turned on its side, such as 640x480,
    // counts as OTHER.
    struct Case {
        int cx, cy, type;
    } cases[] = {
        {480, 640, RIVOLTA_SCREEN_480x640}, {240, 400, RIVOLTA_SCREEN_240x400}, {480, 800, RIVOLTA_SCREEN_480x800},
        {240, 320, RIVOLTA_SCREEN_OTHER},   {640, 480, RIVOLTA_SCREEN_OTHER},   {400, 240, RIVOLTA_SCREEN_OTHER},
        {800, 480, RIVOLTA_SCREEN_OTHER},   {0, 0, RIVOLTA_SCREEN_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type, CRivolta_FormHelper::ScreenTypeFor(c.cx, c.cy)) << c.cx << "x" << c.cy;

    // This test's own screen, as the menu sees it when it opens: one of the terminal's.
    struct Screen {
        int cx, cy, type;
    } screens[] = {
        {240, 320, RIVOLTA_SCREEN_OTHER},
        {240, 400, RIVOLTA_SCREEN_240x400},
        {480, 640, RIVOLTA_SCREEN_480x640},
        {480, 800, RIVOLTA_SCREEN_480x800},
    };
    TermSim::Screen screen = TestScreen();
    // -1 stands for a screen missing from the list. RIVOLTA_SCREEN_OTHER can't serve for that,
    // since 240x320 is in the list with that very type.
    int expected = -1;
    for (const Screen& s : screens)
        if (s.cx == screen.width && s.cy == screen.height)
            expected = s.type;
    ASSERT_NE(-1, expected) << "no terminal has a screen of " << screen.width << "x" << screen.height;
    // GetScreenType takes no size and gives back what this call found, so detection has to come
    // first.
    CRivolta_FormHelper::DetectScreenType();
    EXPECT_EQ(expected, CRivolta_FormHelper::GetScreenType());
}

TEST_F(HelperTest, FitToScreenCoversTheWholeScreen)
{
    // Starts away from the corner and smaller than the screen, so the helper has to both move and
    // resize it.
    HWND hWnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 10, 20, 50, 60, NULL, NULL, NULL, NULL);
    CRivolta_FormHelper helper;
    helper.FitToScreen(hWnd);
    RECT rc = {};
    GetWindowRect(hWnd, &rc);
    TermSim::Screen screen = TestScreen();
    EXPECT_EQ(0, rc.left);
    EXPECT_EQ(0, rc.top);
    // The left and top edges are 0, so right and bottom equal the screen's width and height.
    EXPECT_EQ(screen.width, rc.right);
    EXPECT_EQ(screen.height, rc.bottom);
    DestroyWindow(hWnd);
}

TEST_F(HelperTest, DockButtonsPutsEachListedControlOnePixelAboveTheScreensBottom)
{
    Window window;
    struct Button {
        // The heights differ, so a shared top edge wouldn't pass. On a screen 320 high every
        // bottom edge must be at 319, which puts the tops at 299, 285 and 318.
        int nID, x, y, cx, cy;
    } buttons[] = {{11, 0, 5, 60, 20}, {12, 60, 150, 60, 34}, {13, 120, 400, 40, 1}};
    for (const Button& b : buttons)
        MoveWindow(window.AddChild(b.nID, L"b"), b.x, b.y, b.cx, b.cy, FALSE);
    HWND hOther = window.AddChild(14, L"not listed");
    MoveWindow(hOther, 5, 6, 30, 10, FALSE);

    // 99 is no control of the window: skipped, the rest still move.
    const UINT ids[] = {11, 99, 12, 13};
    CRivolta_FormHelper::DockButtons(window.Wnd(), ids, _countof(ids));

    int cyScreen = TestScreen().height;
    for (const Button& b : buttons) {
        RECT rc = {};
        GetWindowRect(GetDlgItem(window.Handle(), b.nID), &rc);
        // GetWindowRect gives screen coordinates, while the buttons were placed in the parent's
        // client coordinates. The RECT is converted as two points, its corners.
        MapWindowPoints(NULL, window.Handle(), reinterpret_cast<POINT*>(&rc), 2);
        EXPECT_EQ(b.x, rc.left) << b.nID;
        EXPECT_EQ(cyScreen - 1, rc.bottom) << b.nID;
        EXPECT_EQ(b.cx, rc.right - rc.left) << b.nID;
        EXPECT_EQ(b.cy, rc.bottom - rc.top) << b.nID;
    }
    RECT rcOther = {};
    GetWindowRect(hOther, &rcOther);
    MapWindowPoints(NULL, window.Handle(), reinterpret_cast<POINT*>(&rcOther), 2);
    // The control left out of the list keeps its own top edge.
    EXPECT_EQ(6, rcOther.top);
}

// ---------------------------------------------------------------------------
// Keys and the task bar
// ---------------------------------------------------------------------------

TEST_F(HelperTest, HideTaskBarHidesAndShowsTheShellWindow)
{
    // Without a task bar nothing happens.
    CRivolta_FormHelper::HideTaskBar(TRUE);
    // Showing must cope with a missing task bar just as hiding does, so both are called before the
    // window below exists.
    CRivolta_FormHelper::HideTaskBar(FALSE);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"Quindrell";
    ASSERT_NE(0, RegisterClassW(&wc));
    // The helper has to find this window by its class, since its title is empty. It starts out
    // visible, so the first check proves that the helper hid it.
    HWND hBar = CreateWindowExW(0, L"Quindrell", L"", WS_POPUP | WS_VISIBLE, 0, 290, 240, 30, NULL, NULL,
                                wc.hInstance, NULL);
    ASSERT_NE(nullptr, hBar);
    CRivolta_FormHelper::HideTaskBar(TRUE);
    EXPECT_FALSE(IsWindowVisible(hBar));
    CRivolta_FormHelper::HideTaskBar(FALSE);
    EXPECT_TRUE(IsWindowVisible(hBar));
    DestroyWindow(hBar);
    UnregisterClassW(L"Quindrell", wc.hInstance);
}

TEST_F(HelperTest, SetUserDefineKeysRewritesTheFourKeysOnlyWhenSwitchingOn)
{
    Journal journal;
    CRivolta_FormHelper::SetUserDefineKeys(0);
    EXPECT_EQ(std::vector<std::string>{"SysSetUserDefineKeyState(0)"}, Calls(journal, "Halvern"));
    for (int key = 20; key <= 23; ++key) {
        wchar_t name[32];
        swprintf(name, 32, HALVERN_USER_KEY_FMT, key);
        // With no buffer and no size this only asks whether the value exists. It must not, because
        // SetUp emptied the key and state 0 only switches the state.
        EXPECT_NE(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, STATE_KEY, name, RRF_RT_REG_BINARY, NULL, NULL, NULL))
            << "state 0 writes no definition";
    }

    // Moves past the call made for state 0, so that the comparison below sees only those made for
    // state 1.
    journal.Skip();
    CRivolta_FormHelper::SetUserDefineKeys(1);
    std::vector<std::string> expected;
    for (int key = 20; key <= 23; ++key) {
        // The journal writes numbers in decimal. For key 20 the factory virtual key is 0x70, so
        // the line reads SysGetDefaultKey(20,112); for key 23 it ends in 115. Each key is read
        // first, then written back with its VK_APP code.
        expected.push_back("SysGetDefaultKey(" + std::to_string(key) + "," + std::to_string(0x70 + key - 20) + ")");
        expected.push_back("SysSetNormalUserDefineKey(" + std::to_string(key) + "," + std::to_string(VK_APP1 + key - 20) +
                           ")");
    }
    // The state is switched on last, once all four definitions are in place.
    expected.push_back("SysSetUserDefineKeyState(1)");
    EXPECT_EQ(expected, Calls(journal, "Halvern"));

    // Only the virtual key changes; the rest is the factory definition.
    for (int key = 20; key <= 23; ++key) {
        wchar_t name[32];
        swprintf(name, 32, HALVERN_USER_KEY_FMT, key);
        HALVERN_KEY_DEF stored = {}, factory = {};
        // Holds the buffer's size going in and the number of bytes read coming out.
        DWORD size = sizeof(stored);
        ASSERT_EQ(ERROR_SUCCESS,
                  RegGetValueW(HKEY_LOCAL_MACHINE, STATE_KEY, name, RRF_RT_REG_BINARY, NULL, &stored, &size));
        ASSERT_EQ(1, SysGetDefaultKey(key, &factory));
        EXPECT_EQ(static_cast<DWORD>(VK_APP1 + key - 20), stored.dwVirtualKey);
        // The virtual key has been checked on its own above. Making it equal here lets the memcmp
        // cover the rest of the definition in one go.
        factory.dwVirtualKey = stored.dwVirtualKey;
        EXPECT_EQ(0, memcmp(&factory, &stored, sizeof(stored))) << "key " << key;
    }
}

TEST_F(HelperTest, TriggerKeysAreHotKeysOneToEightWhileRegistered)
{
    HWND hOwner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    // A hot key belongs to one window in the whole system, so a second window can test whether a
    // key is taken by trying to register it.
    HWND hOther = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    // Both calls return 0 when they succeed.
    EXPECT_EQ(0, CRivolta_FormHelper::RegisterTriggerKeys(hOwner));
    // The helper's trigger keys written out as numbers, so that a change to its own list shows up
    // here.
    const UINT keys[] = {0x87, 0x84, 0x83, 0x82, 0xEA, 0xE9, 0xE6, 0xEB};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(RegisterHotKey(hOther, 100 + i, 0, keys[i])) << "key " << keys[i] << " is taken";
    }
    EXPECT_EQ(0, CRivolta_FormHelper::UnregisterTriggerKeys(hOwner));
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(RegisterHotKey(hOther, 100 + i, 0, keys[i])) << "key " << keys[i] << " is free again";
        // Given back at once, so the test leaves no hot key behind.
        UnregisterHotKey(hOther, 100 + i);
    }
    DestroyWindow(hOwner);
    DestroyWindow(hOther);
}

TEST_F(HelperTest, PostColorKeyPostsTheCommandOfTheKeysButton)
{
    Window window;
    // The command ID of the first button. The other three must follow it in order, since the
    // helper counts up from this one: VK_APP3 posts 1202.
    const UINT RED = 1200;
    struct Case {
        UINT vk;
        UINT nCommand;   // 0: nothing posted
    } cases[] = {
        {VK_APP1, RED}, {VK_APP2, RED + 1}, {VK_APP3, RED + 2}, {VK_APP4, RED + 3},
        {0xC0, 0}, {0xC5, 0}, {'1', 0}, {VK_RETURN, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.nCommand != 0 ? TRUE : FALSE, CRivolta_FormHelper::PostColorKey(window.Wnd(), c.vk, RED)) << c.vk;
        MSG msg = {};
        // The window belongs to this thread, so a posted command waits in this thread's queue.
        // PM_REMOVE takes it out, and the next case starts with none left over.
        BOOL bPosted = PeekMessageW(&msg, window.Handle(), WM_COMMAND, WM_COMMAND, PM_REMOVE);
        if (c.nCommand == 0) {
            EXPECT_FALSE(bPosted) << c.vk;
            continue;
        }
        ASSERT_TRUE(bPosted) << c.vk;
        // Comparing the whole wParam also proves that its high word, the notification code, is 0,
        // which is a button's click.
        EXPECT_EQ(c.nCommand, msg.wParam) << c.vk;
        EXPECT_EQ(0, msg.lParam) << c.vk;
        EXPECT_FALSE(PeekMessageW(&msg, window.Handle(), WM_COMMAND, WM_COMMAND, PM_REMOVE)) << "one command per key";
    }
}

TEST_F(HelperTest, IsTriggerPressedWhileAnyTriggerKeyIsDown)
{
    // Keys are held only once the window has the focus: taking the focus resets the
    // keys held so far.
    HWND hWnd = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
    // The window's messages are handled by the thread that made it. Focus therefore runs on a
    // second thread while this one keeps pumping.
    std::thread focus([&] { Keypad::Focus(hWnd); });
    TermUi::WaitUntil(
        [&] {
            MSG msg;
            while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            return GetForegroundWindow() == hWnd;
        },
        3000);
    // The thread has to end before hWnd and the other locals it refers to go away.
    focus.join();
    auto key = [](WORD vk, bool down) { return down ? Keypad::Down(vk) : Keypad::Up(vk); };
    // Dispatches waiting messages before each look at the keys, so the window keeps responding
    // while a key change is on its way. Gives up after three seconds.
    auto pumpUntil = [](int expected) {
        return WaitUntil(
            [&] {
                MSG msg;
                while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
                    DispatchMessageW(&msg);
                return CRivolta_FormHelper::IsTriggerPressed() == expected;
            },
            3000);
    };
    ASSERT_TRUE(pumpUntil(0)) << "no trigger key is down at the start";

    // Each trigger key alone.
    for (UINT vk : CRivolta_FormHelper::s_triggerKeys) {
        ASSERT_TRUE(key(static_cast<WORD>(vk), true));
        EXPECT_TRUE(pumpUntil(1)) << "key " << vk << " held";
        ASSERT_TRUE(key(static_cast<WORD>(vk), false));
        EXPECT_TRUE(pumpUntil(0)) << "key " << vk << " released";
    }

    // Two held together: pressed until both are up.
    ASSERT_TRUE(key(0x87, true));
    ASSERT_TRUE(key(0xEA, true));
    EXPECT_TRUE(pumpUntil(1));
    ASSERT_TRUE(key(0x87, false));
    // Waiting for IsTriggerPressed to give 1 would prove nothing, as it does so before the release
    // arrives too. The key itself is watched instead: GetAsyncKeyState is negative while a key is
    // down, so 0 or more means it is up.
    EXPECT_TRUE(WaitUntil([] { return GetAsyncKeyState(0x87) >= 0; }, 3000));
    EXPECT_EQ(1, CRivolta_FormHelper::IsTriggerPressed()) << "the second key is still held";
    ASSERT_TRUE(key(0xEA, false));
    EXPECT_TRUE(pumpUntil(0));

    // Other keys are no trigger.
    ASSERT_TRUE(key(0x70, true));
    // Makes sure that the key has really arrived as held. Otherwise the 0 expected next could
    // simply mean that no key was down yet.
    EXPECT_TRUE(WaitUntil([] { return GetAsyncKeyState(0x70) < 0; }, 3000));
    EXPECT_EQ(0, CRivolta_FormHelper::IsTriggerPressed());
    // Let go again so that the key isn't left held after the test.
    key(0x70, false);
    DestroyWindow(hWnd);
}

// ---------------------------------------------------------------------------
// The device and its language
// ---------------------------------------------------------------------------

TEST_F(HelperTest, VariantDevicesByTheFirstTwoCharactersOfTheCode)
{
    // The two letters must stand at the very start and in capitals, so XPA01 and pc0123 don't
    // count. PH is a variant and PI is not, and a code of one letter is too short.
    struct Case {
        const wchar_t* code;
        int variant;
    } cases[] = {
        {L"PC0123456789", 1}, {L"PA", 1}, {L"PH1", 1},  {L"PB-anything", 1},
        {L"PI0123456789", 0}, {L"XPA01", 0}, {L"", 0},  {L"pc0123", 0},
        {L"Pc0123", 0},       {L"P", 0},     {L"TS01A0000001", 0},
    };
    for (const Case& c : cases) {
        // The code is changed before each check, so CheckDeviceVariant has to look at it anew
        // every time. IsVariantDevice must then agree with the check just made.
        SetDeviceCode(c.code);
        EXPECT_EQ(c.variant, CRivolta_FormHelper::CheckDeviceVariant()) << Utf8(c.code);
        EXPECT_EQ(c.variant, CRivolta_FormHelper::IsVariantDevice()) << Utf8(c.code);
    }
}

TEST_F(HelperTest, LanguageIndexes)
{
    struct Case {
        LANGID lang;
        // The index in use before the call. It comes back unchanged for a language without an
        // index: 0x0C09 gives 0 when current is 0 and 2 when it is 2, although it is English as
        // 0x0409 is. The whole language ID has to match, not just its primary language.
        int current;
        int index;
    } cases[] = {
        {0x0411, 2, RIVOLTA_LANG_JAPANESE},   {0x0409, 0, RIVOLTA_LANG_ENGLISH_US},
        {0x0809, 0, RIVOLTA_LANG_ENGLISH_UK}, {0x0804, 0, RIVOLTA_LANG_CHINESE},
        {0x0C09, 0, 0},                       {0x0C09, 2, 2},
        {0x0404, 3, 3},                       {0x0000, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index, CRivolta_FormHelper::LanguageIndexFor(c.lang, c.current)) << std::hex << c.lang;
}

// The entries run under other locales say which language the core library must give
// and the index it makes (RIVOLTA_EXPECT_LANGID in hex, RIVOLTA_EXPECT_LANGUAGE_INDEX).
TEST_F(HelperTest, DetectLanguageAsksTheCoreLibrary)
{
    struct Language {
        LANGID lang;
        int index;
    } languages[] = {
        {0x0411, 0},
        {0x0409, 1},
        {0x0809, 2},
        {0x0804, 3},
    };
    Journal journal;
    // Kept because the index lives on between tests and stays as it is when the language has no
    // index of its own.
    int before = CRivolta_FormHelper::GetLanguage();
    CRivolta_FormHelper::DetectLanguage();
    std::vector<JournalLine> lines = journal.Lines("CoreDll", "GetUserDefaultUILanguage");
    ASSERT_EQ(1u, lines.size());
    // The journal holds the result as decimal text, so 1033 stands for 0x0409.
    LANGID lang = static_cast<LANGID>(std::stoul(lines[0].result));
    // Both variables are optional. Without them the test only checks that the index fits the
    // language the core library gave.
    if (const char* want = getenv("RIVOLTA_EXPECT_LANGID")) {
        EXPECT_EQ(std::strtoul(want, NULL, 16), lang) << "the language of the locale";
    }
    // Any other language leaves the index as it was.
    int expected = before;
    for (const Language& l : languages)
        if (l.lang == lang)
            expected = l.index;
    if (const char* want = getenv("RIVOLTA_EXPECT_LANGUAGE_INDEX")) {
        EXPECT_EQ(atoi(want), CRivolta_FormHelper::GetLanguage()) << "the index of the locale";
    }
    EXPECT_EQ(expected, CRivolta_FormHelper::GetLanguage()) << std::hex << lang;
}

// ---------------------------------------------------------------------------
// Symbology names and the imager's defaults
// ---------------------------------------------------------------------------

TEST(SymbologyNames, PairsOfCodeIDAndAimCharacter)
{
    struct Case {
        // Both characters are needed to choose a name: the AIM character C gives Code128 with j
        // but EAN 128 with I, and X is shared by several symbologies.
        wchar_t codeID, aim;
        const wchar_t* name;
    } cases[] = {
        {L'j', L'C', L"Code128"},
        {L'I', L'C', L"EAN 128"},
        {L'y', L'e', L"GS1-Databar/Composite"},
        {L'Z', L'z', L"AztecMesa"},
        {L'z', L'z', L"Aztec"},
        {L's', L'Q', L"QR"},
        {L'O', L'o', L"OCR"},
        {L'<', L'X', L"Code32"},
        {L'H', L'X', L"Chinese Sensible Code (Han Xin)"},
        {L'A', L'X', L"Australian Postal(4 state)"},
        {L'E', L'E', L"UPC-E"},
        {L'd', L'E', L"EAN-13/JAN-13"},
        {L'D', L'E', L"EAN-8/JAN-8"},
        {L'b', L'X', L""},   // a code-ID with another symbology's AIM character
        {L'S', L'q', L""},   // case counts
        {L'q', L'o', L""},
        {0, 0, L""},
        {L'j', 0, L""},
    };
    for (const Case& c : cases) {
        LPCWSTR name = CRivolta_FormHelper::GetSymbologyName(c.codeID, c.aim);
        // An unknown pair gives an empty string and not NULL, so a caller can show the name
        // without checking it first.
        ASSERT_NE(nullptr, name);
        EXPECT_STREQ(c.name, name) << static_cast<char>(c.codeID) << static_cast<char>(c.aim);
    }
}

TEST_F(HelperTest, ShowReadShowsDataNameAndLengthOfTheBuffers)
{
    Window window;
    HWND hData = window.AddChild(21, L"old");
    HWND hName = window.AddChild(22, L"old");
    HWND hLength = window.AddChild(23, L"old");
    CRivolta_FormHelper helper;
    // Starts from cleared buffers, because the lines below set only the first character of each
    // ID.
    helper.ClearBuffers();
    // A buffer the imager filled to the end: the last character gives way to the end.
    for (int i = 0; i < RIVOLTA_DATA_CHARS; ++i)
        helper.m_szData[i] = L'7';
    helper.m_szCodeID[0] = L'j';
    helper.m_szAimID[0] = L'C';

    // The length is the number passed in, not one counted from the data. 4242 is given to tell the
    // two apart.
    helper.ShowRead(window.Wnd(), 21, 22, 23, 4242);

    EXPECT_EQ(RIVOLTA_DATA_CHARS - 1, GetWindowTextLengthW(hData));
    wchar_t text[64] = {};
    GetWindowTextW(hName, text, 64);
    EXPECT_STREQ(L"Code128", text);
    GetWindowTextW(hLength, text, 64);
    EXPECT_STREQ(L"4242", text);

    // A code without a name empties the name rather than keeping the last one.
    wcscpy_s(helper.m_szData, L"AB");
    helper.m_szCodeID[0] = L'?';
    helper.ShowRead(window.Wnd(), 21, 22, 23, 2);
    GetWindowTextW(hData, text, 64);
    EXPECT_STREQ(L"AB", text);
    EXPECT_EQ(0, GetWindowTextLengthW(hName));
}

TEST_F(HelperTest, DefaultSettingsAreThirtyThreeSettersInOrder)
{
    // The defaults on a standard device.
    const std::vector<std::string> standard = {
        "KSVSetCode11(1,4,80,1)",
        "KSVSetCode128(1,0,80)",
        "KSVSetCode32(1)",
        "KSVSetCode39(1,2,48,0,0,0,0)",
        "KSVSetCode49(1,1,81)",
        "KSVSetCode93(1,0,80)",
        "KSVSetGS1DatabarComposite(1,1,2435,0)",
        "KSVSetDataMatrix(1,1,1500)",
        "KSVSetDutchPostal(1)",
        "KSVSetEAN13(1,1,0,0,1,1)",
        "KSVSetEAN8(1,1,0,0,1,1)",
        "KSVSetHanXin(1,1,3750)",
        "KSVSetIATA(1,4,80)",
        "KSVSetITF(1,4,80,0,0)",
        "KSVSetISBT(1)",
        "KSVSetMaxicode(1,1,150,0)",
        "KSVSetMicroPDF(1,1,2750)",
        "KSVSetMSI(1,4,48,0)",
        "KSVSetPDF417(1,1,2750)",
        "KSVSetPlanetCode(1,0)",
        "KSVSetPostnet(1,0)",
        "KSVSetQR(1,1,3500)",
        "KSVSetRSS(1,1,80)",
        "KSVSetTLC39(0)",
        "KSVSetUPCA(1,1,0,0,1,1,1)",
        "KSVSetUPCE(1,1,0,0,1,1,1,0)",
        "KSVSetAztecMesa(1,1,1,1,1,1)",
        "KSVSetJapanesePostal(1)",
        "KSVSetCodabar(1,2,60,0,0,0)",
        "KSVSetAustralianPostal(1)",
        "KSVSetBritishPostal(1)",
        "KSVSetCanadianPostal(1)",
        "KSVSetCodablockF(1,0,2048)",
    };
    // SetDefaultSettings goes by the variant found in the last check, so the code is written first
    // and CheckDeviceVariant run before the settings are sent.
    SetDeviceCode(L"TS01A0000001");
    ASSERT_EQ(0, CRivolta_FormHelper::CheckDeviceVariant());
    Journal journal;
    CRivolta_FormHelper::SetDefaultSettings();
    EXPECT_EQ(standard, Calls(journal, "Kestova"));

    // On a variant device Code49 and Han Xin are off; nothing else changes.
    std::vector<std::string> variant = standard;
    // The indexes are places in the list above, counted from 0, so a setter added before these
    // rows moves them. Only the first argument differs, 0 in place of 1.
    variant[4] = "KSVSetCode49(0,1,81)";
    variant[11] = "KSVSetHanXin(0,1,3750)";
    SetDeviceCode(L"PE0000000001");
    ASSERT_EQ(1, CRivolta_FormHelper::CheckDeviceVariant());
    // Moves past the 33 calls of the first run, so the second comparison sees only its own.
    journal.Skip();
    CRivolta_FormHelper::SetDefaultSettings();
    EXPECT_EQ(variant, Calls(journal, "Kestova"));
    // The variant is held in static state that outlives this test, and TearDown clears only the
    // registry. Checking a standard code once more puts it back for the tests that follow in this
    // process.
    SetDeviceCode(L"TS01A0000001");
    CRivolta_FormHelper::CheckDeviceVariant();
}
