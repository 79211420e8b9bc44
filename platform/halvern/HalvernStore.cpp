#include "HalvernStore.h"

#include <cstring>

#include "HalvernState.h"

namespace HalvernStore {

static const char LIBRARY[] = "Halvern";

std::wstring KeyPath()
{
    wchar_t buf[512];
    DWORD len = GetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, buf, ARRAYSIZE(buf));
    if (len > 0 && len < ARRAYSIZE(buf))
        return std::wstring(buf, len);
    return HALVERN_STATE_KEY;
}

static Found Query(LPCWSTR name, DWORD wantType, void* data, DWORD* size)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return MISSING;
    DWORD type = 0;
    LONG rc = RegQueryValueExW(key, name, NULL, &type, static_cast<BYTE*>(data), size);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return MISSING;
    if (rc != ERROR_SUCCESS || type != wantType)
        return BROKEN;
    return PRESENT;
}

static bool Set(LPCWSTR name, DWORD type, const void* data, DWORD size)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL)
        != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

Found ReadDword(LPCWSTR name, DWORD* value)
{
    DWORD data = 0, size = sizeof(data);
    Found f = Query(name, REG_DWORD, &data, &size);
    if (f == PRESENT && size != sizeof(data))
        f = BROKEN;
    if (f == PRESENT)
        *value = data;
    return f;
}

bool WriteDword(LPCWSTR name, DWORD value)
{
    return Set(name, REG_DWORD, &value, sizeof(value));
}

bool ReadDwordOr(LPCWSTR name, DWORD fallback, DWORD* value)
{
    switch (ReadDword(name, value)) {
    case PRESENT: return true;
    case MISSING: *value = fallback; return true;
    default:      return false;
    }
}

Found ReadText(LPCWSTR name, wchar_t* text, size_t maxChars)
{
    // Read whole, then cut: a longer value must not fail the read.
    wchar_t buf[1024] = {};
    DWORD size = sizeof(buf) - sizeof(wchar_t);
    Found f = Query(name, REG_SZ, buf, &size);
    if (f != PRESENT)
        return f;
    buf[size / sizeof(wchar_t)] = 0;
    size_t len = wcslen(buf);
    if (len > maxChars - 1)
        len = maxChars - 1;
    memcpy(text, buf, len * sizeof(wchar_t));
    text[len] = 0;
    return PRESENT;
}

bool WriteBinary(LPCWSTR name, const void* data, DWORD size)
{
    return Set(name, REG_BINARY, data, size);
}

bool ResultOverride(LPCSTR function, int* result)
{
    std::wstring name = HALVERN_RESULT_PREFIX;
    for (const char* c = function; *c; ++c)
        name += static_cast<wchar_t>(*c);
    DWORD value = 0;
    if (ReadDword(name.c_str(), &value) != PRESENT)
        return false;
    *result = static_cast<int>(value);
    return true;
}

void Journal(LPCSTR function, const SimJournal::Args& args, int result)
{
    SimJournal::Record(LIBRARY, function, args, static_cast<long long>(result));
}

void JournalNoResult(LPCSTR function, const SimJournal::Args& args)
{
    SimJournal::RecordNoResult(LIBRARY, function, args);
}

}  // namespace HalvernStore
