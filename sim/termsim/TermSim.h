// Running programs on the simulated terminal: screens (named virtual desktops) and the
// debug-output monitor.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace TermSim {

// Screen sizes of the terminal models.
struct Screen {
    int width;
    int height;
};

// Parses "240x320"; false when the text is not of that form.
bool ParseScreen(const std::wstring& text, Screen* screen);

// Opens (creating when needed) the named desktop with the given screen size and makes
// it the calling thread's desktop. Must be called before the thread owns any window.
// Returns NULL on failure.
HDESK UseDesktop(const std::wstring& name, Screen screen);

// Records the screen size Wine gives the named desktop when it first starts it.
bool SetDesktopSize(const std::wstring& name, Screen screen);

// One text a program wrote with OutputDebugString, with the milliseconds since the
// program was started.
struct DebugLine {
    DWORD ms;
    std::wstring text;
};

// A terminal session: the programs running on one desktop, as one terminal. The
// launcher puts each program it starts into the session's job object (named
// "TermSimSession.<desktop>"), their children inherit it, and the system library's soft
// reset ends the whole job and sets the session's reset event ("TermSimReset.<desktop>",
// manual reset). Programs on other desktops, and the launcher itself, are not in it.
std::wstring SessionDesktop(const std::wstring& desktop);  // empty: the caller's desktop
std::wstring SessionJobName(const std::wstring& desktop);
std::wstring ResetEventName(const std::wstring& desktop);

// The launcher's hold on a session (creating its job and event, or opening them when
// another launcher on the desktop already has). The names live while a hold does.
class Session {
public:
    explicit Session(const std::wstring& desktop);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool IsOpen() const { return m_job != NULL; }
    // Puts a process (started suspended, before it runs) into the session.
    bool Add(HANDLE process) const;
    // The terminal was soft-reset since the session's event was made.
    bool WasReset() const;
    // Processes of the session still running.
    DWORD ActivePrograms() const;
    // Ends every program of the session (the caller's own process excepted).
    void EndPrograms(UINT exitCode) const;
    HANDLE ResetEvent() const { return m_reset; }

private:
    HANDLE m_job;
    HANDLE m_reset;
};

struct RunOptions {
    std::wstring desktop;        // empty: the caller's desktop
    bool session = true;         // the program (and its children) join the desktop's session
    std::wstring directory;      // empty: the caller's current directory
    bool monitor = false;        // run as the program's debugger and collect its debug output
    DWORD timeoutMs = INFINITE;  // the program, and its session's programs, end when it runs longer
    std::function<void(const DebugLine&)> onDebugLine;  // called as each line arrives
};

struct RunResult {
    bool started = false;
    bool timedOut = false;
    DWORD error = 0;             // last error when the program could not be started
    DWORD exitCode = 0;
    bool reset = false;          // the program was ended by the terminal's soft reset
    std::vector<DebugLine> lines;
};

// Runs a command line to its end. With monitor set, this thread is the program's
// debugger: every debug string it writes arrives in lines (and onDebugLine).
RunResult Run(const std::wstring& commandLine, const RunOptions& options);

// Shows control characters of a debug text as escapes (\r, \n, \t, \xNN).
std::wstring EscapeText(const std::wstring& text);

// Quotes one argument for a Windows command line.
std::wstring QuoteArgument(const std::wstring& arg);

}  // namespace TermSim
