// Form02, the multi-read form, in-process against the imager stand-in: the combined
// read split at the commas, the sequential read and its end, the count and its limits,
// the multi-read setting at opening and before every read, and the variant caption.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <KestovaState.h>

#include "Keypad.h"
#include "TermUi.h"
#include "formtest.h"
#include "forms/Form02.h"
#include "resource.h"

using namespace FormTest;
using TestSupport::Journal;

namespace {

// The order matters: Fields() returns the texts in this order, so entry i of an expected list
// belongs to result field i + 1, and each of those lists needs five entries.
const std::vector<int> FIELDS = {IDC_F02_RESULT1, IDC_F02_RESULT2, IDC_F02_RESULT3, IDC_F02_RESULT4,
                                 IDC_F02_RESULT5};

// Takes a snapshot of the five result fields. It reads the live controls, so it has to run inside
// the RunModal callback while the form is open; the tests keep the copy and compare it after the
// form has closed.
std::vector<std::wstring> Fields(HWND hForm)
{
    std::vector<std::wstring> texts;
    for (int id : FIELDS)
        texts.push_back(Text(hForm, id));
    return texts;
}

// An empty piece looks the same as a field that was not written, so wait on a field whose expected
// text is not empty. For "one,,three" that is the first or the third field, not the second.
bool Filled(HWND hForm, int nID)
{
    return !Text(hForm, nID).empty();
}

using Form02 = FormTestBase;

}  // namespace

// A text with n commas has n + 1 pieces, and an empty piece still counts as found. So "" has a
// piece 0, "a," has an empty piece 1, and "one,,three" gives "three" at index 2, while
// "first,second" has nothing at index 2. A negative index is not found either.
TEST(Form02Pieces, CommaSeparatedPiecesCountedFromZero)
{
    struct Case {
        const wchar_t* text;
        int index;
        BOOL found;
        const wchar_t* piece;
    } cases[] = {
        {L"first,second", 0, TRUE, L"first"}, {L"first,second", 1, TRUE, L"second"},
        {L"first,second", 2, FALSE, L""},     {L"one,,three", 1, TRUE, L""},
        {L"one,,three", 2, TRUE, L"three"},   {L"", 0, TRUE, L""},
        {L"", 1, FALSE, L""},                 {L"a,", 1, TRUE, L""},
        {L",", 0, TRUE, L""},                 {L"only", 0, TRUE, L"only"},
        {L"only", -1, FALSE, L""},
    };
    for (const Case& c : cases) {
        CString piece;
        EXPECT_EQ(c.found, CRivolta_Form02::GetPiece(c.text, c.index, &piece))
            << TestSupport::Utf8(c.text) << " #" << c.index;
        // The output string is compared just for found pieces; the test makes no demand on what it
        // holds when GetPiece returns FALSE.
        if (c.found) {
            EXPECT_STREQ(c.piece, static_cast<LPCWSTR>(piece)) << TestSupport::Utf8(c.text) << " #" << c.index;
        }
    }
}

// The callback gathers what it sees while the form is open, and most comparisons follow once
// RunModal has returned. A failing ASSERT inside the callback leaves the callback alone, not the
// whole test, so the size checks further down are needed before elements are indexed.
TEST_F(Form02, OpensSequentialWithCountFourAndSendsTheSettingAgainBeforeEachRead)
{
    SetScene("Code128\tALPHA,BETA");
    Journal journal;
    CRivolta_Form02 form;
    std::wstring countAtOpen;
    std::vector<int> radiosAtOpen;
    std::vector<std::string> openCalls, beforeRead, reads;
    std::vector<std::wstring> up, down;
    RunModal(form, IDC_F02_SPIN, [&](HWND hForm) {
        countAtOpen = Text(hForm, IDC_F02_COUNT);
        radiosAtOpen = CheckedOf(hForm, {IDC_F02_RADIO_SEQUENTIAL, IDC_F02_RADIO_COMBINED});
        // Copied before the Skip that follows, because after Skip the journal reports just the
        // later calls.
        openCalls = Calls(journal, "Kestova");
        journal.Skip();

        // The arrow keys of the up-down control stop at 5 and at 2.
        HWND hEdit = GetDlgItem(hForm, IDC_F02_COUNT);
        // From the opening count of 4, three presses up give 5, 5, 5. The four presses down that
        // follow give 4, 3, 2, 2. Waiting for idle after each posted key makes sure the field is
        // read after that key was handled.
        for (int i = 0; i < 3; ++i) {
            PostMessageW(hEdit, WM_KEYDOWN, VK_UP, 0);
            ASSERT_TRUE(WaitIdle(hForm));
            up.push_back(Text(hForm, IDC_F02_COUNT));
        }
        for (int i = 0; i < 4; ++i) {
            PostMessageW(hEdit, WM_KEYDOWN, VK_DOWN, 0);
            ASSERT_TRUE(WaitIdle(hForm));
            down.push_back(Text(hForm, IDC_F02_COUNT));
        }
        // Combined, count 3: sent at the next press, before the read.
        PostAppKey(hForm, 2);
        // One press up takes the count from 2 to 3, which is the 3 expected in
        // KSVSetMultiRead(2,3,44).
        PostMessageW(hEdit, WM_KEYDOWN, VK_UP, 0);
        ASSERT_TRUE(WaitIdle(hForm));
        EXPECT_TRUE(Calls(journal, "Kestova").empty()) << "switching makes no imager call";
        // The scene holds "ALPHA,BETA", so a filled second field shows that the one combined read
        // was both made and split.
        ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Filled(hForm, IDC_F02_RESULT2); }));
        // Taken before the form is told to close, so the list holds the calls of the trigger press
        // and none from closing.
        beforeRead = Calls(journal, "Kestova");
        reads = Reads(journal);
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ(L"4", countAtOpen);
    EXPECT_EQ(std::vector<int>{IDC_F02_RADIO_SEQUENTIAL}, radiosAtOpen);
    // The defaults (no settings file), then the form's options.
    ASSERT_GE(openCalls.size(), 4u);
    // Of the defaults just the first call is pinned here, and of the whole opening the last four.
    // The number of default calls in between is left free.
    EXPECT_EQ("KSVSetCode11(1,4,80,1)", openCalls.front());
    // The first argument is the way of reading and the second the count: 1 and 4 at opening, 2 and
    // 3 once the form has been switched to combined and stepped to 3.
    EXPECT_EQ((std::vector<std::string>{"KSVSetReadEnable(1)", "KSVSetReadCheck(1)", "KSVSetMultiRead(1,4,44)",
                                        "KSVSetReadInterval(400)"}),
              std::vector<std::string>(openCalls.end() - 4, openCalls.end()));
    EXPECT_EQ((std::vector<std::wstring>{L"5", L"5", L"5"}), up);
    EXPECT_EQ((std::vector<std::wstring>{L"4", L"3", L"2", L"2"}), down);
    ASSERT_EQ(2u, beforeRead.size()) << ::testing::PrintToString(beforeRead);
    EXPECT_EQ("KSVSetMultiRead(2,3,44)", beforeRead[0]);
    // rfind with position 0 tests for a prefix. The read's arguments are left out here because the
    // next check compares the time-out.
    EXPECT_EQ(0u, beforeRead[1].rfind("KSVDecode(", 0)) << beforeRead[1];
    EXPECT_EQ(std::vector<std::string>{HeldRead(5000)}, reads) << "the combined read's time-out";
}

// The number of fields shown is the smallest of the pieces read, the count and five. "x,y,z" with
// count 2 shows x and y, "first,second" with count 4 shows two, and seven pieces with count 7 show
// five.
TEST_F(Form02, CombinedReadShowsOneCommaSeparatedPiecePerField)
{
    struct Case {
        const char* data;
        const wchar_t* count;   // typed into the field, past the up-down control
        std::vector<std::wstring> fields;
    } cases[] = {
        {"first,second", L"4", {L"first", L"second", L"", L"", L""}},
        {"one,,three", L"3", {L"one", L"", L"three", L"", L""}},
        {"x,y,z", L"2", {L"x", L"y", L"", L"", L""}},
        // Beyond five: at most the five fields.
        {"a,b,c,d,e,f,g", L"7", {L"a", L"b", L"c", L"d", L"e"}},
        {"solo", L"5", {L"solo", L"", L"", L"", L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        SetScene(std::string("Code128\t") + c.data);
        // A new form for each case starts with empty fields, so a text left by the case before
        // cannot satisfy the wait.
        CRivolta_Form02 form;
        std::vector<std::wstring> fields;
        Journal journal;
        RunModal(form, IDC_F02_SPIN, [&](HWND hForm) {
            PostAppKey(hForm, 2);
            SetDlgItemTextW(hForm, IDC_F02_COUNT, c.count);
            ASSERT_TRUE(WaitIdle(hForm));
            // The first field is the one to wait on, since each case has a first piece that is not
            // empty. The second would stay empty for "one,,three" and "solo".
            ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Filled(hForm, IDC_F02_RESULT1); }));
            fields = Fields(hForm);
            PostAppKey(hForm, 1);
        });
        EXPECT_EQ(c.fields, fields);
        // The journal is not skipped in this test, so this covers the form from opening to
        // closing: a single read, with result 0, fills all the fields.
        EXPECT_EQ(std::vector<std::string>{"0"}, Results(journal, "Kestova", "KSVDecode")) << "one read";
    }
}

// Four codes are in view but the count is 3, so it is the count that ends the reading and not a
// lack of codes. The fourth field must stay empty although FOURTH could still be read.
TEST_F(Form02, SequentialReadFillsOneFieldPerCodeAndStopsAtTheCount)
{
    SetScene("QR\tFIRST\nCode128\tSECOND\nCode39\tTHIRD\nCode93\tFOURTH");
    Journal journal;
    CRivolta_Form02 form;
    std::vector<std::wstring> fields;
    std::vector<std::string> reads;
    RunModal(form, IDC_F02_SPIN, [&](HWND hForm) {
        SetDlgItemTextW(hForm, IDC_F02_COUNT, L"3");
        journal.Skip();
        // Held until the third field fills: the read loop has ended once the form is
        // idle again, the trigger still held.
        ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Filled(hForm, IDC_F02_RESULT3); },
                                     [&] { reads = Results(journal, "Kestova", "KSVDecode"); }));
        fields = Fields(hForm);
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ((std::vector<std::wstring>{L"FIRST", L"SECOND", L"THIRD", L"", L""}), fields);
    EXPECT_EQ((std::vector<std::string>{"0", "0", "0"}), reads) << "no fourth read";
    // The sequential way makes a separate read for each field with 20000 as its time-out, against
    // 5000 for the single combined read.
    EXPECT_EQ(std::vector<std::string>(3, HeldRead(20000)), Reads(journal)) << "each code's time-out";
}

TEST_F(Form02, ReleasingTheTriggerEndsTheSequentialReadAndKeepsWhatWasRead)
{
    // Slow looks, so that the trigger is up long before the second code could read.
    ASSERT_TRUE(SetKestovaDword(KESTOVA_READ_TIME_MS, 500));
    SetScene("QR\tONLY ONE");
    Journal journal;
    CRivolta_Form02 form;
    std::vector<std::wstring> fields;
    RunModal(form, IDC_F02_SPIN, [&](HWND hForm) {
        journal.Skip();
        // The hold ends as soon as the first field fills. The count is still at its opening value
        // of 4, so the form has already gone on to look for a second code when the trigger comes
        // up.
        ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Filled(hForm, IDC_F02_RESULT1); }));
        fields = Fields(hForm);
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ((std::vector<std::wstring>{L"ONLY ONE", L"", L"", L"", L""}), fields);
    // The first read succeeds with 0 and the second ends with 20 on the release. No third result
    // may follow, and the failed read must not clear the field filled before it.
    EXPECT_EQ((std::vector<std::string>{"0", "20"}), Results(journal, "Kestova", "KSVDecode"));
}

TEST_F(Form02, AFailureThatNeverAsksTheTriggerEndsTheSequentialReadOnceItIsUp)
{
    // The imager answers at once without asking the trigger (as it does when it is not
    // ready): the read retries only while the trigger is held.
    SetScene("QR\tNEVER READ");
    // Forces the result of KSVDecode whatever the scene holds. The setting is a DWORD, so the
    // negative value goes through a cast and appears in the journal as -3 again.
    ASSERT_TRUE(SetKestovaDword(L"Result.KSVDecode", static_cast<DWORD>(-3)));
    Journal journal;
    CRivolta_Form02 form;
    std::vector<std::wstring> fields;
    bool idle = false;
    RunModal(form, IDC_F02_SPIN, [&](HWND hForm) {
        journal.Skip();
        // The press is posted as a message, with the key code in the high word as WM_HOTKEY has
        // it, and the trigger is not held down. The form therefore finds the trigger up after the
        // first failure.
        PostMessageW(hForm, WM_HOTKEY, 1, MAKELPARAM(0, 0x87));
        // Kept in a variable rather than asserted on the spot: an ASSERT here would leave the
        // callback before the key that closes the form is posted.
        idle = WaitIdle(hForm);
        fields = Fields(hForm);
        PostAppKey(hForm, 1);
    });
    EXPECT_TRUE(idle) << "the form is not held by the read";
    EXPECT_EQ((std::vector<std::wstring>(5, L"")), fields);
    // Exactly one result means that the failure was not retried with the trigger up.
    EXPECT_EQ(std::vector<std::string>{"-3"}, Results(journal, "Kestova", "KSVDecode"));
}

// The first read has to succeed and fill two fields. Without it, empty fields after the failed
// read would not show that the old texts had been cleared.
TEST_F(Form02, AFailedCombinedReadLeavesTheFieldsEmpty)
{
    SetScene("Code128\tOLD,RESULT");
    CRivolta_Form02 form;
    std::vector<std::wstring> before, after;
    RunModal(form, IDC_F02_SPIN, [&](HWND hForm) {
        PostAppKey(hForm, 2);
        ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Filled(hForm, IDC_F02_RESULT2); }));
        before = Fields(hForm);
        // Nothing in front of the imager: the read times out.
        ASSERT_TRUE(SetKestovaDword(L"Result.KSVDecode", static_cast<DWORD>(-7)));
        ASSERT_TRUE(Keypad::Focus(hForm));
        // A posted press is enough here, because the forced result ends the read without a held
        // trigger.
        PostMessageW(hForm, WM_HOTKEY, 1, MAKELPARAM(0, 0x87));
        ASSERT_TRUE(WaitIdle(hForm));
        after = Fields(hForm);
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ((std::vector<std::wstring>{L"OLD", L"RESULT", L"", L"", L""}), before);
    EXPECT_EQ((std::vector<std::wstring>(5, L"")), after);
}

TEST_F(Form02, VariantDevicesCaptionTheCombinedReadWithString1125)
{
    struct Case {
        bool variant;
        const wchar_t* caption;
    } cases[] = {
        {false, L"All codes in one read"},
        {true, L"One read, codes joined by commas"},
    };
    for (const Case& c : cases) {
        // The device kind is set before the form opens, because the caption is read as soon as the
        // form is up and is not refreshed by the test.
        SetVariantDevice(c.variant);
        CRivolta_Form02 form;
        std::wstring caption;
        RunModal(form, IDC_F02_SPIN, [&](HWND hForm) {
            caption = Text(hForm, IDC_F02_RADIO_COMBINED);
            PostAppKey(hForm, 1);
        });
        EXPECT_EQ(c.caption, caption) << (c.variant ? "variant" : "standard");
    }
}
