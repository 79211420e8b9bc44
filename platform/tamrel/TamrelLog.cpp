// Tamrel.dll's operation log: one line per call, appended to
// \FlashDisk\Log\OperationLog.txt (TamrelPrintMoLog; the format is in Tamrel.h).

#include "Tamrel.h"

#include <cstdio>
#include <string>

#include "TamrelPrivate.h"

using SimJournal::Args;

static const wchar_t OPERATION_LOG_DIR[] = L"\\FlashDisk\\Log";

// A text of one log line: CR, LF and tab as escapes so that every call stays one line,
// and the backslash itself escaped, so that a backslash and an "n" in a text never read
// as a line break.
static std::string LogText(LPCWSTR text)
{
    std::string out;
    for (char c : SimJournal::Utf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:   out += c; break;
        }
    }
    return out;
}

// Appends one line; processes that log at once each keep their lines whole.
static bool AppendToLog(const std::string& line)
{
    if (SimJournal::AppendWhole(TAMREL_OPERATION_LOG, line))
        return true;
    if (GetLastError() != ERROR_PATH_NOT_FOUND)
        return false;
    // The log folder is made with the first line that needs it.
    CreateDirectoryW(L"\\FlashDisk", NULL);
    CreateDirectoryW(OPERATION_LOG_DIR, NULL);
    return SimJournal::AppendWhole(TAMREL_OPERATION_LOG, line);
}

extern "C" BOOL WINAPI TamrelPrintMoLog(int nLevel, WCHAR chKind, LPCWSTR pszEvent, LPCWSTR pszTag,
                                        LPCWSTR pszDetail, DWORD dwReserved)
{
    DWORD savedError = GetLastError();
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u.%03u\t%d\t", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, nLevel);
    std::string line = stamp;
    wchar_t kind[2] = {chKind, 0};
    line += LogText(kind) + "\t" + LogText(pszTag) + "\t" + LogText(pszEvent) + "\t" + LogText(pszDetail) + "\r\n";

    BOOL ok = AppendToLog(line);
    SimJournal::Record(TAMREL_JOURNAL_LIBRARY, "TamrelPrintMoLog",
                       Args().Num(nLevel).Num(chKind).Text(pszEvent).Text(pszTag).Text(pszDetail).Unsigned(dwReserved),
                       ok);
    SetLastError(savedError);
    return ok;
}
