// Rivolta's start-up and end, the real program on the test terminal: which language
// library it loads, what the imager's start-up failures do, and what a normal run logs
// and asks of the imager. Its failures come from the imager stand-in's state, kept under
// a key of this test's own that the program inherits.

#include <windows.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <KestovaState.h>

#include "AppKeys.h"
#include "Rivolta.h"
#include "RivoltaDriver.h"
#include "TestSupport.h"
#include "TermUi.h"

using namespace TestSupport;

namespace {

// Runs the program as a separate process and judges it from outside: by its windows, its exit and
// the journal lines that carry its process id. A test plants its failures in the registry and
// creates its Journal before Start, drives the program to its end through RunMenuAndClose or a
// message box answerer, and only then has Events turn the journal into an ordered list to compare.
// The fixture clears the registry key around each test. The path rule alone needs no process and
// is tested by a direct call.
const DWORD WAIT_MS = 15000;
// The fixture deletes this whole tree before and after each test, so it must not name a key that
// anything else uses.
const wchar_t KESTOVA_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_startup\\Kestova";

const wchar_t TITLE_EN[] = L"Imager Demo";
const wchar_t TITLE_JA[] = L"イメージャ デモ";
const wchar_t KSVINIT_BOX[] = L"The imager could not be started.\nKSVInit - NG.";
const wchar_t KSVCONNECT_BOX[] = L"The imager does not answer.\nKSVConnect - NG.";

// What one run of the program did, in order: "START", "END", "ERROR <detail>" from its
// log lines, "BOX <text>" from its message boxes, and the imager's life-cycle calls.
std::vector<std::string> Events(const Journal& journal, DWORD pid)
{
    std::vector<std::string> events;
    for (const JournalLine& line : journal.Lines()) {
        // Lines of other processes are passed over, so the list holds this run alone.
        if (line.pid != pid)
            continue;
        std::vector<std::string> f = JournalArgs(line.args);
        MoLogCall call;
        if (ParseMoLogCall(line, &call)) {
            // EXPECT rather than ASSERT: a wrong tag is reported and the line is still classified
            // below.
            EXPECT_EQ("[Rivolta]", call.tag);
            EXPECT_EQ(0u, call.reserved);
            // Level, kind, event and detail must all fit. Any other log call becomes a "LOG ..."
            // entry, so an unexpected line breaks the comparison instead of vanishing from it.
            if (call.level == 1 && call.kind == L'I' && call.event == "START" && !call.hasDetail)
                events.push_back("START");
            else if (call.level == 2 && call.kind == L'I' && call.event == "END" && !call.hasDetail)
                events.push_back("END");
            else if (call.level == 4 && call.kind == L'E' && call.event == "ERROR")
                events.push_back("ERROR " + call.detail);
            else
                events.push_back("LOG " + line.args);
        } else if (line.library == "Tamrel" && line.function == "TamrelMessageBox" && f.size() == 4) {
            EXPECT_EQ("0", f[0]) << "no owner";
            EXPECT_EQ("", f[2]) << "no caption";
            EXPECT_EQ("0", f[3]) << "style 0";
            // An empty text leaves "BOX " with its trailing space, which is what the test without
            // a language library expects.
            events.push_back("BOX " + f[1]);
        } else if (line.library == "Kestova" &&
                   (line.function == "KSVInit" || line.function == "KSVConnect" || line.function == "KSVDisconnect" ||
                    line.function == "KSVDeinit")) {
            // Other calls to the imager are left out, so the expected lists hold only the
            // connection's life cycle.
            events.push_back(line.function);
        }
    }
    return events;
}

// Holds one run at a time: Start fills m_pi, the helpers read it, and a test that runs the program
// again must call Stop first.
class Startup : public testing::Test {
protected:
    // Zeroed at the start, since TearDown hands it to Stop even when a test was skipped before
    // Start.
    PROCESS_INFORMATION m_pi = {};

    void SetUp() override
    {
        // Clears a result that an aborted run may have left. The return value is ignored because a
        // missing key is the usual case.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        // Set in this process's environment, so it must come before Start for the program to
        // inherit it.
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, KESTOVA_KEY);
    }
    void TearDown() override
    {
        // A failed ASSERT can leave the program running, so it is stopped before its key and
        // variable go.
        RivoltaDriver::Stop(&m_pi);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, NULL);
    }

    // Makes the named imager call return the given result by storing it as a DWORD named "Result."
    // plus the function. A negative result keeps its bits: -6 is stored as 0xFFFFFFFA. The key is
    // created if SetUp has just removed it.
    static void FailWith(const wchar_t* function, int result)
    {
        std::wstring name = std::wstring(L"Result.") + function;
        DWORD value = static_cast<DWORD>(result);
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetKeyValueW(HKEY_LOCAL_MACHINE, KESTOVA_KEY, name.c_str(), REG_DWORD, &value, sizeof(value)));
    }

    void Start(const std::wstring& program = std::wstring())
    {
        RivoltaDriver::StartOptions options;
        options.program = program;
        options.desktop = TestDesktop();
        std::wstring error;
        ASSERT_TRUE(RivoltaDriver::Start(options, &m_pi, &error)) << Utf8(error);
    }

    // Waits for the menu and closes it with the red key's command, as VK_APP1 does.
    void RunMenuAndClose(std::wstring* title = NULL, std::wstring* version = NULL)
    {
        HWND menu = RivoltaDriver::WaitForWindow(m_pi.dwProcessId, RivoltaDriver::MENU_MARK, WAIT_MS);
        ASSERT_NE(nullptr, menu) << "the menu shows";
        // The texts are read while the menu is up, since the key below ends the program. They go
        // out through pointers because ASSERT macros can only be used in a function that returns
        // void.
        if (title)
            *title = RivoltaDriver::ControlText(menu, 1001);
        if (version)
            *version = RivoltaDriver::ControlText(menu, IDC_MENU_VERSION);
        // Posted, not sent, so the call returns at once and does not wait on a window that is
        // about to close.
        PostMessageW(menu, WM_KEYDOWN, VK_APP1, 0);
        // The exit is awaited so that the callers read the journal after the program's last line.
        ASSERT_TRUE(RivoltaDriver::WaitForExit(m_pi, WAIT_MS)) << "VK_APP1 ends the program";
    }
};

}  // namespace

// The part up to the last backslash is kept and the language folder put after it:
// "C:\a.b\c\Rivolta.exe" with 0x0411 gives "C:\a.b\c\ja\Rivolta.resources.dll", the dot in "a.b"
// playing no part. Among these cases only 0x0411 leads to "ja"; the others, 0x0000 included, fall
// to "en".
TEST(ResourceLibraryPath, BesideTheProgramByLanguage)
{
    struct Case {
        const wchar_t* module;
        LANGID lang;
        const wchar_t* path;
    } cases[] = {
        {L"\\Program Files\\Rivolta\\Rivolta.exe", 0x0411, L"\\Program Files\\Rivolta\\ja\\Rivolta.resources.dll"},
        {L"\\Program Files\\Rivolta\\Rivolta.exe", 0x0409, L"\\Program Files\\Rivolta\\en\\Rivolta.resources.dll"},
        {L"\\Program Files\\Rivolta\\Rivolta.exe", 0x0809, L"\\Program Files\\Rivolta\\en\\Rivolta.resources.dll"},
        {L"\\Program Files\\Rivolta\\Rivolta.exe", 0x0804, L"\\Program Files\\Rivolta\\en\\Rivolta.resources.dll"},
        {L"\\Program Files\\Rivolta\\Rivolta.exe", 0x0C09, L"\\Program Files\\Rivolta\\en\\Rivolta.resources.dll"},
        {L"C:\\a.b\\c\\Rivolta.exe", 0x0411, L"C:\\a.b\\c\\ja\\Rivolta.resources.dll"},
        {L"\\Rivolta.exe", 0x0411, L"\\ja\\Rivolta.resources.dll"},
        // No backslash at all: no directory.
        {L"Rivolta.exe", 0x0411, L"\\ja\\Rivolta.resources.dll"},
        {L"Rivolta.exe", 0x0409, L"\\en\\Rivolta.resources.dll"},
        {L"", 0x0000, L"\\en\\Rivolta.resources.dll"},
    };
    // Both sides are wrapped in std::wstring so that the characters are compared and not the
    // pointers.
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.path), std::wstring(RivoltaResourceLibraryPath(c.module, c.lang)))
            << Utf8(c.module) << " " << std::hex << c.lang;
}

// Run once per locale by ctest: RIVOLTA_EXPECT_LANGID is the language the locale gives,
// RIVOLTA_EXPECT_LIBRARY the library ("ja" or "en") the program must take.
TEST_F(Startup, TheLanguageChoosesTheResourceLibrary)
{
    wchar_t expectId[16] = {}, expectLib[8] = {};
    // GetEnvironmentVariableW returns 0 for a missing variable, so a run by hand is skipped
    // instead of being held to an empty expectation.
    if (!GetEnvironmentVariableW(L"RIVOLTA_EXPECT_LANGID", expectId, 16) ||
        !GetEnvironmentVariableW(L"RIVOLTA_EXPECT_LIBRARY", expectLib, 8))
        GTEST_SKIP() << "run by ctest once per locale";
    Journal journal;
    Start();
    std::wstring title;
    RunMenuAndClose(&title);
    std::vector<JournalLine> asked = journal.Lines("CoreDll", "GetUserDefaultUILanguage");
    std::vector<std::string> ids;
    for (const JournalLine& line : asked)
        if (line.pid == m_pi.dwProcessId)
            ids.push_back(line.result);
    // ASSERT, because ids[0] below needs at least one entry.
    ASSERT_FALSE(ids.empty()) << "start-up asks the core library";
    // The expected id is hexadecimal text and the journal's result is decimal: "0411" becomes
    // 1041, compared as "1041". The first answer is the one checked.
    EXPECT_EQ(std::to_string(std::wcstoul(expectId, NULL, 16)), ids[0]);
    // The title shows which library was really loaded; an expected library other than "ja" stands
    // for the English one.
    EXPECT_EQ(std::wstring(expectLib) == L"ja" ? std::wstring(TITLE_JA) : std::wstring(TITLE_EN), title);
}

TEST_F(Startup, ANormalRunLogsStartAndEndAroundTheImagerConnection)
{
    Journal journal;
    Start();
    std::wstring version;
    RunMenuAndClose(NULL, &version);
    std::vector<std::string> events = Events(journal, m_pi.dwProcessId);
    // The whole list is compared, so a missing, repeated or misplaced call fails. The connection
    // is undone in reverse order, and END comes after the release.
    EXPECT_EQ((std::vector<std::string>{"START", "KSVInit", "KSVConnect", "KSVDisconnect", "KSVDeinit", "END"}),
              events);
    // The menu shows the version text of the program's own file (its VERSIONINFO says 1.00).
    EXPECT_EQ(L"Ver. 1.00", version);
    std::vector<std::string> asked;
    for (const JournalLine& line : journal.Lines("Tamrel", "TamrelGetAppVersion"))
        if (line.pid == m_pi.dwProcessId)
            asked.push_back(JournalArgs(line.args)[0] + " -> " + line.result);
    // Comparing the whole vector also checks that the version is asked for exactly once, with the
    // program's full path.
    EXPECT_EQ(std::vector<std::string>{"C:\\Program Files\\Rivolta\\Rivolta.exe -> 1"}, asked);
    // The shell is initialised once, with its export 9, before the imager.
    std::vector<JournalLine> shell = journal.Lines("AYGSHELL", "");
    size_t calls = 0;
    for (const JournalLine& line : shell)
        calls += line.pid == m_pi.dwProcessId;
    EXPECT_EQ(1u, calls) << "the shell's initialisation";
}

// With -1 or -2 from KSVInit the program still goes on to KSVConnect and shows its menu. With -6
// it shows a box, logs the error and exits without KSVConnect, KSVDeinit or an END line.
TEST_F(Startup, OnlyKSVInitMinusSixStopsTheProgram)
{
    struct Case {
        int result;
        std::vector<std::string> events;
    } cases[] = {
        {-1, {"START", "KSVInit", "KSVConnect", "KSVDisconnect", "KSVDeinit", "END"}},
        {-2, {"START", "KSVInit", "KSVConnect", "KSVDisconnect", "KSVDeinit", "END"}},
        {-6, {"START", "KSVInit", "BOX " + Utf8(KSVINIT_BOX), "ERROR KSVInit - NG."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Each case overwrites the same registry value, so nothing needs deleting between passes.
        FailWith(L"KSVInit", c.result);
        Journal journal;
        // Made before Start because a message box holds the program until it is answered.
        TermUi::MessageBoxAnswerer answerer({IDOK}, 0);
        Start();
        if (c.result == -6) {
            // ASSERT, as Boxes()[0] below needs a box to be there.
            ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS));
            EXPECT_EQ(KSVINIT_BOX, answerer.Boxes()[0].text);
            EXPECT_EQ(L"", answerer.Boxes()[0].caption);
            ASSERT_TRUE(RivoltaDriver::WaitForExit(m_pi, WAIT_MS));
        } else {
            RunMenuAndClose();
        }
        EXPECT_EQ(c.events, Events(journal, m_pi.dwProcessId));
        // Start fills the same m_pi on the next pass, and TearDown would stop only the last run.
        RivoltaDriver::Stop(&m_pi);
    }
}

// The stopping codes are not shared between the two calls: -6 ends the run from KSVInit but passes
// here, while -2 does the opposite.
TEST_F(Startup, OnlyKSVConnectMinusTwoStopsTheProgram)
{
    struct Case {
        int result;
        std::vector<std::string> events;
    } cases[] = {
        {-6, {"START", "KSVInit", "KSVConnect", "KSVDisconnect", "KSVDeinit", "END"}},
        {-1, {"START", "KSVInit", "KSVConnect", "KSVDisconnect", "KSVDeinit", "END"}},
        // No menu, no disconnect or release, no end line.
        {-2, {"START", "KSVInit", "KSVConnect", "BOX " + Utf8(KSVCONNECT_BOX), "ERROR KSVConnect - NG."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        FailWith(L"KSVConnect", c.result);
        Journal journal;
        TermUi::MessageBoxAnswerer answerer({IDOK}, 0);
        Start();
        if (c.result == -2) {
            ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS));
            EXPECT_EQ(KSVCONNECT_BOX, answerer.Boxes()[0].text);
            ASSERT_TRUE(RivoltaDriver::WaitForExit(m_pi, WAIT_MS));
            // One look with no wait is enough, since the process has already ended.
            EXPECT_EQ(nullptr, RivoltaDriver::WaitForWindow(m_pi.dwProcessId, RivoltaDriver::MENU_MARK, 0));
        } else {
            RunMenuAndClose();
        }
        EXPECT_EQ(c.events, Events(journal, m_pi.dwProcessId));
        RivoltaDriver::Stop(&m_pi);
    }
}

// The program in a folder of its own with no language library beside it: it has no
// strings and no templates. Its start-up boxes still show, with empty texts, and with
// the imager answering it runs through to its end without a menu and without a key.
TEST_F(Startup, WithoutALanguageLibraryTheBoxesAreEmptyAndNoMenuShows)
{
    const wchar_t folder[] = L"C:\\Temp\\rivolta-without-languages";
    const std::wstring copy = std::wstring(folder) + L"\\Rivolta.exe";
    // The result is ignored because the folder may be left from an earlier run; the copy below
    // overwrites an old file too.
    CreateDirectoryW(folder, NULL);
    ASSERT_TRUE(CopyFileW(L"C:\\Program Files\\Rivolta\\Rivolta.exe", copy.c_str(), FALSE));
    struct Case {
        const wchar_t* function;   // NULL: every call succeeds
        int result;
        std::vector<std::string> events;
    } cases[] = {
        {L"KSVInit", -6, {"START", "KSVInit", "BOX ", "ERROR KSVInit - NG."}},
        {L"KSVConnect", -2, {"START", "KSVInit", "KSVConnect", "BOX ", "ERROR KSVConnect - NG."}},
        {NULL, 0, {"START", "KSVInit", "KSVConnect", "KSVDisconnect", "KSVDeinit", "END"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function ? Utf8(c.function) : std::string("no failure"));
        // The cases fail different functions, so their values would pile up: with Result.KSVInit
        // still at -6, the KSVConnect case would stop one call too early.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        if (c.function)
            FailWith(c.function, c.result);
        Journal journal;
        TermUi::MessageBoxAnswerer answerer({IDOK}, 0);
        Start(copy);
        if (c.function) {
            ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS)) << "the box shows all the same";
            EXPECT_EQ(L"", answerer.Boxes()[0].text);
            EXPECT_EQ(L"", answerer.Boxes()[0].caption);
        }
        // No key is sent in any case here, so the exit must come from the program itself.
        ASSERT_TRUE(RivoltaDriver::WaitForExit(m_pi, WAIT_MS)) << "ends by itself";
        EXPECT_EQ(c.events, Events(journal, m_pi.dwProcessId));
        EXPECT_EQ(c.function ? 1u : 0u, answerer.Boxes().size());
        RivoltaDriver::Stop(&m_pi);
    }
    // Each pass has stopped its run by now; Windows does not delete the file of a running program,
    // and RemoveDirectoryW needs an empty folder.
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder);
}
