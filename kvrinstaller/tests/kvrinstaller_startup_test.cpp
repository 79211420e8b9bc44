// KVRInstaller's start-up end to end: the real program on the test terminal, its boxes
// read and answered like a user, its log lines read from the device journal.

#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UiSupport.h"
#include "resource.h"

using namespace TestSupport;

namespace {

const wchar_t BOX_CAPTION[] = L"KVR Terminal Installer";
const wchar_t MAIN_TITLE[] = L"KVR Terminal Installer  Ver.5.03";
// Has to equal the name the program creates. With any other name OpenMutexW would find nothing and
// the check for a free name would pass without proving anything.
const wchar_t MUTEX_NAME[] = L"[KVRInstaller]";
const DWORD WAIT_MS = 15000;
const wchar_t NOSOCKETS_EXE[] = L"KVRInstallerNoSockets.exe";

// Builds the whole expected text of an error box: the message, a line of 31 spaces, then the code.
// The code is pasted in as text, so L"1001" ends the box with "Error: 0x1001".
std::wstring ErrorBoxText(const std::wstring& text, const std::wstring& code)
{
    return text + L"\n" + std::wstring(31, L' ') + L"\nError: 0x" + code;
}

// One journal event of a process: "START", "END", "ERROR <detail>", "BOX <text>".
std::vector<std::string> Events(const Journal& journal, DWORD pid)
{
    std::vector<std::string> events;
    // Log calls and boxes are collected in one pass, so their order in the journal is kept. The
    // tests need that order to show that the error line comes after the box.
    for (const JournalLine& line : journal.Lines("Tamrel", "")) {
        // Two copies can write to the same journal; the process ID tells their lines apart.
        if (line.pid != pid)
            continue;
        std::vector<std::string> f = JournalArgs(line.args);
        MoLogCall call;
        // A log call that fits none of the known forms is kept as "OTHER" with its raw arguments,
        // so an unexpected line breaks the caller's count or comparison instead of going
        // unnoticed.
        if (ParseMoLogCall(line, &call)) {
            // Only EXPECT_ checks work here: the ASSERT_ ones return without a value, which a
            // function returning a vector cannot do.
            EXPECT_EQ("[KVRInstaller]", call.tag);
            EXPECT_EQ(0u, call.reserved);
            if (call.event == "START" && call.level == 1 && call.kind == L'I' && !call.hasDetail)
                events.push_back("START");
            else if (call.event == "END" && call.level == 2 && call.kind == L'I' && !call.hasDetail)
                events.push_back("END");
            else if (call.event == "ERROR" && call.level == 4 && call.kind == L'E')
                events.push_back("ERROR " + call.detail);
            else
                events.push_back("OTHER " + line.args);
        } else if (line.function == "TamrelMessageBox" && f.size() == 4) {
            EXPECT_EQ("0", f[0]) << "start-up boxes have no owner";
            EXPECT_EQ("16", f[3]) << "MB_ICONERROR";
            events.push_back("BOX");
        }
    }
    return events;
}

class KVRInstallerStartup : public testing::Test {
protected:
    // Owns the process handles. Tests work with copies of these entries and must not close them,
    // as TearDown does.
    std::vector<PROCESS_INFORMATION> m_started;

    void TearDown() override
    {
        // Whatever a failed test left running is ended here; only our own processes.
        for (PROCESS_INFORMATION& pi : m_started) {
            // A zero timeout only asks whether the process is still running.
            if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(pi.hProcess, 1);
                // TerminateProcess returns before the process is gone. Waiting lets its mutex
                // disappear, so the next test's first copy is not refused.
                WaitForSingleObject(pi.hProcess, WAIT_MS);
            }
            CloseHandle(pi.hProcess);
        }
    }

    // Starts a program on this test's desktop.
    PROCESS_INFORMATION Start(const std::wstring& path)
    {
        std::wstring desktop = TestDesktop();
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        si.lpDesktop = &desktop[0];
        PROCESS_INFORMATION pi = {};
        // CreateProcessW may write into the command line, so it gets a modifiable string. With no
        // separate program name it takes the program from this line, and quoting keeps a path with
        // spaces in one piece.
        std::wstring cmd = TermSim::QuoteArgument(path);
        if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
            ADD_FAILURE() << "cannot start " << Utf8(path) << ": error " << GetLastError();
            // The structure is still all zero here and is not recorded, so TearDown has no handle
            // to close.
            return pi;
        }
        CloseHandle(pi.hThread);
        m_started.push_back(pi);
        return pi;
    }

    static bool Ended(const PROCESS_INFORMATION& pi, DWORD* exitCode)
    {
        // On false the exit code is left untouched. Callers preset it to 1, so a missing result
        // cannot look like success.
        if (WaitForSingleObject(pi.hProcess, WAIT_MS) != WAIT_OBJECT_0)
            return false;
        GetExitCodeProcess(pi.hProcess, exitCode);
        return true;
    }

    // Presses Cancel on a main dialog the way the button's click reaches it.
    static void PressCancel(HWND dlg)
    {
        // Posted, not sent, so the test does not block while the other process handles the click.
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_BUTTON_CANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDC_BUTTON_CANCEL)));
    }
};

}  // namespace

TEST_F(KVRInstallerStartup, SecondCopyShowsTheBoxLogsTheMutexLineAndLeavesTheFirstAlone)
{
    Journal journal;
    PROCESS_INFORMATION first = Start(ProgramPath(L"KVRInstaller"));
    // Without this wait the two starts would race, and either copy could be the one that finds the
    // name taken.
    HWND firstDlg = WaitForDialog(MAIN_TITLE, first.dwProcessId, WAIT_MS);
    ASSERT_NE(nullptr, firstDlg) << "the first copy shows its main dialog";

    // Set up before the second copy starts, so that its box finds someone to answer it; that copy
    // cannot end until then.
    MessageBoxAnswerer answerer({IDOK}, 0);
    PROCESS_INFORMATION second = Start(ProgramPath(L"KVRInstaller"));
    ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS));
    DWORD code = 1;
    ASSERT_TRUE(Ended(second, &code));
    EXPECT_EQ(0u, code);

    std::vector<ShownBox> boxes = answerer.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(second.dwProcessId, boxes[0].pid);
    EXPECT_EQ(BOX_CAPTION, boxes[0].caption);
    EXPECT_EQ(ErrorBoxText(L"This application is already running.", L"1001"), boxes[0].text);

    std::vector<std::string> events = Events(journal, second.dwProcessId);
    ASSERT_EQ(3u, events.size()) << testing::PrintToString(events);
    EXPECT_EQ("START", events[0]);
    EXPECT_EQ("BOX", events[1]) << "the log line follows the box";
    // The source line number is left open as \d+, so moving code in the program does not break the
    // test; the rest must match in full.
    EXPECT_TRUE(std::regex_match(
        events[2], std::regex(R"(ERROR \[\.\\KVRInstaller\.cpp:\d+\] CreateMutex\(name:\[KVRInstaller\]\), ERROR_ALREADY_EXISTS)")))
        << events[2];

    // The running copy is undisturbed: still there, still usable, nothing logged.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(first.hProcess, 0));
    EXPECT_TRUE(IsWindowVisible(firstDlg));
    EXPECT_TRUE(IsWindowEnabled(firstDlg));
    EXPECT_EQ(std::vector<std::string>{"START"}, Events(journal, first.dwProcessId));

    PressCancel(firstDlg);
    ASSERT_TRUE(Ended(first, &code));
}

TEST_F(KVRInstallerStartup, CancelLogsEndAndFreesTheNameForANewStart)
{
    Journal journal;
    // The second run shows that a new start really works after Cancel: a name still taken would
    // bring the error box instead of the dialog.
    for (int run = 0; run < 2; ++run) {
        PROCESS_INFORMATION pi = Start(ProgramPath(L"KVRInstaller"));
        HWND dlg = WaitForDialog(MAIN_TITLE, pi.dwProcessId, WAIT_MS);
        ASSERT_NE(nullptr, dlg) << "run " << run;
        PressCancel(dlg);
        DWORD code = 1;
        ASSERT_TRUE(Ended(pi, &code)) << "the message loop ends at once after the dialog";
        EXPECT_EQ(0u, code);
        EXPECT_EQ((std::vector<std::string>{"START", "END"}), Events(journal, pi.dwProcessId)) << "run " << run;
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, MUTEX_NAME);
        EXPECT_EQ(nullptr, m) << "the mutex name is free again";
        // A handle kept open here would itself keep the name alive and make the next run fail.
        if (m)
            CloseHandle(m);
    }
}

TEST_F(KVRInstallerStartup, SocketsFailingShowTheBoxThenLogTheLine)
{
    // A copy of the program, under a name of its own, beside the test's failing Windows
    // Sockets library, which Wine is told to prefer for that name only.
    wchar_t stub[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"KVR_WS2STUB", stub, MAX_PATH), 0u) << "set by ctest";
    std::wstring dir = L"\\Temp\\kvrinstaller-nosockets";
    // The result is ignored because the folder may remain from an earlier run; if it cannot be
    // used, the copies below fail.
    CreateDirectoryW(dir.c_str(), NULL);
    std::wstring exe = dir + L"\\" + NOSOCKETS_EXE;
    ASSERT_TRUE(CopyFileW(ProgramPath(L"KVRInstaller").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(stub, (dir + L"\\ws2_32.dll").c_str(), FALSE));
    std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + NOSOCKETS_EXE + L"\\DllOverrides";
    // The size is in bytes and includes the terminator, as REG_SZ expects: 7 characters of 2
    // bytes, 14 in all.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"ws2_32", REG_SZ, L"native",
                                             sizeof(L"native")));

    Journal journal;
    MessageBoxAnswerer answerer({IDOK}, 0);
    PROCESS_INFORMATION pi = Start(exe);
    if (!answerer.WaitForBoxes(1, WAIT_MS)) {
        DWORD code = 0;
        // Gives 259 (STILL_ACTIVE) if the program is still running without having shown a box.
        GetExitCodeProcess(pi.hProcess, &code);
        FAIL() << "no box; exit code " << code << ", main dialog "
               << (WaitForDialog(MAIN_TITLE, pi.dwProcessId, 0) ? "shown" : "not shown")
               << " (exit code 53: the stand-in lacks an import of the program)";
    }
    DWORD code = 1;
    ASSERT_TRUE(Ended(pi, &code));
    std::vector<ShownBox> boxes = answerer.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(BOX_CAPTION, boxes[0].caption);
    EXPECT_EQ(ErrorBoxText(L"Windows sockets initialization failed.", L"1002"), boxes[0].text);

    std::vector<std::string> events = Events(journal, pi.dwProcessId);
    ASSERT_EQ(3u, events.size()) << testing::PrintToString(events);
    EXPECT_EQ("START", events[0]);
    EXPECT_EQ("BOX", events[1]);
    EXPECT_TRUE(std::regex_match(events[2], std::regex(R"(ERROR \[\.\\KVRInstaller\.cpp:\d+\] AfxSocketInit\(\))")))
        << events[2];

    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    // The program has ended by now, so its file can be deleted. Both files go before the folder,
    // since RemoveDirectoryW only removes an empty one.
    DeleteFileW(exe.c_str());
    DeleteFileW((dir + L"\\ws2_32.dll").c_str());
    RemoveDirectoryW(dir.c_str());
}
