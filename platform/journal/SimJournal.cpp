#include "SimJournal.h"

#include <cstdio>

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

    HANDLE h = CreateFileW(Path().c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        // One write per line keeps lines whole when several processes append at once.
        (void)WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, NULL);
        CloseHandle(h);
    }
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
