// Keys: the user-define keys 20 to 23 (the four coloured application keys), the
// function-key lock and mouse emulation. The keypad of the simulator reads what is
// stored here when it sends a coloured key.

#include "Halvern.h"

#include <cstring>

#include "HalvernState.h"
#include "HalvernStore.h"

using SimJournal::Args;

// Each setter checks its argument, writes one value through HalvernStore and returns a result
// code; the mouse getter reads its value back the same way. The factory definitions are computed
// and never read from the store. Each exported call first asks for a result override, and when
// there is one it skips both the checks and the work. Every path ends in a journal entry with the
// arguments and the result.
static_assert(sizeof(HALVERN_KEY_DEF) == HALVERN_KEY_RECORD_BYTES, "a key definition is 64 bytes");
static_assert(HALVERN_USER_KEY_FIRST == HALVERN_FIRST_APP_KEY, "user-define keys are the coloured keys");
// With the first key at 20 and the last at 23, this holds only for a count of four keys.
static_assert(HALVERN_USER_KEY_LAST == HALVERN_FIRST_APP_KEY + HALVERN_APP_KEY_COUNT - 1,
              "user-define keys are the coloured keys");

static const DWORD F1_SCAN_CODE = 0x3B;

static bool IsUserKey(int nKey)
{
    return nKey >= HALVERN_USER_KEY_FIRST && nKey <= HALVERN_USER_KEY_LAST;
}

// Takes a wide type so that int and DWORD arguments keep their value: -1 stays -1 and 0xFFFFFFFF
// becomes 4294967295, and both are refused.
static bool IsSwitch(long long value)
{
    return value == 0 || value == 1;
}

// Each key number gives its own value name, so the definitions are stored independently of each
// other.
static std::wstring KeyValueName(int nKey)
{
    wchar_t name[32];
    swprintf(name, ARRAYSIZE(name), HALVERN_USER_KEY_FMT, nKey);
    return name;
}

// The record's first field in the journal: the virtual key, NULL for no record.
static Args KeyArgs(int nKey, const void* pKeyDef)
{
    Args args;
    args.Num(nKey);
    if (pKeyDef)
        args.Unsigned(static_cast<const HALVERN_KEY_DEF*>(pKeyDef)->dwVirtualKey);
    else
        args.TextA(NULL);
    return args;
}

// Sets one 0/1 switch of the state.
static int SetSwitch(LPCSTR function, LPCWSTR valueName, long long value)
{
    // An overridden call stores nothing, so the switch keeps its earlier setting even if the
    // forced result reports success.
    int result;
    if (!HalvernStore::ResultOverride(function, &result)) {
        if (!IsSwitch(value))
            result = HALVERN_ERR_PARAM;
        else
            result = HalvernStore::WriteDword(valueName, static_cast<DWORD>(value)) ? HALVERN_OK : HALVERN_ERR_FAIL;
    }
    HalvernStore::Journal(function, Args().Num(value), result);
    return result;
}

extern "C" int WINAPI SysGetDefaultKey(int nKey, void* pKeyDef)
{
    int result;
    if (!HalvernStore::ResultOverride("SysGetDefaultKey", &result)) {
        if (!IsUserKey(nKey) || !pKeyDef) {
            result = HALVERN_ERR_PARAM;
        } else {
            // As the terminal leaves the factory: the coloured keys are F1 to F4.
            HALVERN_KEY_DEF def = {};
            // Key 20 gives index 0 and key 23 gives index 3, so the scan codes run from 0x3B to
            // 0x3E alongside the virtual keys.
            DWORD index = static_cast<DWORD>(nKey - HALVERN_USER_KEY_FIRST);
            def.dwVirtualKey = HALVERN_DEFAULT_APP_VK + index;
            def.dwShiftKey = def.dwVirtualKey;
            def.dwFnKey = 0;
            def.dwRepeat = 0;
            def.dwScanCode = F1_SCAN_CODE + index;
            memcpy(pKeyDef, &def, sizeof(def));
            result = HALVERN_OK;
        }
    }
    // Journalled after the copy, so a successful call shows the virtual key just handed out.
    HalvernStore::Journal("SysGetDefaultKey", KeyArgs(nKey, pKeyDef), result);
    return result;
}

extern "C" int WINAPI SysSetNormalUserDefineKey(int nKey, const void* pKeyDef)
{
    int result;
    if (!HalvernStore::ResultOverride("SysSetNormalUserDefineKey", &result)) {
        // Only the key number and the pointer are checked. The 64 bytes are stored as they come,
        // whatever the user-define key state is.
        if (!IsUserKey(nKey) || !pKeyDef)
            result = HALVERN_ERR_PARAM;
        else
            result = HalvernStore::WriteBinary(KeyValueName(nKey).c_str(), pKeyDef, HALVERN_KEY_RECORD_BYTES)
                         ? HALVERN_OK
                         : HALVERN_ERR_FAIL;
    }
    HalvernStore::Journal("SysSetNormalUserDefineKey", KeyArgs(nKey, pKeyDef), result);
    return result;
}

extern "C" int WINAPI SysSetUserDefineKeyState(int nState)
{
    return SetSwitch("SysSetUserDefineKeyState", HALVERN_USER_KEY_STATE, nState);
}

extern "C" int WINAPI SysSetFnKeyLock(int nLock)
{
    return SetSwitch("SysSetFnKeyLock", HALVERN_FN_KEY_LOCK, nLock);
}

extern "C" int WINAPI SysGetEmulateMouseState(DWORD* pdwState)
{
    int result;
    if (!HalvernStore::ResultOverride("SysGetEmulateMouseState", &result)) {
        // Read into a local first: a stored value other than 0 or 1, say 2, counts as a device
        // failure and never reaches the caller.
        DWORD state = 0;
        if (!pdwState)
            result = HALVERN_ERR_PARAM;
        else if (!HalvernStore::ReadDwordOr(HALVERN_EMULATE_MOUSE, HALVERN_DEFAULT_EMULATE_MOUSE, &state)
                 || !IsSwitch(state))
            result = HALVERN_ERR_FAIL;
        else {
            *pdwState = state;
            result = HALVERN_OK;
        }
    }
    Args args;
    if (pdwState)
        args.Unsigned(*pdwState);
    else
        args.TextA(NULL);
    HalvernStore::Journal("SysGetEmulateMouseState", args, result);
    return result;
}

extern "C" int WINAPI SysSetEmulateMouseState(DWORD dwState)
{
    return SetSwitch("SysSetEmulateMouseState", HALVERN_EMULATE_MOUSE, dwState);
}
