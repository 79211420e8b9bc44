// Tamrel.dll: layout, message boxes, the operation log, version texts and the screen
// class, for the dialog programs of the terminal.

#include "Tamrel.h"

#include <cstdio>
#include <string>

#include "SimJournal.h"

using SimJournal::Args;

static const char LIBRARY[] = "Tamrel";
static const int BASE_SCREEN_WIDTH = 240;   // dialogs are laid out for this width
static const wchar_t OPERATION_LOG_DIR[] = L"\\FlashDisk\\Log";

extern "C" BOOL WINAPI TamrelRecalcLayout(HWND hDlg)
{
    if (!IsWindow(hDlg)) {
        SimJournal::Record(LIBRARY, "TamrelRecalcLayout", Args().Handle(hDlg), FALSE);
        return FALSE;
    }
    int width = GetSystemMetrics(SM_CXSCREEN);
    if (width > BASE_SCREEN_WIDTH) {
        for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT rc;
            GetWindowRect(child, &rc);
            MapWindowPoints(HWND_DESKTOP, hDlg, reinterpret_cast<POINT*>(&rc), 2);
            MoveWindow(child, MulDiv(rc.left, width, BASE_SCREEN_WIDTH), MulDiv(rc.top, width, BASE_SCREEN_WIDTH),
                       MulDiv(rc.right - rc.left, width, BASE_SCREEN_WIDTH),
                       MulDiv(rc.bottom - rc.top, width, BASE_SCREEN_WIDTH), FALSE);
        }
        InvalidateRect(hDlg, NULL, TRUE);
    }
    SimJournal::Record(LIBRARY, "TamrelRecalcLayout", Args().Handle(hDlg), TRUE);
    return TRUE;
}

extern "C" int WINAPI TamrelMessageBox(HWND hOwner, LPCWSTR pszText, LPCWSTR pszCaption, UINT uType)
{
    int pressed = MessageBoxW(hOwner, pszText, pszCaption, uType);
    SimJournal::Record(LIBRARY, "TamrelMessageBox",
                       Args().Handle(hOwner).Text(pszText).Text(pszCaption).Unsigned(uType), pressed);
    return pressed;
}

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

static HANDLE OpenLog()
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(TAMREL_OPERATION_LOG, FILE_APPEND_DATA, share, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        // The log folder is made with the first line that needs it.
        CreateDirectoryW(L"\\FlashDisk", NULL);
        CreateDirectoryW(OPERATION_LOG_DIR, NULL);
        h = CreateFileW(TAMREL_OPERATION_LOG, FILE_APPEND_DATA, share, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    return h;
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

    HANDLE h = OpenLog();
    BOOL ok = FALSE;
    if (h != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, NULL) && written == line.size();
        CloseHandle(h);
    }
    SimJournal::Record(LIBRARY, "TamrelPrintMoLog",
                       Args().Num(nLevel).Num(chKind).Text(pszEvent).Text(pszTag).Text(pszDetail).Unsigned(dwReserved),
                       ok);
    SetLastError(savedError);
    return ok;
}

// The version text of the first translation's FileVersion, else the fixed file version.
static bool ReadVersion(LPCWSTR path, std::wstring* version)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0)
        return false;
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(path, 0, size, &data[0]))
        return false;

    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = NULL;
    UINT len = 0;
    if (VerQueryValueW(&data[0], L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &len)
        && len >= sizeof(Translation)) {
        wchar_t query[64];
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translations[0].language,
                 translations[0].codePage);
        wchar_t* text = NULL;
        if (VerQueryValueW(&data[0], query, reinterpret_cast<void**>(&text), &len) && text && len > 0) {
            *version = text;
            return true;
        }
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    if (VerQueryValueW(&data[0], L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
        wchar_t text[64];
        swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                 HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        *version = text;
        return true;
    }
    return false;
}

extern "C" BOOL WINAPI TamrelGetAppVersion(LPCWSTR pszPath, LPWSTR pszVersion)
{
    std::wstring version;
    BOOL found = pszPath && pszVersion && ReadVersion(pszPath, &version);
    if (found)
        lstrcpynW(pszVersion, version.c_str(), TAMREL_VERSION_CHARS);
    SimJournal::Record(LIBRARY, "TamrelGetAppVersion", Args().Text(pszPath), found);
    return found;
}

extern "C" int WINAPI TamrelGetScreenResolusion(void)
{
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    int screen = TAMREL_SCREEN_QVGA;
    if (w == 480 && h == 640)
        screen = TAMREL_SCREEN_VGA;
    else if (w == 480 && h == 800)
        screen = TAMREL_SCREEN_WVGA;
    SimJournal::Record(LIBRARY, "TamrelGetScreenResolusion", Args(), screen);
    return screen;
}
