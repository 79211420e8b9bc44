// The window base library stand-in: screen classes and layout on each terminal screen,
// the dialog font scaled with the layout, message boxes that fit the screen, the
// operation log line, and version texts.
//
// Built twice: tamrel_test on a 240 x 320 desktop and tamrel_test_480x640 on a
// 480 x 640 one (TERMSIM_TEST_SCREEN); the layout and box tests expect what the screen
// they run on gives.

#include <windows.h>

#include <functional>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Screenshot.h"
#include "Tamrel.h"
#include "TestSupport.h"
#include "UiSupport.h"

using namespace TestSupport;

namespace {

// The probe program is built beside this one.
std::wstring ProbePath()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring path = self;
    // The cut keeps the last separator: C:\bin\tamrel_test.exe gives C:\bin\tamrel_probe.exe.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"tamrel_probe.exe";
}

// What the probe program reports on a desktop of the given screen.
std::vector<std::wstring> ProbeOnScreen(TermSim::Screen screen)
{
    std::wstring size = std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height);
    // Each screen size gets a desktop of its own, such as "test-tamrel_test-480x800", apart from
    // the one this program runs on. The size has to be set before the probe starts, because a
    // process takes its screen size at its start.
    std::wstring desktop = TestDesktop() + L"-" + size;
    TermSim::SetDesktopSize(desktop, screen);
    TermSim::RunOptions options;
    options.monitor = true;
    options.timeoutMs = 30000;
    options.desktop = desktop;
    TermSim::RunResult r = TermSim::Run(TermSim::QuoteArgument(ProbePath()), options);
    std::vector<std::wstring> texts;
    // These are EXPECTs because a fatal assertion can't be used in a function that returns a
    // value. After a failure the lines gathered so far still go back to the caller, whose
    // comparison shows them.
    EXPECT_TRUE(r.started) << "error " << r.error;
    EXPECT_EQ(0u, r.exitCode);
    for (const auto& line : r.lines)
        texts.push_back(line.text);
    return texts;
}

// The probe makes child a at 10,20 with size 100x30, so its rectangle is 10,20,110,50, and twice
// that, 20,40,220,100, on a screen 480 wide. Child b at 0,290 with size 60x28 goes from
// 0,290,60,318 to 0,580,120,636. The width alone decides the scale: 640 and 800 pixels of height
// give the same layout and differ in the class.
TEST(TamrelScreen, ClassAndLayoutOnEachTerminalScreen)
{
    struct Case {
        TermSim::Screen screen;
        int screenClass;
        const wchar_t* a;   // the children as laid out for 240 pixels, after the recalculation
        const wchar_t* b;
    } cases[] = {
        {{240, 320}, TAMREL_SCREEN_QVGA, L"a=10,20,110,50", L"b=0,290,60,318"},
        {{240, 400}, TAMREL_SCREEN_QVGA, L"a=10,20,110,50", L"b=0,290,60,318"},
        {{480, 640}, TAMREL_SCREEN_VGA, L"a=20,40,220,100", L"b=0,580,120,636"},
        {{480, 800}, TAMREL_SCREEN_WVGA, L"a=20,40,220,100", L"b=0,580,120,636"},
    };
    for (const Case& c : cases) {
        std::wstring size = std::to_wstring(c.screen.width) + L"x" + std::to_wstring(c.screen.height);
        std::wstring head = L"screen=" + size + L" class=" + std::to_wstring(c.screenClass);
        // ElementsAre wants exactly these three lines in this order, so a further debug line from
        // the probe or the library fails the test too.
        EXPECT_THAT(ProbeOnScreen(c.screen), testing::ElementsAre(head, c.a, c.b)) << Utf8(size);
    }
}

TEST(TamrelLayout, RefusesWhatIsNoWindow)
{
    EXPECT_FALSE(TamrelRecalcLayout(NULL));
}

// How much larger than on a 240-pixel screen the layout makes things on this test's
// screen.
int ExpectedScale()
{
    // A width of 480 doubles the 240-pixel layout; any other width counts as unscaled.
    return TestScreen().width == 480 ? 2 : 1;
}

// The desktop's screen is shared by the whole session: a test of another screen size
// running beside this one would change it under our feet.
::testing::AssertionResult OnTheTestScreen()
{
    // The tests that depend on the size assert this first and stop there, so a changed screen is
    // reported as such and not as a row of wrong measurements.
    TermSim::Screen want = TestScreen();
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (w == want.width && h == want.height)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen is " << w << "x" << h << ", not " << want.width << "x"
                                         << want.height << ": another screen size was opened beside this test";
}

LOGFONTW FontOf(HFONT font)
{
    // Zeroed first, so that a handle GetObjectW can't read gives height 0 and an empty face name,
    // not leftovers from the stack.
    LOGFONTW lf = {};
    GetObjectW(font, sizeof(lf), &lf);
    return lf;
}

HFONT WindowFont(HWND hwnd)
{
    // The result is NULL for a window that has been given no font.
    return reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
}

// An in-memory dialog template in 8-point Tahoma with the given controls (class atoms
// 0x0080 button, 0x0081 edit, 0x0082 static), laid out for a 240-pixel screen.
struct TemplateControl {
    WORD atom;
    WORD id;
    const wchar_t* text;
};

// Writes the words in the order the system reads a dialog template: styles, item count, position
// and size, menu, class, title, then point size and face name, and after them the items. The
// measures are dialog units, not pixels. The vector has to stay alive until the dialog has been
// created from it.
std::vector<WORD> DialogTemplate(const std::vector<TemplateControl>& controls)
{
    std::vector<WORD> t;
    // The low word goes first, which is how a DWORD lies in memory on Windows.
    auto dword = [&t](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    auto text = [&t](const wchar_t* s) {
        for (; *s; ++s)
            t.push_back(*s);
        t.push_back(0);
    };
    // DS_SETFONT announces the point size and face name after the title. Without it the system
    // would take those words for the first item. It is also what gives the dialog a font for
    // WM_GETFONT to return.
    dword(WS_POPUP | WS_CAPTION | DS_SETFONT);
    dword(0);
    t.push_back(static_cast<WORD>(controls.size()));
    for (WORD v : {0, 0, 150, 150})
        t.push_back(v);
    t.push_back(0);   // menu
    t.push_back(0);   // class
    text(L"layout");
    t.push_back(8);
    text(L"Tahoma");
    short y = 5;
    for (const TemplateControl& c : controls) {
        // An odd number of words so far means the next item would start in the middle of a DWORD.
        // The header takes 26 words, so the first item needs no padding. An item has 11 fixed
        // words, its text with the closing zero, and one more: "label" ends at 44, "edit" at 61,
        // so one zero word goes in before the button.
        if (t.size() % 2)
            t.push_back(0);   // each item on a DWORD boundary
        dword(WS_CHILD | WS_VISIBLE);
        dword(0);
        for (short v : {short(5), y, short(100), short(12)})
            t.push_back(static_cast<WORD>(v));
        t.push_back(c.id);
        // This mark says that the next word is a class atom; without it a class name would be
        // expected here.
        t.push_back(0xFFFF);
        t.push_back(c.atom);
        text(c.text);
        t.push_back(0);   // no creation data
        // Controls are 12 units high and 16 apart, so they start at 5, 21, 37 and 53 and never
        // overlap.
        y = static_cast<short>(y + 16);
    }
    return t;
}

// Tells the two kinds of controls apart by font handle: three still have the font that the dialog
// gave them and must move to the scaled one, while the fourth was given another font and must keep
// it. On a 240-pixel screen the scale is 1, so the same checks demand unchanged heights.
TEST(TamrelLayout, ScalesTheDialogFontForTheControlsThatUseIt)
{
    ASSERT_TRUE(OnTheTestScreen());
    const int scale = ExpectedScale();
    std::vector<WORD> t = DialogTemplate({{0x0082, 101, L"label"}, {0x0081, 102, L"edit"}, {0x0080, 103, L"button"},
                                          {0x0082, 104, L"own font"}});
    // The dialog has no WS_VISIBLE style and is never shown; layout and fonts can be checked
    // without that. The procedure returns FALSE for each message, which leaves all of them to the
    // system's handling.
    HWND dlg = CreateDialogIndirectParamW(GetModuleHandleW(NULL), reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), NULL,
                                          [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    ASSERT_NE(nullptr, dlg);
    HFONT templateFont = WindowFont(dlg);
    ASSERT_NE(nullptr, templateFont);
    const LONG templateHeight = FontOf(templateFont).lfHeight;
    // A program's own font, set before the layout (as the installer's and Rivolta's
    // tables may).
    LOGFONTW own = FontOf(templateFont);
    // A negative height means the height of the characters without the internal leading. The size
    // and the bold weight set this font apart from the template's.
    own.lfHeight = -30;
    own.lfWeight = FW_BOLD;
    HFONT ownFont = CreateFontIndirectW(&own);
    SendMessageW(GetDlgItem(dlg, 104), WM_SETFONT, reinterpret_cast<WPARAM>(ownFont), FALSE);

    EXPECT_TRUE(TamrelRecalcLayout(dlg));

    HFONT scaled = WindowFont(dlg);
    EXPECT_EQ(templateHeight * scale, FontOf(scaled).lfHeight) << "the dialog's own font";
    for (int id : {101, 102, 103}) {
        HFONT f = WindowFont(GetDlgItem(dlg, id));
        // Comparing handles, not just heights, shows that the controls share one font and were not
        // each given a copy.
        EXPECT_EQ(scaled, f) << "control " << id << " shares the dialog's font";
        EXPECT_EQ(templateHeight * scale, FontOf(f).lfHeight) << "control " << id;
        EXPECT_STREQ(L"Tahoma", FontOf(f).lfFaceName) << "control " << id;
    }
    EXPECT_EQ(ownFont, WindowFont(GetDlgItem(dlg, 104))) << "a font the program set stays";

    // A second pass finds the scaled font in place and makes no other.
    EXPECT_TRUE(TamrelRecalcLayout(dlg));
    EXPECT_EQ(scaled, WindowFont(dlg));
    EXPECT_EQ(scaled, WindowFont(GetDlgItem(dlg, 101)));
    // Had the second pass scaled again, a 480-pixel screen would show four times the template's
    // height here, not twice.
    EXPECT_EQ(templateHeight * scale, FontOf(WindowFont(GetDlgItem(dlg, 101))).lfHeight);

    // Text drawn in the scaled font is as much taller as the font.
    HDC dc = GetDC(dlg);
    TEXTMETRICW before = {}, after = {};
    HGDIOBJ old = SelectObject(dc, templateFont);
    GetTextMetricsW(dc, &before);
    SelectObject(dc, scaled);
    GetTextMetricsW(dc, &after);
    // The font has to leave the device context before the dialog deletes it, as a font that is
    // selected can't be deleted properly.
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);
    // The tolerance is 0 at scale 1, where the heights must be equal, and one pixel at scale 2,
    // where the font's own rounding may differ.
    EXPECT_NEAR(before.tmHeight * scale, after.tmHeight, scale - 1) << "glyph cell heights";

    DestroyWindow(dlg);
    if (scale > 1) {
        // GetObjectType gives 0 for a handle that no longer names an object, which shows that the
        // font was deleted along with the dialog.
        EXPECT_EQ(0u, GetObjectType(scaled)) << "the scaled font goes with its dialog";
    }
    EXPECT_EQ(static_cast<DWORD>(OBJ_FONT), GetObjectType(ownFont)) << "the program's font is the program's";
    DeleteObject(ownFont);
}

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

const int BOX_TEXT_ID = 0xFFFF;
const int BOX_ICON_ID = 20;

// What a box looked like while it was open.
struct SeenBox {
    // While this is false the other fields hold just their defaults, so tests assert it before
    // they judge the rest.
    bool found = false;
    RECT window = {};
    RECT work = {};
    RECT client = {};           // the box's client area, in screen coordinates
    RECT text = {};             // the text static, in screen coordinates
    std::vector<RECT> buttons;  // in screen coordinates
    bool icon = false;
    // 0 when the box reports no default button; focusId is likewise 0 when no control has the
    // focus.
    int defaultId = 0;
    int focusId = 0;
    bool textScrolls = false;
    LONG textFontHeight = 0;
    HWND owner = NULL;
};

RECT ScreenRect(HWND hwnd)
{
    // Stays all zero when there is no such window, for example when GetDlgItem found no control.
    RECT rc = {};
    GetWindowRect(hwnd, &rc);
    return rc;
}

bool Inside(const RECT& inner, const RECT& outer)
{
    // Shared edges count as inside: a box as wide as the work area still fits.
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::string Str(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The box of this process with that caption, as it is open now (read on the answering
// thread, before the answer is posted).
SeenBox LookAt(const std::wstring& caption)
{
    SeenBox seen;
    HWND box = WaitForDialog(caption, GetCurrentProcessId(), 5000);
    if (!box)
        return seen;
    seen.found = true;
    seen.window = ScreenRect(box);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &seen.work, 0);
    GetClientRect(box, &seen.client);
    // The two points are the rectangle's corners. In screen coordinates the client area can be
    // compared directly with the rectangles of the text and the buttons.
    MapWindowPoints(box, HWND_DESKTOP, reinterpret_cast<POINT*>(&seen.client), 2);
    HWND text = GetDlgItem(box, BOX_TEXT_ID);
    seen.text = ScreenRect(text);
    seen.textScrolls = (GetWindowLongW(text, GWL_STYLE) & WS_VSCROLL) != 0;
    seen.textFontHeight = FontOf(WindowFont(text)).lfHeight;
    HWND icon = GetDlgItem(box, BOX_ICON_ID);
    // The id alone is not enough: the control must also be a static of the icon type.
    seen.icon = icon && (GetWindowLongW(icon, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
    // Buttons are gathered in the order of the child windows. The test of the side-by-side layout
    // needs that order to run from left to right.
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        GetClassNameW(c, cls, 16);
        if (std::wstring(cls) == L"Button")
            seen.buttons.push_back(ScreenRect(c));
    }
    LRESULT def = SendMessageW(box, DM_GETDEFID, 0, 0);
    // The high word says whether the low word is a default button's id at all.
    seen.defaultId = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : 0;
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof(gui);
    // GetFocus sees just the calling thread's own windows. As this runs on the answering thread,
    // the focus has to be asked for by the thread that owns the box.
    if (GetGUIThreadInfo(GetWindowThreadProcessId(box, NULL), &gui) && gui.hwndFocus)
        seen.focusId = GetDlgCtrlID(gui.hwndFocus);
    seen.owner = GetWindow(box, GW_OWNER);
    return seen;
}

// Shows a box on this thread, answered by the answerer with `answers`; `atBox` runs
// while it is open, after it was looked at, just before the answer.
struct BoxRun {
    // What TamrelMessageBox returned. The field shown is the answerer's own record of the boxes,
    // and seen is what LookAt measured, so a test can check the two against each other.
    int result = 0;
    std::vector<ShownBox> shown;
    SeenBox seen;
};

BoxRun RunBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style,
              std::vector<int> answers, std::function<void(HWND box, const SeenBox& seen)> atBox = nullptr)
{
    BoxRun run;
    // The answerer must exist before the box opens, because TamrelMessageBox blocks this thread
    // until somebody answers.
    MessageBoxAnswerer answerer(std::move(answers));
    answerer.SetBeforeAnswer([&](const ShownBox& b) {
        // Comes first, so that the picture and atBox find the measurements already taken and atBox
        // can't disturb them.
        run.seen = LookAt(b.caption);
        // TAMREL_TEST_SHOTS=<folder>: a picture of every box, to look at.
        static int shot = 0;
        wchar_t folder[MAX_PATH];
        DWORD len = GetEnvironmentVariableW(L"TAMREL_TEST_SHOTS", folder, MAX_PATH);
        // Nothing is saved when the variable is unset or its value too long for the buffer. The
        // counter is static, so the pictures run on through all tests of the program as box1.png,
        // box2.png and so on.
        if (len > 0 && len < MAX_PATH)
            TermSim::SaveScreenshot(std::wstring(folder) + L"\\box" + std::to_wstring(++shot) + L".png");
        if (atBox)
            atBox(WaitForDialog(b.caption, GetCurrentProcessId(), 5000), run.seen);
    });
    run.result = TamrelMessageBox(owner, text.c_str(), caption.c_str(), style);
    run.shown = answerer.Boxes();
    return run;
}

// Opens one box per row and checks it three ways: by the returned id, by what the answerer saw and
// by the window itself. The journal is then compared row by row with the same table. Rows with the
// same style and different answers show that the result follows the button and not the default.
TEST(TamrelBox, EachStyleGivesItsButtonsIconDefaultAndResult)
{
    ASSERT_TRUE(OnTheTestScreen());
    const struct Case {
        UINT style;
        std::vector<int> buttons;
        bool icon;
        int defaultId;
        int answer;
    } cases[] = {
        {0, {IDOK}, false, IDOK, IDOK},
        {MB_ICONHAND, {IDOK}, true, IDOK, IDOK},
        {MB_ICONEXCLAMATION, {IDOK}, true, IDOK, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, true, IDOK, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, true, IDOK, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, false, IDCANCEL, IDCANCEL},
        {MB_YESNO | MB_ICONASTERISK, {IDYES, IDNO}, true, IDYES, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, false, IDCANCEL, IDYES},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, false, IDRETRY, IDIGNORE},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, false, IDRETRY, IDRETRY},
        {MB_CANCELTRYCONTINUE, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, false, IDCANCEL, IDCONTINUE},
        {MB_OK | MB_DEFBUTTON4, {IDOK}, false, IDOK, IDOK},   // no fourth button: the first
    };
    // Created before the first box, so that its start position leaves out the calls of earlier
    // tests.
    Journal journal;
    const std::wstring caption = L"KVR Terminal Installer";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + ", answer " + std::to_string(c.answer));
        // The running number gives each box its own text; the journal check below rebuilds it from
        // the line's index plus one.
        std::wstring text = L"Style test " + std::to_wstring(++n) + L".\r\nIs it all right ?";
        BoxRun run = RunBox(NULL, text, caption, c.style, {c.answer});
        EXPECT_EQ(c.answer, run.result);
        ASSERT_EQ(1u, run.shown.size());
        EXPECT_EQ(caption, run.shown[0].caption);
        EXPECT_EQ(text, run.shown[0].text) << "the answerer reads the text static";
        EXPECT_EQ(c.buttons, run.shown[0].buttons);
        ASSERT_TRUE(run.seen.found);
        EXPECT_EQ(c.icon, run.seen.icon);
        EXPECT_EQ(c.defaultId, run.seen.defaultId);
        EXPECT_EQ(c.defaultId, run.seen.focusId) << "the default button has the focus";
    }
    auto lines = journal.Lines("Tamrel", "TamrelMessageBox");
    // Asserted, not just expected, since the loop uses the line's index to look up its case.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // The four fields are owner, text, caption and style. JournalArgs removes quotes and
        // escapes, so the text compares with its real line break, and the NULL owner reads "0".
        std::vector<std::string> f = JournalArgs(lines[i].args);
        ASSERT_EQ(4u, f.size());
        EXPECT_EQ("0", f[0]);
        EXPECT_EQ(Utf8(L"Style test " + std::to_wstring(i + 1) + L".\r\nIs it all right ?"), f[1]);
        EXPECT_EQ(Utf8(caption), f[2]);
        EXPECT_EQ(std::to_string(cases[i].style), f[3]);
        EXPECT_EQ(std::to_string(cases[i].answer), lines[i].result);
    }
}

TEST(TamrelBox, EscapeCancelsWhereThereIsCancelAndClosesALoneOk)
{
    ASSERT_TRUE(OnTheTestScreen());
    // With an answer that no button has, the box stays open until the posted keys or the click
    // that follows them end it, so the result really comes from those.
    const int NO_SUCH_BUTTON = 999;   // the answerer's click, which no box takes
    const struct Case {
        UINT style;
        int then;       // a button clicked after the Escape key, or 0
        int result;
    } cases[] = {
        {0, 0, IDOK},
        {MB_ICONHAND, 0, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, 0, IDCANCEL},
        {MB_YESNOCANCEL, 0, IDCANCEL},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, 0, IDCANCEL},
        {MB_YESNO, IDNO, IDNO},                    // Escape does nothing: the user must choose
        {MB_ABORTRETRYIGNORE, IDIGNORE, IDIGNORE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style));
        BoxRun run = RunBox(NULL, L"Escape?", L"escape", c.style, {NO_SUCH_BUTTON}, [&](HWND box, const SeenBox& seen) {
            // Keys reach the box through its modal loop, in order.
            HWND focus = GetDlgItem(box, seen.focusId);
            // Posted, not sent: a dialog handles Escape in its message loop, which a sent message
            // would bypass. The last argument holds a repeat count of 1 and scan code 1, the
            // Escape key; the key-up adds the two top bits for a key that was down and is now
            // released.
            PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
            // Boxes that ignore Escape need this click to end at all. If Escape did close one, the
            // result would not be the id given here and the test would fail.
            if (c.then)
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(c.then, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(box, c.then)));
        });
        EXPECT_EQ(c.result, run.result);
    }
}

TEST(TamrelBox, ButtonsClickedByMessageAnswer)
{
    ASSERT_TRUE(OnTheTestScreen());
    for (int id : {IDOK, IDCANCEL}) {
        BoxRun run = RunBox(NULL, L"Clicked?", L"click", MB_OKCANCEL, {999}, [id](HWND box, const SeenBox&) {
            // BM_CLICK goes to the button itself, which then notifies the box as it would after a
            // real click. The Escape test posts the notification to the box directly.
            PostMessageW(GetDlgItem(box, id), BM_CLICK, 0, 0);
        });
        EXPECT_EQ(id, run.result);
    }
}

// Runs texts and captions of awkward shapes through the box and checks relations, not fixed
// pixels: box in work area, text and buttons in the client area, text above buttons, buttons not
// overlapping. The same table therefore serves both screen sizes.
TEST(TamrelBox, FitsTheWorkAreaWhateverTheText)
{
    ASSERT_TRUE(OnTheTestScreen());
    const int scale = ExpectedScale();
    std::wstring manyLines;
    for (int i = 1; i <= 80; ++i)
        manyLines += L"Line " + std::to_wstring(i) + L" of a message much longer than any screen.\r\n";
    const struct Case {
        const char* name;
        std::wstring text;
        std::wstring caption;
        UINT style;
        bool scrolls;
    } cases[] = {
        {"short", L"Saving the inputted values was failed.", L"KVR Terminal Installer", MB_ICONHAND, false},
        {"installer error",
         L"The field which value is not inputted may exist.\r\nPlease input a value again.\n"
         L"                               \nError: 0x2011",
         L"KVR Terminal Installer", MB_ICONEXCLAMATION, false},
        {"question", L"Installation is started after saving the changed value.\r\nIs it all right ?",
         L"KVR Terminal Installer", MB_OKCANCEL | MB_ICONQUESTION, false},
        {"unbreakable", std::wstring(300, L'W'), L"W", 0, false},
        {"long caption", L"Text.", L"A caption far too long to be shown whole on the terminal's narrow screen", 0,
         false},
        {"many lines", manyLines, L"many", MB_YESNOCANCEL | MB_ICONQUESTION, true},
        {"empty", L"", L"", 0, false},
    };
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof(ncm);
    // The expected font height is worked out from these metrics, so the test can't go on without
    // them.
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The type is masked out because the style also carries icon bits. The answer has to be a
        // button the box has, and a Yes/No/Cancel box has no OK.
        int answer = (c.style & MB_TYPEMASK) == MB_YESNOCANCEL ? IDNO : IDOK;
        BoxRun run = RunBox(NULL, c.text, c.caption, c.style, {answer});
        EXPECT_EQ(answer, run.result);
        ASSERT_EQ(1u, run.shown.size());
        // The answerer's text is compared up to 1023 characters. Just the 80 lines, about 4000
        // characters in all, are longer than that.
        EXPECT_EQ(c.text.substr(0, 1023), run.shown[0].text);
        const SeenBox& s = run.seen;
        ASSERT_TRUE(s.found);
        EXPECT_TRUE(Inside(s.window, s.work)) << "box " << Str(s.window) << " in work area " << Str(s.work);
        EXPECT_TRUE(Inside(s.text, s.client)) << "text " << Str(s.text) << " in " << Str(s.client);
        EXPECT_GT(s.text.bottom - s.text.top, 0);
        for (const RECT& b : s.buttons) {
            EXPECT_TRUE(Inside(b, s.client)) << "button " << Str(b) << " in " << Str(s.client);
            EXPECT_LE(s.text.bottom, b.top) << "the buttons lie below the text";
            EXPECT_GT(b.right - b.left, 0);
        }
        for (size_t i = 1; i < s.buttons.size(); ++i)
            EXPECT_LE(s.buttons[i - 1].right, s.buttons[i].left) << "buttons side by side";
        EXPECT_EQ(c.scrolls, s.textScrolls);
        // Heights keep their sign when scaled: a message font of -12 would be expected as -24 on
        // the 480-pixel screen.
        EXPECT_EQ(ncm.lfMessageFont.lfHeight * scale, s.textFontHeight) << "the message font, grown with the screen";
    }
}

TEST(TamrelBox, ALongTextScrollsToItsEnd)
{
    ASSERT_TRUE(OnTheTestScreen());
    std::wstring text;
    for (int i = 1; i <= 60; ++i)
        text += L"Line " + std::to_wstring(i) + L"\r\n";
    // The value -1 is no valid scroll position, so if the callback never ran the checks below
    // would fail and not pass by chance.
    int top = -1, page = -1, bottom = -1, last = -1, keyed = -1;
    bool tabReachesText = false;
    RunBox(NULL, text, L"scroll", 0, {IDOK}, [&](HWND box, const SeenBox&) {
        HWND t = GetDlgItem(box, BOX_TEXT_ID);
        // Asks the dialog for the control that Tab would reach after OK, without moving the focus.
        tabReachesText = GetNextDlgTabItem(box, GetDlgItem(box, IDOK), FALSE) == t;
        top = GetScrollPos(t, SB_VERT);
        // SendMessageW returns after the text control has handled the scroll, so the position can
        // be read on the next line.
        SendMessageW(t, WM_VSCROLL, SB_PAGEDOWN, 0);
        page = GetScrollPos(t, SB_VERT);
        SendMessageW(t, WM_VSCROLL, SB_BOTTOM, 0);
        bottom = GetScrollPos(t, SB_VERT);
        SCROLLINFO si = {};
        si.cbSize = sizeof(si);
        si.fMask = SIF_ALL;
        GetScrollInfo(t, SB_VERT, &si);
        last = si.nMax - static_cast<int>(si.nPage) + 1;
        SendMessageW(t, WM_KEYDOWN, VK_HOME, 0);
        keyed = GetScrollPos(t, SB_VERT);
    });
    EXPECT_EQ(0, top);
    EXPECT_GT(page, 0);
    // Holds while the text is longer than about two pages; with fewer lines the first page down
    // could already reach the end.
    EXPECT_GT(bottom, page);
    EXPECT_EQ(last, bottom) << "the last line can be brought into view, no further";
    EXPECT_EQ(0, keyed) << "Home goes back to the first line";
    EXPECT_TRUE(tabReachesText) << "the keys reach the text once Tab has moved there";
}

// An owned box must disable its owner, a box without owner leaves the thread's other windows
// usable, and MB_TASKMODAL disables them even without an owner. The window is made on the thread
// that shows the box, which is what brings it under the task-modal rule.
TEST(TamrelBox, IsModalToItsOwnerOrTheTask)
{
    ASSERT_TRUE(OnTheTestScreen());
    const struct Case {
        const char* name;
        bool owned;
        UINT style;
        bool windowEnabledMeanwhile;
    } cases[] = {
        {"owned", true, MB_ICONEXCLAMATION, false},
        {"no owner", false, 0, true},
        {"task modal", false, MB_TASKMODAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND window = CreateWindowExW(0, L"STATIC", L"window", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, NULL, NULL,
                                      NULL, NULL);
        ASSERT_NE(nullptr, window);
        bool enabledMeanwhile = true;
        // The callback reads the state from the answering thread while the box is open. After
        // RunBox returns it would be too late, as the window must be enabled again by then.
        BoxRun run = RunBox(c.owned ? window : NULL, L"Owned.", L"owned", c.style, {IDOK},
                            [&](HWND, const SeenBox&) { enabledMeanwhile = IsWindowEnabled(window) != FALSE; });
        EXPECT_EQ(IDOK, run.result);
        EXPECT_EQ(c.owned ? window : NULL, run.seen.owner);
        EXPECT_EQ(c.windowEnabledMeanwhile, enabledMeanwhile) << "input to the window while the box is open";
        EXPECT_TRUE(IsWindowEnabled(window)) << "and after";
        DestroyWindow(window);
    }
}

TEST(TamrelBox, StylesItDoesNotBuildGoToTheSystemBox)
{
    ASSERT_TRUE(OnTheTestScreen());
    // The Help button tells which box was shown: it is part of the system's box for this style. OK
    // still has to come back through TamrelMessageBox as the result.
    BoxRun run = RunBox(NULL, L"With help.", L"help", MB_OK | MB_HELP, {IDOK});
    EXPECT_EQ(IDOK, run.result);
    ASSERT_EQ(1u, run.shown.size());
    EXPECT_THAT(run.shown[0].buttons, testing::Contains(IDHELP)) << "the system's box has the Help button";
}

std::string LogBytes()
{
    std::string bytes;
    // A log that does not exist yet gives an empty string, so everything written later counts as
    // added.
    ReadFileBytes(TAMREL_OPERATION_LOG, &bytes);
    return bytes;
}

TEST(TamrelLog, EachCallAppendsOneLineInTheLogFormat)
{
    Journal journal;
    // The log is only appended to here, so the bytes past this length were written during the
    // test. Other programs may have written some of them, hence the marker.
    std::string before = LogBytes();
    // A unique detail tells our lines from those of tests running beside us.
    std::wstring marker = L"tamrel_test " + std::to_wstring(GetCurrentProcessId()) + L" " + std::to_wstring(GetTickCount64());
    EXPECT_TRUE(TamrelPrintMoLog(1, L'I', L"START", L"[Probe]", NULL, 0));
    // The detail holds a backslash, a line break, a tab and a letter outside ASCII, so that one
    // line shows both the escaping and the UTF-8 encoding.
    std::wstring detail = L"[.\\Probe.cpp:12] rlst(5)\n\tÄ " + marker;
    EXPECT_TRUE(TamrelPrintMoLog(4, L'E', L"ERROR", L"[Probe]", detail.c_str(), 0));

    std::string after = LogBytes();
    // Also guards the next line: substr throws when the start lies beyond the end of the string.
    ASSERT_GT(after.size(), before.size());
    std::string added = after.substr(before.size());
    std::string m = Utf8(marker);
    const std::regex stamp("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");
    size_t pos = added.find(m);
    ASSERT_NE(std::string::npos, pos);
    // Goes back from the marker to the line break before it; with none, the line is the first of
    // the added text.
    size_t lineStart = added.rfind("\r\n", pos);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 2;
    std::string errorLine = added.substr(lineStart, added.find("\r\n", pos) - lineStart);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(errorLine, match, stamp));
    // regex_search finds the stamp anywhere in the line, so its position has to be checked as
    // well.
    EXPECT_EQ(0, match.position(0));
    // The stamp is 23 characters long: 10 for the date, a space and 12 for the time. The log puts
    // the tag before the event, while the call takes the event first. The bytes C3 84 are the
    // UTF-8 form of the letter Ä.
    EXPECT_EQ("\t4\tE\t[Probe]\tERROR\t[.\\\\Probe.cpp:12] rlst(5)\\n\\t\xC3\x84 " + m, errorLine.substr(23));

    auto lines = journal.Lines("Tamrel", "TamrelPrintMoLog");
    ASSERT_EQ(2u, lines.size());
    // The kind is journaled as its character code, 73 for 'I'. The missing detail is a bare NULL,
    // without quotes.
    EXPECT_EQ("1,73,\"START\",\"[Probe]\",NULL,0", lines[0].args);
    EXPECT_EQ("1", lines[0].result);
    EXPECT_THAT(lines[1].args, testing::StartsWith("4,69,\"ERROR\",\"[Probe]\",\"[.\\\\Probe.cpp:12] rlst(5)\\n\\t"));
}

// The fields of the log line of this test that holds the marker (split at its tabs).
std::vector<std::string> LoggedFields(const std::string& log, const std::string& marker)
{
    size_t pos = log.find(marker);
    if (pos == std::string::npos)
        return {};
    size_t start = log.rfind("\r\n", pos);
    start = start == std::string::npos ? 0 : start + 2;
    std::string line = log.substr(start, log.find("\r\n", pos) - start);
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        size_t tab = line.find('\t', from);
        // For the last field tab is npos, and the huge length is cut to the end of the line. A tab
        // at the very end gives an empty last field.
        fields.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

// What a reader of the log gets back from a field.
std::string Unescaped(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A lone backslash at the end of the field has nothing to escape and is kept as it is.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        // Takes the backslash and the character after it as one pair. Two backslashes and an n
        // therefore give a backslash and an n, not a backslash and a line break.
        char e = field[++i];
        out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
    return out;
}

TEST(TamrelLog, EscapesKeepEachTextOnOneLineAndTellABackslashFromABreak)
{
    const struct {
        const wchar_t* text;
        const char* written;
    } cases[] = {
        {L"line\nbreak", "line\\nbreak"},
        {L"line\\nliteral", "line\\\\nliteral"},   // a backslash and an n, as typed
        {L"tab\there", "tab\\there"},
        {L"end\r", "end\\r"},
        {L"C:\\Temp\\", "C:\\\\Temp\\\\"},
        {L"\\\n", "\\\\\\n"},                  // a backslash, then a break
        {L"plain", "plain"},
    };
    std::string before = LogBytes();
    std::vector<std::string> markers;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Holds the row's index, the process id and the tick count, so rows and parallel runs stay
        // apart. None of its characters is one that the log escapes, so it can be searched for as
        // it stands.
        std::wstring marker = L"|escape " + std::to_wstring(i) + L" " + std::to_wstring(GetCurrentProcessId()) +
                              L" " + std::to_wstring(GetTickCount64());
        markers.push_back(Utf8(marker));
        // The text is passed both as event and as the start of the detail, so both fields are
        // checked for the same escaping. The marker is in the detail alone, which keeps the event
        // exactly as given.
        EXPECT_TRUE(TamrelPrintMoLog(0, L'I', cases[i].text, L"[Probe]", (cases[i].text + marker).c_str(), 0));
    }
    std::string added = LogBytes().substr(before.size());
    std::vector<std::string> details;
    for (size_t i = 0; i < markers.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.written);
        std::vector<std::string> f = LoggedFields(added, markers[i]);
        // The fields are stamp, level, kind, tag, event and detail. An unescaped tab in a text
        // would add a field, and an unescaped line break would cut the line short.
        ASSERT_EQ(6u, f.size()) << "every call stays one line of six fields";
        EXPECT_EQ(c.written, f[4]) << "event";
        EXPECT_EQ(c.written + markers[i], f[5]) << "detail";
        EXPECT_EQ(Utf8(c.text), Unescaped(f[4])) << "read back as it was given";
        details.push_back(f[5].substr(0, f[5].size() - markers[i].size()));
    }
    EXPECT_NE(details[0], details[1]) << "a line break and a typed backslash-n must read apart";
}

TEST(TamrelVersion, ReadsTheVersionTextOfAProgramFile)
{
    // The preset text shows below whether a call wrote to its buffer: success must replace it, and
    // failure must leave it alone.
    wchar_t version[TAMREL_VERSION_CHARS] = L"untouched";
    EXPECT_TRUE(TamrelGetAppVersion(ProbePath().c_str(), version));
    EXPECT_STREQ(L"1.2.3 probe", version);

    wchar_t missing[TAMREL_VERSION_CHARS] = L"untouched";
    EXPECT_FALSE(TamrelGetAppVersion(L"\\no\\such\\program.exe", missing));
    EXPECT_STREQ(L"untouched", missing);
}

}  // namespace
