// The soft reset. On the terminal it restarts the system: every program ends where it
// stands, none writes another line. Here the terminal's programs are the processes of
// the caller's session (the job object its launcher made for its desktop); the reset
// counts itself, tells the launcher, and ends that job, the caller included.

#include "Halvern.h"

#include "HalvernState.h"
#include "HalvernStore.h"

using SimJournal::Args;

// The name of the desktop the calling thread is on ("Default" when none was chosen).
static std::wstring DesktopName()
{
    wchar_t name[256] = {};
    DWORD needed = 0;
    HDESK desk = GetThreadDesktop(GetCurrentThreadId());
    if (!desk || !GetUserObjectInformationW(desk, UOI_NAME, name, sizeof(name) - sizeof(wchar_t), &needed))
        return L"Default";
    return name;
}

extern "C" int WINAPI SysSoftReset(void)
{
    int result;
    if (HalvernStore::ResultOverride("SysSoftReset", &result)) {
        HalvernStore::Journal("SysSoftReset", Args(), result);
        return result;
    }
    DWORD count = 0;
    if (!HalvernStore::ReadDwordOr(HALVERN_RESET_COUNT, 0, &count)
        || !HalvernStore::WriteDword(HALVERN_RESET_COUNT, count + 1)) {
        // A reset the simulator could not see would leave it waiting for nothing.
        HalvernStore::Journal("SysSoftReset", Args(), HALVERN_ERR_FAIL);
        return HALVERN_ERR_FAIL;
    }
    // The call does not come back: its line has no result.
    HalvernStore::JournalNoResult("SysSoftReset", Args());

    std::wstring desktop = DesktopName();
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, (HALVERN_RESET_EVENT_PREFIX + desktop).c_str());
    if (done) {
        SetEvent(done);
        CloseHandle(done);
    }
    HANDLE job = OpenJobObjectW(JOB_OBJECT_TERMINATE, FALSE, (HALVERN_SESSION_JOB_PREFIX + desktop).c_str());
    if (job)
        TerminateJobObject(job, HALVERN_RESET_EXIT_CODE);
    // Without a session (a program started by hand) the reset ends only its caller; with
    // one, this makes sure the caller is gone before it runs another instruction.
    TerminateProcess(GetCurrentProcess(), HALVERN_RESET_EXIT_CODE);
    return HALVERN_ERR_FAIL;
}
