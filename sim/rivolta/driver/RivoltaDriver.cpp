// Driving Rivolta on the simulated terminal.

#include "RivoltaDriver.h"

#include "Keypad.h"
#include "TermSim.h"
#include "TermUi.h"

namespace RivoltaDriver {

namespace {

// The environment block of this process with some entries replaced or added.
std::vector<wchar_t> EnvironmentWith(const std::vector<std::wstring>& entries)
{
    std::vector<std::wstring> vars;
    LPWCH block = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one, so each step skips a
    // string and its terminator.
    for (LPWCH p = block; *p; p += wcslen(p) + 1)
        vars.push_back(p);
    FreeEnvironmentStringsW(block);
    for (const std::wstring& entry : entries) {
        // The name keeps its equals sign: "LANG=ja_JP.UTF-8" gives "LANG=", which cannot match an
        // inherited "LANGUAGE=" entry. The comparison ignores case, as Windows does for variable
        // names.
        std::wstring name = entry.substr(0, entry.find(L'=') + 1);
        bool replaced = false;
        for (std::wstring& v : vars) {
            if (CompareStringOrdinal(v.c_str(), static_cast<int>(name.size()), name.c_str(),
                                     static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
                v = entry;
                replaced = true;
            }
        }
        if (!replaced)
            vars.push_back(entry);
    }
    std::vector<wchar_t> out;
    for (const std::wstring& v : vars)
        out.insert(out.end(), v.c_str(), v.c_str() + v.size() + 1);
    // Each string brought its own terminator; this extra null ends the whole block.
    out.push_back(0);
    return out;
}

struct Search {
    DWORD pid;
    int markId;
    HWND found;
};

BOOL CALLBACK FindDialog(HWND hWnd, LPARAM lParam)
{
    Search* s = reinterpret_cast<Search*>(lParam);
    wchar_t cls[16] = {};
    GetClassNameW(hWnd, cls, 16);
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    // #32770 is the window class of standard dialogs. A longer class name is cut to 15 characters
    // and still cannot match.
    if (pid == s->pid && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(hWnd) && IsWindowEnabled(hWnd) &&
        GetDlgItem(hWnd, s->markId) != NULL) {
        s->found = hWnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool Start(const StartOptions& options, PROCESS_INFORMATION* pi, std::wstring* error)
{
    std::wstring program = options.program.empty() ? L"\\Program Files\\Rivolta\\Rivolta.exe" : options.program;
    std::vector<std::wstring> entries = options.environment;
    if (!options.locale.empty()) {
        // These come after the caller's entries, so they win over the same names there. An
        // inherited LANGUAGE is emptied because gettext prefers it to LC_ALL.
        entries.push_back(L"LANG=" + options.locale);
        entries.push_back(L"LC_ALL=" + options.locale);
        entries.push_back(L"LC_MESSAGES=" + options.locale);
        entries.push_back(L"LANGUAGE=");
    }
    std::vector<wchar_t> env = EnvironmentWith(entries);
    std::wstring desktop = options.desktop;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    if (!desktop.empty())
        si.lpDesktop = &desktop[0];
    // CreateProcessW may write to the command line, so it gets a buffer of its own rather than a
    // constant.
    std::wstring cmd = TermSim::QuoteArgument(program);
    *pi = PROCESS_INFORMATION();
    if (!CreateProcessW(program.c_str(), &cmd[0], NULL, NULL, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(), NULL,
                        &si, pi)) {
        if (error)
            *error = L"cannot start " + program + L": error " + std::to_wstring(GetLastError());
        return false;
    }
    // Only the process handle stays open after a successful start; the caller keeps it for
    // WaitForExit and gives it up through Stop.
    CloseHandle(pi->hThread);
    pi->hThread = NULL;
    return true;
}

HWND WaitForWindow(DWORD pid, int markId, DWORD timeoutMs)
{
    Search s = {pid, markId, NULL};
    TermUi::WaitUntil(
        [&] {
            s.found = NULL;
            // EnumWindows also returns FALSE when the callback stops it at a match, so the result
            // is read from s.found.
            EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&s));
            return s.found != NULL;
        },
        timeoutMs);
    return s.found;
}

HWND PressFor(DWORD pid, WORD vk, int markId, DWORD timeoutMs)
{
    // The watch exists before the key is pressed, so that the focus change the key causes falls
    // within it.
    Keypad::FocusWatch watch;
    if (!watch.Ok() || !Keypad::Press(vk))
        return NULL;
    HWND hWnd = WaitForWindow(pid, markId, timeoutMs);
    // Both waits get the full timeout, so a call can last about twice timeoutMs.
    return hWnd && watch.Wait(hWnd, timeoutMs) ? hWnd : NULL;
}

std::wstring ControlText(HWND dlg, int id)
{
    HWND h = GetDlgItem(dlg, id);
    return h ? TermUi::WindowText(h) : std::wstring();
}

bool WaitForText(HWND dlg, int id, bool (*want)(const std::wstring&), DWORD timeoutMs)
{
    // The text is read afresh for each check; a missing control reaches the predicate as an empty
    // string.
    return TermUi::WaitUntil([&] { return want(ControlText(dlg, id)); }, timeoutMs);
}

bool WaitForExit(const PROCESS_INFORMATION& pi, DWORD timeoutMs, DWORD* code)
{
    // On a timeout *code is left untouched and the handle stays open.
    if (!pi.hProcess || WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    if (code)
        GetExitCodeProcess(pi.hProcess, code);
    return true;
}

void Stop(PROCESS_INFORMATION* pi)
{
    if (!pi->hProcess)
        return;
    if (WaitForSingleObject(pi->hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(pi->hProcess, 1);
        // TerminateProcess only starts the ending, so the process gets up to five seconds to be
        // gone.
        WaitForSingleObject(pi->hProcess, 5000);
    }
    CloseHandle(pi->hProcess);
    // The cleared handle makes a second Stop do nothing.
    pi->hProcess = NULL;
}

}  // namespace RivoltaDriver
