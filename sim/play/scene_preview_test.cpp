// A picture set as the imager's scene from outside with `./terminal scene picture` while
// Rivolta runs shows in Form03's live preview: the screen's pixels where the preview sits
// are the picture as the imager sees it (stretched over its 640 x 480 view, each block of
// the reduction averaged), and a second picture set while the form stays open replaces it.

#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <KestovaState.h>

#include "AppKeys.h"
#include "HostShell.h"
#include "Keypad.h"
#include "RivoltaDriver.h"
#include "Screenshot.h"
#include "TestSupport.h"

namespace {

const DWORD WAIT_MS = 15000;
const int FORM03_MARK = IDC_F03_FILE;  // Form03's file name field
const wchar_t KESTOVA_KEY[] = L"Software\\TerminalSim\\Tests\\scene_preview\\Kestova";
const int SENSOR_W = 640, SENSOR_H = 480;
// Rounding of the grey conversion on the host and of the screen's colours.
const int TOLERANCE = 2;

// The pictures are grids of 40 x 30 cells of one grey each. A cell of a picture of
// (40 k) x (30 k) pixels covers 16 x 16 pixels of the imager's view whatever k is, so
// every preview pixel shows exactly one cell's grey, with no blending to allow for.
const int CELLS_X = 40, CELLS_Y = 30;
using Pattern = int (*)(int cx, int cy);

bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A grey ramp from left to right, with a black block near the top left, a mid-grey one
// top right and a white one bottom right.
int RampWithBlocks(int cx, int cy)
{
    if (In(cx, 2, 7) && In(cy, 3, 8))
        return 0;
    if (In(cx, 30, 35) && In(cy, 3, 7))
        return 128;
    if (In(cx, 30, 36) && In(cy, 20, 26))
        return 255;
    return 20 + 5 * cx;
}

// A ramp from bright at the top to dark at the bottom, its blocks elsewhere.
int FallingRampWithBlocks(int cx, int cy)
{
    if (In(cx, 28, 35) && In(cy, 4, 9))
        return 0;
    if (In(cx, 3, 9) && In(cy, 18, 25))
        return 255;
    return 230 - 7 * cy;
}

std::string PicturePixels(Pattern pattern, int k, bool bottomUp)
{
    std::string rows;
    for (int row = 0; row < CELLS_Y * k; ++row) {
        int y = bottomUp ? CELLS_Y * k - 1 - row : row;
        for (int x = 0; x < CELLS_X * k; ++x)
            rows += static_cast<char>(pattern(x / k, y / k));
    }
    return rows;
}

std::string Pgm(Pattern pattern, int k)
{
    return "P5\n" + std::to_string(CELLS_X * k) + " " + std::to_string(CELLS_Y * k) + "\n255\n" +
           PicturePixels(pattern, k, false);
}

// A 24-bit BMP, rows bottom up (a width that is a multiple of four needs no padding).
std::string Bmp24(Pattern pattern, int k)
{
    int w = CELLS_X * k, h = CELLS_Y * k;
    std::string grey = PicturePixels(pattern, k, true);
    std::string pixels;
    for (char v : grey)
        pixels.append(3, v);
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(ih);
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(pixels.size());
    ih.biSize = sizeof(ih);
    ih.biWidth = w;
    ih.biHeight = h;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biCompression = BI_RGB;
    ih.biSizeImage = static_cast<DWORD>(pixels.size());
    std::string out(reinterpret_cast<const char*>(&fh), sizeof(fh));
    out.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    return out + pixels;
}

// Where the preview is on the screen: the form's place for the screen's width.
struct Preview {
    int x = 0, y = 0, w = 0, h = 0;
};

// How the screen's preview compares with a picture: pixels compared and pixels off.
struct Comparison {
    int compared = 0;
    int off = 0;
    std::string firstOff;  // where the first few are off, and by what
    bool Matches() const { return compared > 0 && off == 0; }
};

// Every preview pixel against the grey of the cell it shows. Pixels the aimer's cross
// would cover (the middle of the view, lit by the terminal's settings if at all) are
// left out: they say nothing about the picture.
Comparison Compare(const TermSim::Image& screen, const Preview& p, Pattern pattern)
{
    Comparison c;
    if (p.w <= 0 || p.x < 0 || p.y < 0 || p.x + p.w > screen.width || p.y + p.h > screen.height)
        return c;
    const int rx = SENSOR_W / p.w, ry = SENSOR_H / p.h;  // view pixels per preview pixel
    std::ostringstream first;
    for (int py = 0; py < p.h; ++py) {
        for (int px = 0; px < p.w; ++px) {
            int sx = px * rx, sy = py * ry;
            bool aimer = sx + rx > 234 && sx < 402 && sy + ry > 179 && sy < 302;
            if (aimer)
                continue;
            int want = pattern(sx / 16, sy / 16);
            uint32_t rgb = screen.Pixel(p.x + px, p.y + py);
            int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
            ++c.compared;
            if (std::abs(r - want) > TOLERANCE || std::abs(g - want) > TOLERANCE || std::abs(b - want) > TOLERANCE) {
                if (++c.off <= 5)
                    first << " (" << px << "," << py << "): " << want << " shows " << r << "/" << g << "/" << b;
            }
        }
    }
    c.firstOff = first.str();
    return c;
}

std::string Describe(const Comparison& c)
{
    return std::to_string(c.off) + " of " + std::to_string(c.compared) + " preview pixels off" + c.firstOff;
}

size_t PreviewFrames(const TestSupport::Journal& journal, DWORD pid)
{
    size_t n = 0;
    for (const TestSupport::JournalLine& line : journal.Lines("Kestova", "KSVGetPreviewImage"))
        n += line.pid == pid && line.result == "0";
    return n;
}

class ScenePreview : public testing::Test {
protected:
    void SetUp() override
    {
        // The imager's configuration of this test: a quick preview, no failures of others.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, KESTOVA_KEY);
        ASSERT_TRUE(TestSupport::WriteMachineDword(KESTOVA_KEY, KESTOVA_PREVIEW_FPS, 30));
    }
    void TearDown() override
    {
        RivoltaDriver::Stop(&m_pi);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, NULL);
    }

    // The window with this control, focused, once the program holds the coloured keys.
    HWND Shown(int markId)
    {
        HWND hWnd = RivoltaDriver::WaitForWindow(m_pi.dwProcessId, markId, WAIT_MS);
        if (hWnd == NULL || !Keypad::Focus(hWnd))
            return NULL;
        if (!TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS))
            return NULL;
        return hWnd;
    }

    PROCESS_INFORMATION m_pi = {};
};

TEST_F(ScenePreview, APictureSetFromOutsideShowsInForm03AndASecondReplacesIt)
{
    ASSERT_FALSE(std::string(TERMSIM_HOST_BIN).empty())
        << "the host tools' folder is unset (TERMSIM_HOST_BIN): ./terminal build sets it";
    HostShell::Folder host("termsim-scene-preview-test");
    ASSERT_TRUE(host.Ok());
    // The first as a PGM of 320 x 240, the second as a colour BMP of 160 x 120: both
    // stretched over the view, through the host's conversion to grey.
    ASSERT_TRUE(TestSupport::WriteFileBytes(host.Win() + L"\\ramp.pgm", Pgm(RampWithBlocks, 8)));
    ASSERT_TRUE(TestSupport::WriteFileBytes(host.Win() + L"\\falling.bmp", Bmp24(FallingRampWithBlocks, 4)));

    RivoltaDriver::StartOptions options;
    options.desktop = TestSupport::TestDesktop();
    options.environment.push_back(L"TERMSIM_SCENE=" + host.SceneFile());
    std::wstring error;
    ASSERT_TRUE(RivoltaDriver::Start(options, &m_pi, &error)) << TestSupport::Utf8(error);
    const DWORD pid = m_pi.dwProcessId;
    HWND menu = Shown(RivoltaDriver::MENU_MARK);
    ASSERT_NE(nullptr, menu);

    std::string out;
    ASSERT_TRUE(host.Scene("picture " + host.Unix() + "/ramp.pgm", &out)) << out;

    TestSupport::Journal journal;
    ASSERT_TRUE(Keypad::Press('3'));
    HWND form = Shown(FORM03_MARK);
    ASSERT_NE(nullptr, form) << "digit 3 opens the capture form";
    ASSERT_TRUE(TermUi::WaitUntil([&] { return PreviewFrames(journal, pid) >= 3; }, WAIT_MS))
        << "the preview takes frames";

    TermSim::Image screen;
    ASSERT_TRUE(TermSim::CaptureScreen(&screen));
    Preview preview;
    POINT origin = screen.width >= 480 ? POINT{80, 80} : POINT{40, 40};
    ASSERT_TRUE(ClientToScreen(form, &origin));
    preview.x = origin.x;
    preview.y = origin.y;
    preview.w = screen.width >= 480 ? 320 : 160;
    preview.h = screen.width >= 480 ? 240 : 120;

    // What the preview shows, taken again until it is the picture (a form that has just
    // painted itself erases it until the next frame).
    auto showsAfterAWhile = [&](Pattern pattern) {
        return TermUi::WaitUntil(
            [&] { return TermSim::CaptureScreen(&screen) && Compare(screen, preview, pattern).Matches(); }, WAIT_MS);
    };
    struct Step {
        const char* scene;
        Pattern shown;
        Pattern other;
    } steps[] = {
        {nullptr, RampWithBlocks, FallingRampWithBlocks},
        {"falling.bmp", FallingRampWithBlocks, RampWithBlocks},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.scene ? step.scene : "ramp.pgm");
        if (step.scene) {
            ASSERT_TRUE(host.Scene("picture " + host.Unix() + "/" + step.scene, &out)) << out;
        }
        EXPECT_TRUE(showsAfterAWhile(step.shown)) << Describe(Compare(screen, preview, step.shown));
        // The same pixels against the other picture are far off: the comparison tells
        // pictures apart.
        Comparison other = Compare(screen, preview, step.other);
        EXPECT_GT(other.off, other.compared / 2) << Describe(other);
    }

    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_RED));
    ASSERT_TRUE(TermUi::WaitUntil([&] { return !IsWindow(form); }, WAIT_MS)) << "application key 1 leaves the form";
    ASSERT_NE(nullptr, Shown(RivoltaDriver::MENU_MARK)) << "the menu is back";
    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_RED));
    EXPECT_TRUE(RivoltaDriver::WaitForExit(m_pi, WAIT_MS)) << "application key 1 ends the program";
}

}  // namespace
