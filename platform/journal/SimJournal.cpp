#include "SimJournal.h"

#include <cstdio>
#include <cwctype>

namespace SimJournal {

static const wchar_t DEFAULT_JOURNAL[] = L"\\Simulator\\journal.log";
static const wchar_t JOURNAL_VARIABLE[] = L"TERMSIM_JOURNAL";

std::string Utf8(LPCWSTR text)
{
    if (!text || !*text)
        return std::string();
    int len = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (len <= 1)
        return std::string();
    std::string out(static_cast<size_t>(len - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], len, NULL, NULL);
    return out;
}

static std::string Escape(const std::string& raw)
{
    std::string out = "\"";
    for (char c : raw) {
        switch (c) {
        case '"':  out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:   out += c; break;
        }
    }
    out += '"';
    return out;
}

std::string Quote(LPCWSTR text)
{
    return text ? Escape(Utf8(text)) : std::string("NULL");
}

std::string QuoteA(LPCSTR text)
{
    return text ? Escape(text) : std::string("NULL");
}

std::string Num(long long value)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%lld", value);
    return buf;
}

void Args::Next()
{
    if (!m_text.empty())
        m_text += ',';
}

Args& Args::Num(long long value)
{
    Next();
    m_text += SimJournal::Num(value);
    return *this;
}

Args& Args::Unsigned(unsigned long long value)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%llu", value);
    Next();
    m_text += buf;
    return *this;
}

Args& Args::Handle(const void* value)
{
    // Handles print as signed numbers so that INVALID_HANDLE_VALUE reads -1.
    return Num(static_cast<long long>(reinterpret_cast<INT_PTR>(value)));
}

Args& Args::Text(LPCWSTR text)
{
    Next();
    m_text += Quote(text);
    return *this;
}

Args& Args::TextA(LPCSTR text)
{
    Next();
    m_text += QuoteA(text);
    return *this;
}

std::wstring Path()
{
    wchar_t buf[MAX_PATH];
    DWORD len = GetEnvironmentVariableW(JOURNAL_VARIABLE, buf, MAX_PATH);
    if (len > 0 && len < MAX_PATH)
        return std::wstring(buf, len);
    return DEFAULT_JOURNAL;
}

namespace {

// The journal as this module holds it: one handle for all its lines, opened for append.
// Wine appends by asking the file's size and then writing there, so two processes
// appending at the same moment can write over each other's line; a mutex named after the
// journal makes each line's write whole. Plain data, so that it needs no construction
// and lines recorded while the process ends still find it.
struct OpenJournal {
    SRWLOCK lock;               // stand-ins record from more than one thread
    HANDLE file;
    HANDLE writing;             // the mutex of the journal's writers, in every process
    wchar_t path[MAX_PATH];
};
OpenJournal g_journal = {SRWLOCK_INIT, INVALID_HANDLE_VALUE, NULL, {0}};
const DWORD WRITER_WAIT_MS = 5000;

void CloseFile()
{
    if (g_journal.file != INVALID_HANDLE_VALUE)
        CloseHandle(g_journal.file);
    g_journal.file = INVALID_HANDLE_VALUE;
}

// The name of the mutex of a file's writers: the prefix and the path in capitals, with
// '/' for '\\', since a backslash is not allowed in an object's name.
std::wstring WritersName(const wchar_t* prefix, const std::wstring& path)
{
    std::wstring name = prefix + path;
    for (wchar_t& c : name)
        c = c == L'\\' ? L'/' : static_cast<wchar_t>(towupper(c));
    return name;
}

// Waits for a writers' mutex; true when this thread then holds it. A writer that stopped
// while holding it (a process under a debugger) must not stop the others for good: after
// a while they write without it.
bool Hold(HANDLE writers)
{
    DWORD wait = writers ? WaitForSingleObject(writers, WRITER_WAIT_MS) : WAIT_FAILED;
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// Opens the journal that the path names, with its writers' mutex; false when it can't.
bool OpenJournalAt(const std::wstring& path)
{
    CloseFile();
    if (g_journal.writing != NULL)
        CloseHandle(g_journal.writing);
    g_journal.writing = NULL;
    g_journal.path[0] = L'\0';
    if (path.empty() || path.size() >= MAX_PATH)
        return false;
    // Every process names the journal by the same inherited text.
    g_journal.writing = CreateMutexW(NULL, FALSE, WritersName(L"TermSimJournal:", path).c_str());
    if (g_journal.writing == NULL)
        return false;
    wcscpy_s(g_journal.path, MAX_PATH, path.c_str());
    return true;
}

// True while the open file is still the one the path names. A test that starts a journal
// afresh may put another file in its place; the handle would then go on writing where no
// one reads. Checked while holding the writers' mutex, when no one else appends, so the
// two sizes differ exactly when they are two files (or the path names none).
bool StillThere()
{
    FILE_STANDARD_INFO held = {};
    if (!GetFileInformationByHandleEx(g_journal.file, FileStandardInfo, &held, sizeof(held)) ||
        held.NumberOfLinks == 0 || held.DeletePending)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA named = {};
    if (!GetFileAttributesExW(g_journal.path, GetFileExInfoStandard, &named))
        return false;
    ULARGE_INTEGER size;
    size.LowPart = named.nFileSizeLow;
    size.HighPart = named.nFileSizeHigh;
    return size.QuadPart == static_cast<ULONGLONG>(held.EndOfFile.QuadPart);
}

void Append(const std::string& line)
{
    std::wstring path = Path();
    AcquireSRWLockExclusive(&g_journal.lock);
    bool ready = path == g_journal.path || OpenJournalAt(path);
    bool owned = ready && Hold(g_journal.writing);
    if (ready) {
        if (g_journal.file != INVALID_HANDLE_VALUE && !StillThere())
            CloseFile();
        if (g_journal.file == INVALID_HANDLE_VALUE)
            g_journal.file = CreateFileW(g_journal.path, FILE_APPEND_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (g_journal.file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            // One write per line: a reader never sees half of one between two others.
            (void)WriteFile(g_journal.file, line.data(), static_cast<DWORD>(line.size()), &written, NULL);
        }
        if (owned)
            ReleaseMutex(g_journal.writing);
    }
    ReleaseSRWLockExclusive(&g_journal.lock);
}

}  // namespace

bool AppendWhole(LPCWSTR path, const std::string& bytes)
{
    // One name for the file whatever the caller's current folder or spelling.
    wchar_t full[MAX_PATH];
    DWORD len = GetFullPathNameW(path, MAX_PATH, full, NULL);
    if (len == 0 || len >= MAX_PATH) {
        if (len != 0)
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    HANDLE writers = CreateMutexW(NULL, FALSE, WritersName(L"TermSimAppend:", full).c_str());
    bool owned = Hold(writers);
    HANDLE h = CreateFileW(full, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD error = GetLastError();
    bool ok = false;
    if (h != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) && written == bytes.size();
        error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(h);
    }
    if (owned)
        ReleaseMutex(writers);
    if (writers)
        CloseHandle(writers);
    SetLastError(error);
    return ok;
}

void Record(LPCSTR library, LPCSTR function, const Args& args, const std::string& result)
{
    // The last error belongs to the caller of the stand-in, not to the journal.
    DWORD savedError = GetLastError();

    char head[64];
    snprintf(head, sizeof(head), "%lu\t%lu\t", static_cast<unsigned long>(GetTickCount()),
             static_cast<unsigned long>(GetCurrentProcessId()));
    std::string line = head;
    line += library;
    line += '\t';
    line += function;
    line += '\t';
    line += args.Str();
    line += '\t';
    line += result;
    line += "\r\n";
    Append(line);
    SetLastError(savedError);
}

void Record(LPCSTR library, LPCSTR function, const Args& args, long long result)
{
    Record(library, function, args, Num(result));
}

void RecordNoResult(LPCSTR library, LPCSTR function, const Args& args)
{
    Record(library, function, args, std::string("-"));
}

}  // namespace SimJournal
