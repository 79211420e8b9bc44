/*
 * Supplies the imager's factory settings, checks new values, loads a settings file and describes
 * the result as text. The loader fills a local copy with the factory settings, applies the file's
 * lines to it in order, and hands it to the caller only after the last line has passed. The
 * current section decides whether a line goes to ApplyOption or ApplySymbology; both run the range
 * checks before they store anything. A line that repeats a key overrides the earlier one.
 */
#include "KsvSettings.h"

#include <cstdio>
#include <vector>

#include "Kestova.h"
#include "KsvText.h"

// A settings file is a few hundred bytes; anything far larger is not one.
static const size_t SETTINGS_FILE_MAX_BYTES = 64 * 1024;
static const int MAX_MULTI_READ_COUNT = 64;
static const int MAX_READ_CHECK = 9;
static const int MAX_READ_INTERVAL_MS = 60000;

void KsvFactorySettings(KSV_SETTINGS* s)
{
    // Must come first: the aimer modes and the second scan mode get their zero from here alone. It
    // also means the structure has to stay plain data, without members that own memory.
    ZeroMemory(s, sizeof(*s));
    for (int i = 0; i < KSV_SYM_COUNT; ++i) {
        s->sym[i].nEnable = g_ksvSymbologies[i].nFactoryEnable;
        CopyMemory(s->sym[i].anArgs, g_ksvSymbologies[i].anFactoryArgs, sizeof(s->sym[i].anArgs));
    }
    s->nReadEnable = 1;
    s->nReadMode = KSV_READ_UNTIL_TIMEOUT;
    s->nReadCheck = 1;
    s->nReadInterval = 0;
    s->nMultiMode = 0;
    s->nMultiCount = 0;
    s->nMultiSeparator = L',';
    s->nAimer = 0;
    s->anScanMode[0] = KSV_SCAN_STANDARD;
}

int KsvCheckFlag(int nValue)
{
    return nValue == 0 || nValue == 1 ? KSV_OK : KSV_ERR_PARAM;
}

// nSym indexes the table unchecked, so callers must pass a valid row. pnValues[0] is the enable
// flag and argument i sits at pnValues[i + 1]; a symbology with two arguments thus accepts one to
// three values. A negative length index means there is no such argument, and a length left off the
// end of the list isn't checked.
int KsvCheckSymbology(int nSym, const int* pnValues, int nCount)
{
    const KSV_SYMBOLOGY& sym = g_ksvSymbologies[nSym];
    if (nCount < 1 || nCount > sym.nArgCount + 1 || KsvCheckFlag(pnValues[0]) != KSV_OK)
        return KSV_ERR_PARAM;
    // Lengths are character counts; the other numbers are the imager's own business.
    for (int arg : {sym.nMinLengthArg, sym.nMaxLengthArg})
        if (arg >= 0 && arg + 1 < nCount && pnValues[arg + 1] < 0)
            return KSV_ERR_PARAM;
    return KSV_OK;
}

// The separator counts only in mode 2: (1, 3, 0) passes, (2, 3, 0) is refused. Its upper limit is
// what one UTF-16 unit can hold.
int KsvCheckMultiRead(int nMode, int nCount, int nSeparator)
{
    if (nMode < 0 || nMode > 2 || nCount < 0 || nCount > MAX_MULTI_READ_COUNT)
        return KSV_ERR_PARAM;
    // The separator is a character of the joined text; it can't be the terminator.
    if (nMode == 2 && (nSeparator <= 0 || nSeparator > 0xFFFF))
        return KSV_ERR_PARAM;
    return KSV_OK;
}

int KsvCheckReadInterval(int nMs)
{
    return nMs >= 0 && nMs <= MAX_READ_INTERVAL_MS ? KSV_OK : KSV_ERR_PARAM;
}

int KsvCheckReadCheck(int nValue)
{
    return nValue >= 0 && nValue <= MAX_READ_CHECK ? KSV_OK : KSV_ERR_PARAM;
}

// A range test works because the read modes are consecutive numbers.
int KsvCheckReadMode(int nMode)
{
    return nMode >= KSV_READ_ONE_LOOK && nMode <= KSV_READ_PACED ? KSV_OK : KSV_ERR_PARAM;
}

// The scan modes have gaps between them, so they are listed one by one; 257, between two valid
// modes, is refused.
int KsvCheckScanMode(int nMode)
{
    switch (nMode) {
    case KSV_SCAN_STANDARD:
    case KSV_SCAN_GLARE:
    case KSV_SCAN_DISPLAY:
    case KSV_SCAN_MOTION:
    case KSV_SCAN_LOW_CONTRAST:
        return KSV_OK;
    default:
        return KSV_ERR_PARAM;
    }
}

// One option of the [Options] section: its name, how many numbers it takes, the check of
// them, and where they go.
static int ApplyOption(const std::wstring& key, const std::vector<int>& v, KSV_SETTINGS* s, std::wstring* why)
{
    // Case is ignored, so "readmode" matches ReadMode.
    auto is = [&key](LPCWSTR name) {
        return CompareStringOrdinal(key.c_str(), static_cast<int>(key.size()), name, -1, TRUE) == CSTR_EQUAL;
    };
    // Has to be called before v is indexed, since it is what ensures the numbers exist. On failure
    // it leaves the reason in *why.
    auto count = [&v, why](size_t lo, size_t hi) {
        if (v.size() >= lo && v.size() <= hi)
            return true;
        *why = lo == hi ? L"takes " + std::to_wstring(lo) + L" number(s)"
                        : L"takes " + std::to_wstring(lo) + L" to " + std::to_wstring(hi) + L" numbers";
        return false;
    };
    // Callers test the result as a truth value, which relies on KSV_OK being zero.
    auto bad = [why](int rc) {
        if (rc != KSV_OK)
            *why = L"value out of range";
        return rc;
    };
    if (is(L"ReadEnable")) {
        if (!count(1, 1)) return KSV_ERR_PARAM;
        if (bad(KsvCheckFlag(v[0]))) return KSV_ERR_PARAM;
        s->nReadEnable = v[0];
    } else if (is(L"ReadMode")) {
        if (!count(1, 1)) return KSV_ERR_PARAM;
        if (bad(KsvCheckReadMode(v[0]))) return KSV_ERR_PARAM;
        s->nReadMode = v[0];
    } else if (is(L"ReadCheck")) {
        if (!count(1, 1)) return KSV_ERR_PARAM;
        if (bad(KsvCheckReadCheck(v[0]))) return KSV_ERR_PARAM;
        s->nReadCheck = v[0];
    } else if (is(L"ReadInterval")) {
        if (!count(1, 1)) return KSV_ERR_PARAM;
        if (bad(KsvCheckReadInterval(v[0]))) return KSV_ERR_PARAM;
        s->nReadInterval = v[0];
    } else if (is(L"MultiRead")) {
        if (!count(3, 3)) return KSV_ERR_PARAM;
        if (bad(KsvCheckMultiRead(v[0], v[1], v[2]))) return KSV_ERR_PARAM;
        // Stored after all three have passed together: "MultiRead=2,5,44" gives mode 2, count 5
        // and a comma as separator.
        s->nMultiMode = v[0];
        s->nMultiCount = v[1];
        s->nMultiSeparator = v[2];
    } else if (is(L"Aimer")) {
        if (!count(1, 1)) return KSV_ERR_PARAM;
        if (bad(KsvCheckFlag(v[0]))) return KSV_ERR_PARAM;
        s->nAimer = v[0];
    } else if (is(L"AimerMode")) {
        // The upper limit is the size of anAimerMode and keeps the loop below inside it. Numbers
        // left out keep what the settings already hold, so "AimerMode=1" changes the first entry
        // alone.
        if (!count(1, 5)) return KSV_ERR_PARAM;
        if (bad(KsvCheckFlag(v[0]))) return KSV_ERR_PARAM;
        for (size_t i = 0; i < v.size(); ++i)
            s->anAimerMode[i] = v[i];
    } else if (is(L"ScanMode")) {
        // Here too the limit is the array's size; the mode itself is the first number, and a
        // second is stored as given.
        if (!count(1, 2)) return KSV_ERR_PARAM;
        if (bad(KsvCheckScanMode(v[0]))) return KSV_ERR_PARAM;
        for (size_t i = 0; i < v.size(); ++i)
            s->anScanMode[i] = v[i];
    } else {
        *why = L"unknown option";
        return KSV_ERR_PARAM;
    }
    return KSV_OK;
}

static int ApplySymbology(const std::wstring& key, const std::vector<int>& v, KSV_SETTINGS* s, std::wstring* why)
{
    std::string name = KsvUtf8(key);
    int row = KsvFindSymbology(name.c_str(), name.size());
    // EAN128 rides on Code128's setting: it has no entry of its own to set.
    if (row < 0 || g_ksvSymbologies[row].nSetting != row) {
        *why = L"unknown symbology";
        return KSV_ERR_PARAM;
    }
    // Besides judging the values, this guarantees that v[0] exists and limits the list to the
    // row's argument count, which the copy into anArgs below depends on.
    if (KsvCheckSymbology(row, v.data(), static_cast<int>(v.size())) != KSV_OK) {
        *why = L"takes the enable flag (0 or 1) and at most " + std::to_wstring(g_ksvSymbologies[row].nArgCount) +
               L" number(s); lengths are not negative";
        return KSV_ERR_PARAM;
    }
    // The flag comes off the front, so the rest shift down by one: "1,4,20" enables the symbology
    // and sets anArgs[0] to 4 and anArgs[1] to 20. A shorter list leaves the later arguments as
    // they were.
    s->sym[row].nEnable = v[0];
    for (size_t i = 1; i < v.size(); ++i)
        s->sym[row].anArgs[i - 1] = v[i];
    return KSV_OK;
}

// pszError must point to a string, as failures write to it without a test; a null path is reported
// as an unreadable file.
int KsvLoadSettingsFile(LPCWSTR pszPath, KSV_SETTINGS* s, std::wstring* pszError)
{
    std::wstring text;
    bool tooLarge = false;
    if (!pszPath || !KsvReadTextFile(pszPath, SETTINGS_FILE_MAX_BYTES, &text, &tooLarge)) {
        *pszError = tooLarge ? L"the file is larger than a settings file can be" : L"the file can't be read";
        return KSV_ERR_FILE;
    }

    KSV_SETTINGS next;
    KsvFactorySettings(&next);
    enum { NONE, OPTIONS, SYMBOLOGIES } section = NONE;
    std::vector<std::wstring> lines = KsvSplitLines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::wstring line = KsvTrim(lines[n]);
        std::wstring why;
        if (line.empty() || line[0] == L';' || line[0] == L'#')
            continue;
        if (line[0] == L'[') {
            // "[Options]" has 9 characters, so 7 are taken from position 1. Without the closing
            // bracket the name stays empty and is reported as an unknown section.
            std::wstring name = line.back() == L']' ? KsvTrim(line.substr(1, line.size() - 2)) : std::wstring();
            if (CompareStringOrdinal(name.c_str(), -1, L"Options", -1, TRUE) == CSTR_EQUAL)
                section = OPTIONS;
            else if (CompareStringOrdinal(name.c_str(), -1, L"Symbologies", -1, TRUE) == CSTR_EQUAL)
                section = SYMBOLOGIES;
            else
                why = L"unknown section";
        } else {
            // The line is split at its first equals sign; any later one falls into the value,
            // which must parse as numbers.
            size_t eq = line.find(L'=');
            std::vector<int> values;
            if (eq == std::wstring::npos)
                why = L"not a key=value line";
            else if (section == NONE)
                why = L"a value before the first section";
            else if (!KsvParseIntList(line.substr(eq + 1), &values))
                why = L"the value is not a list of numbers";
            else if (section == OPTIONS)
                ApplyOption(KsvTrim(line.substr(0, eq)), values, &next, &why);
            else
                ApplySymbology(KsvTrim(line.substr(0, eq)), values, &next, &why);
        }
        // The reason text alone decides here, because the results of the two Apply functions are
        // dropped. Any new failure path in them must fill it, or the line would pass as good.
        if (!why.empty()) {
            *pszError = L"line " + std::to_wstring(n + 1) + L": " + why + L": " + line;
            return KSV_ERR_PARAM;
        }
    }
    *s = next;
    return KSV_OK;
}

std::wstring KsvDescribeOptions(const KSV_SETTINGS& s)
{
    // Room enough: the fixed text is under 100 characters and ten numbers of at most 11 characters
    // add 110. The separator prints as its code, a comma as 44.
    wchar_t buf[256];
    swprintf(buf, 256,
             L"ReadEnable=%d ReadMode=%d ReadCheck=%d ReadInterval=%d MultiRead=%d,%d,%d Aimer=%d AimerMode=%d "
             L"ScanMode=%d",
             s.nReadEnable, s.nReadMode, s.nReadCheck, s.nReadInterval, s.nMultiMode, s.nMultiCount,
             s.nMultiSeparator, s.nAimer, s.anAimerMode[0], s.anScanMode[0]);
    return buf;
}

std::wstring KsvDescribeEnabled(const KSV_SETTINGS& s)
{
    std::wstring out;
    for (int i = 0; i < KSV_SYM_COUNT; ++i) {
        // A row governed by another row's setting is left out, since its own flag isn't the one
        // that counts: EAN128 isn't listed even when Code128 is enabled.
        if (g_ksvSymbologies[i].nSetting != i || !s.sym[i].nEnable)
            continue;
        if (!out.empty())
            out += L' ';
        out += KsvWide(g_ksvSymbologies[i].pszName);
    }
    return out;
}
