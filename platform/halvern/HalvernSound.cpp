// Sound: the buzzer volume and the vibrator, one setting each for the whole device.

#include "Halvern.h"

#include "HalvernState.h"
#include "HalvernStore.h"

using SimJournal::Args;

// Reads a setting and checks it is in range: the value, or a negative error.
static int Get(LPCSTR function, int nTarget, LPCWSTR valueName, DWORD fallback, DWORD low, DWORD high)
{
    int result;
    if (!HalvernStore::ResultOverride(function, &result)) {
        DWORD value = 0;
        // The target is checked before the store is read, so a wrong target gives
        // HALVERN_ERR_PARAM even while the stored value is broken.
        if (nTarget != HALVERN_SOUND_DEVICE)
            result = HALVERN_ERR_PARAM;
        else if (!HalvernStore::ReadDwordOr(valueName, fallback, &value) || value < low || value > high)
            result = HALVERN_ERR_FAIL;
        else
            result = static_cast<int>(value);
    }
    HalvernStore::Journal(function, Args().Num(nTarget), result);
    return result;
}

// Writes a setting for Get to read back. A volume of 4 passed in is the caller's error and gives
// HALVERN_ERR_PARAM, while a 4 already stored makes Get give HALVERN_ERR_FAIL.
static int Set(LPCSTR function, int nTarget, int nValue, LPCWSTR valueName, int low, int high)
{
    int result;
    if (!HalvernStore::ResultOverride(function, &result)) {
        // The bounds are compared as signed numbers, before the cast to DWORD: -1 is refused here
        // and never stored as 0xFFFFFFFF.
        if (nTarget != HALVERN_SOUND_DEVICE || nValue < low || nValue > high)
            result = HALVERN_ERR_PARAM;
        else
            result = HalvernStore::WriteDword(valueName, static_cast<DWORD>(nValue)) ? HALVERN_OK : HALVERN_ERR_FAIL;
    }
    // Refused and overridden calls come through here too, with their arguments as given.
    HalvernStore::Journal(function, Args().Num(nTarget).Num(nValue), result);
    return result;
}

extern "C" int WINAPI SysGetBuzzerVolume(int nTarget)
{
    return Get("SysGetBuzzerVolume", nTarget, HALVERN_BUZZER_VOLUME, HALVERN_DEFAULT_BUZZER_VOLUME,
               HALVERN_VOLUME_MIN, HALVERN_VOLUME_MAX);
}

extern "C" int WINAPI SysSetBuzzerVolume(int nTarget, int nVolume)
{
    return Set("SysSetBuzzerVolume", nTarget, nVolume, HALVERN_BUZZER_VOLUME, HALVERN_VOLUME_MIN, HALVERN_VOLUME_MAX);
}

extern "C" int WINAPI SysGetVibratorMute(int nTarget)
{
    return Get("SysGetVibratorMute", nTarget, HALVERN_VIBRATOR_MUTE, HALVERN_DEFAULT_VIBRATOR_MUTE, 0, 1);
}

extern "C" int WINAPI SysSetVibratorMute(int nTarget, int nMute)
{
    return Set("SysSetVibratorMute", nTarget, nMute, HALVERN_VIBRATOR_MUTE, 0, 1);
}
