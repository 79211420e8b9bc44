// A program of the terminal for the soft-reset tests: it writes what it does, line by
// line, to a file the test reads.
//
//   halvern_probe worker FILE   appends "worker <pid> <n>" lines to FILE until it is ended
//   halvern_probe reset FILE    starts a worker, waits for its first line and for
//                               FILE.go, writes "reset <pid>", calls SysSoftReset,
//                               then writes "returned <result>" and, on its way out,
//                               "exit path"
//
// Each line is one whole append, so both processes can write at once.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Halvern.h"
#include "SimJournal.h"

static std::wstring g_file;

static void WriteLine(const std::string& text)
{
    SimJournal::AppendWhole(g_file.c_str(), text + "\n");
}

static std::string Pid()
{
    return std::to_string(GetCurrentProcessId());
}

static int Worker()
{
    for (unsigned n = 0;; ++n) {
        WriteLine("worker " + Pid() + " " + std::to_string(n));
        Sleep(5);  // a program at work, writing now and then
    }
}

static bool FileHas(const std::string& text)
{
    HANDLE h = CreateFileW(g_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof(buf), &n, NULL) && n > 0)
        bytes.append(buf, n);
    CloseHandle(h);
    return bytes.find(text) != std::string::npos;
}

static void ExitPath()
{
    WriteLine("exit path");
}

static int Reset()
{
    atexit(ExitPath);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" worker \"" + g_file + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return 3;
    CloseHandle(pi.hThread);
    // Goes on once the worker is at work and the test has said go (FILE.go exists), so
    // that the test holds both processes before the reset.
    std::string first = "worker " + std::to_string(pi.dwProcessId) + " ";
    std::wstring go = g_file + L".go";
    DWORD start = GetTickCount();
    while (!FileHas(first) || GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > 20000)
            return 4;
        Sleep(5);
    }
    WriteLine("reset " + Pid());
    int result = SysSoftReset();
    WriteLine("returned " + std::to_string(result));
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    g_file = argv[2];
    std::wstring mode = argv[1];
    if (mode == L"worker")
        return Worker();
    if (mode == L"reset")
        return Reset();
    return 2;
}
