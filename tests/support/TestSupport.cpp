/*
 * Gives the test programs their shared helpers for files, registry values, the device journal,
 * ports and modal dialogs. A Journal object holds a byte offset and reads again from there at each
 * call; the operation-log readers are stacked on it, picking lines by library and function,
 * parsing them into calls and narrowing those to errors. TestDesktop names the desktop for the
 * test main and for monitored runs alike, so a child program's windows appear where the test
 * looks. The winsock2.h include has to come before TestSupport.h, which brings in windows.h and
 * with it older socket declarations that would clash.
 */
#include <winsock2.h>

#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "SimJournal.h"

namespace TestSupport {

std::wstring ProgramPath(const std::wstring& name)
{
    // The path has no drive, so it is resolved against the current one, which the test main sets
    // to C:. The name "App" gives \Program Files\App\App.exe.
    return L"\\Program Files\\" + name + L"\\" + name + L".exe";
}

TermSim::Screen TestScreen()
{
    wchar_t buf[32];
    TermSim::Screen screen{240, 320};
    DWORD len = GetEnvironmentVariableW(L"TERMSIM_TEST_SCREEN", buf, 32);
    // For a value that does not fit, the call returns the size it needs (32 or more here) and the
    // buffer holds no usable text. The default screen then stays, as it does when the variable is
    // unset.
    if (len > 0 && len < 32)
        TermSim::ParseScreen(buf, &screen);
    return screen;
}

std::wstring TestDesktop()
{
    // The ctest entry's name (terminal_gtest), so that one program serves several
    // entries; else the program's name.
    wchar_t entry[128];
    DWORD entryLen = GetEnvironmentVariableW(L"TERMSIM_TEST_NAME", entry, 128);
    if (entryLen > 0 && entryLen < 128)
        return L"test-" + std::wstring(entry, entryLen);
    wchar_t path[MAX_PATH];
    DWORD len = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring name(path, len);
    // Cuts the folder and the extension off the module path: C:\bin\tamrel_test.exe gives
    // "test-tamrel_test".
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name = name.substr(slash + 1);
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name = name.substr(0, dot);
    return L"test-" + name;
}

std::string Utf8(const std::wstring& text)
{
    return SimJournal::Utf8(text.c_str());
}

bool ReadFileBytes(const std::wstring& path, std::string* bytes)
{
    // Cleared before the open, so that a failure leaves an empty string; ReadWholeFile relies on
    // this.
    bytes->clear();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buf[65536];
    DWORD n = 0;
    // A successful read of zero bytes marks the end of the file.
    while (ReadFile(h, buf, sizeof(buf), &n, NULL) && n > 0)
        bytes->append(buf, n);
    CloseHandle(h);
    return true;
}

bool WriteFileAsNew(const std::wstring& path, const std::string& bytes)
{
    // Counts the calls in this process. The file time has units of 100 ns but the system clock may
    // stand still between two quick writes; adding 1 to the first and 2 to the second keeps their
    // times apart.
    static DWORD stamp = 0;
    if (!WriteFileBytes(path, bytes))
        return false;
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    t.dwLowDateTime += ++stamp;
    // Opened again after WriteFileBytes has closed its handle, so the time set here comes after
    // the write's own update. The right to write attributes is all SetFileTime needs.
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BOOL ok = SetFileTime(h, NULL, NULL, &t);
    CloseHandle(h);
    return ok != FALSE;
}

std::string ReadWholeFile(const std::wstring& path)
{
    std::string bytes;
    (void)ReadFileBytes(path, &bytes);   // empty when it can't be read
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // Empty content is complete once CREATE_ALWAYS has made or truncated the file. Otherwise a
    // short write counts as a failure.
    bool ok = bytes.empty() ||
              (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) && written == bytes.size());
    CloseHandle(h);
    return ok;
}

void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            // The search lists the folder itself and its parent too; following ".." would delete
            // upwards. In a do-while, continue still runs FindNextFileW, so the loop moves on.
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(h, &fd));
        // The search handle keeps the folder in use, so it is closed before the folder is removed.
        // RemoveDirectoryW takes only an empty folder, which is why the children go first.
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

unsigned FreeLoopbackPort()
{
    // Winsock counts its users: this start and cleanup leave a caller's own alone.
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays zero, which asks the system to choose a free one at bind; getsockname then
    // tells which it was. A failure on the way returns 0.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(a);
    unsigned port = 0;
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s != INVALID_SOCKET)
        closesocket(s);
    WSACleanup();
    return port;
}

std::wstring KvrServerDir(const wchar_t* variable)
{
    wchar_t dir[MAX_PATH] = L"";
    DWORD len = GetEnvironmentVariableW(variable, dir, MAX_PATH);
    return len > 0 && len < MAX_PATH ? std::wstring(dir, len) : std::wstring();
}

unsigned KvrServerPort(const std::wstring& dir)
{
    std::string text;
    // Without the check for an empty folder name, the path would become \port in the root of the
    // drive.
    if (dir.empty() || !ReadFileBytes(dir + L"\\port", &text))
        return 0;
    return static_cast<unsigned>(strtoul(text.c_str(), NULL, 10));
}

std::vector<std::string> KvrServerLines(const std::wstring& dir, const std::string& fragment)
{
    std::string log = ReadWholeFile(dir + L"\\kvrserver.log");
    std::vector<std::string> lines;
    // A last line without a line break counts too: "a\nb" is searched as "a" and "b".
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        if (line.find(fragment) != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

ModalRun RunModalWith(const std::function<INT_PTR()>& doModal, const std::function<HWND()>& find,
                      const std::function<void(HWND)>& script, DWORD timeoutMs,
                      const std::function<void(HWND)>& cancel)
{
    ModalRun run;
    // The user thread has to start before doModal, which blocks this thread until the dialog ends.
    std::thread user = TermUi::OnDesktopThread([&] {
        HWND hWnd = find();
        if (!hWnd)
            return;
        run.shown = true;
        script(hWnd);
        // The time runs from the script's return, not from the opening of the dialog.
        if (!TermUi::WaitUntil([&] { return !IsWindow(hWnd); }, timeoutMs)) {
            run.leftOpen = true;
            if (cancel)
                cancel(hWnd);
            else
                PostMessageW(hWnd, WM_COMMAND, IDCANCEL, 0);
        }
    });
    run.result = doModal();
    // The thread writes shown and leftOpen into this function's local variable, so it must have
    // ended before run is read and returned.
    user.join();
    return run;
}

static unsigned long long JournalSize()
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A journal that does not exist yet has size 0, so a reader made now starts at the first line
    // written later.
    if (!GetFileAttributesExW(SimJournal::Path().c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Journal::Journal() : m_offset(JournalSize()) {}

void Journal::Skip()
{
    m_offset = JournalSize();
}

std::vector<JournalLine> Journal::Lines() const
{
    HANDLE h = CreateFileW(SimJournal::Path().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(m_offset);
    SetFilePointerEx(h, pos, NULL, FILE_BEGIN);
    std::string text;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got > 0)
        text.append(buf, got);
    CloseHandle(h);
    return SimJournal::ParseLines(text);
}

std::vector<JournalLine> Journal::Lines(const std::string& library, const std::string& function) const
{
    std::vector<JournalLine> picked;
    // An empty function name picks the lines of all the library's functions.
    for (const JournalLine& line : Lines())
        if (line.library == library && (function.empty() || line.function == function))
            picked.push_back(line);
    return picked;
}

std::vector<std::string> JournalArgs(const std::string& args)
{
    return SimJournal::SplitArgs(args);
}

bool ParseMoLogCall(const JournalLine& line, MoLogCall* call)
{
    if (line.library != "Tamrel" || line.function != "TamrelPrintMoLog")
        return false;
    std::vector<bool> quoted;
    std::vector<std::string> f = SimJournal::SplitArgs(line.args, &quoted);
    if (f.size() != 6)
        return false;
    call->pid = line.pid;
    call->level = atoi(f[0].c_str());
    // The journal holds the kind as a character code: 73 becomes 'I', 69 becomes 'E'.
    call->kind = static_cast<wchar_t>(atoi(f[1].c_str()));
    call->event = f[2];
    call->tag = f[3];
    // The quotes tell a detail with the text "NULL" from a NULL pointer, which is written bare.
    call->hasDetail = quoted[4];
    call->detail = call->hasDetail ? f[4] : std::string();
    call->reserved = strtoul(f[5].c_str(), NULL, 10);
    call->result = line.result;
    return true;
}

std::vector<MoLogCall> MoLogCalls(const Journal& journal, DWORD pid)
{
    std::vector<MoLogCall> calls;
    for (const JournalLine& line : journal.Lines("Tamrel", "TamrelPrintMoLog")) {
        MoLogCall call;
        if ((pid == 0 || line.pid == pid) && ParseMoLogCall(line, &call))
            calls.push_back(call);
    }
    return calls;
}

std::vector<std::string> MoLogErrors(const Journal& journal, DWORD pid)
{
    std::vector<std::string> details;
    for (const MoLogCall& call : MoLogCalls(journal, pid))
        if (call.level == 4 && call.kind == L'E' && call.event == "ERROR")
            details.push_back(call.detail);
    return details;
}

TermSim::RunResult RunMonitored(const std::wstring& commandLine, DWORD timeoutMs)
{
    TermSim::RunOptions options;
    options.monitor = true;
    options.timeoutMs = timeoutMs;
    options.desktop = TestDesktop();
    return TermSim::Run(commandLine, options);
}

long long ReadMachineDword(const std::wstring& key, const std::wstring& value)
{
    DWORD data = 0, size = sizeof(data), type = 0;
    // The type flag makes a value of another type fail like a missing one. As the result is a long
    // long, the data 0xFFFFFFFF reads as 4294967295 and not as -1.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), RRF_RT_REG_DWORD, &type, &data, &size)
        != ERROR_SUCCESS)
        return -1;
    return data;
}

bool WriteMachineDword(const std::wstring& key, const std::wstring& value, DWORD data)
{
    HKEY h;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &h, NULL)
        != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExW(h, value.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

}  // namespace TestSupport
