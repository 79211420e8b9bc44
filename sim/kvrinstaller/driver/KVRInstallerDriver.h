// Driving KVRInstaller on the simulated terminal as a user would: started by the
// terminal's launcher on a desktop, its fields typed and its buttons pressed through the
// keypad, its dialogs found by their controls. Shared by the end-to-end tests and
// `kvrinstall run`; works on the calling thread's desktop.
//
// Nothing here brings a window to the front: the keys go where the program leaves the
// focus, as a user's would, and a wait for the window that should have it comes first.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "TermSim.h"

class CKVRInstallerDriver {
public:
    // Starts the program on the desktop (empty: the caller's) in a session of its own,
    // so that a soft reset ends it as a terminal's reset would; it may run runTimeoutMs.
    CKVRInstallerDriver(const std::wstring& desktop, DWORD runTimeoutMs);
    // Ends the program if it is still running (only the one this object started).
    ~CKVRInstallerDriver();
    CKVRInstallerDriver(const CKVRInstallerDriver&) = delete;
    CKVRInstallerDriver& operator=(const CKVRInstallerDriver&) = delete;

    // The main dialog once it shows (the modal loop shows it when its queue first runs
    // dry); NULL when the program ended first or nothing came in time.
    HWND WaitForMain(DWORD timeoutMs);
    HWND Main() const { return m_hMain; }
    DWORD Pid() const { return m_pid; }

    bool WaitForEnd(DWORD timeoutMs) const;
    const TermSim::RunResult& Result() const { return m_result; }
    // For a failure message: how a run that showed no dialog went.
    std::string Describe() const;

    // The download dialog and the reset notice of this program, waited for; NULL when
    // none came in time or the program ended.
    HWND WaitForDownload(DWORD timeoutMs) const;
    HWND WaitForNotice(DWORD timeoutMs) const;
    // A dialog or message box of this program that `wanted` accepts, waited for on the
    // calling thread: it looks again whenever the program's windows report a change
    // (made, focused), not by a clock; as Wine reports no showing, a dialog so named is
    // looked at each millisecond until it shows. NULL when the program ended first or
    // the time ran out.
    HWND WaitForOwnWindow(const std::function<bool(HWND)>& wanted, DWORD timeoutMs) const;

    // Waits until the window is the one in front on its screen (the keys go there), as a
    // user waits to see it; false when it did not come in time.
    static bool WaitActive(HWND hWnd, DWORD timeoutMs = ACTIVE_WAIT_MS);
    static const DWORD ACTIVE_WAIT_MS = 15000;   // a box closing, a dialog opening, on a busy machine

    // The control of a dialog of the program that has the keyboard focus; 0 for none.
    static int FocusedId(HWND hDlg);
    // The text of a control of another process's dialog: asked of the control itself, as
    // GetWindowText does not for other processes' controls.
    static std::wstring ItemText(HWND hDlg, int id);

    // Once the dialog is in front: Tab (each press waited for) until the control has the
    // focus; false when either never came.
    static bool TabTo(HWND hDlg, int id);
    // Presses a button as a user at the keypad does: once the dialog is in front, Tab on
    // to it, then Space.
    static bool PressButton(HWND hDlg, int id);
    // Types the address octet by octet: three digits move on by themselves, shorter
    // pieces with Tab, as a user would. The first octet must have the focus.
    static bool TypeAddress(const std::wstring& address);

private:
    HWND FindOwnDialog(int withId, int withoutId) const;

    std::thread m_thread;
    std::atomic<bool> m_ended{false};
    HANDLE m_hEnded = NULL;             // set when m_ended is
    TermSim::RunResult m_result;
    HWND m_hMain = NULL;
    DWORD m_pid = 0;
};
