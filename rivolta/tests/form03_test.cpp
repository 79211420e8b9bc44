// Form03, the image capture form, in-process against the imager stand-in looking at a
// picture of four grey quarters: the preview's place, size and reduction read back from
// the screen's pixels, the trigger's capture, resume and overwrite with the saved file
// decoded, which keys toggle, the application keys and buttons, what closing does to a
// running and to a frozen preview, and a capture that fails.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Kestova.h>
#include <KestovaState.h>

#include "Keypad.h"
#include "Screenshot.h"
#include "TermUi.h"
#include "formtest.h"
#include "forms/Form03.h"
#include "resource.h"

using namespace FormTest;
using TestSupport::Journal;

namespace {

// The scene strings in SetUp and in the overwrite test spell out this same path in narrow
// characters, so a change here has to be made there too.
const wchar_t PICTURE_FILE[] = L"C:\\Temp\\rivolta_camera_quarters.pgm";
// The form passes this path without the drive, as the KSVSaveImage check shows. The tests look for
// the file under C:.
const wchar_t CAPTURE_FILE[] = L"C:\\My Documents\\KSVSample.bmp";
// The form's background as 0xRRGGBB. Its grey is 192, at least 28 away from each grey of the
// picture, so background and picture cannot be confused.
const uint32_t SILVER = 0xC0C0C0;

// The greys of the picture's quarters: top left, top right, bottom left, bottom right.
struct Quarters {
    // The two constants below are filled in by position, so the order of these members is part of
    // their meaning.
    int tl, tr, bl, br;
};
// Four different greys, so a picture that is mirrored or turned upside down fails at the probes.
const Quarters PICTURE = {40, 90, 160, 220};
// PICTURE turned by half a turn: each quarter gets a grey it did not have before. A file left over
// from the first capture would therefore fail at all four probes.
const Quarters INVERTED = {220, 160, 90, 40};

// Writes a binary PGM: a 15-byte text header, then one byte per pixel, row by row from the top,
// 307215 bytes in total. The ASSERTs leave just this helper, so the calling test carries on after
// a failure here.
void WritePicture(const Quarters& q)
{
    std::string pgm = "P5\n640 480\n255\n";
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            pgm += static_cast<char>(y < 240 ? (x < 320 ? q.tl : q.tr) : (x < 320 ? q.bl : q.br));
    // CREATE_ALWAYS empties a file that is already there, which lets the overwrite test replace
    // the picture under the same name.
    HANDLE h = CreateFileW(PICTURE_FILE, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    WriteFile(h, pgm.data(), static_cast<DWORD>(pgm.size()), &written, NULL);
    CloseHandle(h);
    // Checked after the handle is closed, so a short write does not leave the file open.
    ASSERT_EQ(pgm.size(), written);
}

// The grey of a pixel, or -1 when it is not a grey.
int Grey(uint32_t rgb)
{
    // Black gives 0 and silver 192, while a pure blue pixel gives -1. The -1 lies outside the
    // tolerance of each expected grey, so a coloured pixel fails the comparison without a check of
    // its own.
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return (r == g && g == b) ? r : -1;
}

// The centres of the quarters of a w x h picture at (x, y), with the grey each shows.
struct Probe {
    int x, y, grey;
};
// The centres are far from the borders between the quarters, so scaling at those borders does not
// affect them. For a 160 x 120 picture at (40, 40) they are (80, 70), (160, 70), (80, 130) and
// (160, 130).
std::vector<Probe> QuarterProbes(int x, int y, int w, int h, const Quarters& q)
{
    return {{x + w / 4, y + h / 4, q.tl}, {x + 3 * w / 4, y + h / 4, q.tr},
            {x + w / 4, y + 3 * h / 4, q.bl}, {x + 3 * w / 4, y + 3 * h / 4, q.br}};
}

// An 8-bit BMP file: its size, depth, whether its palette is grey, and its pixels top down.
struct GreyBmp {
    // Stays false until the pixels have been copied. Width, height and depth may already be set
    // when it is false, so test it before using the rest.
    bool ok = false;
    int width = 0, height = 0, bits = 0;
    bool greyPalette = false;
    std::vector<BYTE> pixels;
    // Does no range check: it needs a picture with ok set and a position inside it.
    int At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
GreyBmp ReadGreyBmp(const wchar_t* path)
{
    GreyBmp bmp;
    std::string bytes;
    // 54 bytes are the 14-byte file header and the 40-byte info header, and the fixed fields read
    // below lie within them.
    if (!TestSupport::ReadFileBytes(path, &bytes) || bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0)
        return bmp;
    auto u32 = [&](size_t at) { return *reinterpret_cast<const uint32_t*>(bytes.data() + at); };
    auto s32 = [&](size_t at) { return *reinterpret_cast<const int32_t*>(bytes.data() + at); };
    auto u16 = [&](size_t at) { return *reinterpret_cast<const uint16_t*>(bytes.data() + at); };
    uint32_t offBits = u32(10), headerSize = u32(14);
    bmp.width = s32(18);
    // The sign is kept in this local because it gives the row order: a negative height means that
    // the rows are stored top down. The picture's own height is the absolute value.
    int height = s32(22);
    bmp.height = height < 0 ? -height : height;
    bmp.bits = u16(28);
    if (bmp.bits != 8 || bmp.width <= 0 || u32(30) != BI_RGB)
        return bmp;
    // A colour count of 0 in the header means the full palette, which is 256 entries at 8 bits.
    uint32_t colours = u32(46) ? u32(46) : 256;
    size_t palette = 14 + headerSize;
    if (palette + colours * 4 > bytes.size())
        return bmp;
    // The palette counts as grey when it has 256 entries and entry i is i in blue, green and red;
    // the fourth byte is ignored. A pixel's index is then its grey, which is what allows At() to
    // be compared directly with the picture's greys.
    bmp.greyPalette = colours == 256;
    for (uint32_t i = 0; i < colours && bmp.greyPalette; ++i) {
        const unsigned char* e = reinterpret_cast<const unsigned char*>(bytes.data() + palette + i * 4);
        bmp.greyPalette = e[0] == i && e[1] == i && e[2] == i;
    }
    // BMP rows are padded to a multiple of four bytes. A width of 318 gives a stride of 320, and a
    // width of 320 needs no padding.
    size_t stride = (static_cast<size_t>(bmp.width) + 3) & ~static_cast<size_t>(3);
    if (offBits + stride * bmp.height > bytes.size())
        return bmp;
    bmp.pixels.resize(static_cast<size_t>(bmp.width) * bmp.height);
    for (int row = 0; row < bmp.height; ++row) {
        // In the usual bottom-up file the first stored row is the lowest: with a height of 240,
        // row 0 goes to y 239. The padding is dropped in the copy.
        int y = height < 0 ? row : bmp.height - 1 - row;
        memcpy(&bmp.pixels[static_cast<size_t>(y) * bmp.width], bytes.data() + offBits + stride * row, bmp.width);
    }
    bmp.ok = true;
    return bmp;
}

// Counts by prefix. Callers include the opening bracket, as in "KSVStopPreview(", so that a
// function whose name merely starts the same way is not counted.
size_t CountOf(const std::vector<std::string>& calls, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& c : calls)
        n += c.rfind(prefix, 0) == 0;
    return n;
}

// The Kestova lines of one function since the journal began, with their results.
std::vector<std::string> Lines(const Journal& journal, const std::string& function)
{
    return Calls(journal, "Kestova", function);
}

// Waits until the preview has drawn more pictures than it had.
bool WaitForFrames(LONG more)
{
    // The counter belongs to the class and not to one form, so the target is set relative to its
    // value now instead of being an absolute number.
    LONG target = CRivolta_Form03::FramesDrawn() + more;
    return TermUi::WaitUntil([&] { return CRivolta_Form03::FramesDrawn() >= target; }, WAIT_MS);
}

// Waits until the journal holds a line of the function (beyond the count it had).
bool WaitForCall(const Journal& journal, const std::string& function, size_t count = 1)
{
    // Lines from before the last Skip do not count. A test that has not skipped must include the
    // earlier calls in the count, such as the preview start made at opening.
    return TermUi::WaitUntil([&] { return Lines(journal, function).size() >= count; }, WAIT_MS);
}

// The thread has stopped the preview: it goes on asking for frames and gets none.
bool StaysFrozen(const Journal& journal)
{
    // Silence is no proof, because a thread that had ended would draw nothing either. So at least
    // three further requests must appear in the journal, none may have result 0, and the drawn
    // counter must not have moved. With 12 requests before, it waits for 15 and examines those
    // from index 12 on.
    LONG drawn = CRivolta_Form03::FramesDrawn();
    size_t before = Results(journal, "Kestova", "KSVGetPreviewImage").size();
    if (!TermUi::WaitUntil([&] { return Results(journal, "Kestova", "KSVGetPreviewImage").size() >= before + 3; },
                           WAIT_MS))
        return false;
    // Fetched again, since more requests may have arrived after the wait was satisfied; those are
    // examined too.
    std::vector<std::string> results = Results(journal, "Kestova", "KSVGetPreviewImage");
    for (size_t i = before; i < results.size(); ++i)
        if (results[i] == "0")
            return false;
    return CRivolta_Form03::FramesDrawn() == drawn;
}

void PostKeyDown(HWND hForm, UINT vk)
{
    // Posted straight to the form, so it does not depend on the focus. No key-up follows, and the
    // last argument is a repeat count of 1.
    PostMessageW(hForm, WM_KEYDOWN, vk, 1);
}

class Form03 : public FormTestBase {
protected:
    void SetUp() override
    {
        // The base class comes first here and last in TearDown, so this class's own steps run
        // inside the base's set-up.
        FormTestBase::SetUp();
        // The expected position and reduction are looked up by GetScreenType, so the type has to
        // be detected before a test asks for it.
        CRivolta_FormHelper::DetectScreenType();
        ASSERT_TRUE(SetKestovaDword(KESTOVA_PREVIEW_FPS, 30));
        // The file must exist before the scene that names it is set.
        WritePicture(PICTURE);
        SetScene("picture\tC:\\Temp\\rivolta_camera_quarters.pgm");
        // Removes a capture left by an earlier run, so a file found later was written by this
        // test. The failed-capture test depends on this.
        DeleteFileW(CAPTURE_FILE);
    }
    void TearDown() override
    {
        DeleteFileW(CAPTURE_FILE);
        DeleteFileW(PICTURE_FILE);
        FormTestBase::TearDown();
    }
};

}  // namespace

TEST_F(Form03, ScreenPreviewIsCentredAtTheReductionOfTheScreensWidth)
{
    struct Case {
        // Just the row of the screen in use is tested in a run. The camera's 640 columns over the
        // reduction give the width, and half the remainder gives x: on 240 columns 640 / 4 = 160
        // and (240 - 160) / 2 = 40, on 480 columns 640 / 2 = 320 and 80.
        int screenType;
        int x, y, w, h, reduction;
    } cases[] = {
        {RIVOLTA_SCREEN_OTHER, 40, 40, 160, 120, 4},
        {RIVOLTA_SCREEN_240x400, 40, 40, 160, 120, 4},
        {RIVOLTA_SCREEN_480x640, 80, 80, 320, 240, 2},
        {RIVOLTA_SCREEN_480x800, 80, 80, 320, 240, 2},
    };
    int type = CRivolta_FormHelper::GetScreenType();
    const Case* c = NULL;
    for (const Case& each : cases)
        if (each.screenType == type)
            c = &each;
    // A screen type without a row stops the test here, before the pointer is used.
    ASSERT_NE(nullptr, c);
    Journal journal;
    CRivolta_Form03 form;
    TermSim::Image screen;
    RunModal(form, IDC_F03_FILE, [&](HWND hForm) {
        // Once the form has painted itself (which erases the picture until the next
        // frame), the next pictures stay on the screen. A drawn frame reaches the X
        // server's pixels a little later, more so on a busy machine: the screen is taken
        // again until the picture's middle is on it.
        ASSERT_TRUE(WaitForFrames(1));
        ASSERT_TRUE(WaitIdle(hForm));
        ASSERT_TRUE(WaitForFrames(2));
        // Each try replaces the image, and the last one taken serves the pixel checks after the
        // form has closed. The middle pixel belongs to the bottom right quarter, whose grey of 220
        // differs from the silver.
        bool shown = TermUi::WaitUntil([&] {
            return TermSim::CaptureScreen(&screen) && screen.Pixel(c->x + c->w / 2, c->y + c->h / 2) != SILVER;
        }, WAIT_MS);
        EXPECT_TRUE(shown) << "the picture never showed on the screen";
        PostAppKey(hForm, 1);
    });
    // Without a captured image there are no pixels to look at, so the test ends here.
    ASSERT_GT(screen.width, 0);
    std::vector<std::string> starts = Lines(journal, "KSVStartPreview");
    ASSERT_EQ(1u, starts.size());
    // The whole 640 x 480 view is asked for, and the fifth argument carries the reduction from the
    // table.
    EXPECT_EQ("KSVStartPreview(0,0,640,480," + std::to_string(c->reduction) + ",2)", starts[0]);
    for (const Probe& p : QuarterProbes(c->x, c->y, c->w, c->h, PICTURE)) {
        int grey = Grey(screen.Pixel(p.x, p.y));
        // Screen pixels may be off by 2, while the saved file is compared exactly in the capture
        // test. The picture's greys lie at least 50 apart, so the tolerance cannot hide a swapped
        // quarter.
        EXPECT_NEAR(p.grey, grey, 2) << "at " << p.x << "," << p.y << " on screen type " << type;
    }
    // The picture's first and last rows and columns are its own; the pixels beside it
    // are the form's silver.
    struct Edge {
        // Pairs of neighbouring positions catch a shift or a size error of a single pixel. With x
        // 40 and width 160 the picture covers columns 40 to 199, so 39 and 200 must be silver.
        int x, y;
        bool inside;
    } edges[] = {
        {c->x, c->y, true},
        {c->x + c->w - 1, c->y + c->h - 1, true},
        {c->x - 1, c->y + c->h / 4, false},
        {c->x + c->w, c->y + c->h / 4, false},
        {c->x + c->w / 4, c->y - 1, false},
        {c->x + c->w / 4, c->y + c->h, false},
    };
    for (const Edge& e : edges) {
        uint32_t pixel = screen.Pixel(e.x, e.y);
        if (e.inside)
            EXPECT_NE(SILVER, pixel) << "at " << e.x << "," << e.y;
        else
            EXPECT_EQ(SILVER, pixel) << "at " << e.x << "," << e.y;
    }
}

TEST_F(Form03, TriggerPressesCaptureAndSaveThenResumeThenOverwrite)
{
    Journal journal;
    CRivolta_Form03 form;
    std::vector<std::string> capture, resume;
    bool frozen = false, drawsAgain = false;
    GreyBmp first, third;
    INT_PTR result = RunModal(form, IDC_F03_FILE, [&](HWND hForm) {
        ASSERT_TRUE(WaitForFrames(1));
        // Keypad presses go to the window with the focus, unlike the key messages that other tests
        // post directly to the form.
        ASSERT_TRUE(Keypad::Focus(hForm));
        journal.Skip();
        ASSERT_TRUE(Keypad::Press(Keypad::VK_TRIGGER));
        // Saving is the last step of a capture, so once it is in the journal the calls before it
        // are there too and can be copied.
        ASSERT_TRUE(WaitForCall(journal, "KSVSaveImage"));
        capture = Calls(journal, "Kestova");
        frozen = StaysFrozen(journal);
        // Read before the later presses, because the third one writes to the same path.
        first = ReadGreyBmp(CAPTURE_FILE);

        journal.Skip();
        ASSERT_TRUE(Keypad::Press(Keypad::VK_TRIGGER));
        ASSERT_TRUE(WaitForCall(journal, "KSVStartPreview"));
        drawsAgain = WaitForFrames(2);
        resume = Lines(journal, "KSVStartPreview");

        // What the imager sees changes; the third press saves the new picture in place.
        WritePicture(INVERTED);
        SetScene("picture\tC:\\Temp\\rivolta_camera_quarters.pgm");
        journal.Skip();
        ASSERT_TRUE(Keypad::Press(Keypad::VK_TRIGGER));
        ASSERT_TRUE(WaitForCall(journal, "KSVSaveImage"));
        third = ReadGreyBmp(CAPTURE_FILE);
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ(IDOK, result);

    // The first press: the preview stops, one still, saved with the size it reported.
    std::vector<std::string> sequence;
    // The preview thread goes on asking for frames while the capture runs, so any number of its
    // calls can fall in between. They are left out, and the arguments are cut off to leave just
    // the order of the steps.
    for (const std::string& c : capture)
        if (c.rfind("KSVGetPreviewImage", 0) != 0)
            sequence.push_back(c.substr(0, c.find('(')));
    EXPECT_EQ((std::vector<std::string>{"KSVStopPreview", "KSVCaptureImage", "KSVSaveImage"}), sequence);
    ASSERT_EQ(1u, CountOf(capture, "KSVCaptureImage("));
    for (const std::string& c : capture) {
        if (c.rfind("KSVCaptureImage(", 0) == 0) {
            // Compares the end of the argument list: the whole view and the capture's settings.
            // What stands before it is left unchecked.
            EXPECT_NE(std::string::npos, c.find(",0,0,640,480,2,2,200)")) << c;
        }
        if (c.rfind("KSVSaveImage(", 0) == 0) {
            // The journal writes each backslash twice and the C++ literal doubles them again, so
            // four here stand for one in the path.
            EXPECT_EQ(0u, c.find("KSVSaveImage(\"\\\\My Documents\\\\KSVSample.bmp\",")) << c;
            // The still is reduced by 2 to 320 x 240, and at one byte per pixel that is 76800
            // bytes.
            EXPECT_NE(std::string::npos, c.find(",76800,320,240,0)")) << c;
        }
    }
    EXPECT_TRUE(frozen) << "the preview stays stopped after a capture";
    // Resuming must use the same reduction as opening. The expression takes odd screen types as 2
    // and even ones as 4, so it depends on the numeric values of the screen type constants and has
    // to agree with the table in the preview test.
    EXPECT_EQ((std::vector<std::string>{"KSVStartPreview(0,0,640,480," +
                                        std::to_string(CRivolta_FormHelper::GetScreenType() % 2 ? 2 : 4) + ",2)"}),
              resume);
    EXPECT_TRUE(drawsAgain) << "the second press resumes the preview";

    struct Saved {
        const char* name;
        const GreyBmp* bmp;
        Quarters quarters;
    } saved[] = {{"first press", &first, PICTURE}, {"third press", &third, INVERTED}};
    for (const Saved& s : saved) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.bmp->ok) << "an 8-bit BMP";
        EXPECT_EQ(320, s.bmp->width);
        EXPECT_EQ(240, s.bmp->height);
        EXPECT_TRUE(s.bmp->greyPalette);
        // The saved picture starts at (0, 0), so the probes are (80, 60), (240, 60), (80, 180) and
        // (240, 180).
        for (const Probe& p : QuarterProbes(0, 0, 320, 240, s.quarters))
            EXPECT_EQ(p.grey, s.bmp->At(p.x, p.y)) << "at " << p.x << "," << p.y;
    }
}

TEST_F(Form03, SixTriggerKeysToggleAndTheOtherTwoDoNothing)
{
    struct Case {
        UINT vk;
        bool toggles;
    } cases[] = {
        {0x82, false}, {0xEB, false}, {0x83, true}, {0x84, true},
        {0x87, true},  {0xE6, true},  {0xE9, true}, {0xEA, true},
    };
    Journal journal;
    CRivolta_Form03 form;
    RunModal(form, IDC_F03_FILE, [&](HWND hForm) {
        ASSERT_TRUE(WaitForFrames(1));
        // Both branches leave the preview running, a toggling key by being pressed twice, so each
        // key starts from the same state and the order of the cases does not matter.
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "key 0x" << std::hex << c.vk);
            journal.Skip();
            PostKeyDown(hForm, c.vk);
            if (c.toggles) {
                EXPECT_TRUE(WaitForCall(journal, "KSVCaptureImage")) << "the first press captures";
                PostKeyDown(hForm, c.vk);
                EXPECT_TRUE(WaitForCall(journal, "KSVStartPreview")) << "the second press resumes";
                EXPECT_TRUE(WaitForFrames(1));
            } else {
                // There is no call to wait for when a key does nothing. Waiting for idle lets the
                // form handle the key, and three more frames show that the preview was not
                // disturbed before the journal is checked.
                ASSERT_TRUE(WaitIdle(hForm));
                EXPECT_TRUE(WaitForFrames(3)) << "the preview goes on";
                EXPECT_TRUE(Lines(journal, "KSVStopPreview").empty());
                EXPECT_TRUE(Lines(journal, "KSVCaptureImage").empty());
            }
        }
        PostAppKey(hForm, 1);
    });
}

TEST_F(Form03, OnlyTheRedKeyClosesAndClosingARunningPreviewStopsItOnce)
{
    Journal journal;
    CRivolta_Form03 form;
    bool openAfterOthers = false, stillDrawing = false;
    INT_PTR result = RunModal(form, IDC_F03_FILE, [&](HWND hForm) {
        ASSERT_TRUE(WaitForFrames(1));
        for (int key = 2; key <= 4; ++key)
            PostAppKey(hForm, key);
        for (int id : {IDC_F03_BLUE, IDC_F03_GREEN, IDC_F03_YELLOW})
            PostPress(hForm, id);
        // The keys and button presses are just queued until now; the form must have handled them
        // before its window is examined.
        ASSERT_TRUE(WaitIdle(hForm));
        openAfterOthers = IsWindow(hForm) && IsWindowVisible(hForm);
        stillDrawing = WaitForFrames(2);
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ(IDOK, result);
    EXPECT_TRUE(openAfterOthers) << "application keys 2 to 4 and their buttons do nothing";
    EXPECT_TRUE(stillDrawing);
    std::vector<std::string> calls = Calls(journal, "Kestova");
    ASSERT_FALSE(calls.empty());
    // The journal is not skipped in this test, so the last entry is the last call of the form's
    // whole life. A frame request after the stop would take its place and fail here.
    EXPECT_EQ("KSVStopPreview()", calls.back()) << "stopped before the thread ended, nothing after";
    EXPECT_EQ(1u, CountOf(calls, "KSVStopPreview("));
    EXPECT_EQ(0u, CountOf(calls, "KSVCaptureImage("));
}

TEST_F(Form03, ClosingWhileFrozenStopsThePreviewOnceMore)
{
    Journal journal;
    CRivolta_Form03 form;
    RunModal(form, IDC_F03_FILE, [&](HWND hForm) {
        ASSERT_TRUE(WaitForFrames(1));
        PostKeyDown(hForm, 0x87);
        // Waits until the capture is complete, so that its stop is already in the journal when
        // closing adds the second one.
        ASSERT_TRUE(WaitForCall(journal, "KSVSaveImage"));
        PostAppKey(hForm, 1);
    });
    std::vector<std::string> calls = Calls(journal, "Kestova");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("KSVStopPreview()", calls.back());
    EXPECT_EQ(2u, CountOf(calls, "KSVStopPreview(")) << "at the capture and at the end";
}

TEST_F(Form03, AFailedCaptureWritesNoFileAndTheNextPressResumes)
{
    ASSERT_TRUE(SetKestovaDword(L"Result.KSVCaptureImage", static_cast<DWORD>(KSV_ERR_FAILED)));
    Journal journal;
    CRivolta_Form03 form;
    bool frozen = false, resumed = false;
    RunModal(form, IDC_F03_FILE, [&](HWND hForm) {
        ASSERT_TRUE(WaitForFrames(1));
        PostKeyDown(hForm, 0x87);
        // The wait is on the capture, since with a failed one the save that other tests wait for
        // does not come.
        ASSERT_TRUE(WaitForCall(journal, "KSVCaptureImage"));
        frozen = StaysFrozen(journal);
        PostKeyDown(hForm, 0x87);
        // The count is 2 because nothing was skipped: the start made at opening is still in the
        // journal, and the resume is the second.
        resumed = WaitForCall(journal, "KSVStartPreview", 2) && WaitForFrames(1);
        PostAppKey(hForm, 1);
    });
    // A single result also shows that the second press resumed the preview instead of trying the
    // capture again.
    EXPECT_EQ(std::vector<std::string>{std::to_string(KSV_ERR_FAILED)},
              Results(journal, "Kestova", "KSVCaptureImage"));
    EXPECT_TRUE(Lines(journal, "KSVSaveImage").empty());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(CAPTURE_FILE)) << "no file";
    EXPECT_TRUE(frozen) << "the preview stays stopped";
    EXPECT_TRUE(resumed);
}
