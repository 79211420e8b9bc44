/*
 * Starts a program, waits for it within a time limit and reports how it ended, with helpers that
 * quote arguments for its command line and escape text. Run has two ways to wait: plainly on the
 * process handle, or as its debugger, which also collects its debug output. Both share one clock,
 * started just before the process is created, and both end a late program together with its
 * session.
 */
#include "TermSim.h"

#include <cstdio>
#include <memory>

#include "HalvernState.h"

namespace TermSim {

// Backslashes are counted and held back until the next character shows what they mean, since they
// are special only in front of a quote. One backslash before a quote becomes three and the quote;
// one between letters stays one. An empty argument becomes a pair of quotes, or it would vanish
// from the command line.
std::wstring QuoteArgument(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// Puts control characters into visible form, so that one text stays on one line. Character 1
// becomes \x01; doubling the backslash keeps it distinct from a text that really holds \x01.
std::wstring EscapeText(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'\r': out += L"\\r"; break;
        case L'\n': out += L"\\n"; break;
        case L'\t': out += L"\\t"; break;
        case L'\\': out += L"\\\\"; break;
        default:
            if (c < 0x20) {
                wchar_t buf[8];
                swprintf(buf, 8, L"\\x%02x", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Reads the text of an OUTPUT_DEBUG_STRING_EVENT out of the debuggee.
static std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    if (info.nDebugStringLength == 0 || !info.lpDebugStringData)
        return std::wstring();
    // The length counts characters, so a Unicode string needs two bytes for each.
    SIZE_T unit = info.fUnicode ? sizeof(wchar_t) : 1;
    std::vector<char> raw(info.nDebugStringLength * unit);
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, raw.data(), raw.size(), &got))
        return std::wstring();
    if (info.fUnicode) {
        std::wstring text(reinterpret_cast<const wchar_t*>(raw.data()), got / sizeof(wchar_t));
        // The text ends at the first zero, which drops the terminator and whatever was read after
        // it.
        return text.substr(0, text.find(L'\0'));
    }
    std::string bytes(raw.data(), got);
    bytes = bytes.substr(0, bytes.find('\0'));
    // The first call asks for the length in wide characters, the second fills the string.
    int len = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), NULL, 0);
    std::wstring text(static_cast<size_t>(len), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], len);
    return text;
}

RunResult Run(const std::wstring& commandLine, const RunOptions& options)
{
    RunResult result;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    std::wstring desktop = options.desktop;
    if (!desktop.empty())
        si.lpDesktop = &desktop[0];
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line, so it gets a copy that can be changed.
    std::wstring cmd = commandLine;
    std::unique_ptr<Session> session;
    if (options.session)
        session.reset(new Session(desktop));
    // Suspended until it is in the session, so that no child of it can start outside.
    DWORD flags = (options.monitor ? DEBUG_ONLY_THIS_PROCESS : 0) | CREATE_SUSPENDED;
    ULONGLONG start = GetTickCount64();
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, flags, NULL,
                        options.directory.empty() ? NULL : options.directory.c_str(), &si, &pi)) {
        result.error = GetLastError();
        return result;
    }
    result.started = true;
    if (session)
        (void)session->Add(pi.hProcess);  // without a session the program still runs, as before
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    // Reads result.exitCode, so call it after the exit code is stored. The exit code alone is not
    // enough, as a program could return the same number by itself; the session has to confirm the
    // reset.
    auto wasReset = [&]() {
        return session && result.exitCode == HALVERN_RESET_EXIT_CODE && session->WasReset();
    };

    // A program that ran out of time leaves nothing of its session behind (what it
    // started, and they in turn), as a terminal switched off.
    auto endSession = [&]() {
        if (session)
            session->EndPrograms(1);
    };

    // What is left of the time limit, not below 0: with a limit of 30000 ms and 12000 used it
    // gives 18000, with 31000 used it gives 0. The check comes before the subtraction because
    // unsigned values would wrap around.
    auto remaining = [&]() -> DWORD {
        if (options.timeoutMs == INFINITE)
            return INFINITE;
        ULONGLONG used = GetTickCount64() - start;
        return used >= options.timeoutMs ? 0 : static_cast<DWORD>(options.timeoutMs - used);
    };

    if (!options.monitor) {
        if (WaitForSingleObject(pi.hProcess, remaining()) == WAIT_TIMEOUT) {
            result.timedOut = true;
            TerminateProcess(pi.hProcess, 1);
            endSession();
            // Termination is asynchronous; without this wait the exit code could still read as
            // STILL_ACTIVE.
            WaitForSingleObject(pi.hProcess, INFINITE);
        }
        GetExitCodeProcess(pi.hProcess, &result.exitCode);
        CloseHandle(pi.hProcess);
        result.reset = wasReset();
        return result;
    }

    // The program stands still from each event until ContinueDebugEvent, so every event taken here
    // has to be continued. The loop is left through the exit event, even after a timeout.
    for (;;) {
        DEBUG_EVENT ev = {};
        if (!WaitForDebugEvent(&ev, result.timedOut ? 1000 : remaining())) {
            // Time is up: end the program and keep draining events until it has gone.
            if (!result.timedOut) {
                result.timedOut = true;
                TerminateProcess(pi.hProcess, 1);
                endSession();
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns the file handles that come with the process and DLL events and has
            // to close them.
            if (ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            DebugLine line{static_cast<DWORD>(GetTickCount64() - start),
                           ReadDebugString(pi.hProcess, ev.u.DebugString)};
            // The callback runs while the program is stopped, so a slow one delays it and uses up
            // its time limit.
            if (options.onDebugLine)
                options.onDebugLine(line);
            result.lines.push_back(line);
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint is ours; every other exception is the program's.
            if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            result.exitCode = ev.u.ExitProcess.dwExitCode;
            // The exit event is continued before returning, or the process could not finish going
            // away.
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
            CloseHandle(pi.hProcess);
            result.reset = wasReset();
            return result;
        default:
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    }
}

}  // namespace TermSim
