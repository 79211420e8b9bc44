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

namespace {

// The state key as this process holds it open: opening and closing it around every value
// would cost two more trips to the registry's server per value, and a call reads or
// writes several. Plain data, so that calls made while the process ends still find it.
struct OpenKey {
    SRWLOCK lock;               // the stand-ins are called from more than one thread
    HKEY key;                   // NULL while the key is not open
    wchar_t path[512];
};
OpenKey g_state = {SRWLOCK_INIT, NULL, {0}};

void CloseStateKey()
{
    if (g_state.key != NULL)
        RegCloseKey(g_state.key);
    g_state.key = NULL;
    g_state.path[0] = L'\0';
}

// The open key for PATH, opened (or, with create, made) when it is not; NULL when the key
// is not there. The caller holds the lock.
HKEY StateKey(const std::wstring& path, bool create)
{
    if (g_state.key != NULL && path == g_state.path)
        return g_state.key;
    CloseStateKey();
    if (path.size() >= ARRAYSIZE(g_state.path))
        return NULL;
    HKEY key = NULL;
    const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE;
    LONG rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, access, NULL, &key, NULL)
                     : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
    if (rc != ERROR_SUCCESS)
        return NULL;
    g_state.key = key;
    wcscpy_s(g_state.path, ARRAYSIZE(g_state.path), path.c_str());
    return key;
}

// Runs OP (a registry call on the key, giving its result) on the state key, opened once.
// A key that another process (or a test starting afresh) deleted while it was open gives
// ERROR_KEY_DELETED: it is opened anew by its name and OP tried once more.
template <typename Op>
LONG OnStateKey(bool create, Op op)
{
    const std::wstring path = KeyPath();
    AcquireSRWLockExclusive(&g_state.lock);
    LONG rc = ERROR_FILE_NOT_FOUND;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HKEY key = StateKey(path, create);
        if (key == NULL) {
            rc = ERROR_FILE_NOT_FOUND;
            break;
        }
        rc = op(key);
        if (rc != ERROR_KEY_DELETED)
            break;
        CloseStateKey();
    }
    ReleaseSRWLockExclusive(&g_state.lock);
    return rc;
}

}  // namespace

static Found Query(LPCWSTR name, DWORD wantType, void* data, DWORD* size)
{
    DWORD type = 0;
    const DWORD room = *size;
    LONG rc = OnStateKey(false, [&](HKEY key) {
        *size = room;
        return RegQueryValueExW(key, name, NULL, &type, static_cast<BYTE*>(data), size);
    });
    if (rc == ERROR_FILE_NOT_FOUND)
        return MISSING;
    if (rc != ERROR_SUCCESS || type != wantType)
        return BROKEN;
    return PRESENT;
}

static bool Set(LPCWSTR name, DWORD type, const void* data, DWORD size)
{
    LONG rc = OnStateKey(true, [&](HKEY key) {
        return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    });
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
