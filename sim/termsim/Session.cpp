/*
 * Gives the programs of one desktop a shared identity through two named kernel objects, a job that
 * groups the processes and an event that records a reset. Both names are built from the same
 * normalized desktop name, so callers that write the desktop differently still meet at the same
 * pair. Either object can fail to be created, so the methods check the handle they use first.
 */
#include "TermSim.h"

#include <vector>

#include "HalvernState.h"

namespace TermSim {

std::wstring SessionDesktop(const std::wstring& desktop)
{
    std::wstring name = desktop;
    if (name.empty()) {
        // The size passed below leaves out the last element, so the zeroed buffer stays
        // terminated.
        wchar_t buf[256] = {};
        DWORD needed = 0;
        HDESK own = GetThreadDesktop(GetCurrentThreadId());
        if (own && GetUserObjectInformationW(own, UOI_NAME, buf, sizeof(buf) - sizeof(wchar_t), &needed))
            name = buf;
        else
            name = L"Default";
    }
    // "WinSta0\Name" and "Name" are the same desktop; the program sees "Name".
    size_t slash = name.rfind(L'\\');
    // "WinSta0\Tests" has its backslash at index 7, so substr(8) gives "Tests".
    return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

std::wstring SessionJobName(const std::wstring& desktop)
{
    return HALVERN_SESSION_JOB_PREFIX + SessionDesktop(desktop);
}

std::wstring ResetEventName(const std::wstring& desktop)
{
    return HALVERN_RESET_EVENT_PREFIX + SessionDesktop(desktop);
}

// If the objects exist already they are opened as they are: the event's initial state is then
// ignored, and a reset already signalled stays visible.
Session::Session(const std::wstring& desktop)
    : m_job(CreateJobObjectW(NULL, SessionJobName(desktop).c_str())),
      m_reset(CreateEventW(NULL, TRUE, FALSE, ResetEventName(desktop).c_str()))
{
}

Session::~Session()
{
    if (m_reset)
        CloseHandle(m_reset);
    if (m_job)
        CloseHandle(m_job);
}

bool Session::Add(HANDLE process) const
{
    if (!m_job)
        return false;
    if (AssignProcessToJobObject(m_job, process))
        return true;
    // A program started from inside the session is in it already, as its children are.
    BOOL inJob = FALSE;
    return IsProcessInJob(process, m_job, &inJob) && inJob;
}

bool Session::WasReset() const
{
    // A zero timeout only polls, and the manual-reset event is not consumed by it.
    return m_reset && WaitForSingleObject(m_reset, 0) == WAIT_OBJECT_0;
}

DWORD Session::ActivePrograms() const
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
    // A failed query gives 0, just as an empty session does.
    if (!m_job || !QueryInformationJobObject(m_job, JobObjectBasicAccountingInformation, &info, sizeof(info), NULL))
        return 0;
    return info.ActiveProcesses;
}

void Session::EndPrograms(UINT exitCode) const
{
    if (!m_job)
        return;
    BOOL inJob = FALSE;
    // From outside, one call ends the whole job; from inside, that call would end the caller as
    // well.
    if (!IsProcessInJob(GetCurrentProcess(), m_job, &inJob) || !inJob) {
        (void)TerminateJobObject(m_job, exitCode);
        return;
    }
    // A program of the session itself: it ends the others one by one and goes on.
    std::vector<BYTE> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 256 * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (!QueryInformationJobObject(m_job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()), NULL))
        return;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        DWORD pid = static_cast<DWORD>(list->ProcessIdList[i]);
        if (pid == GetCurrentProcessId())
            continue;
        // This gives NULL for a process that ended after the list was taken, which is skipped.
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        if (process) {
            (void)TerminateProcess(process, exitCode);
            CloseHandle(process);
        }
    }
}

}  // namespace TermSim
