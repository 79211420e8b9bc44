// termboot: runs a terminal session the way the terminal runs: it boots (the boot-time
// programs in their order under the debug-output monitor), starts the program, and when
// the system library's soft reset ends the session it boots again and starts the home
// program (the launcher, say) or the program once more.
//
//   termboot [--desktop NAME] [--screen WxH] [--taskbar] [--no-boot] [--reboots N]
//            [--home PROGRAM] [PROGRAM [ARG...]]
//   termboot [--desktop NAME] [--screen WxH] --reboot
//
// --taskbar      the shell's task bar, a program of the session: the reset ends it, and
//                it comes back before the boot that follows
// --no-boot      the terminal is up already: start the program without booting first
// --reboots N    end after the Nth boot that follows a reset (its boot programs done)
// --home PROG    the home screen: what runs after the program ends and after a reboot
//                (without it: the program again after a reboot, and the end with it)
// --reboot       only boot once after a reset that happened outside termboot (the demo's
//                installer run), then end
//
// It ends with the exit code of the program (or the home screen, when there is one) that
// ends without a reset. Each boot
// is journaled (library TermSim): "Boot" with its number and reason, then "BootProgram"
// with each boot program's path and exit code.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SimJournal.h"
#include "TaskBar.h"
#include "TermSim.h"

namespace {

// The terminal's start-up entries, in the order it runs them.
const wchar_t* const BOOT_PROGRAMS[] = {
    L"\\Program Files\\Auroset\\Auroset.exe",
    L"\\Program Files\\Vortalex\\Vortalex.exe",
};

void Usage()
{
    fwprintf(stderr, L"usage: termboot [--desktop NAME] [--screen WxH] [--taskbar] [--no-boot] [--reboots N]\n"
                     L"                [--home PROGRAM] [PROGRAM [ARG...]]\n"
                     L"       termboot [--desktop NAME] [--screen WxH] --reboot\n");
}

void PrintUtf8(const std::wstring& text)
{
    int len = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string out(static_cast<size_t>(len > 0 ? len - 1 : 0), '\0');
    if (len > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], len, NULL, NULL);
    fputs(out.c_str(), stdout);
    fflush(stdout);
}

class Terminal {
public:
    explicit Terminal(const std::wstring& desktop) : m_desktop(desktop), m_session(desktop) {}

    bool IsOpen() const { return m_session.IsOpen(); }

    // One boot: the journal's line, then each boot program to its end, in the session
    // (a reset during the boot ends it too, and the next boot follows).
    void Boot(const wchar_t* reason)
    {
        ++m_boots;
        SimJournal::RecordNoResult("TermSim", "Boot", SimJournal::Args().Num(m_boots).Text(reason));
        PrintUtf8(L"termboot: boot " + std::to_wstring(m_boots) + L" (" + reason + L")\n");
        for (const wchar_t* program : BOOT_PROGRAMS) {
            TermSim::RunOptions options;
            options.desktop = m_desktop;
            options.monitor = true;
            options.onDebugLine = [](const TermSim::DebugLine& line) {
                wchar_t stamp[32];
                swprintf(stamp, 32, L"%9lu ms  ", static_cast<unsigned long>(line.ms));
                PrintUtf8(stamp + TermSim::EscapeText(line.text) + L"\n");
            };
            PrintUtf8(std::wstring(L"  ") + program + L"\n");
            TermSim::RunResult r = Run(TermSim::QuoteArgument(program), options);
            SimJournal::Record("TermSim", "BootProgram", SimJournal::Args().Text(program),
                               r.started ? static_cast<long long>(r.exitCode) : -1);
            if (!r.started)
                PrintUtf8(L"  not started (error " + std::to_wstring(r.error) + L")\n");
        }
    }

    // Runs a program of the session to its end; reset tells whether a soft reset ended it.
    TermSim::RunResult Run(const std::wstring& command, TermSim::RunOptions options)
    {
        options.desktop = m_desktop;
        options.session = true;
        TermSim::RunResult r = TermSim::Run(command, options);
        if (r.reset)
            ResetEvent(m_session.ResetEvent());  // the next run starts on a terminal not reset
        return r;
    }

private:
    std::wstring m_desktop;
    TermSim::Session m_session;   // keeps the session's names alive between programs
    int m_boots = 0;
};

bool ParseCount(const wchar_t* text, int* value)
{
    wchar_t* end = NULL;
    long n = wcstol(text, &end, 10);
    if (!*text || *end || n < 0)
        return false;
    *value = static_cast<int>(n);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);   // lines end in LF, as a Linux shell reads them
    std::wstring desktop, home;
    TermSim::Screen screen{240, 320};
    bool haveScreen = false, taskBar = false, boot = true, rebootOnly = false;
    int reboots = -1;
    int i = 1;
    for (; i < argc && wcsncmp(argv[i], L"--", 2) == 0; ++i) {
        std::wstring opt = argv[i];
        bool more = i + 1 < argc;
        if (opt == L"--") {
            ++i;
            break;
        } else if (opt == L"--taskbar") {
            taskBar = true;
        } else if (opt == L"--no-boot") {
            boot = false;
        } else if (opt == L"--reboot") {
            rebootOnly = true;
        } else if (opt == L"--desktop" && more) {
            desktop = argv[++i];
        } else if (opt == L"--home" && more) {
            home = argv[++i];
        } else if (opt == L"--screen" && more && TermSim::ParseScreen(argv[i + 1], &screen)) {
            haveScreen = true;
            ++i;
        } else if (opt == L"--reboots" && more && ParseCount(argv[i + 1], &reboots)) {
            ++i;
        } else {
            Usage();
            return 2;
        }
    }
    if (!rebootOnly && i >= argc && home.empty()) {
        Usage();
        return 2;
    }
    if (haveScreen && desktop.empty())
        desktop = L"terminal" + std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height);
    if (!desktop.empty() && !TermSim::UseDesktop(desktop, screen)) {
        fwprintf(stderr, L"termboot: cannot open desktop %ls (error %lu)\n", desktop.c_str(), GetLastError());
        return 2;
    }
    // The screen itself (Wine's desktop window, and the process that keeps it) is made
    // here, outside the session: made by the first program of the session, it would be
    // one of the programs the reset ends, and the screen would go with them.
    (void)GetDesktopWindow();
    Terminal terminal(desktop);
    if (!terminal.IsOpen()) {
        fwprintf(stderr, L"termboot: cannot hold the terminal session (error %lu)\n", GetLastError());
        return 2;
    }
    if (rebootOnly) {
        terminal.Boot(L"reset");
        return 0;
    }

    std::wstring program;
    for (int k = i; k < argc; ++k)
        program += (program.empty() ? L"" : L" ") + TermSim::QuoteArgument(argv[k]);
    if (program.empty())
        program = TermSim::QuoteArgument(home);
    std::wstring after = home.empty() ? program : TermSim::QuoteArgument(home);

    // The shell's task bar is a program of the session, as on the terminal: the reset ends
    // it, and it comes back with the boot.
    TermSim::TaskBar bar(true);
    auto startBar = [&]() {
        if (taskBar && !bar.Start(desktop)) {
            fwprintf(stderr, L"termboot: cannot start the task bar (error %lu)\n", bar.Error());
            return false;
        }
        return true;
    };
    if (!startBar())
        return 2;
    if (boot)
        terminal.Boot(L"power on");
    for (int done = 0;; ) {
        TermSim::RunResult r = terminal.Run(program, TermSim::RunOptions());
        if (!r.started) {
            fwprintf(stderr, L"termboot: cannot start %ls (error %lu)\n", program.c_str(), r.error);
            return 2;
        }
        if (!r.reset) {
            if (home.empty() || program == after)
                return static_cast<int>(r.exitCode);
            program = after;   // the program ended: back to the home screen
            continue;
        }
        PrintUtf8(L"termboot: the terminal was reset\n");
        if (!startBar())
            return 2;
        terminal.Boot(L"reset");
        if (reboots >= 0 && ++done >= reboots)
            return 0;
        program = after;
    }
}
