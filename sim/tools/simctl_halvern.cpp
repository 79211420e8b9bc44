// simctl halvern: the system library's state on the terminal (identity, keys, sound,
// power, resets, failure overrides), read and set as a test or a person at the
// terminal would.

#include <windows.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HalvernState.h"

namespace {

// Honours the same key override as the library, so that a shell can look at a test's state.
std::wstring KeyPath()
{
    wchar_t buf[512];
    DWORD len = GetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, buf, ARRAYSIZE(buf));
    // On success the length excludes the terminator; for a buffer that is too small it is the size
    // needed, and for an unset variable 0. So only a path of 1 to 511 characters replaces the
    // default key.
    return len > 0 && len < ARRAYSIZE(buf) ? std::wstring(buf, len) : std::wstring(HALVERN_STATE_KEY);
}

// The values simctl knows, with the value a missing one stands for.
struct Known {
    const wchar_t* name;
    bool text;
    // Used for numbers only: for a text entry Show prints the default device ID code instead.
    DWORD fallback;
};

// Show prints in this order. A further text entry would also have to be known to IsTextValue,
// which chooses the type SetValue writes, and would need its own default in Show.
const Known KNOWN[] = {
    {HALVERN_DEVICE_ID_CODE, true, 0},
    {HALVERN_MODEL_CODE, false, HALVERN_DEFAULT_MODEL_CODE},
    {HALVERN_MODEL_SUB_CODE, false, HALVERN_DEFAULT_MODEL_SUB_CODE},
    {HALVERN_MODEL_REVISION, false, HALVERN_DEFAULT_MODEL_REVISION},
    {HALVERN_USER_KEY_STATE, false, 0},
    {HALVERN_FN_KEY_LOCK, false, 0},
    {HALVERN_EMULATE_MOUSE, false, HALVERN_DEFAULT_EMULATE_MOUSE},
    {HALVERN_BUZZER_VOLUME, false, HALVERN_DEFAULT_BUZZER_VOLUME},
    {HALVERN_VIBRATOR_MUTE, false, HALVERN_DEFAULT_VIBRATOR_MUTE},
    {HALVERN_AUTO_POWER_OFF, false, HALVERN_DEFAULT_AUTO_POWER_OFF},
    {HALVERN_RESET_COUNT, false, 0},
};

bool IsTextValue(const std::wstring& name)
{
    return name == HALVERN_DEVICE_ID_CODE;
}

// Creates the key when it is missing. Names outside KNOWN are accepted too and stored as numbers,
// which is how failure overrides can be set.
bool SetValue(const std::wstring& name, const std::wstring& data)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL)
        != ERROR_SUCCESS)
        return false;
    LONG rc;
    if (IsTextValue(name)) {
        // The size in bytes includes the terminator: a 12-character code is stored as 26 bytes.
        rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else {
        wchar_t* end = NULL;
        long long number = wcstoll(data.c_str(), &end, 0);
        // Parsing in 64 bits lets both signed and unsigned 32-bit numbers through: -1 is stored as
        // 0xFFFFFFFF, 4294967295 is accepted and 4294967296 refused. Empty text needs its own
        // test, because wcstoll would stop at its terminator and yield 0.
        if (data.empty() || *end || number < INT32_MIN || number > UINT32_MAX) {
            RegCloseKey(key);
            fprintf(stderr, "simctl: %ls takes a number, not \"%ls\"\n", name.c_str(), data.c_str());
            return false;
        }
        DWORD value = static_cast<DWORD>(number);
        rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// A value that is already absent counts as cleared, so clearing twice succeeds.
bool ClearValue(const std::wstring& name)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return true;
    LONG rc = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

// A missing key, a missing value or one that is not a REG_DWORD reads as 0, the same fallback
// KNOWN gives the reset count.
DWORD ResetCount()
{
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), HALVERN_RESET_COUNT, RRF_RT_REG_DWORD, NULL, &value, &size)
        != ERROR_SUCCESS)
        return 0;
    return value;
}

// Every value of the key, the known ones first (with what a missing one stands for).
int Show()
{
    // Stays NULL when the key cannot be opened; the known values are then all printed with their
    // defaults and the enumeration below is skipped.
    HKEY key = NULL;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, KEY_READ, &key);
    for (const Known& k : KNOWN) {
        BYTE buf[1024] = {};
        // Holds back the last wide character of the zeroed buffer, so that text stored without a
        // terminator still ends when printed.
        DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
        bool found = key && RegQueryValueExW(key, k.name, NULL, &type, buf, &size) == ERROR_SUCCESS;
        if (!found) {
            if (k.text)
                printf("%ls=%ls (not set)\n", k.name, HALVERN_DEFAULT_DEVICE_ID_CODE);
            else
                printf("%ls=%lu (not set)\n", k.name, static_cast<unsigned long>(k.fallback));
        } else if (type == REG_SZ) {
            printf("%ls=%ls\n", k.name, reinterpret_cast<wchar_t*>(buf));
        } else if (type == REG_DWORD) {
            printf("%ls=%lu\n", k.name, static_cast<unsigned long>(*reinterpret_cast<DWORD*>(buf)));
        } else {
            printf("%ls=(type %lu)\n", k.name, static_cast<unsigned long>(type));
        }
    }
    // The stored key definitions and the failure overrides.
    for (DWORD i = 0; key; ++i) {
        wchar_t name[256];
        // Both lengths are overwritten by RegEnumValueW, so they must be set to the full capacity
        // again for each value.
        DWORD nameLen = ARRAYSIZE(name), type = 0;
        BYTE buf[256];
        DWORD size = sizeof(buf);
        if (RegEnumValueW(key, i, name, &nameLen, NULL, &type, buf, &size) != ERROR_SUCCESS)
            break;
        // Other values are passed over. 13 is the length of "UserDefineKey", and the size test
        // ensures the four bytes read as the key code are there. Overrides print as signed
        // numbers, so a stored 0xFFFFFFFF shows as -1.
        std::wstring n = name;
        if (n.compare(0, 13, L"UserDefineKey") == 0 && type == REG_BINARY && size >= 4)
            printf("%ls=vk 0x%02lX\n", name, static_cast<unsigned long>(*reinterpret_cast<DWORD*>(buf)));
        else if (n.compare(0, wcslen(HALVERN_RESULT_PREFIX), HALVERN_RESULT_PREFIX) == 0 && type == REG_DWORD)
            printf("%ls=%ld\n", name, static_cast<long>(*reinterpret_cast<LONG*>(buf)));
    }
    if (key)
        RegCloseKey(key);
    return 0;
}

// Identity presets: what makes a terminal a standard device, a variant device or model 23.
int Preset(const std::wstring& which)
{
    // Presets write only what they name, so they add up: model23 after variant keeps the variant's
    // ID code, while standard restores all three values the others touch. Each chain stops at its
    // first failed write, and the values written before it remain.
    bool ok;
    if (which == L"standard")
        ok = SetValue(HALVERN_DEVICE_ID_CODE, HALVERN_DEFAULT_DEVICE_ID_CODE)
             && SetValue(HALVERN_MODEL_CODE, std::to_wstring(HALVERN_DEFAULT_MODEL_CODE))
             && SetValue(HALVERN_EMULATE_MOUSE, std::to_wstring(HALVERN_DEFAULT_EMULATE_MOUSE));
    else if (which == L"variant")
        ok = SetValue(HALVERN_DEVICE_ID_CODE, L"PA01A0000001");
    else if (which == L"model23")
        ok = SetValue(HALVERN_MODEL_CODE, L"23") && SetValue(HALVERN_EMULATE_MOUSE, L"1");
    else {
        fprintf(stderr, "simctl: halvern preset takes standard, variant or model23\n");
        return 2;
    }
    return ok ? 0 : 1;
}

// Waits until the terminal's reset count rises above what it is now.
int WaitReset(DWORD ms)
{
    HKEY key;
    // Created if missing, since a notification needs an open key; the wait can thus begin before
    // any state has been written.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath().c_str(), 0, NULL, 0, KEY_NOTIFY | KEY_QUERY_VALUE, NULL, &key,
                        NULL)
        != ERROR_SUCCESS) {
        fprintf(stderr, "simctl: the terminal has no system library state\n");
        return 2;
    }
    HANDLE changed = CreateEventW(NULL, FALSE, FALSE, NULL);
    DWORD first = ResetCount();
    printf("waiting for a reset (count %lu)\n", static_cast<unsigned long>(first));
    fflush(stdout);
    ULONGLONG start = GetTickCount64();
    bool reset = false;
    for (;;) {
        // A registration reports one change only, so it is renewed on each pass, and before the
        // count is read: a reset that comes after the reading then still signals the event. In the
        // reverse order it could fall between the two and go unnoticed until the timeout.
        RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE);
        if (ResetCount() != first) {
            reset = true;
            break;
        }
        ULONGLONG used = GetTickCount64() - start;
        if (used >= ms)
            break;
        // Waits only for the time left: with 5000 ms allowed and 1200 used, 3800. A change to
        // another value wakes it as well, hence the loop. After a timeout the count is compared
        // once more before giving up.
        WaitForSingleObject(changed, static_cast<DWORD>(ms - used));
    }
    if (reset)
        printf("reset (count %lu, after %lu ms)\n", static_cast<unsigned long>(ResetCount()),
               static_cast<unsigned long>(GetTickCount64() - start));
    else
        printf("no reset within %lu ms\n", static_cast<unsigned long>(ms));
    fflush(stdout);
    CloseHandle(changed);
    RegCloseKey(key);
    return reset ? 0 : 1;
}

}  // namespace

// simctl halvern [set NAME VALUE | clear NAME | preset standard|variant|model23 | wait-reset MS]
int HalvernCommand(int argc, wchar_t** argv)
{
    std::wstring verb = argc > 2 ? argv[2] : L"";
    if (verb.empty())
        return Show();
    // The argument counts include "simctl" and "halvern", so set with its name and value makes 5.
    // They must match exactly; a missing or extra word leads to the usage text and exit code 2.
    if (verb == L"set" && argc == 5)
        return SetValue(argv[3], argv[4]) ? 0 : 1;
    if (verb == L"clear" && argc == 4)
        return ClearValue(argv[3]) ? 0 : 1;
    if (verb == L"preset" && argc == 4)
        return Preset(argv[3]);
    // Text that is not a number gives 0, which compares the count once and returns without
    // waiting.
    if (verb == L"wait-reset" && argc == 4)
        return WaitReset(static_cast<DWORD>(_wtoi(argv[3])));
    fprintf(stderr, "usage: simctl halvern [set NAME VALUE | clear NAME | preset standard|variant|model23 | "
                    "wait-reset MS]\n");
    return 2;
}
