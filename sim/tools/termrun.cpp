// termrun: runs a program on the simulated terminal and returns its exit code.
//
//   termrun [--desktop NAME] [--screen WxH] [--taskbar] [--monitor] [--timeout MS] PROGRAM [ARG...]
//
// --desktop/--screen put the program on a named virtual desktop of that screen size,
// so that programs of different screens can run side by side. --monitor runs it under
// the debug-output monitor: each OutputDebugString text is printed as it arrives,
// with the milliseconds since start, control characters shown as escapes, and the
// exit code last. --taskbar puts the shell's task bar (\Windows\Quindrell.exe) on the
// desktop for the program's run, as the terminal has it, unless the desktop has one.
//
// The program and every process it starts form the terminal session of the desktop:
// the system library's soft reset ends them all (exit code 0x52534554); termrun then
// says so on stderr and returns that code.

#include <windows.h>

#include <cstdio>
#include <string>

#include "TaskBar.h"
#include "TermSim.h"

static void Usage()
{
    fwprintf(stderr, L"usage: termrun [--desktop NAME] [--screen WxH] [--taskbar] [--monitor] [--timeout MS] PROGRAM [ARG...]\n");
}

static void PrintUtf8(const std::wstring& text)
{
    int len = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string out(static_cast<size_t>(len > 0 ? len - 1 : 0), '\0');
    if (len > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], len, NULL, NULL);
    fputs(out.c_str(), stdout);
    fflush(stdout);
}

int wmain(int argc, wchar_t** argv)
{
    TermSim::RunOptions options;
    std::wstring desktop;
    TermSim::Screen screen{240, 320};
    bool haveScreen = false;
    bool taskBar = false;
    int i = 1;
    for (; i < argc && argv[i][0] == L'-' && argv[i][1] == L'-'; ++i) {
        std::wstring opt = argv[i];
        if (opt == L"--") {
            ++i;
            break;
        }
        if (opt == L"--monitor") {
            options.monitor = true;
        } else if (opt == L"--taskbar") {
            taskBar = true;
        } else if (opt == L"--desktop" && i + 1 < argc) {
            desktop = argv[++i];
        } else if (opt == L"--screen" && i + 1 < argc) {
            if (!TermSim::ParseScreen(argv[++i], &screen)) {
                fwprintf(stderr, L"termrun: bad screen size %ls (want WxH)\n", argv[i]);
                return 2;
            }
            haveScreen = true;
        } else if (opt == L"--timeout" && i + 1 < argc) {
            options.timeoutMs = static_cast<DWORD>(_wtoi(argv[++i]));
        } else {
            Usage();
            return 2;
        }
    }
    if (i >= argc) {
        Usage();
        return 2;
    }
    if (haveScreen && desktop.empty())
        desktop = L"terminal" + std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height);
    if (!desktop.empty()) {
        // The launcher's own threads go there too, or a second thread of the program
        // would land on the default desktop.
        if (!TermSim::UseDesktop(desktop, screen)) {
            fwprintf(stderr, L"termrun: cannot open desktop %ls (error %lu)\n", desktop.c_str(), GetLastError());
            return 2;
        }
        options.desktop = desktop;
    }

    std::wstring cmd;
    for (int k = i; k < argc; ++k) {
        if (!cmd.empty())
            cmd += L' ';
        cmd += TermSim::QuoteArgument(argv[k]);
    }
    if (options.monitor) {
        options.onDebugLine = [](const TermSim::DebugLine& line) {
            wchar_t stamp[32];
            swprintf(stamp, 32, L"%7lu ms  ", static_cast<unsigned long>(line.ms));
            PrintUtf8(stamp + TermSim::EscapeText(line.text) + L"\n");
        };
    }
    TermSim::TaskBar bar;
    if (taskBar && !bar.Start(options.desktop)) {
        fwprintf(stderr, L"termrun: cannot start the task bar %ls (error %lu)\n", TermSim::TASKBAR_PROGRAM, bar.Error());
        return 2;
    }
    TermSim::RunResult r = TermSim::Run(cmd, options);
    bar.Stop();
    if (!r.started) {
        fwprintf(stderr, L"termrun: cannot start %ls (error %lu)\n", argv[i], r.error);
        return 2;
    }
    if (options.monitor) {
        if (r.timedOut)
            PrintUtf8(L"timed out: the program was ended\n");
        PrintUtf8(L"exit code " + std::to_wstring(r.exitCode) + L"\n");
    }
    if (r.reset)
        fwprintf(stderr, L"termrun: the terminal was reset\n");
    return static_cast<int>(r.exitCode);
}
