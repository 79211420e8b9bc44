// The installer's shared routines: directory creation, the error log, resource strings
// and message boxes. They belong to the KVRInstaller unit, whose name their log lines
// carry; they sit in a file of their own so that the in-process tests can link them
// without the application object. The line in a log line is the line of its call here.

#include "KVRInstaller.h"

#include <cstdarg>
#include <cwchar>

#include "Tamrel.h"
#include "resource.h"

static const char SRC_FILE[] = ".\\KVRInstaller.cpp";

static const int LOG_TEXT_CHARS = 256;   // error text buffer, terminator included

static const int LOG_LEVEL_ERROR = 4;
static const WCHAR LOG_KIND_ERROR = L'E';
static const wchar_t LOG_EVENT_ERROR[] = L"ERROR";

void LogError(LPCWSTR pszFormat, ...)
{
    wchar_t szText[LOG_TEXT_CHARS];
    va_list args;
    va_start(args, pszFormat);
    // Text past 255 characters is cut; vswprintf then reports failure but has filled
    // the buffer as far as it goes.
    int n = _vsnwprintf(szText, LOG_TEXT_CHARS - 1, pszFormat, args);
    va_end(args);
    if (n < 0 || n >= LOG_TEXT_CHARS - 1)
        szText[LOG_TEXT_CHARS - 1] = L'\0';
    (void)TamrelPrintMoLog(LOG_LEVEL_ERROR, LOG_KIND_ERROR, LOG_EVENT_ERROR, KVR_LOG_TAG, szText, 0);
}

static const wchar_t LOG_CREATE_DIRECTORY[] = L"[%S:%d] CreateDirectory(%s), err(%d)";

BOOL CreateDirectoryPath(LPCWSTR pszPath)
{
    if (!pszPath || pszPath[0] == L'\0' || (pszPath[0] == L'\\' && pszPath[1] == L'\0'))
        return TRUE;
    // Built from the root down in MAX_PATH characters: a relative path would lose its first one.
    const bool bRelative = pszPath[0] != L'\\';
    if (bRelative || wcslen(pszPath) >= MAX_PATH) {
        SetLastError(bRelative ? ERROR_BAD_PATHNAME : ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }

    wchar_t szBuf[MAX_PATH];
    size_t nOut = 0;
    szBuf[nOut++] = L'\\';
    const wchar_t* p = pszPath + 1;
    while (*p) {
        // One more directory of the path, from the root down.
        while (*p && *p != L'\\')
            szBuf[nOut++] = *p++;
        szBuf[nOut] = L'\0';

        WIN32_FIND_DATAW fd;
        HANDLE hFind = FindFirstFileW(szBuf, &fd);
        if (hFind != INVALID_HANDLE_VALUE) {
            FindClose(hFind);
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                return FALSE;   // a file stands in the way
        } else if (!CreateDirectoryW(szBuf, NULL)) {
            LogError(LOG_CREATE_DIRECTORY, SRC_FILE, __LINE__, szBuf, GetLastError());
            return FALSE;
        }
        if (*p == L'\\') {
            szBuf[nOut++] = *p++;
        }
    }
    return TRUE;
}

static const ULONG ADDRESS_NONE = 0xFFFFFFFF;   // INADDR_NONE
static const int ADDRESS_PIECES = 4;
static const int PIECE_DIGITS = 3;

ULONG ParseIPAddress(LPCSTR pszText)
{
    if (!pszText)
        return ADDRESS_NONE;
    // The first piece is the first byte on the wire, whatever this machine's byte order.
    ULONG ulAddress = 0;
    BYTE* pbAddress = reinterpret_cast<BYTE*>(&ulAddress);
    const char* p = pszText;
    for (int i = 0; i < ADDRESS_PIECES; ++i) {
        if (i > 0 && *p++ != '.')
            return ADDRESS_NONE;
        int nValue = 0;
        int nDigits = 0;
        while (*p >= '0' && *p <= '9' && nDigits < PIECE_DIGITS) {
            nValue = nValue * 10 + (*p++ - '0');
            ++nDigits;
        }
        if (nDigits == 0 || nValue > 255)
            return ADDRESS_NONE;
        pbAddress[i] = static_cast<BYTE>(nValue);
    }
    if (*p != '\0')
        return ADDRESS_NONE;   // more pieces, a fourth digit, or anything else after them
    return ulAddress;
}

BOOL LoadResString(UINT nID, LPWSTR pszBuffer, int nCapacity)
{
    // A capacity of 0 would make the loader hand out a pointer instead of a copy.
    if (!pszBuffer || nCapacity <= 0)
        return FALSE;
    // The installer's strings are in its own file.
    HINSTANCE hInst = AfxGetInstanceHandle();
    if (!hInst)
        return FALSE;
    return LoadStringW(hInst, nID, pszBuffer, nCapacity) > 0;
}

static const int BOX_CAPTION_CHARS = 32;
static const int BOX_TEXT_CHARS = 256;

// The text, a line of 31 blanks, and the code in lower-case hexadecimal.
static const wchar_t ERROR_BOX_FORMAT[] = L"%s\n                               \nError: 0x%x";
static_assert(sizeof(ERROR_BOX_FORMAT) / sizeof(wchar_t) == 3 + 31 + 12 + 1, "31 blanks between text and code");

int ShowMessage(HWND hOwner, UINT nTextID, UINT uType)
{
    wchar_t szCaption[BOX_CAPTION_CHARS] = {};
    wchar_t szText[BOX_TEXT_CHARS] = {};
    // A string that can't be loaded leaves its buffer empty; the box is shown anyway.
    (void)LoadResString(IDS_APP_CAPTION, szCaption, BOX_CAPTION_CHARS);
    (void)LoadResString(nTextID, szText, BOX_TEXT_CHARS);
    return TamrelMessageBox(hOwner, szText, szCaption, uType);
}

int ShowErrorMessage(HWND hOwner, UINT nTextID, DWORD dwCode, UINT uType)
{
    wchar_t szCaption[BOX_CAPTION_CHARS] = {};
    wchar_t szText[BOX_TEXT_CHARS] = {};
    (void)LoadResString(IDS_APP_CAPTION, szCaption, BOX_CAPTION_CHARS);
    (void)LoadResString(nTextID, szText, BOX_TEXT_CHARS);

    wchar_t szBox[BOX_TEXT_CHARS];
    int n = _snwprintf(szBox, BOX_TEXT_CHARS - 1, ERROR_BOX_FORMAT, szText, static_cast<unsigned>(dwCode));
    if (n < 0 || n >= BOX_TEXT_CHARS - 1)
        szBox[BOX_TEXT_CHARS - 1] = L'\0';   // cut at 255 characters
    return TamrelMessageBox(hOwner, szBox, szCaption, uType);
}
