// Driving KVRInstaller on the simulated terminal.

#include "KVRInstallerDriver.h"

#include <algorithm>
#include <vector>

#include "Keypad.h"
#include "TermUi.h"
#include "resource.h"

namespace {

const wchar_t PROGRAM[] = L"\\Program Files\\KVRInstaller\\KVRInstaller.exe";
const DWORD TAB_WAIT_MS = 2000;   // a Tab's focus move, on a busy machine
const int MAX_TABS = 12;          // more than the dialog's tab stops: once round is enough

DWORD ProcessOf(HWND hWnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    return pid;
}

bool IsDialogClass(HWND hWnd)
{
    wchar_t cls[16] = {};
    GetClassNameW(hWnd, cls, 16);
    return wcscmp(cls, L"#32770") == 0;
}

bool IsVisibleDialog(HWND hWnd)
{
    return IsDialogClass(hWnd) && IsWindowVisible(hWnd);
}

struct Search {
    DWORD pid;         // 0: any process
    int withId;
    int withoutId;
    HWND found;
};

BOOL CALLBACK FindDialogProc(HWND hWnd, LPARAM lParam)
{
    Search* s = reinterpret_cast<Search*>(lParam);
    if (!IsVisibleDialog(hWnd) || (s->pid != 0 && ProcessOf(hWnd) != s->pid) || TermUi::IsMessageBox(hWnd))
        return TRUE;
    if (GetDlgItem(hWnd, s->withId) == NULL || (s->withoutId != 0 && GetDlgItem(hWnd, s->withoutId) != NULL))
        return TRUE;
    s->found = hWnd;
    return FALSE;
}

HWND FindDialog(DWORD pid, int withId, int withoutId)
{
    Search s = {pid, withId, withoutId, NULL};
    EnumWindows(FindDialogProc, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

bool IsDialogWith(HWND hWnd, int withId, int withoutId)
{
    return IsVisibleDialog(hWnd) && !TermUi::IsMessageBox(hWnd) && GetDlgItem(hWnd, withId) != NULL &&
           (withoutId == 0 || GetDlgItem(hWnd, withoutId) == NULL);
}

struct LookFor {
    DWORD pid;
    const std::function<bool(HWND)>* wanted;
    HWND found;
};

BOOL CALLBACK LookForProc(HWND hWnd, LPARAM lParam)
{
    LookFor* l = reinterpret_cast<LookFor*>(lParam);
    if (ProcessOf(hWnd) != l->pid || !(*l->wanted)(hWnd))
        return TRUE;
    l->found = hWnd;
    return FALSE;
}

// The windows that the program's events named since the last look, gathered by the
// event hook on the waiting thread.
thread_local std::vector<HWND>* t_pEventWindows = nullptr;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD, HWND hWnd, LONG, LONG, DWORD, DWORD)
{
    if (t_pEventWindows && hWnd)
        t_pEventWindows->push_back(hWnd);
}

}  // namespace

CKVRInstallerDriver::CKVRInstallerDriver(const std::wstring& desktop, DWORD runTimeoutMs)
    : m_hEnded(CreateEventW(NULL, TRUE, FALSE, NULL))
{
    m_thread = std::thread([this, desktop, runTimeoutMs]() {
        TermSim::RunOptions options;
        options.desktop = desktop;
        options.timeoutMs = runTimeoutMs;
        m_result = TermSim::Run(TermSim::QuoteArgument(PROGRAM), options);
        m_ended = true;
        SetEvent(m_hEnded);
    });
}

CKVRInstallerDriver::~CKVRInstallerDriver()
{
    if (!WaitForEnd(0) && m_pid) {
        // A failed run left it going: end our own child.
        HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, m_pid);
        if (h) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
    m_thread.join();
    CloseHandle(m_hEnded);
}

HWND CKVRInstallerDriver::WaitForMain(DWORD timeoutMs)
{
    HWND found = NULL;
    TermUi::WaitUntil(
        [&]() {
            // The settings dialog: the only one with the name field and Install.
            found = FindDialog(0, IDC_EDIT_NAME, 0);
            if (found && GetDlgItem(found, IDC_BUTTON_INSTALL) == NULL)
                found = NULL;
            return m_ended || found != NULL;
        },
        timeoutMs);
    if (found) {
        m_hMain = found;
        m_pid = ProcessOf(found);
    }
    return found;
}

bool CKVRInstallerDriver::WaitForEnd(DWORD timeoutMs) const
{
    return WaitForSingleObject(m_hEnded, timeoutMs) == WAIT_OBJECT_0;
}

std::string CKVRInstallerDriver::Describe() const
{
    if (!WaitForEnd(0))
        return "running, no main dialog";
    return "ended with exit code " + std::to_string(m_result.exitCode) + (m_result.started ? "" : ", not started");
}

HWND CKVRInstallerDriver::FindOwnDialog(int withId, int withoutId) const
{
    return FindDialog(m_pid, withId, withoutId);
}

HWND CKVRInstallerDriver::WaitForOwnWindow(const std::function<bool(HWND)>& wanted, DWORD timeoutMs) const
{
    std::vector<HWND> named;
    t_pEventWindows = &named;
    // Out of context: the events come to this thread as messages, in the order they
    // happened; the hook is set before the first look, so that none is missed. Every
    // process's events are taken and the program's picked out below: Wine passes only
    // some of them through a hook's process filter.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, NULL, OnWinEvent, 0, 0, WINEVENT_OUTOFCONTEXT);
    LookFor look = {m_pid, &wanted, NULL};
    EnumWindows(LookForProc, reinterpret_cast<LPARAM>(&look));
    HWND found = look.found;

    // Wine reports a window made and its focus, but not its showing: a dialog of the
    // program that an event named and that is not shown yet is looked at again every
    // millisecond until it shows or goes. Without one, only an event wakes the wait.
    std::vector<HWND> hidden;
    const ULONGLONG start = GetTickCount64();
    while (!found && hook) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= timeoutMs)
            break;
        DWORD wait = static_cast<DWORD>(timeoutMs - spent);
        if (!hidden.empty() && wait > 1)
            wait = 1;
        DWORD r = MsgWaitForMultipleObjects(1, &m_hEnded, FALSE, wait, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            break;
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        for (HWND hWnd : named) {
            HWND root = GetAncestor(hWnd, GA_ROOT);
            if (root && ProcessOf(root) == m_pid && IsDialogClass(root) &&
                std::find(hidden.begin(), hidden.end(), root) == hidden.end())
                hidden.push_back(root);
        }
        named.clear();
        for (auto it = hidden.begin(); it != hidden.end() && !found;) {
            if (!IsWindow(*it)) {
                it = hidden.erase(it);
            } else if (IsWindowVisible(*it)) {
                if (wanted(*it))
                    found = *it;
                it = hidden.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (hook)
        UnhookWinEvent(hook);
    t_pEventWindows = nullptr;
    return found;
}

HWND CKVRInstallerDriver::WaitForDownload(DWORD timeoutMs) const
{
    return WaitForOwnWindow([](HWND h) { return IsDialogWith(h, IDC_PROGRESS_DOWNLOAD, IDC_BUTTON_INSTALL); },
                            timeoutMs);
}

HWND CKVRInstallerDriver::WaitForNotice(DWORD timeoutMs) const
{
    return WaitForOwnWindow([](HWND h) { return IsDialogWith(h, IDC_STATIC_MESSAGE, IDC_BUTTON_INSTALL); },
                            timeoutMs);
}

bool CKVRInstallerDriver::WaitActive(HWND hWnd, DWORD timeoutMs)
{
    return TermUi::WaitForeground(hWnd, timeoutMs);
}

int CKVRInstallerDriver::FocusedId(HWND hDlg)
{
    GUITHREADINFO gti = {};
    gti.cbSize = sizeof(gti);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(hDlg, NULL), &gti) || !gti.hwndFocus)
        return 0;
    return GetDlgCtrlID(gti.hwndFocus);
}

std::wstring CKVRInstallerDriver::ItemText(HWND hDlg, int id)
{
    wchar_t text[256] = {};
    DWORD_PTR n = 0;
    HWND item = GetDlgItem(hDlg, id);
    if (!item || !SendMessageTimeoutW(item, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &n))
        return L"<no text>";
    return text;
}

bool CKVRInstallerDriver::TabTo(HWND hDlg, int id)
{
    if (!WaitActive(hDlg))
        return false;
    for (int i = 0; i < MAX_TABS && FocusedId(hDlg) != id; ++i) {
        int before = FocusedId(hDlg);
        if (!Keypad::Press(VK_TAB))
            return false;
        TermUi::WaitUntil([&]() { return FocusedId(hDlg) != before; }, TAB_WAIT_MS);
    }
    return FocusedId(hDlg) == id;
}

bool CKVRInstallerDriver::PressButton(HWND hDlg, int id)
{
    return TabTo(hDlg, id) && Keypad::Press(VK_SPACE);
}

bool CKVRInstallerDriver::TypeAddress(const std::wstring& address)
{
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t dot = address.find(L'.', start);
        std::wstring octet = address.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
        if (!Keypad::Type(octet.size() >= 3 ? octet : octet + L"\t"))
            return false;
        if (dot == std::wstring::npos)
            return i == 3;
        start = dot + 1;
    }
    return true;
}
