// The terminal's reboot after a soft reset, as termboot runs a session: the reset ends
// every program of the session where it stands, the reset counter rises by one, the
// journal shows the reboot, and the boot programs run again in their order under the
// debug-output monitor.

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppKeys.h"
#include "HalvernState.h"
#include "Keypad.h"
#include "TestSupport.h"

namespace {

using TestSupport::Journal;
using TestSupport::JournalLine;

const wchar_t HALVERN_KEY[] = L"Software\\TerminalSim\\Halvern.reboot_test";
const DWORD WAIT_MS = 60000;

std::wstring BesideThisProgram(const std::wstring& name)
{
    wchar_t path[MAX_PATH];
    DWORD len = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring dir(path, len);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

// The process whose "<prefix><pid> " line the probe wrote, held open before it can end.
HANDLE Hold(const std::wstring& file, const std::string& prefix)
{
    HANDLE process = NULL;
    TermUi::WaitUntil([&]() {
        std::string text = TestSupport::ReadWholeFile(file);
        size_t at = text.find(prefix);
        if (at == std::string::npos)
            return false;
        process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                              static_cast<DWORD>(strtoul(text.c_str() + at + prefix.size(), NULL, 10)));
        return true;
    }, WAIT_MS);
    return process;
}

DWORD ResetCount()
{
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, HALVERN_KEY, HALVERN_RESET_COUNT, RRF_RT_REG_DWORD, NULL, &value, &size)
        != ERROR_SUCCESS)
        return 0;
    return value;
}

// Runs fn on a thread of the named desktop (made with the test screen's size when it is
// not there yet): window look-ups and input are per desktop.
template <typename Fn>
void OnDesktop(const std::wstring& desktop, Fn fn)
{
    std::thread t([&]() {
        if (TermSim::UseDesktop(desktop, TermSim::Screen{240, 320}))
            fn();
        else
            ADD_FAILURE() << "no desktop " << TestSupport::Utf8(desktop);
    });
    t.join();
}

// The process of the task bar on the calling thread's desktop, 0 when there is none.
DWORD TaskBarProcess()
{
    HWND bar = FindWindowW(L"Quindrell", NULL);
    DWORD pid = 0;
    if (bar)
        GetWindowThreadProcessId(bar, &pid);
    return pid;
}

// Index of the first line at or after from with this library and function; npos if none.
size_t Find(const std::vector<JournalLine>& lines, size_t from, const char* library, const char* function)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].library == library && lines[i].function == function)
            return i;
    return std::string::npos;
}

TEST(Reboot, ASoftResetEndsTheSessionsProgramsAndBootsTheTerminalAgain)
{
    // The system library's state of this test alone (the programs inherit the key).
    SetEnvironmentVariableW(L"TERMSIM_HALVERN_KEY", HALVERN_KEY);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
    std::wstring dir = BesideThisProgram(L"reboot_test.files");
    CreateDirectoryW(dir.c_str(), NULL);
    std::wstring probeFile = dir + L"\\probe.txt", output = dir + L"\\termboot.txt";
    DeleteFileW(probeFile.c_str());
    DeleteFileW((probeFile + L".go").c_str());
    Journal journal;
    DWORD resetsBefore = ResetCount();

    // The session: the shell's task bar, and the probe (which starts a worker and then
    // resets the terminal) as the terminal's program; after the reset's boot, termboot ends.
    const std::wstring desktop = TestSupport::TestDesktop() + L".reboot";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, out);
    std::wstring cmd = TermSim::QuoteArgument(BesideThisProgram(L"termboot.exe")) + L" --desktop "
                       + desktop + L" --screen 240x320 --taskbar --no-boot --reboots 1 "
                       + TermSim::QuoteArgument(BesideThisProgram(L"halvern_probe.exe")) + L" reset "
                       + TermSim::QuoteArgument(probeFile);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(NULL, &cmd[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi));
    CloseHandle(out);
    CloseHandle(pi.hThread);
    HANDLE worker = Hold(probeFile, "worker ");
    ASSERT_NE(nullptr, worker);
    // The task bar of the session, on the screen before the reset.
    DWORD barPid = 0;
    OnDesktop(desktop, [&]() { TermUi::WaitUntil([&]() { return (barPid = TaskBarProcess()) != 0; }, WAIT_MS); });
    ASSERT_NE(0u, barPid) << "no task bar on the screen";
    HANDLE bar = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, barPid);
    ASSERT_NE(nullptr, bar);
    HANDLE go = CreateFileW((probeFile + L".go").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    CloseHandle(go);
    HANDLE probe = Hold(probeFile, "reset ");
    ASSERT_NE(nullptr, probe);

    // The shell comes back with the boot: another task bar, while the boot programs run.
    DWORD newBarPid = 0;
    OnDesktop(desktop, [&]() {
        TermUi::WaitUntil([&]() {
            newBarPid = TaskBarProcess();
            return (newBarPid != 0 && newBarPid != barPid) || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
        }, WAIT_MS);
    });
    EXPECT_NE(0u, newBarPid) << "no task bar after the reset";
    EXPECT_NE(barPid, newBarPid) << "the task bar stayed through the reset";

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, WAIT_MS));
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(0u, code);

    // Every program of the session ended where it stood, without another line.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(probe, 0));
    DWORD workerCode = 0, probeCode = 0;
    GetExitCodeProcess(worker, &workerCode);
    GetExitCodeProcess(probe, &probeCode);
    EXPECT_EQ(HALVERN_RESET_EXIT_CODE, workerCode);
    EXPECT_EQ(HALVERN_RESET_EXIT_CODE, probeCode);
    // The task bar was a program of the session: the reset ended it too.
    DWORD barCode = 0;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(bar, WAIT_MS));
    GetExitCodeProcess(bar, &barCode);
    CloseHandle(bar);
    EXPECT_EQ(HALVERN_RESET_EXIT_CODE, barCode) << "the reset left the task bar running";
    std::string record = TestSupport::ReadWholeFile(probeFile);
    EXPECT_EQ(std::string::npos, record.find("returned")) << "the reset came back to its caller";
    EXPECT_EQ(std::string::npos, record.find("exit path")) << "the caller ran its exit path";
    DWORD probePid = GetProcessId(probe), workerPid = GetProcessId(worker);
    CloseHandle(worker);
    CloseHandle(probe);

    EXPECT_EQ(resetsBefore + 1, ResetCount());

    // The journal: the reset, then the boot, then each boot program in its order, and
    // nothing more from the programs the reset ended.
    std::vector<JournalLine> lines = journal.Lines();
    size_t reset = Find(lines, 0, "Halvern", "SysSoftReset");
    ASSERT_NE(std::string::npos, reset);
    EXPECT_EQ(probePid, lines[reset].pid);
    size_t boot = Find(lines, reset, "TermSim", "Boot");
    ASSERT_NE(std::string::npos, boot);
    EXPECT_EQ("1,\"reset\"", lines[boot].args);
    size_t first = Find(lines, boot, "TermSim", "BootProgram");
    ASSERT_NE(std::string::npos, first);
    size_t second = Find(lines, first + 1, "TermSim", "BootProgram");
    ASSERT_NE(std::string::npos, second);
    EXPECT_EQ("\"\\\\Program Files\\\\Auroset\\\\Auroset.exe\"", lines[first].args);
    EXPECT_EQ("0", lines[first].result);
    EXPECT_EQ("\"\\\\Program Files\\\\Vortalex\\\\Vortalex.exe\"", lines[second].args);
    EXPECT_EQ("0", lines[second].result);
    // Vortalex restarted the WLAN between its start and its end: off, then on.
    std::vector<std::string> codes;
    for (size_t i = first; i < second; ++i)
        if (lines[i].library == "DVQ" && lines[i].function == "DVQ_IOControl")
            codes.push_back(lines[i].args.substr(0, lines[i].args.find(',')));
    EXPECT_EQ((std::vector<std::string>{"3073", "3074"}), codes);
    for (size_t i = reset + 1; i < lines.size(); ++i) {
        EXPECT_NE(probePid, lines[i].pid) << lines[i].function;
        EXPECT_NE(workerPid, lines[i].pid) << lines[i].function;
    }

    // The boot under the monitor, as termboot shows it: the boot programs' debug lines in order.
    std::string shown = TestSupport::ReadWholeFile(output);
    const char* const expected[] = {
        "the terminal was reset", "boot 1 (reset)", "Auroset.exe", "[ARS] +Activate Event", "[ARS] -Activate Event",
        "Vortalex.exe", "[VORTALEX] start", "[VORTALEX] wlan off", "[VORTALEX] wlan on", "[VORTALEX] release mutex",
    };
    size_t at = 0;
    for (const char* text : expected) {
        size_t next = shown.find(text, at);
        EXPECT_NE(std::string::npos, next) << "\"" << text << "\" missing or out of order in:\n" << shown;
        if (next != std::string::npos)
            at = next;
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
}

// A program's time-out in the launcher ends what the program started in its session too:
// the probe starts a worker and then waits for a go that never comes.
TEST(Session, AProgramThatRunsOutOfTimeEndsWithTheProgramsItStarted)
{
    std::wstring dir = BesideThisProgram(L"reboot_test.files");
    CreateDirectoryW(dir.c_str(), NULL);
    std::wstring probeFile = dir + L"\\timeout.txt";
    DeleteFileW(probeFile.c_str());
    DeleteFileW((probeFile + L".go").c_str());
    TermSim::RunResult result;
    std::thread run([&]() {
        TermSim::RunOptions options;
        options.desktop = TestSupport::TestDesktop();
        options.timeoutMs = 3000;
        result = TermSim::Run(TermSim::QuoteArgument(BesideThisProgram(L"halvern_probe.exe")) + L" reset "
                              + TermSim::QuoteArgument(probeFile), options);
    });
    HANDLE worker = Hold(probeFile, "worker ");
    run.join();
    ASSERT_NE(nullptr, worker);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    bool ended = WaitForSingleObject(worker, WAIT_MS) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "the worker of the program that timed out still runs";
    if (!ended)
        TerminateProcess(worker, 1);
    CloseHandle(worker);
}

// The home screen's status line.
std::wstring HomeStatus(HWND home)
{
    wchar_t text[128] = L"";
    GetWindowTextW(GetDlgItem(home, 200), text, 128);
    return text;
}

// Rivolta's menu on the calling thread's desktop: a visible dialog with the menu's first
// button.
HWND RivoltaMenu()
{
    HWND found = NULL;
    EnumWindows([](HWND window, LPARAM out) -> BOOL {
        wchar_t cls[16] = L"";
        GetClassNameW(window, cls, 16);
        if (wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(window) || !GetDlgItem(window, 1012))
            return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
    }, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The terminal as a person plays it: the home screen with the task bar, a program started
// with its digit and ended with its own key; the next key is the home screen's again,
// with no tap on the screen between.
TEST(HomeScreen, TakesTheKeysBackWhenAProgramEnds)
{
    SetEnvironmentVariableW(L"TERMSIM_HALVERN_KEY", HALVERN_KEY);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
    const std::wstring desktop = TestSupport::TestDesktop() + L".home";
    std::wstring cmd = TermSim::QuoteArgument(BesideThisProgram(L"termboot.exe")) + L" --desktop " + desktop
                       + L" --screen 240x320 --taskbar --no-boot --home "
                       + TermSim::QuoteArgument(BesideThisProgram(L"termlaunch.exe"));
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // The programs' paths are the terminal's (\Program Files\...), on its drive.
    ASSERT_TRUE(CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, L"C:\\", &si, &pi));
    CloseHandle(pi.hThread);

    OnDesktop(desktop, [&]() {
        HWND home = NULL;
        ASSERT_TRUE(TermUi::WaitUntil([&]() {
            home = FindWindowW(L"TermSimLauncher", NULL);
            return home && TaskBarProcess() != 0;
        }, WAIT_MS)) << "no home screen with the task bar";
        auto statusIs = [&](const std::wstring& start) {
            return TermUi::WaitUntil([&]() { return HomeStatus(home).compare(0, start.size(), start) == 0; }, 20000);
        };
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            ASSERT_TRUE(Keypad::Press('1'));
            HWND menu = NULL;
            ASSERT_TRUE(TermUi::WaitUntil([&]() { return (menu = RivoltaMenu()) != NULL; }, WAIT_MS))
                << "key 1 did not start Rivolta: " << TestSupport::Utf8(HomeStatus(home));
            // Rivolta holds the coloured keys once its menu is up; red ends it.
            ASSERT_TRUE(TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS));
            // As a user waits for the menu to be up in front before pressing.
            ASSERT_TRUE(TermUi::WaitForeground(menu, WAIT_MS)) << "the menu never came to the front";
            ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_RED));
            ASSERT_TRUE(statusIs(L"Rivolta ended")) << TestSupport::Utf8(HomeStatus(home));
            // The next key, with nothing else in between: Auroset starts (and soon ends).
            ASSERT_TRUE(Keypad::Press('3'));
            EXPECT_TRUE(statusIs(L"Auroset ended (0)")) << "the home screen did not get the key: "
                                                         << TestSupport::Utf8(HomeStatus(home));
        }
    });

    // The end of the session: every program of it, and termboot with its home screen.
    HANDLE job = OpenJobObjectW(JOB_OBJECT_TERMINATE, FALSE, TermSim::SessionJobName(desktop).c_str());
    if (job) {
        TerminateJobObject(job, 1);
        CloseHandle(job);
    }
    if (WaitForSingleObject(pi.hProcess, WAIT_MS) != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
}

}  // namespace
