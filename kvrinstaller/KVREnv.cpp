// KVREnv: the installer's settings store on top of the INI engine.

#include "KVREnv.h"

#include <climits>
#include <cwchar>

#include "KVRInstaller.h"
#include "Tamrel.h"
#include "ini.h"

// Moves three settings between the members of CKVREnv and the INI file. ReadSettings replaces
// whatever is missing or fails its check with empty text or KVR_PORT_NOT_SET, so a caller sees
// either a checked value or a plain "nothing stored". WriteSettings stores the members just as
// they stand, so a caller fills them first; the checks on address and port are made on reading.
// Failures go to the error log, each with the line of the LogError call.
static const char SRC_FILE[] = ".\\KVREnv.cpp";

static const wchar_t SECTION_DEVICE[] = L"Device";
static const wchar_t SECTION_SERVER[] = L"Server";
static const wchar_t KEY_NAME[] = L"Name";
static const wchar_t KEY_IPADDRESS[] = L"IPAddress";
static const wchar_t KEY_PORT[] = L"Port";

static const DWORD PORT_MAX = 65535;

static const int LOG_LEVEL_EVENT = 0;
static const WCHAR LOG_KIND_INFO = L'I';
static const wchar_t LOG_EVENT_SAVE[] = L"SAVE INI FILE";

// In these wide formats %S takes a narrow string, which SRC_FILE is, while %s takes a wide one.
// Arguments must keep the order and types of the format, since LogError is variadic and nothing
// converts them.
static const wchar_t LOG_QUERY_SIZE[] = L"[%S:%d] IniQueryValue(%s), section(%s), key(%s), size(%d)";
static const wchar_t LOG_QUERY_TEXT[] = L"[%S:%d] IniQueryValue(%s), section(%s), key(%s), value(%s)";
static const wchar_t LOG_QUERY_NUMBER[] = L"[%S:%d] IniQueryValue(%s), section(%s), key(%s), value(%d)";
static const wchar_t LOG_CLOSE_READ[] = L"[%S:%d] IniClose(%s), ReadSettings";
static const wchar_t LOG_OPEN_WRITE[] = L"[%S:%d] IniOpen(%s), WriteSettings";
static const wchar_t LOG_SET_TEXT[] = L"[%S:%d] IniSetValue(%s), section(%s), key(%s), value(%s)";
static const wchar_t LOG_SET_NUMBER[] = L"[%S:%d] IniSetValue(%s), section(%s), key(%s), value(%d)";
static const wchar_t LOG_CLOSE_WRITE[] = L"[%S:%d] IniClose(%s), WriteSettings";

CKVREnv::CKVREnv()
{
    m_szName[0] = L'\0';
    m_szIPAddress[0] = L'\0';
    // Until ReadSettings has run the port is 0, not KVR_PORT_NOT_SET, so a test for the marker
    // means nothing before that.
    m_nPort = 0;
}

CKVREnv::~CKVREnv()
{
}

BOOL CKVREnv::ReadSettings()
{
    INIFILE* pIni = IniOpen(KVR_ENV_PATH, GENERIC_READ);
    if (!pIni) {
        // No file yet (first run) or unreadable: nothing stored.
        m_szName[0] = L'\0';
        m_szIPAddress[0] = L'\0';
        m_nPort = KVR_PORT_NOT_SET;
        return TRUE;
    }

    // Goes in as the room in characters, terminator included; after a failed query, a value above
    // 33 tells that the stored name didn't fit.
    DWORD dwSize = KVR_NAME_CHARS;
    if (!IniQueryValue(pIni, SECTION_DEVICE, KEY_NAME, INI_TYPE_STR, m_szName, &dwSize)) {
        // Only a stored name that is too long is worth a line; missing or empty is normal.
        if (dwSize > KVR_NAME_CHARS) {
            // Gives the line of the LogError call directly below, so the two lines must stay
            // together.
            static const int LINE_QUERY_NAME = __LINE__ + 1;
            LogError(LOG_QUERY_SIZE, SRC_FILE, LINE_QUERY_NAME, KVR_ENV_PATH, SECTION_DEVICE, KEY_NAME, (int)dwSize);
        }
        // A name that is too long is dropped whole, not cut to 32 characters.
        m_szName[0] = L'\0';
    }

    // Set again before each query, because the last one may have changed it.
    dwSize = KVR_ADDRESS_CHARS;
    if (!IniQueryValue(pIni, SECTION_SERVER, KEY_IPADDRESS, INI_TYPE_STR, m_szIPAddress, &dwSize)) {
        m_szIPAddress[0] = L'\0';
    } else if (!IsValidIPAddress(m_szIPAddress)) {
        static const int LINE_QUERY_ADDRESS = __LINE__ + 1;
        LogError(LOG_QUERY_TEXT, SRC_FILE, LINE_QUERY_ADDRESS, KVR_ENV_PATH, SECTION_SERVER, KEY_IPADDRESS, m_szIPAddress);
        // Cleared only after the log line, which shows the rejected text.
        m_szIPAddress[0] = L'\0';
    }

    // For the number the size is in bytes, not characters.
    dwSize = sizeof(m_nPort);
    if (!IniQueryValue(pIni, SECTION_SERVER, KEY_PORT, INI_TYPE_INT, &m_nPort, &dwSize)) {
        m_nPort = KVR_PORT_NOT_SET;
    } else if (static_cast<DWORD>(m_nPort) > PORT_MAX) {
        // Taken unsigned, so that every negative value is out of range too.
        static const int LINE_QUERY_PORT = __LINE__ + 1;
        LogError(LOG_QUERY_NUMBER, SRC_FILE, LINE_QUERY_PORT, KVR_ENV_PATH, SECTION_SERVER, KEY_PORT, m_nPort);
        // The marker 99999 lies above PORT_MAX, so no accepted port can equal it. A stored -1
        // (4294967295 unsigned), 65536 or 99999 all end here, while 0 and 65535 pass.
        m_nPort = KVR_PORT_NOT_SET;
    }

    // The members are already filled, so a failed close costs only a log line.
    if (!IniClose(pIni)) {
        static const int LINE_CLOSE_READ = __LINE__ + 1;
        LogError(LOG_CLOSE_READ, SRC_FILE, LINE_CLOSE_READ, KVR_ENV_PATH);
    }
    return TRUE;
}

BOOL CKVREnv::WriteSettings()
{
    // CreateDirectoryPath logs its own failure.
    if (!CreateDirectoryPath(KVR_ENV_DIR))
        return FALSE;

    INIFILE* pIni = IniOpen(KVR_ENV_PATH, GENERIC_READ | GENERIC_WRITE);
    if (!pIni) {
        static const int LINE_OPEN_WRITE = __LINE__ + 1;
        LogError(LOG_OPEN_WRITE, SRC_FILE, LINE_OPEN_WRITE, KVR_ENV_PATH);
        return FALSE;
    }

    // Every value is tried even when one fails, so that as much as possible is kept.
    BOOL bAllWritten = TRUE;
    // The last argument is the room of the member array, not the length of the text in it.
    if (!IniSetValue(pIni, SECTION_DEVICE, KEY_NAME, INI_TYPE_STR, m_szName, KVR_NAME_CHARS)) {
        static const int LINE_SET_NAME = __LINE__ + 1;
        LogError(LOG_SET_TEXT, SRC_FILE, LINE_SET_NAME, KVR_ENV_PATH, SECTION_DEVICE, KEY_NAME, m_szName);
        bAllWritten = FALSE;
    }
    if (!IniSetValue(pIni, SECTION_SERVER, KEY_IPADDRESS, INI_TYPE_STR, m_szIPAddress, KVR_ADDRESS_CHARS)) {
        static const int LINE_SET_ADDRESS = __LINE__ + 1;
        LogError(LOG_SET_TEXT, SRC_FILE, LINE_SET_ADDRESS, KVR_ENV_PATH, SECTION_SERVER, KEY_IPADDRESS, m_szIPAddress);
        bAllWritten = FALSE;
    }
    if (!IniSetValue(pIni, SECTION_SERVER, KEY_PORT, INI_TYPE_INT, &m_nPort, sizeof(m_nPort))) {
        static const int LINE_SET_PORT = __LINE__ + 1;
        LogError(LOG_SET_NUMBER, SRC_FILE, LINE_SET_PORT, KVR_ENV_PATH, SECTION_SERVER, KEY_PORT, m_nPort);
        bAllWritten = FALSE;
    }

    if (!IniClose(pIni)) {
        static const int LINE_CLOSE_WRITE = __LINE__ + 1;
        LogError(LOG_CLOSE_WRITE, SRC_FILE, LINE_CLOSE_WRITE, KVR_ENV_PATH);
    }

    (void)TamrelPrintMoLog(LOG_LEVEL_EVENT, LOG_KIND_INFO, LOG_EVENT_SAVE, KVR_LOG_TAG, KVR_ENV_PATH, 0);
    return bAllWritten;
}

// One dotted piece as a decimal number: leading blanks, one sign, digits up to the
// first other character; no digits reads 0; out of range saturates.
static long long ReadPiece(const wchar_t* p)
{
    while (*p == L' ' || *p == L'\t')
        ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    long long value = 0;
    while (*p >= L'0' && *p <= L'9') {
        // Once past INT_MAX the value stops growing while the remaining digits are still skipped:
        // eleven nines stay at 9999999999 after the tenth. The product therefore can't overflow
        // long long.
        if (value <= INT_MAX)
            value = value * 10 + (*p - L'0');
        ++p;
    }
    return negative ? -value : value;
}

BOOL CKVREnv::IsValidIPAddress(LPCWSTR pszText)
{
    if (!pszText)
        return FALSE;
    // A copy is needed because the splitting below writes terminators into the text. Only the
    // first 15 characters are judged; the member ReadSettings passes is no longer than that.
    wchar_t szCopy[KVR_ADDRESS_CHARS];
    wcsncpy(szCopy, pszText, KVR_ADDRESS_CHARS - 1);
    // wcsncpy adds no terminator when the source fills the count.
    szCopy[KVR_ADDRESS_CHARS - 1] = L'\0';

    int nPieces = 0;
    wchar_t* p = szCopy;
    while (*p) {
        if (*p == L'.') {   // leading, trailing and doubled dots make no piece
            ++p;
            continue;
        }
        wchar_t* piece = p;
        while (*p && *p != L'.')
            ++p;
        // Ends the piece and steps past its dot. At the end of the text p stays on the terminator,
        // which stops the outer loop.
        if (*p)
            *p++ = L'\0';
        ++nPieces;
        if (ReadPiece(piece) > 255)
            return FALSE;
    }
    return nPieces == 4;
}
