// Power: automatic power-off.

#include "Halvern.h"

#include "HalvernState.h"
#include "HalvernStore.h"

using SimJournal::Args;

// Gives the stored switch back inverted: a stored 1, or a missing value since the default is 1,
// gives 0, a stored 0 gives 1, and a broken value or one above 1 gives HALVERN_ERR_FAIL. An
// override skips the read.
extern "C" int WINAPI SysGetAPO(void)
{
    int result;
    if (!HalvernStore::ResultOverride("SysGetAPO", &result)) {
        DWORD on = 0;
        if (!HalvernStore::ReadDwordOr(HALVERN_AUTO_POWER_OFF, HALVERN_DEFAULT_AUTO_POWER_OFF, &on) || on > 1)
            result = HALVERN_ERR_FAIL;
        else
            result = on ? 0 : 1;  // 0 tells the caller there is a power-off to suspend
    }
    HalvernStore::Journal("SysGetAPO", Args(), result);
    return result;
}

// Both switches end here, so the override is asked before anything is written and the journal line
// bears the exported function's name.
static int SetAutoPowerOff(LPCSTR function, DWORD on)
{
    int result;
    if (!HalvernStore::ResultOverride(function, &result))
        result = HalvernStore::WriteDword(HALVERN_AUTO_POWER_OFF, on) ? HALVERN_OK : HALVERN_ERR_FAIL;
    HalvernStore::Journal(function, Args(), result);
    return result;
}

extern "C" int WINAPI SysEnableAPO(void)
{
    return SetAutoPowerOff("SysEnableAPO", 1);
}

extern "C" int WINAPI SysDisableAPO(void)
{
    return SetAutoPowerOff("SysDisableAPO", 0);
}
