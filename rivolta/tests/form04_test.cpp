// Form04, the aiming and reading form, in-process against the imager stand-in: what each
// trigger press asks of the imager in the single-press and the two-step way and under
// both aimer modes, presses during a read, what a read shows, and the variant caption.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <KestovaState.h>

#include "TermUi.h"
#include "formtest.h"
#include "forms/Form04.h"
#include "resource.h"

using namespace FormTest;
using TestSupport::Journal;

namespace {

using Form04 = FormTestBase;

// The imager calls that a press makes, in order; a read with its time-out and callback.
std::vector<std::string> PressCalls(const Journal& journal)
{
    // Keeps the reads and the aimer calls in journal order and drops the rest. The prefix takes in
    // both KSVSetAimer and KSVSetAimerMode; reads go through ReadOf so that they can be compared
    // with READ.
    std::vector<std::string> calls;
    for (const TestSupport::JournalLine& line : journal.Lines("Kestova", "")) {
        if (line.function == "KSVDecode")
            calls.push_back(ReadOf(line));
        else if (line.function.rfind("KSVSetAimer", 0) == 0)
            calls.push_back(line.function + "(" + line.args + ")");
    }
    return calls;
}

// Counts the calls that complete a press, a read or switching the aimer on. The aimer mode is left
// out because it is sent first, and a trigger released at that point could come up before the
// press has done its work.
size_t Answers(const Journal& journal)
{
    size_t n = 0;
    for (const std::string& call : PressCalls(journal))
        n += call.rfind("KSVDecode(", 0) == 0 || call == "KSVSetAimer(1)";
    return n;
}

// The two modes differ in the first argument alone; application key 3 switches between them.
const std::string MODE0 = "KSVSetAimerMode(0,0,0,0,0)";
const std::string MODE1 = "KSVSetAimerMode(1,0,0,0,0)";
const std::string AIM = "KSVSetAimer(1)";
const std::string READ = HeldRead(5000);   // every read: five seconds, while the trigger is held

}  // namespace

TEST_F(Form04, EachPressSendsTheAimerModeThenReadsOrAims)
{
    SetScene("QR\tAIM HERE\nCode128\tBESIDE");
    struct Step {
        // The rows share one form, so each starts from the state the row before left, and a row
        // cannot be moved or added without tracing those after it. In the two-step way a counter
        // of 1 makes the next press read and leaves 2, while 0 or 2 makes it aim and leaves 1. A
        // single-press read sets 0.
        std::vector<int> keys;   // application keys pressed before the trigger
        std::vector<std::string> calls;
        int step;                // the two-step counter afterwards
    } steps[] = {
        {{}, {MODE0, READ}, 0},            // single press: every press reads
        {{}, {MODE0, READ}, 0},
        {{2}, {MODE0, AIM}, 1},            // two-step after a read: aims first
        {{}, {MODE0, READ}, 2},
        {{}, {MODE0, AIM}, 1},
        {{3}, {MODE1, READ}, 2},           // aimer mode 1 from the next press on
        {{2}, {MODE1, READ}, 0},           // back to single press
        {{2}, {MODE1, AIM}, 1},
        {{2}, {MODE1, READ}, 0},           // left the two-step way while aiming: reads
        {{2, 3}, {MODE0, AIM}, 1},
        {{2, 2}, {MODE0, READ}, 2},        // away and back without a press: still reads
    };
    Journal journal;
    CRivolta_Form04 form;
    std::vector<std::string> openCalls;
    std::vector<std::vector<std::string>> got;
    std::vector<int> counters;
    std::vector<std::wstring> shown;
    RunModal(form, IDC_F04_RADIO_SINGLE, [&](HWND hForm) {
        openCalls = Calls(journal, "Kestova");
        for (const Step& s : steps) {
            for (int key : s.keys)
                PostAppKey(hForm, key);
            // The application keys are handled before the Skip, so that the calls collected next
            // belong to the trigger press alone.
            ASSERT_TRUE(WaitIdle(hForm));
            journal.Skip();
            ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Answers(journal) > 0; }));
            got.push_back(PressCalls(journal));
            // The counter is asked of the class, not of this form object.
            counters.push_back(CRivolta_Form04::GetStep());
            shown.push_back(Text(hForm, IDC_F04_DATA));
        }
        // Drops the last press's calls, so that the final check sees just what closing does to the
        // aimer.
        journal.Skip();
        PostAppKey(hForm, 1);
    });
    ASSERT_GE(openCalls.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{"KSVSetReadEnable(1)", "KSVSetReadCheck(1)", "KSVSetMultiRead(0,0,44)", MODE0}),
              std::vector<std::string>(openCalls.end() - 4, openCalls.end()));
    // An ASSERT that fails in the callback ends it early and leaves fewer entries than steps; this
    // stops the test before they are indexed.
    ASSERT_EQ(sizeof(steps) / sizeof(steps[0]), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "press " << i + 1);
        EXPECT_EQ(steps[i].calls, got[i]);
        EXPECT_EQ(steps[i].step, counters[i]);
        // An aiming press leaves the last result on screen.
        if (steps[i].calls.back() == READ) {
            EXPECT_EQ(L"AIM HERE", shown[i]);
        }
    }
    EXPECT_EQ(std::vector<std::string>{"KSVSetAimer(0)"}, Calls(journal, "Kestova", "KSVSetAimer"))
        << "closing the form puts the aimer out";
}

TEST_F(Form04, OpeningLoadsTheSettingsFileOrSendsTheDefaultsThenItsOptions)
{
    const wchar_t SETTINGS_FILE[] = L"C:\\FlashDisk\\System Settings\\KSVSet.ini";
    // These four close the opening in both cases, so the form's own options come after whatever
    // the file or the defaults have set.
    const std::vector<std::string> options = {"KSVSetReadEnable(1)", "KSVSetReadCheck(1)", "KSVSetMultiRead(0,0,44)",
                                              MODE0};
    struct Case {
        bool settingsFile;
        std::vector<std::string> before;   // what comes before the form's options
    } cases[] = {
        {true, {"KSVLoadSettings(\"\\\\FlashDisk\\\\System Settings\\\\KSVSet.ini\")"}},
        {false, {}},   // the 33 default setters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settingsFile ? "settings file" : "no settings file");
        // Removes the file in both cases, so that the second does not find the one the first
        // wrote.
        DeleteFileW(SETTINGS_FILE);
        if (c.settingsFile) {
            ASSERT_TRUE(TestSupport::WriteFileBytes(SETTINGS_FILE, "[Options]\r\nReadInterval=0\r\n"));
        }
        Journal journal;
        CRivolta_Form04 form;
        std::vector<std::string> calls;
        RunModal(form, IDC_F04_RADIO_SINGLE, [&](HWND hForm) {
            calls = Calls(journal, "Kestova");
            PostAppKey(hForm, 1);
        });
        // Guards the iterator arithmetic below, which would go before the start of a shorter list.
        ASSERT_GE(calls.size(), options.size());
        EXPECT_EQ(options, std::vector<std::string>(calls.end() - options.size(), calls.end()));
        std::vector<std::string> before(calls.begin(), calls.end() - options.size());
        if (c.settingsFile) {
            // The list holds the load alone, so none of the default setters is sent when there is
            // a file.
            EXPECT_EQ(c.before, before);
        } else {
            // The size is asserted first because front() needs a list that is not empty.
            ASSERT_EQ(33u, before.size()) << ::testing::PrintToString(before);
            EXPECT_EQ("KSVSetCode11(1,4,80,1)", before.front());
            EXPECT_EQ(0u, Calls(journal, "Kestova", "KSVLoadSettings").size());
        }
    }
    // Other tests in this program expect the defaults at opening, so the file must not outlast
    // this one.
    DeleteFileW(SETTINGS_FILE);
}

TEST_F(Form04, PressesDuringAReadAreDropped)
{
    // Slow looks: the read lasts long enough for the two presses to queue behind it.
    ASSERT_TRUE(SetKestovaDword(KESTOVA_READ_TIME_MS, 300));
    SetScene("QR\tONCE");
    Journal journal;
    CRivolta_Form04 form;
    RunModal(form, IDC_F04_RADIO_SINGLE, [&](HWND hForm) {
        journal.Skip();
        // The condition is evaluated again and again while the trigger is held; the flag keeps the
        // two presses from being posted on each round.
        bool posted = false;
        ASSERT_TRUE(HoldTriggerUntil(hForm, [&] {
            if (!posted) {
                posted = true;
                // Two different trigger keys with their own hotkey numbers, so the dropping is
                // tested for more than the key that started the read.
                PostMessageW(hForm, WM_HOTKEY, 1, MAKELPARAM(0, 0x87));
                PostMessageW(hForm, WM_HOTKEY, 5, MAKELPARAM(0, 0xEA));
            }
            return !Text(hForm, IDC_F04_DATA).empty();
        }));
        PostAppKey(hForm, 1);
    });
    // The presses were queued while the read was running. Had either been handled as a new press,
    // a second result would be here.
    EXPECT_EQ(std::vector<std::string>{"0"}, Results(journal, "Kestova", "KSVDecode")) << "one read";
}

TEST_F(Form04, AReadShowsDataSymbologyAndLength)
{
    // The name shown is not the scene's keyword: EAN13 appears as EAN-13/JAN-13. The length counts
    // the characters of the data, 22 for the web address and 9 for ABC-12345.
    struct Case {
        const char* scene;
        const wchar_t* data;
        const wchar_t* name;
        const wchar_t* length;
    } cases[] = {
        {"EAN13\t4901234567894", L"4901234567894", L"EAN-13/JAN-13", L"13"},
        {"QR\thttps://example.com/42", L"https://example.com/42", L"QR", L"22"},
        {"Code128\tABC-12345", L"ABC-12345", L"Code128", L"9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        SetScene(c.scene);
        // A new form for each case begins with an empty length field, so the wait below cannot end
        // on the result of the case before.
        CRivolta_Form04 form;
        std::wstring data, name, length;
        RunModal(form, IDC_F04_RADIO_SINGLE, [&](HWND hForm) {
            ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return !Text(hForm, IDC_F04_LENGTH).empty(); }));
            data = Text(hForm, IDC_F04_DATA);
            name = Text(hForm, IDC_F04_SYMBOLOGY);
            length = Text(hForm, IDC_F04_LENGTH);
            PostAppKey(hForm, 1);
        });
        EXPECT_EQ(c.data, data);
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.length, length);
    }
}

TEST_F(Form04, VariantDevicesCaptionTheFirstAimerModeWithString1126)
{
    struct Case {
        bool variant;
        const wchar_t* caption;
    } cases[] = {
        {false, L"Read any code in view"},
        {true, L"Standard aiming (any code in view)"},
    };
    for (const Case& c : cases) {
        SetVariantDevice(c.variant);
        CRivolta_Form04 form;
        std::wstring caption;
        std::vector<int> checked;
        RunModal(form, IDC_F04_RADIO_SINGLE, [&](HWND hForm) {
            caption = Text(hForm, IDC_F04_RADIO_AIM_ANY);
            // All four radio buttons are asked about, so the expected pair also shows that the
            // two-step way and the centre aiming are off at opening, on both kinds of device.
            checked = CheckedOf(hForm, {IDC_F04_RADIO_SINGLE, IDC_F04_RADIO_TWO_STEP, IDC_F04_RADIO_AIM_ANY,
                                        IDC_F04_RADIO_AIM_CENTRE});
            PostAppKey(hForm, 1);
        });
        EXPECT_EQ(c.caption, caption) << (c.variant ? "variant" : "standard");
        EXPECT_EQ((std::vector<int>{IDC_F04_RADIO_SINGLE, IDC_F04_RADIO_AIM_ANY}), checked);
    }
}
