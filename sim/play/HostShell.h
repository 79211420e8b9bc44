// Running a shell command of the Linux host from a test under Wine, which starts Linux
// programs natively. Wine keeps neither a Linux program's exit code nor a useful handle
// to it, so the command's output and exit code come back through files in a folder both
// sides see.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "TermUi.h"
#include "TestSupport.h"

namespace HostShell {

inline std::wstring Wide(const std::string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, NULL, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    return out;
}

// A folder of the host (/tmp/<name>-<pid>) as both sides name it.
class Folder {
public:
    explicit Folder(const std::string& name)
        : m_unix("/tmp/" + name + "-" + std::to_string(GetCurrentProcessId())), m_win(L"Z:" + Wide(m_unix))
    {
        for (wchar_t& c : m_win)
            if (c == L'/')
                c = L'\\';
        m_ok = CreateDirectoryW(m_win.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
    }
    ~Folder()
    {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((m_win + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do
                DeleteFileW((m_win + L"\\" + found.cFileName).c_str());
            while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(m_win.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Unix() const { return m_unix; }
    const std::wstring& Win() const { return m_win; }

    // Runs the command with /bin/sh; true when it exited with 0. Its output (stdout and
    // stderr) goes to *output. The command goes to the shell in a script file, so that it
    // may hold any character (quotes, tabs, line breaks) as it is.
    bool Run(const std::string& command, std::string* output = nullptr, DWORD timeoutMs = 60000) const
    {
        // Each run's exit code under a name of its own: one left from an earlier run would
        // end the wait before this one has run.
        std::string n = std::to_string(++m_runs);
        std::string script = "(" + command + "\n) >" + m_unix + "/out 2>&1\necho $? >" + m_unix + "/rc.new\nmv " +
                             m_unix + "/rc.new " + m_unix + "/rc." + n + "\n";
        std::wstring rc = m_win + L"\\rc." + Wide(n);
        if (!TestSupport::WriteFileBytes(m_win + L"\\run.sh", script))
            return false;
        std::wstring cmd = L"/bin/sh " + Wide(m_unix) + L"/run.sh";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
            return false;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        // The script's last step puts the exit code in place whole.
        bool done = TermUi::WaitUntil([&]() { return GetFileAttributesW(rc.c_str()) != INVALID_FILE_ATTRIBUTES; }, timeoutMs);
        if (output)
            *output = TestSupport::ReadWholeFile(m_win + L"\\out");
        bool ok = done && TestSupport::ReadWholeFile(rc) == "0\n";
        DeleteFileW(rc.c_str());
        return ok;
    }

    // A word as the shell takes it literally.
    static std::string Quoted(const std::string& word)
    {
        std::string out = "'";
        for (char c : word)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    // ./terminal scene as a person types it (TERMSIM_SOURCE_DIR, TERMSIM_HOST_BIN: where
    // the tree and its host tools are), on the scene file <folder>/scene.txt.
    bool Scene(const std::string& args, std::string* output = nullptr) const
    {
        return Terminal("scene --file " + m_unix + "/scene.txt " + args, output);
    }

    // The same with each word given as it is (tabs, line breaks, quotes and all).
    bool SceneWords(const std::vector<std::string>& words, std::string* output = nullptr) const
    {
        std::string args;
        for (const std::string& w : words)
            args += " " + Quoted(w);
        return Scene(args, output);
    }

    // ./terminal with these arguments, in this tree and beside its build.
    bool Terminal(const std::string& args, std::string* output = nullptr) const
    {
        return Run("TERMSIM_BUILD=" + std::string(TERMSIM_HOST_BIN) + "/../.. " + TERMSIM_SOURCE_DIR + "/terminal " + args,
                   output);
    }

    std::wstring SceneFile() const { return m_win + L"\\scene.txt"; }

private:
    std::string m_unix;
    std::wstring m_win;
    mutable unsigned m_runs = 0;   // numbers each Run's exit-code file
    bool m_ok = false;
};

}  // namespace HostShell
