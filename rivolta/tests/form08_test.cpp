// Form08, the scan mode reading form, in-process against the imager stand-in: the scan
// mode sent at opening and before every read, the blue key's round of the options, the
// imager reading what each mode copes with, and a failed read clearing the last result.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formtest.h"
#include "forms/Form08.h"
#include "resource.h"

using namespace FormTest;
using TestSupport::Journal;

namespace {

const std::vector<int> OPTIONS = {IDC_F08_MODE_STANDARD, IDC_F08_MODE_GLOSSY, IDC_F08_MODE_SCREEN,
                                  IDC_F08_MODE_MOVING, IDC_F08_MODE_FAINT};
const wchar_t SETTINGS_FILE[] = L"C:\\FlashDisk\\System Settings\\KSVSet.ini";

using Form08 = FormTestBase;

// A form whose reads give up soon, so that a code the mode can't read costs little
// (the form's own reads last five seconds).
class QuickForm08 : public CRivolta_Form08 {
public:
    QuickForm08() { m_nReadTimeoutMs = 700; }
};

// Runs the default form, or the quick one where the read is to fail.
INT_PTR RunForm08(bool quick, const std::function<void(HWND)>& script)
{
    if (quick) {
        QuickForm08 form;
        return RunModal(form, IDC_F08_MODE_STANDARD, script);
    }
    CRivolta_Form08 form;
    return RunModal(form, IDC_F08_MODE_STANDARD, script);
}

bool Decoded(const Journal& journal)
{
    return !Calls(journal, "Kestova", "KSVDecode").empty();
}

}  // namespace

TEST_F(Form08, OpeningSendsScanMode256OnceAfterTheSettings)
{
    struct Case {
        bool settingsFile;
        std::string first;   // the first imager call of the opening
    } cases[] = {
        {false, "KSVSetCode11(1,4,80,1)"},
        {true, "KSVLoadSettings(\"\\\\FlashDisk\\\\System Settings\\\\KSVSet.ini\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settingsFile ? "settings file" : "defaults");
        DeleteFileW(SETTINGS_FILE);
        if (c.settingsFile) {
            HANDLE h = CreateFileW(SETTINGS_FILE, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            ASSERT_NE(INVALID_HANDLE_VALUE, h);
            const char text[] = "[Options]\r\nReadInterval=0\r\n";
            DWORD written = 0;
            WriteFile(h, text, sizeof(text) - 1, &written, NULL);
            CloseHandle(h);
        }
        Journal journal;
        CRivolta_Form08 form;
        std::vector<std::string> calls;
        std::vector<int> checked;
        RunModal(form, IDC_F08_MODE_STANDARD, [&](HWND hForm) {
            calls = Calls(journal, "Kestova");
            checked = CheckedOf(hForm, OPTIONS);
            PostAppKey(hForm, 1);
        });
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(c.first, calls.front());
        EXPECT_EQ((std::vector<std::string>{"KSVSetReadEnable(1)", "KSVSetReadCheck(1)", "KSVSetMultiRead(0,0,44)",
                                            "KSVSetScanMode(256,0)"}),
                  std::vector<std::string>(calls.end() - 4, calls.end()));
        EXPECT_EQ(1u, Calls(journal, "Kestova", "KSVSetScanMode").size());
        EXPECT_EQ(std::vector<int>{IDC_F08_MODE_STANDARD}, checked);
    }
    DeleteFileW(SETTINGS_FILE);
}

TEST_F(Form08, TheBlueKeyStepsRoundTheFiveModesWithoutAnImagerCall)
{
    Journal journal;
    CRivolta_Form08 form;
    std::vector<std::vector<int>> seen;
    std::vector<std::string> imagerCalls;
    RunModal(form, IDC_F08_MODE_STANDARD, [&](HWND hForm) {
        journal.Skip();
        for (int i = 0; i < 5; ++i) {
            PostAppKey(hForm, 2);
            ASSERT_TRUE(WaitIdle(hForm));
            seen.push_back(CheckedOf(hForm, OPTIONS));
        }
        // None checked: the blue key starts again at the first.
        SendDlgItemMessageW(hForm, IDC_F08_MODE_STANDARD, BM_SETCHECK, BST_UNCHECKED, 0);
        PostAppKey(hForm, 2);
        ASSERT_TRUE(WaitIdle(hForm));
        seen.push_back(CheckedOf(hForm, OPTIONS));
        imagerCalls = Calls(journal, "Kestova");
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ((std::vector<std::vector<int>>{{IDC_F08_MODE_GLOSSY},
                                             {IDC_F08_MODE_SCREEN},
                                             {IDC_F08_MODE_MOVING},
                                             {IDC_F08_MODE_FAINT},
                                             {IDC_F08_MODE_STANDARD},
                                             {IDC_F08_MODE_STANDARD}}),
              seen);
    EXPECT_TRUE(imagerCalls.empty()) << ::testing::PrintToString(imagerCalls);
}

TEST_F(Form08, EachReadSendsTheCheckedModeAndReadsWhatThatModeCopesWith)
{
    // The option is checked directly here (the blue key's round has a test of its own):
    // its click would make Wine bring its key state in line with the X server's now and
    // then while the trigger is held, which a real keypad survives but SendInput's doesn't.
    struct Case {
        int option;   // 0: none checked
        const char* scene;
        std::string mode;
        const wchar_t* data;   // "" when the mode can't read the code
    } cases[] = {
        {IDC_F08_MODE_STANDARD, "QR\tPLAIN", "KSVSetScanMode(256,0)", L"PLAIN"},
        {IDC_F08_MODE_GLOSSY, "QR\tSHINY\tglossy", "KSVSetScanMode(258,0)", L"SHINY"},
        {IDC_F08_MODE_SCREEN, "QR\tON SCREEN\tscreen", "KSVSetScanMode(1,0)", L"ON SCREEN"},
        {IDC_F08_MODE_MOVING, "QR\tPASSING BY\tmoving", "KSVSetScanMode(2,0)", L"PASSING BY"},
        {IDC_F08_MODE_FAINT, "QR\tPALE\tfaint", "KSVSetScanMode(3,0)", L"PALE"},
        {IDC_F08_MODE_STANDARD, "QR\tSHINY\tglossy", "KSVSetScanMode(256,0)", L""},
        {IDC_F08_MODE_SCREEN, "QR\tPALE\tfaint", "KSVSetScanMode(1,0)", L""},
        {IDC_F08_MODE_FAINT, "QR\tSHINY\tglossy", "KSVSetScanMode(3,0)", L""},
        {0, "QR\tPLAIN", "KSVSetScanMode(256,0)", L"PLAIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scene << ", option " << c.option);
        SetScene(c.scene);
        Journal journal;
        std::vector<std::string> calls, reads;
        std::wstring data, name;
        // A code the mode reads comes within the form's own time-out.
        RunForm08(*c.data == L'\0', [&](HWND hForm) {
            for (int id : OPTIONS)
                SendDlgItemMessageW(hForm, id, BM_SETCHECK, id == c.option ? BST_CHECKED : BST_UNCHECKED, 0);
            journal.Skip();
            ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Decoded(journal); }));
            calls = Calls(journal, "Kestova");
            reads = Reads(journal);
            data = Text(hForm, IDC_F08_DATA);
            name = Text(hForm, IDC_F08_SYMBOLOGY);
            PostAppKey(hForm, 1);
        });
        ASSERT_EQ(2u, calls.size()) << ::testing::PrintToString(calls);
        EXPECT_EQ(c.mode, calls[0]);
        EXPECT_EQ(0u, calls[1].rfind("KSVDecode(", 0)) << calls[1];
        EXPECT_EQ(std::vector<std::string>{HeldRead(*c.data ? 5000 : 700)}, reads);
        EXPECT_EQ(c.data, data) << ::testing::PrintToString(Results(journal, "Kestova", "KSVDecode"));
        EXPECT_EQ(*c.data ? L"QR" : L"", name);
    }
}

TEST_F(Form08, AFailedReadClearsThePreviousResult)
{
    SetScene("Code128\tFIRST READ");
    Journal journal;
    QuickForm08 form;
    std::vector<std::wstring> before, after;
    RunModal(form, IDC_F08_MODE_STANDARD, [&](HWND hForm) {
        ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return !Text(hForm, IDC_F08_LENGTH).empty(); }));
        before = {Text(hForm, IDC_F08_DATA), Text(hForm, IDC_F08_SYMBOLOGY), Text(hForm, IDC_F08_LENGTH)};
        // Only a glossy label in view now, which the standard mode can't read.
        SetScene("Code128\tGLARE\tglossy");
        journal.Skip();
        ASSERT_TRUE(HoldTriggerUntil(hForm, [&] { return Decoded(journal); }));
        after = {Text(hForm, IDC_F08_DATA), Text(hForm, IDC_F08_SYMBOLOGY), Text(hForm, IDC_F08_LENGTH)};
        PostAppKey(hForm, 1);
    });
    EXPECT_EQ((std::vector<std::wstring>{L"FIRST READ", L"Code128", L"10"}), before);
    EXPECT_EQ((std::vector<std::wstring>{L"", L"", L""}), after);
    EXPECT_EQ(std::vector<std::string>{"-7"}, Results(journal, "Kestova", "KSVDecode"));
}
