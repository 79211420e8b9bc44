// The terminal's fonts: the dialog templates' "System" and the programs' "Tahoma" have
// the device's metrics, so the installer's fixed 240-pixel layouts fit; Japanese text in
// Tahoma shows its glyphs.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostShell.h"
#include "TermSim.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

const int POINT_8 = -11;   // 8 and 9 points on the terminal's 96-dpi screen
const int POINT_9 = -12;

// The dialog base units a font gives a template: the average width of the letters, and
// the cell height.
SIZE BaseUnits(HDC dc)
{
    static const wchar_t LETTERS[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size = {};
    GetTextExtentPoint32W(dc, LETTERS, 52, &size);
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    return {(size.cx / 26 + 1) / 2, tm.tmHeight};
}

// What a face gives the program at 9 points: the face found, the base units and the width
// of a label.
struct Metrics {
    std::wstring face;
    SIZE units;
    LONG labelWidth;
};

Metrics Measure(const wchar_t* face, int weight, int height = POINT_9)
{
    HDC dc = GetDC(NULL);
    HFONT font = CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t got[LF_FACESIZE] = L"";
    GetTextFaceW(dc, LF_FACESIZE, got);
    SIZE label = {};
    GetTextExtentPoint32W(dc, L"IP Address:", 11, &label);
    Metrics m = {got, BaseUnits(dc), label.cx};
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(NULL, dc);
    return m;
}

TEST(TerminalFonts, TahomaHasTheTerminalsDialogBaseUnits)
{
    // Tahoma's on the device: what the 240-pixel layouts of both programs are made for.
    struct Case {
        int height;
        LONG cx, cy;
    } cases[] = {{POINT_8, 6, 13}, {POINT_9, 7, 14}};
    for (const Case& c : cases) {
        Metrics tahoma = Measure(L"Tahoma", FW_NORMAL, c.height);
        EXPECT_EQ(L"Tahoma", tahoma.face);
        EXPECT_EQ(c.cx, tahoma.units.cx) << "height " << c.height;
        EXPECT_EQ(c.cy, tahoma.units.cy) << "height " << c.height;
    }
    // The names templates and the system ask for come out as that same font.
    Metrics tahoma = Measure(L"Tahoma", FW_NORMAL);
    for (const wchar_t* face : {L"System", L"MS Shell Dlg"}) {
        Metrics m = Measure(face, FW_NORMAL);
        EXPECT_EQ(tahoma.units.cx, m.units.cx) << Utf8(face);
        EXPECT_EQ(tahoma.units.cy, m.units.cy) << Utf8(face);
        EXPECT_EQ(tahoma.labelWidth, m.labelWidth) << Utf8(face);
    }
}

// ---------------------------------------------------------------------------
// The installer's templates, as the installed program carries them
// ---------------------------------------------------------------------------

INT_PTR CALLBACK PlainDlgProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

class InstallerTemplates : public testing::Test {
protected:
    void SetUp() override
    {
        std::wstring path = L"C:" + ProgramPath(L"KVRInstaller");
        m_module = LoadLibraryExW(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(m_module != NULL) << Utf8(path);
    }
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
    }

    HWND Create(UINT id)
    {
        HRSRC res = FindResourceW(m_module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
        HGLOBAL data = res ? LoadResource(m_module, res) : NULL;
        if (!data)
            return NULL;
        return CreateDialogIndirectParamW(GetModuleHandleW(NULL), static_cast<LPCDLGTEMPLATEW>(LockResource(data)),
                                          NULL, PlainDlgProc, 0);
    }
    std::wstring String(UINT id)
    {
        wchar_t text[256] = L"";
        LoadStringW(m_module, id, text, 256);
        return text;
    }

    HMODULE m_module = NULL;
};

std::wstring TextOf(HWND hwnd)
{
    wchar_t text[256] = L"";
    GetWindowTextW(hwnd, text, 256);
    return text;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[64] = L"";
    GetClassNameW(hwnd, name, 64);
    return name;
}

// The text as the control's own font lays it out in one line.
SIZE TextExtent(HWND control, const std::wstring& text)
{
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size;
}

// Every label, group box and button shows its whole text on one line, as on the device.
void ExpectTextsFit(HWND dialog, const char* what)
{
    int checked = 0;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        std::wstring text = TextOf(c), cls = ClassOf(c);
        if (text.empty() || (_wcsicmp(cls.c_str(), L"Static") != 0 && _wcsicmp(cls.c_str(), L"Button") != 0))
            continue;
        RECT rc;
        GetClientRect(c, &rc);
        LONG style = GetWindowLongW(c, GWL_STYLE);
        int room = rc.right;
        if (_wcsicmp(cls.c_str(), L"Button") == 0)
            room -= (style & BS_TYPEMASK) == BS_GROUPBOX ? 16 : 6;   // the frame's ends and edges
        SIZE size = TextExtent(c, text);
        EXPECT_LE(size.cx, room) << what << ": \"" << Utf8(text) << "\" is cut or wraps";
        EXPECT_LE(size.cy, rc.bottom) << what << ": \"" << Utf8(text) << "\" is taller than its control";
        ++checked;
    }
    EXPECT_GT(checked, 0) << what;
}

// A caption's text fits beside the close box.
void ExpectCaptionFits(HWND dialog, const std::wstring& caption, const char* what)
{
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof(ncm);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0));
    HFONT font = CreateFontIndirectW(&ncm.lfCaptionFont);
    HDC dc = GetDC(dialog);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    DeleteObject(font);
    RECT window;
    GetWindowRect(dialog, &window);
    int room = window.right - window.left - 2 * GetSystemMetrics(SM_CXFIXEDFRAME) - ncm.iCaptionWidth -
               GetSystemMetrics(SM_CXSMICON) - 4;
    EXPECT_LE(size.cx, room) << what << ": caption \"" << Utf8(caption) << "\" is cut";
}

TEST_F(InstallerTemplates, MainSettingsDialogFitsWithItsTitle)
{
    HWND dlg = Create(102);
    ASSERT_TRUE(dlg != NULL);
    RECT window;
    GetWindowRect(dlg, &window);
    EXPECT_LE(window.right - window.left, TestScreen().width) << "the dialog is wider than the screen";
    ExpectTextsFit(dlg, "template 102");
    // The title the dialog sets: "<105>  Ver.<106>".
    ExpectCaptionFits(dlg, String(105) + L"  Ver." + String(106), "template 102");
    DestroyWindow(dlg);
}

TEST_F(InstallerTemplates, DownloadDialogAndResetNoticeFit)
{
    struct Case {
        UINT id;
        int control;      // its text replaced at run time, 0 for none
        UINT stringId;
    } cases[] = {{129, 0, 0}, {130, 1006, 113}};
    for (const Case& c : cases) {
        HWND dlg = Create(c.id);
        ASSERT_TRUE(dlg != NULL) << c.id;
        std::string what = "template " + std::to_string(c.id);
        if (c.control)
            SetDlgItemTextW(dlg, c.control, String(c.stringId).c_str());
        ExpectTextsFit(dlg, what.c_str());
        ExpectCaptionFits(dlg, TextOf(dlg), what.c_str());
        DestroyWindow(dlg);
    }
}

// Rivolta's menu and trigger reading form, in both languages, laid out for the 240 x 320
// screen: every control on the screen.
TEST(RivoltaTemplates, EveryControlLiesOnTheScreen)
{
    const TermSim::Screen screen = TestScreen();
    for (const wchar_t* language : {L"en", L"ja"}) {
        std::wstring path = L"C:\\Program Files\\Rivolta\\" + std::wstring(language) + L"\\Rivolta.resources.dll";
        HMODULE module = LoadLibraryExW(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(module != NULL) << Utf8(path);
        for (UINT id : {102u, 103u}) {
            HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
            HGLOBAL data = res ? LoadResource(module, res) : NULL;
            ASSERT_TRUE(data != NULL) << Utf8(language) << " " << id;
            HWND dlg = CreateDialogIndirectParamW(GetModuleHandleW(NULL),
                                                  static_cast<LPCDLGTEMPLATEW>(LockResource(data)), NULL, PlainDlgProc, 0);
            ASSERT_TRUE(dlg != NULL);
            for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                RECT rc;
                GetWindowRect(c, &rc);
                MapWindowPoints(HWND_DESKTOP, dlg, reinterpret_cast<POINT*>(&rc), 2);
                EXPECT_LE(rc.right, screen.width) << Utf8(language) << " template " << id << " control "
                                                  << GetDlgCtrlID(c) << " leaves the screen";
                EXPECT_LE(rc.bottom, screen.height) << Utf8(language) << " template " << id << " control "
                                                    << GetDlgCtrlID(c) << " leaves the screen";
            }
            DestroyWindow(dlg);
        }
        FreeLibrary(module);
    }
}

// ---------------------------------------------------------------------------
// Japanese in Tahoma
// ---------------------------------------------------------------------------

// One character drawn black on white in a small picture, as its pixels.
std::vector<uint32_t> Draw(const wchar_t* face, wchar_t ch, int weight)
{
    const int SIDE = 24;
    HDC screen = GetDC(NULL);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = SIDE;
    bi.bmiHeader.biHeight = -SIDE;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = NULL;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    HFONT font = CreateFontW(-16, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0, face);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT all = {0, 0, SIDE, SIDE};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 2, 2, &ch, 1);
    GdiFlush();
    std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + SIDE * SIDE);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBmp);
    DeleteObject(font);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(NULL, screen);
    return pixels;
}

size_t Inked(const std::vector<uint32_t>& pixels)
{
    size_t n = 0;
    for (uint32_t p : pixels)
        n += (p & 0xFFFFFF) != 0xFFFFFF;
    return n;
}

TEST(TerminalFonts, JapaneseInTahomaAndTheDialogFontShowsItsGlyphsNotBoxes)
{
    // A character no font of the terminal has: what a missing glyph looks like.
    const wchar_t MISSING = 0xE000;
    const wchar_t japanese[] = {0x65E5, 0x672C, 0x8A9E, 0x3042, 0x30AB, 0x8AAD};   // 日 本 語 あ カ 読
    for (const wchar_t* face : {L"Tahoma", L"MS Shell Dlg"}) {
        for (int weight : {FW_NORMAL, FW_BOLD}) {
            SCOPED_TRACE(testing::Message() << Utf8(face) << ", weight " << weight);
            std::vector<uint32_t> box = Draw(face, MISSING, weight);
            ASSERT_GT(Inked(box), 0u) << "the missing glyph draws nothing to compare with";
            std::vector<std::vector<uint32_t>> seen;
            for (wchar_t ch : japanese) {
                std::vector<uint32_t> glyph = Draw(face, ch, weight);
                EXPECT_GT(Inked(glyph), 0u) << "U+" << std::hex << int(ch) << " draws nothing";
                EXPECT_NE(box, glyph) << "U+" << std::hex << int(ch) << " is drawn as a box";
                for (const auto& other : seen)
                    EXPECT_NE(other, glyph) << "U+" << std::hex << int(ch) << " looks like another character";
                seen.push_back(glyph);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Programs of both languages starting side by side
// ---------------------------------------------------------------------------

// This test program again, started twice side by side from the host as a person starts
// programs of the terminal, each under its own locale (Wine takes a program's code page
// from the locale of the Linux process that starts it): the English run measures the
// dialog font, the Japanese one draws Japanese in Tahoma. The second starts gapMs after
// the first; each run's exit code (0: its cases passed) comes back in *english and
// *japanese.
bool RunSideBySide(const HostShell::Folder& host, bool japaneseFirst, int gapMs, int* english, int* japanese)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::string exe = Utf8(self);
    for (char& c : exe)
        if (c == '\\')
            c = '/';   // wine takes the Windows path; the shell wants no backslashes in it
    auto run = [&](const char* locale, const char* filter, const char* rc) {
        return std::string("(LANG=") + locale + " LC_ALL=" + locale + " LC_MESSAGES=" + locale
               + " LANGUAGE= wine '" + exe + "' --gtest_filter='" + filter + "' >/dev/null 2>&1; echo $? >"
               + host.Unix() + "/" + rc + ")";
    };
    std::string en = run("en_US.UTF-8", "TerminalFonts.TahomaHasTheTerminalsDialogBaseUnits", "en.rc");
    std::string ja = run("ja_JP.UTF-8", "TerminalFonts.Japanese*", "ja.rc");
    char gap[16];
    snprintf(gap, sizeof(gap), "%d.%03d", gapMs / 1000, gapMs % 1000);
    std::string command = "rm -f " + host.Unix() + "/en.rc " + host.Unix() + "/ja.rc; "
                          + (japaneseFirst ? ja : en) + " & sleep " + gap + "; " + (japaneseFirst ? en : ja)
                          + " & wait";
    std::string output;
    if (!host.Run(command, &output, 120000))
        return false;
    *english = atoi(TestSupport::ReadWholeFile(host.Win() + L"\\en.rc").c_str());
    *japanese = atoi(TestSupport::ReadWholeFile(host.Win() + L"\\ja.rc").c_str());
    return true;
}

// A Japanese program makes Wine write its Japanese font settings as it starts; an English
// one starting at that moment still gets the terminal's dialog font ("MS Shell Dlg" as
// Tahoma: its base units and widths), and the Japanese one its glyphs. The second of the
// two starts up to 40 ms after the first, so that in some round Wine writes the Japanese
// settings while the English program loads its fonts.
TEST(TerminalFonts, EnglishProgramsKeepTheirDialogFontWhileJapaneseOnesStart)
{
    HostShell::Folder host("termsim-fonts-test");
    ASSERT_TRUE(host.Ok());
    for (bool japaneseFirst : {false, true}) {
        for (int gapMs = 0; gapMs <= 40; gapMs += 10) {
            SCOPED_TRACE(testing::Message() << (japaneseFirst ? "English " : "Japanese ") << gapMs
                                            << " ms after the other");
            int english = -1, japanese = -1;
            ASSERT_TRUE(RunSideBySide(host, japaneseFirst, gapMs, &english, &japanese));
            EXPECT_EQ(0, english) << "the English program's dialog font is not the terminal's";
            EXPECT_EQ(0, japanese) << "the Japanese program's text in Tahoma lost its glyphs";
        }
    }
}

}  // namespace
