/*
 * Launches a task bar process and judges the start by waiting on two handles at once, a ready
 * event named on the command line and the process itself. A second named event asks the process to
 * quit later. Start begins with Stop, and its failures also end in Stop, so a failed start leaves
 * no process or event handle behind.
 */
#include "TaskBar.h"

#include "TermSim.h"

namespace TermSim {

const wchar_t TASKBAR_PROGRAM[] = L"C:\\Windows\\Quindrell.exe";
const wchar_t TASKBAR_CLASS[] = L"Quindrell";

// The exit code of a copy that found the desktop's bar already there.
static const DWORD TASKBAR_ALREADY_THERE = 1;

bool TaskBar::Start(const std::wstring& desktop, DWORD timeoutMs, const std::wstring& program)
{
    Stop();
    static LONG counter = 0;
    // The counter is shared by the instances in this process, so each start has its own names: the
    // first in process 1234 uses "TermSimTaskBar.1234.1.ready".
    std::wstring base = L"TermSimTaskBar." + std::to_wstring(GetCurrentProcessId()) + L"." +
                        std::to_wstring(InterlockedIncrement(&counter));
    std::wstring readyName = base + L".ready", quitName = base + L".quit";
    HANDLE ready = CreateEventW(NULL, TRUE, FALSE, readyName.c_str());
    m_quit = CreateEventW(NULL, TRUE, FALSE, quitName.c_str());
    if (!ready || !m_quit) {
        m_error = GetLastError();
        if (ready)
            CloseHandle(ready);
        Stop();
        return false;
    }
    std::wstring exe = program.empty() ? std::wstring(TASKBAR_PROGRAM) : program;
    std::wstring cmd = L"\"" + exe + L"\" --ready " + readyName + L" --quit " + quitName;
    // lpDesktop wants a writable string, hence the copy; when empty it stays NULL and the new
    // process uses the caller's desktop.
    std::wstring desk = desktop;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    if (!desk.empty())
        si.lpDesktop = &desk[0];
    PROCESS_INFORMATION pi = {};
    // In the session, it starts suspended until it is in, as every program of a session.
    DWORD flags = m_inSession ? CREATE_SUSPENDED : 0;
    if (!CreateProcessW(exe.c_str(), &cmd[0], NULL, NULL, FALSE, flags, NULL, NULL, &si, &pi)) {
        m_error = GetLastError();
        CloseHandle(ready);
        Stop();
        return false;
    }
    if (m_inSession) {
        Session session(desktop);
        // The process is not in m_process yet, so Stop would not end it. It has to be terminated
        // and its handles closed here.
        if (!session.Add(pi.hProcess)) {
            m_error = GetLastError();
            TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            CloseHandle(ready);
            Stop();
            return false;
        }
        ResumeThread(pi.hThread);
    }
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_pid = pi.dwProcessId;
    // If both are signalled the lower index wins, so a bar that reported ready and then ended
    // counts as started.
    HANDLE waits[2] = {ready, m_process};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    CloseHandle(ready);
    if (w == WAIT_OBJECT_0)
        return true;
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    if (w == WAIT_OBJECT_0 + 1 && code == TASKBAR_ALREADY_THERE) {
        // The desktop has its bar already; this copy has ended.
        CloseHandle(m_process);
        // With no process kept, IsRunning is false although Start succeeded, and Stop has only the
        // quit event to close.
        m_process = NULL;
        m_pid = 0;
        return true;
    }
    // Error() is therefore WAIT_TIMEOUT or the process's exit code here, not a GetLastError value.
    m_error = w == WAIT_TIMEOUT ? WAIT_TIMEOUT : code;
    Stop();
    return false;
}

void TaskBar::Stop()
{
    // The quit event must still be open at this point, so it is closed last. Clearing the handles
    // makes a repeated call, such as the destructor's, do nothing.
    if (m_process) {
        SetEvent(m_quit);
        if (WaitForSingleObject(m_process, 5000) != WAIT_OBJECT_0)
            TerminateProcess(m_process, 1);
        CloseHandle(m_process);
        m_process = NULL;
        m_pid = 0;
    }
    if (m_quit) {
        CloseHandle(m_quit);
        m_quit = NULL;
    }
}

}  // namespace TermSim
