// ini: the installer's INI engine. See ini.h for the file format it keeps.

#include "ini.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

static const BYTE BOM_UTF8[] = {0xEF, 0xBB, 0xBF};
static const BYTE BOM_UTF16LE[] = {0xFF, 0xFE};

// Files larger than this are not settings files; refusing them keeps the sizes below
// from overflowing.
static const DWORD MAX_CONTENT = 0x7FFFFF00;

// ---------------------------------------------------------------------------
// Content helpers
// ---------------------------------------------------------------------------

static DWORD ScanStart(const INIFILE* pIni)
{
    switch (pIni->nEncoding) {
    case INI_BOM_UTF8:
        return sizeof(BOM_UTF8);
    case INI_BOM_UTF16LE:
        return sizeof(BOM_UTF16LE);
    default:
        return 0;
    }
}

// Start of the line after the one at pos (cbData when there is none).
static DWORD NextLine(const INIFILE* pIni, DWORD pos)
{
    while (pos < pIni->cbData && pIni->pData[pos] != '\n')
        ++pos;
    return pos < pIni->cbData ? pos + 1 : pIni->cbData;
}

static BYTE FoldAscii(BYTE c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<BYTE>(c - 'a' + 'A') : c;
}

// Does the line at pos begin with text? ASCII letters match in either case; the two
// bytes of a double-byte character match exactly, so that a trail byte that happens to
// be a letter is never folded.
static bool LineStartsWith(const INIFILE* pIni, DWORD pos, const char* text, DWORD len)
{
    if (pIni->cbData - pos < len)
        return false;
    const BYTE* line = pIni->pData + pos;
    const BYTE* name = reinterpret_cast<const BYTE*>(text);
    DWORD i = 0;
    while (i < len) {
        if (IsDBCSLeadByte(name[i]) && i + 1 < len) {
            if (line[i] != name[i] || line[i + 1] != name[i + 1])
                return false;
            i += 2;
        } else {
            if (FoldAscii(line[i]) != FoldAscii(name[i]))
                return false;
            ++i;
        }
    }
    return true;
}

// Line start of the first header "[section]", or FALSE.
static bool FindSection(const INIFILE* pIni, const char* text, DWORD len, DWORD* pLine)
{
    for (DWORD pos = ScanStart(pIni); pos < pIni->cbData; pos = NextLine(pIni, pos)) {
        if (LineStartsWith(pIni, pos, text, len)) {
            *pLine = pos;
            return true;
        }
    }
    return false;
}

// Line start of the first "key=" line of the section whose header is at header.
static bool FindKey(const INIFILE* pIni, DWORD header, const char* text, DWORD len, DWORD* pLine)
{
    for (DWORD pos = NextLine(pIni, header); pos < pIni->cbData; pos = NextLine(pIni, pos)) {
        if (pIni->pData[pos] == '[')
            return false;   // the next section begins
        if (LineStartsWith(pIni, pos, text, len)) {
            *pLine = pos;
            return true;
        }
    }
    return false;
}

// End of a value: its line's CR (or LF, in a line that lacks the CR).
static DWORD ValueEnd(const INIFILE* pIni, DWORD pos)
{
    while (pos < pIni->cbData && pIni->pData[pos] != '\r' && pIni->pData[pos] != '\n')
        ++pos;
    return pos;
}

// Where the line at pos ends, before its CR LF.
static DWORD LineBreak(const INIFILE* pIni, DWORD pos)
{
    while (pos < pIni->cbData && pIni->pData[pos] != '\n')
        ++pos;
    if (pos > 0 && pIni->pData[pos - 1] == '\r')
        --pos;
    return pos;
}

// "[" + section + "]" or key + "=" in the ANSI code page. FALSE for a name longer than
// INI_MAX_NAME bytes or one that holds a line break (it could never match a line and
// would split the line written for it).
static bool BuildSearchText(LPCWSTR pszName, char chOpen, char chClose, char* pszText, DWORD* pcbText)
{
    DWORD n = 0;
    if (chOpen)
        pszText[n++] = chOpen;
    int cb = WideCharToMultiByte(CP_ACP, 0, pszName, -1, pszText + n, INI_MAX_NAME + 1, NULL, NULL);
    if (cb <= 0)
        return false;
    n += static_cast<DWORD>(cb - 1);   // without the terminator
    for (DWORD i = chOpen ? 1 : 0; i < n; ++i) {
        if (pszText[i] == '\r' || pszText[i] == '\n')
            return false;
    }
    pszText[n++] = chClose;
    pszText[n] = '\0';
    *pcbText = n;
    return true;
}

// Both texts a query or a set looks for.
struct SEARCH_TEXTS {
    char szSection[INI_MAX_NAME + 3];
    char szKey[INI_MAX_NAME + 2];
    DWORD cbSection = 0;
    DWORD cbKey = 0;

    bool Build(LPCWSTR pszSection, LPCWSTR pszKey)
    {
        return BuildSearchText(pszSection, '[', ']', szSection, &cbSection)
            && BuildSearchText(pszKey, 0, '=', szKey, &cbKey);
    }
};

// Reads a decimal integer the way the C runtime's atoi does: leading blanks, one sign,
// digits up to the first other byte, no digits reads 0, out of range saturates.
static int ParseDecimal(const BYTE* p, const BYTE* end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    const long long limit = static_cast<long long>(INT_MAX) + 1;
    while (p < end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > limit)
            value = limit;
        ++p;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

static bool WriteAll(HANDLE hFile, const BYTE* pData, DWORD cb)
{
    while (cb > 0) {
        DWORD written = 0;
        if (!WriteFile(hFile, pData, cb, &written, NULL) || written == 0)
            return false;
        pData += written;
        cb -= written;
    }
    return true;
}

static bool SeekTo(HANDLE hFile, DWORD pos)
{
    return SetFilePointer(hFile, static_cast<LONG>(pos), NULL, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

static INI_STEP_HOOK g_pfnStepHook = NULL;

void IniSetStepHook(INI_STEP_HOOK pfnHook)
{
    g_pfnStepHook = pfnHook;
}

static void Step(int nStep)
{
    if (g_pfnStepHook)
        g_pfnStepHook(nStep);
}

// How a write over the file ended: done, failed with the old bytes intact, or failed
// after some of them were overwritten.
enum WRITE_RESULT { WRITE_DONE, WRITE_FAILED_INTACT, WRITE_FAILED_TORN };

// Writes the whole content over the file. A full flash disk must not cost the settings
// that are already stored, so the file never loses its old bytes before the new ones are
// sure to fit: a longer content first writes its part beyond the old end (which claims
// the space; on failure the file is cut back to its old length), then the rest is
// written over the old bytes in place, and a shorter content is cut to length last.
static WRITE_RESULT WriteContent(INIFILE* pIni)
{
    DWORD cbOld = GetFileSize(pIni->hFile, NULL);
    if (cbOld == INVALID_FILE_SIZE)
        return WRITE_FAILED_INTACT;
    const DWORD cbNew = pIni->cbData;

    if (cbNew > cbOld) {
        if (!SeekTo(pIni->hFile, cbOld))
            return WRITE_FAILED_INTACT;
        if (!WriteAll(pIni->hFile, pIni->pData + cbOld, cbNew - cbOld)) {
            // Give back whatever part of the tail did get written.
            if (SeekTo(pIni->hFile, cbOld) && SetEndOfFile(pIni->hFile))
                return WRITE_FAILED_INTACT;
            return WRITE_FAILED_TORN;
        }
        Step(INI_STEP_FILE_TAIL);
    }
    if (!SeekTo(pIni->hFile, 0) || !WriteAll(pIni->hFile, pIni->pData, cbNew < cbOld ? cbNew : cbOld))
        return WRITE_FAILED_TORN;
    Step(INI_STEP_FILE_HEAD);
    if (cbNew < cbOld) {
        if (!SeekTo(pIni->hFile, cbNew) || !SetEndOfFile(pIni->hFile))
            return WRITE_FAILED_TORN;
        Step(INI_STEP_FILE_CUT);
    }
    if (!FlushFileBuffers(pIni->hFile))
        return WRITE_FAILED_TORN;
    Step(INI_STEP_FILE_FLUSHED);
    return WRITE_DONE;
}

// The side file: the content, then a trailer that tells a complete copy from one that a
// kill or a power loss cut short: the content's length, its CRC-32 and a marker.
static const BYTE SIDE_MARKER[8] = {'I', 'N', 'I', '-', 'S', 'E', 'T', '1'};
static const DWORD SIDE_TRAILER = 4 + 4 + sizeof(SIDE_MARKER);
static const WCHAR SIDE_SUFFIX[] = L".new";

static DWORD Crc32(const BYTE* p, DWORD cb)
{
    DWORD crc = 0xFFFFFFFF;
    for (DWORD i = 0; i < cb; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

static void PutDword(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

static DWORD GetDword(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

// Writes the content and its trailer to the side file and flushes it. On failure the
// side file is removed again: the file itself hasn't been touched.
static bool WriteSide(const INIFILE* pIni)
{
    HANDLE h = CreateFileW(pIni->pszSide, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    Step(INI_STEP_SIDE_CREATED);
    BYTE trailer[SIDE_TRAILER];
    PutDword(trailer, pIni->cbData);
    PutDword(trailer + 4, Crc32(pIni->pData, pIni->cbData));
    memcpy(trailer + 8, SIDE_MARKER, sizeof(SIDE_MARKER));
    bool ok = WriteAll(h, pIni->pData, pIni->cbData);
    if (ok) {
        Step(INI_STEP_SIDE_CONTENT);
        ok = WriteAll(h, trailer, sizeof(trailer));
    }
    if (ok) {
        Step(INI_STEP_SIDE_COMPLETE);
        ok = FlushFileBuffers(h) != FALSE;
    }
    CloseHandle(h);
    if (!ok) {
        (void)DeleteFileW(pIni->pszSide);
        return false;
    }
    Step(INI_STEP_SIDE_CLOSED);
    return true;
}

// Brings the file to the content in memory, through the side file. FALSE with the file
// as it was when the side file can't be written (a full disk); FALSE with the side file
// kept when the file was partly overwritten, so that the next IniOpen finishes the set.
static bool CommitContent(INIFILE* pIni)
{
    // A handle for reading only has no side file: its set could never reach the file,
    // and a side copy of it would be finished by the next open.
    if (!pIni->pszSide)
        return false;
    if (pIni->bTorn) {
        // The file is part-written and the side file is the last complete copy of the
        // settings. It stays until the file is whole again: a new side copy would first
        // empty it, and a kill or a full disk before that copy is complete would leave
        // nothing whole. Meanwhile every open reads the side file, so the file itself
        // can take the content directly.
        if (WriteContent(pIni) != WRITE_DONE)
            return false;
        pIni->bTorn = FALSE;
        (void)DeleteFileW(pIni->pszSide);
        Step(INI_STEP_SIDE_REMOVED);
        return true;
    }
    if (!WriteSide(pIni))
        return false;
    WRITE_RESULT r = WriteContent(pIni);
    if (r == WRITE_FAILED_TORN) {
        pIni->bTorn = TRUE;
        return false;
    }
    // Removed also when the file kept its old bytes: the set then did not happen.
    (void)DeleteFileW(pIni->pszSide);
    if (r != WRITE_DONE)
        return false;
    Step(INI_STEP_SIDE_REMOVED);
    return true;
}

// A set that leaves the content as it was (the same value saved again) when the file
// already holds exactly these bytes: they are written over themselves in place, so the
// file is whole at every moment and needs neither the side file nor a flush. FALSE,
// with nothing written, when the file holds anything else; the caller then commits the
// content in full.
static bool RewriteUnchanged(INIFILE* pIni)
{
    if (!pIni->pszSide || pIni->bTorn)
        return false;
    DWORD high = 0;
    if (GetFileSize(pIni->hFile, &high) != pIni->cbData || high != 0 || !SeekTo(pIni->hFile, 0))
        return false;
    BYTE* pDisk = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, pIni->cbData));
    if (!pDisk)
        return false;
    DWORD got = 0;
    bool ok = true;
    while (ok && got < pIni->cbData) {
        DWORD n = 0;
        ok = ReadFile(pIni->hFile, pDisk + got, pIni->cbData - got, &n, NULL) && n > 0;
        got += n;
    }
    ok = ok && memcmp(pDisk, pIni->pData, pIni->cbData) == 0;
    LocalFree(pDisk);
    return ok && SeekTo(pIni->hFile, 0) && WriteAll(pIni->hFile, pIni->pData, pIni->cbData);
}

// Reads a side file that a set left behind into a new content buffer (with the room that
// IniOpen gives every content). FALSE when there is none, or when it is incomplete.
static bool ReadSide(LPCWSTR pszSide, BYTE** ppData, DWORD* pcbData)
{
    HANDLE h = CreateFileW(pszSide, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD high = 0;
    DWORD size = GetFileSize(h, &high);
    bool ok = size != INVALID_FILE_SIZE && high == 0 && size >= SIDE_TRAILER && size - SIDE_TRAILER <= MAX_CONTENT;
    BYTE* pData = ok ? static_cast<BYTE*>(LocalAlloc(LPTR, size + 3)) : NULL;
    ok = pData != NULL;
    DWORD got = 0;
    while (ok && got < size) {
        DWORD n = 0;
        ok = ReadFile(h, pData + got, size - got, &n, NULL) && n > 0;
        got += n;
    }
    CloseHandle(h);
    if (ok) {
        const DWORD cb = size - SIDE_TRAILER;
        const BYTE* trailer = pData + cb;
        ok = memcmp(trailer + 8, SIDE_MARKER, sizeof(SIDE_MARKER)) == 0 && GetDword(trailer) == cb &&
             GetDword(trailer + 4) == Crc32(pData, cb);
        if (ok) {
            memset(pData + cb, 0, SIDE_TRAILER);
            *ppData = pData;
            *pcbData = cb;
            return true;
        }
    }
    if (pData)
        LocalFree(pData);
    return false;
}

// How finishing a set that a side file left behind ended.
enum FINISH_RESULT {
    FINISH_NONE,   // no complete side file (an incomplete one is removed)
    FINISH_DONE,   // the file holds the side file's content, the side file is gone
    FINISH_KEPT,   // the file could not be written: the side file stays the content
};

// Finishes a set that was cut short, through a handle that holds the file for itself
// alone (so a side file found now belongs to no running set): a complete side file is
// written over the file and removed, an incomplete one never reached the file and is
// removed. A complete side file's content is handed back in *ppSide (with the room that
// IniOpen gives every content), whether or not the file could be written.
static FINISH_RESULT FinishSet(HANDLE hFile, LPCWSTR pszSide, BYTE** ppSide, DWORD* pcbSide)
{
    *ppSide = NULL;
    *pcbSide = 0;
    BYTE* pSide = NULL;
    DWORD cbSide = 0;
    if (!ReadSide(pszSide, &pSide, &cbSide)) {
        (void)DeleteFileW(pszSide);
        return FINISH_NONE;
    }
    *ppSide = pSide;
    *pcbSide = cbSide;
    INIFILE file = {};
    file.hFile = hFile;
    file.pData = pSide;
    file.cbData = cbSide;
    if (WriteContent(&file) != WRITE_DONE)
        return FINISH_KEPT;
    (void)DeleteFileW(pszSide);
    Step(INI_STEP_SIDE_REMOVED);
    return FINISH_DONE;
}

// Before a file is opened for reading: a set left behind is finished where the file can
// be written (for a moment this opener holds it alone); where it can't (read-only media,
// no write access, other readers), the reading handle reads the side file instead.
static void FinishSetForReader(LPCWSTR pszPath, LPCWSTR pszSide)
{
    if (GetFileAttributesW(pszSide) == INVALID_FILE_ATTRIBUTES)
        return;
    HANDLE h = CreateFileW(pszPath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return;
    BYTE* pSide = NULL;
    DWORD cbSide = 0;
    (void)FinishSet(h, pszSide, &pSide, &cbSide);
    if (pSide)
        LocalFree(pSide);
    CloseHandle(h);
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

INIFILE* IniOpen(LPCWSTR pszPath, DWORD dwAccess)
{
    if (!pszPath)
        return NULL;
    INIFILE* pIni = static_cast<INIFILE*>(LocalAlloc(LPTR, sizeof(INIFILE)));
    if (!pIni)
        return NULL;

    const size_t cchPath = wcslen(pszPath);
    LPWSTR pszSide = static_cast<LPWSTR>(LocalAlloc(LPTR, (cchPath + sizeof(SIDE_SUFFIX) / sizeof(WCHAR)) * sizeof(WCHAR)));
    if (!pszSide) {
        LocalFree(pIni);
        return NULL;
    }
    memcpy(pszSide, pszPath, cchPath * sizeof(WCHAR));
    memcpy(pszSide + cchPath, SIDE_SUFFIX, sizeof(SIDE_SUFFIX));

    const bool edit = (dwAccess & GENERIC_WRITE) != 0;
    if (edit)
        pIni->pszSide = pszSide;
    else
        FinishSetForReader(pszPath, pszSide);
    pIni->hFile = CreateFileW(pszPath, edit ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ, edit ? 0 : FILE_SHARE_READ,
                              NULL, edit ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (pIni->hFile == INVALID_HANDLE_VALUE) {
        pIni->hFile = NULL;
        if (!edit)
            LocalFree(pszSide);
        IniClose(pIni);
        return NULL;
    }

    DWORD high = 0;
    DWORD size = GetFileSize(pIni->hFile, &high);
    bool ok = !(size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) && high == 0 && size <= MAX_CONTENT;
    if (ok) {
        // Room for a CR LF that a file without a final line end gains, and a zero byte.
        pIni->pData = static_cast<BYTE*>(LocalAlloc(LPTR, size + 3));
        ok = pIni->pData != NULL;
    }
    if (ok) {
        DWORD got = 0;
        while (ok && got < size) {
            DWORD n = 0;
            ok = ReadFile(pIni->hFile, pIni->pData + got, size - got, &n, NULL) && n > 0;
            got += n;
        }
    }
    if (!ok) {
        if (!edit)
            LocalFree(pszSide);
        IniClose(pIni);
        return NULL;
    }
    pIni->cbData = size;

    // A set that was cut short. The handle keeps every other writer out, so a side file
    // found now belongs to no one: a complete one holds the content the set was writing,
    // which this handle reads. For editing it is finished now; should the file not take
    // it, the side file stays the settings' complete copy (see CommitContent). A reader
    // finds one here only where it could not finish it itself.
    BYTE* pSide = NULL;
    DWORD cbSide = 0;
    if (edit) {
        if (FinishSet(pIni->hFile, pszSide, &pSide, &cbSide) == FINISH_KEPT)
            pIni->bTorn = TRUE;
    } else {
        (void)ReadSide(pszSide, &pSide, &cbSide);   // leaves pSide NULL without a complete one
    }
    if (pSide) {
        LocalFree(pIni->pData);
        pIni->pData = pSide;
        pIni->cbData = size = cbSide;
    }
    if (!edit)
        LocalFree(pszSide);

    if (size < 2 || pIni->pData[size - 2] != '\r' || pIni->pData[size - 1] != '\n') {
        pIni->pData[pIni->cbData++] = '\r';
        pIni->pData[pIni->cbData++] = '\n';
    }
    if (pIni->cbData >= 4 && memcmp(pIni->pData, BOM_UTF16LE, sizeof(BOM_UTF16LE)) == 0)
        pIni->nEncoding = INI_BOM_UTF16LE;
    else if (pIni->cbData >= 5 && memcmp(pIni->pData, BOM_UTF8, sizeof(BOM_UTF8)) == 0)
        pIni->nEncoding = INI_BOM_UTF8;
    else
        pIni->nEncoding = INI_BOM_NONE;
    return pIni;
}

BOOL IniQueryValue(INIFILE* pIni, LPCWSTR pszSection, LPCWSTR pszKey, DWORD dwType, void* pBuffer,
                   DWORD* pdwSize)
{
    if (!pIni || !pszSection || !pszKey || (pBuffer && !pdwSize))
        return FALSE;

    SEARCH_TEXTS st;
    if (!st.Build(pszSection, pszKey))
        return FALSE;

    DWORD header = 0;
    DWORD line = 0;
    if (!FindSection(pIni, st.szSection, st.cbSection, &header) || !FindKey(pIni, header, st.szKey, st.cbKey, &line))
        return FALSE;
    const DWORD valueStart = line + st.cbKey;
    const DWORD valueEnd = ValueEnd(pIni, valueStart);
    const BYTE* value = pIni->pData + valueStart;
    const int cbValue = static_cast<int>(valueEnd - valueStart);
    const DWORD capacity = pdwSize ? *pdwSize : 0;

    if (dwType == INI_TYPE_STR) {
        const char* text = reinterpret_cast<const char*>(value);
        int cch = cbValue > 0 ? MultiByteToWideChar(CP_ACP, 0, text, cbValue, NULL, 0) : 0;
        if (pdwSize)
            *pdwSize = static_cast<DWORD>(cch) + 1;
        if (!pBuffer)
            return TRUE;
        if (capacity <= static_cast<DWORD>(cch) || cch == 0)
            return FALSE;
        WCHAR* out = static_cast<WCHAR*>(pBuffer);
        if (MultiByteToWideChar(CP_ACP, 0, text, cbValue, out, cch) != cch)
            return FALSE;
        out[cch] = L'\0';
        return TRUE;
    }
    if (dwType == INI_TYPE_INT) {
        if (pdwSize)
            *pdwSize = sizeof(int);
        if (!pBuffer)
            return TRUE;
        if (capacity < sizeof(int) || cbValue == 0)
            return FALSE;
        int n = ParseDecimal(value, value + cbValue);
        memcpy(pBuffer, &n, sizeof(n));
        return TRUE;
    }
    return FALSE;
}

BOOL IniSetValue(INIFILE* pIni, LPCWSTR pszSection, LPCWSTR pszKey, DWORD dwType, const void* pValue,
                 DWORD nCount)
{
    if (!pIni || !pszSection || !pszKey || !pValue || (dwType != INI_TYPE_STR && dwType != INI_TYPE_INT))
        return FALSE;

    SEARCH_TEXTS st;
    if (!st.Build(pszSection, pszKey))
        return FALSE;

    // The value's bytes.
    char szNumber[16];
    const WCHAR* text = NULL;
    int cchText = 0;
    int cbValue = 0;
    if (dwType == INI_TYPE_INT) {
        int n = 0;
        memcpy(&n, pValue, sizeof(n));
        cbValue = snprintf(szNumber, sizeof(szNumber), "%d", n);
    } else {
        text = static_cast<const WCHAR*>(pValue);
        cchText = static_cast<int>(wcsnlen(text, nCount));
        cbValue = cchText > 0 ? WideCharToMultiByte(CP_ACP, 0, text, cchText, NULL, 0, NULL, NULL) : 0;
        if (cchText > 0 && cbValue <= 0)
            return FALSE;
    }

    // T = CR LF "[section]" CR LF "key=" value, assembled once; each placement below
    // uses a tail of it.
    const DWORD cbT = 2 + st.cbSection + 2 + st.cbKey + static_cast<DWORD>(cbValue);
    BYTE* pT = static_cast<BYTE*>(LocalAlloc(LPTR, cbT + 1));
    if (!pT)
        return FALSE;
    DWORD n = 0;
    pT[n++] = '\r';
    pT[n++] = '\n';
    memcpy(pT + n, st.szSection, st.cbSection);
    n += st.cbSection;
    pT[n++] = '\r';
    pT[n++] = '\n';
    memcpy(pT + n, st.szKey, st.cbKey);
    n += st.cbKey;
    BYTE* pValueBytes = pT + n;
    if (dwType == INI_TYPE_INT) {
        memcpy(pValueBytes, szNumber, cbValue);
    } else if (cbValue > 0) {
        WideCharToMultiByte(CP_ACP, 0, text, cchText, reinterpret_cast<char*>(pValueBytes), cbValue, NULL, NULL);
    }
    // A line break inside the value would make lines of its own out of the rest.
    for (int i = 0; i < cbValue; ++i) {
        if (pValueBytes[i] == '\r' || pValueBytes[i] == '\n') {
            LocalFree(pT);
            return FALSE;
        }
    }

    // New content = content[0, head) + inserted bytes + content[tail, end).
    DWORD head = 0;
    DWORD tail = 0;
    const BYTE* pInsert = NULL;
    DWORD cbInsert = 0;
    DWORD header = 0;
    DWORD line = 0;
    if (pIni->cbData == 2) {
        // An empty file: the header line and the key line, each with its CR LF.
        pInsert = pT + 2;
        cbInsert = cbT - 2;
        head = tail = 0;
    } else if (FindSection(pIni, st.szSection, st.cbSection, &header)) {
        if (FindKey(pIni, header, st.szKey, st.cbKey, &line)) {
            head = line + st.cbKey;
            tail = ValueEnd(pIni, head);
            pInsert = pValueBytes;
            cbInsert = static_cast<DWORD>(cbValue);
        } else {
            // The new key becomes the section's first line.
            head = tail = LineBreak(pIni, header);
            pInsert = pT + 2 + st.cbSection;
            cbInsert = cbT - 2 - st.cbSection;
        }
    } else {
        // A new section at the end, before the final CR LF.
        head = tail = pIni->cbData - 2;
        pInsert = pT;
        cbInsert = cbT;
    }

    const DWORD cbNew = head + cbInsert + (pIni->cbData - tail);
    BYTE* pNew = cbNew <= MAX_CONTENT ? static_cast<BYTE*>(LocalAlloc(LPTR, cbNew + 1)) : NULL;
    if (!pNew) {
        LocalFree(pT);
        return FALSE;
    }
    memcpy(pNew, pIni->pData, head);
    memcpy(pNew + head, pInsert, cbInsert);
    memcpy(pNew + head + cbInsert, pIni->pData + tail, pIni->cbData - tail);
    const bool bSame = cbNew == pIni->cbData && memcmp(pNew, pIni->pData, cbNew) == 0;
    LocalFree(pT);
    LocalFree(pIni->pData);
    pIni->pData = pNew;
    pIni->cbData = cbNew;

    if (bSame && RewriteUnchanged(pIni))
        return TRUE;
    return CommitContent(pIni) ? TRUE : FALSE;
}

BOOL IniClose(INIFILE* pIni)
{
    if (!pIni)
        return TRUE;
    if (pIni->pData)
        LocalFree(pIni->pData);
    if (pIni->hFile && pIni->hFile != INVALID_HANDLE_VALUE)
        CloseHandle(pIni->hFile);
    if (pIni->pszSide)
        LocalFree(pIni->pszSide);
    LocalFree(pIni);
    return TRUE;
}
