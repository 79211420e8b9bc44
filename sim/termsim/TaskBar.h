// The shell's task bar (\Windows\Quindrell.exe, class "Quindrell") on a desktop of the
// simulated terminal, for the launcher and for tests that need the bar on the screen.
#pragma once

#include <windows.h>

#include <string>

namespace TermSim {

// Where the terminal has its task bar.
extern const wchar_t TASKBAR_PROGRAM[];   // C:\\Windows\\Quindrell.exe
extern const wchar_t TASKBAR_CLASS[];     // L"Quindrell"

// One running task bar. Start puts it on a desktop and waits until it is on the screen;
// Stop (and the destructor) ends it again. A desktop that has a bar already keeps
// that one (Start still succeeds, and Stop leaves the other one alone).
//
// inSession: the bar is a program of the desktop's terminal session, as the shell is on
// the terminal, so the soft reset ends it with the other programs (whoever runs the
// session starts it again with the boot). Without it the bar outlives a reset.
class TaskBar {
public:
    explicit TaskBar(bool inSession = false) : m_inSession(inSession) {}
    ~TaskBar() { Stop(); }
    TaskBar(const TaskBar&) = delete;
    TaskBar& operator=(const TaskBar&) = delete;

    // desktop empty: the caller's desktop. program empty: TASKBAR_PROGRAM.
    bool Start(const std::wstring& desktop, DWORD timeoutMs = 10000, const std::wstring& program = std::wstring());
    void Stop();
    bool IsRunning() const { return m_process != NULL; }
    DWORD ProcessId() const { return m_pid; }
    DWORD Error() const { return m_error; }   // why Start failed

private:
    bool m_inSession;
    HANDLE m_process = NULL;
    HANDLE m_quit = NULL;
    DWORD m_pid = 0;
    DWORD m_error = 0;
};

}  // namespace TermSim
