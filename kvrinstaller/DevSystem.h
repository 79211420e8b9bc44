// DevSystem: what the installer needs of the terminal itself. The system library is
// bound at run time, so that an installer on a terminal without it can still say why
// it can't go on: the device ID code and model code that identify the terminal to the
// KVR server, auto power-off and the display's backlight-off settings (kept off while
// files download), and the soft reset that ends an installation.
#pragma once

#include <windows.h>

#define DEV_LIBRARY_PATH       L"\\Windows\\Halvern.dll"
#define DEV_ID_CODE_CHARS      33      // device ID code with its terminator

#define DEV_BACKLIGHT_KEY      L"Drivers\\Display\\PRIMARY\\Data"
#define DEV_BACKLIGHT_EXTERNAL L"BacklightExternalOffEnable"
#define DEV_BACKLIGHT_BATTERY  L"BacklightBatteryOffEnable"
#define DEV_BACKLIGHT_EVENT    L"BacklightRegistryChangeEvent"

// States of the backlight-off values and of auto power-off as read at start.
#define DEV_STATE_OFF          0       // value 0; auto power-off: nothing to do
#define DEV_STATE_ON           1       // value 1; auto power-off: on, suspended for a download
#define DEV_STATE_UNKNOWN      2

// The system library's functions that the installer uses.
typedef int(WINAPI* PFN_SYSGETDEVICEIDCODE)(LPWSTR pszIDCode);
typedef int(WINAPI* PFN_SYSGETMODELNAME)(DWORD* pdwModel, DWORD* pdwOption1, DWORD* pdwOption2);
typedef int(WINAPI* PFN_SYSENABLEAPO)(void);
typedef int(WINAPI* PFN_SYSDISABLEAPO)(void);
typedef int(WINAPI* PFN_SYSGETAPO)(void);
typedef int(WINAPI* PFN_SYSSOFTRESET)(void);

class CDevSystem {
public:
    CDevSystem();
    ~CDevSystem();

    // Loads the library and reads the identity, auto power-off and the backlight values.
    // TRUE when the library with all six functions, the ID code and the model code
    // were had; unreadable power settings only leave their states unknown.
    BOOL Init();

    BOOL SuspendAutoPowerOff();
    BOOL SuspendBacklightOff();
    BOOL RestoreAutoPowerOff();
    BOOL RestoreBacklightOff();
    // Logs "RESET" and resets the terminal; FALSE when the reset was refused.
    BOOL SoftReset();
    void Unload();

    WCHAR m_szIDCode[DEV_ID_CODE_CHARS];
    DWORD m_dwModelCode;

    // Where the library is loaded from; tests point it at other copies.
    LPCWSTR m_pszLibraryPath;

protected:
    BOOL LoadDeviceLibrary();
    BOOL ReadDeviceIDCode();
    BOOL ReadModelCode();
    BOOL ReadAutoPowerOff();
    BOOL ReadBacklight();
    BOOL WriteBacklight(DWORD dwExternal, DWORD dwBattery, BOOL bForce);
    BOOL NotifyBacklightChange();

    HMODULE m_hLibrary;
    PFN_SYSGETDEVICEIDCODE m_pfnSysGetDeviceIDCode;
    PFN_SYSGETMODELNAME m_pfnSysGetModelName;
    PFN_SYSENABLEAPO m_pfnSysEnableAPO;
    PFN_SYSDISABLEAPO m_pfnSysDisableAPO;
    PFN_SYSGETAPO m_pfnSysGetAPO;
    PFN_SYSSOFTRESET m_pfnSysSoftReset;
    DWORD m_dwBacklightExternal;
    DWORD m_dwBacklightBattery;
    DWORD m_dwAutoPowerOff;
};
