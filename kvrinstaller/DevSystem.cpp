// DevSystem: the terminal's identity, power settings and soft reset (see DevSystem.h).

#include "DevSystem.h"

#include <cstring>

#include "KVRInstaller.h"
#include "Tamrel.h"

// Binds the system library at run time, reads the terminal's identity and power settings through
// it and the registry, and resets the terminal. Init comes first: it loads the library, then fills
// the ID code, the model code and three saved states. The suspend methods switch off what those
// states show as on but leave the states themselves unchanged, because the restore methods work
// from them. Backlight changes go to the registry first and are then announced by an event. Unload
// drops the library and its function pointers, so auto power-off has to be restored before it.
static const char SRC_FILE[] = ".\\DevSystem.cpp";

// Log texts and the line numbers that log readers know them by.
static const int LINE_LOADLIBRARY = 73;
// In these wide formats %S takes a narrow string, such as SRC_FILE or a function name, and %s a
// wide one, such as a path or a registry value.
static const wchar_t LOG_LOADLIBRARY[] = L"[%S:%d] LoadLibrary(%s)";
static const int LINE_GETPROC_SYSGETDEVICEIDCODE = 81;
static const int LINE_GETPROC_SYSGETMODELNAME = 89;
static const int LINE_GETPROC_SYSENABLEAPO = 97;
static const int LINE_GETPROC_SYSDISABLEAPO = 105;
static const int LINE_GETPROC_SYSGETAPO = 113;
static const int LINE_GETPROC_SYSSOFTRESET = 121;
static const wchar_t LOG_GETPROCADDRESS[] = L"[%S:%d] GetProcAddress(%S)";
static const int LINE_SYSGETDEVICEIDCODE = 141;
static const wchar_t LOG_SYSGETDEVICEIDCODE[] = L"[%S:%d] SysGetDeviceIDCode(), ret(%d)";
static const int LINE_SYSGETMODELNAME = 181;
static const wchar_t LOG_SYSGETMODELNAME[] = L"[%S:%d] SysGetModelName(), ret(%d)";
static const int LINE_SYSGETAPO = 210;
static const wchar_t LOG_SYSGETAPO[] = L"[%S:%d] SysGetAPO(), ret(%d)";
static const int LINE_SYSDISABLEAPO = 235;
static const wchar_t LOG_SYSDISABLEAPO[] = L"[%S:%d] SysDisableAPO(), ret(%d)";
static const int LINE_SYSENABLEAPO = 256;
static const wchar_t LOG_SYSENABLEAPO[] = L"[%S:%d] SysEnableAPO(), ret(%d)";
static const int LINE_REGOPEN_READ = 274;
static const wchar_t LOG_REGOPEN_READ[] = L"[%S:%d] RegOpenKeyEx(%s), Read";
static const int LINE_REGQUERY_EXTERNAL = 281;
static const int LINE_REGQUERY_BATTERY = 302;
static const wchar_t LOG_REGQUERY[] = L"[%S:%d] RegQueryValueEx(%s)";
static const int LINE_REGVALUE_EXTERNAL = 294;
static const int LINE_REGVALUE_BATTERY = 315;
static const wchar_t LOG_REGVALUE[] = L"[%S:%d] RegQueryValueEx(%s), value(%d)";
static const int LINE_REGCLOSE_READ = 323;
static const wchar_t LOG_REGCLOSE_READ[] = L"[%S:%d] RegCloseKey(%s), Read";
static const int LINE_REGOPEN_WRITE = 381;
static const wchar_t LOG_REGOPEN_WRITE[] = L"[%S:%d] RegOpenKeyEx(%s), Write";
static const int LINE_REGSET_EXTERNAL = 390;
static const int LINE_REGSET_BATTERY = 400;
static const wchar_t LOG_REGSET[] = L"[%S:%d] RegSetValueEx(key:%s, value:%d)";
static const int LINE_REGCLOSE_WRITE = 412;
static const wchar_t LOG_REGCLOSE_WRITE[] = L"[%S:%d] RegCloseKey(%s), Write";
static const int LINE_CREATEEVENT = 423;
static const wchar_t LOG_CREATEEVENT[] = L"[%S:%d] CreateEvent(%s), err(%d)";
static const int LINE_SETEVENT = 429;
static const wchar_t LOG_SETEVENT[] = L"[%S:%d] SetEvent(%s), err(%d)";
static const int LINE_CLOSEHANDLE = 437;
static const wchar_t LOG_CLOSEHANDLE[] = L"[%S:%d] CloseHandle(%s)";
static const int LINE_SYSSOFTRESET = 458;
static const wchar_t LOG_SYSSOFTRESET[] = L"[%S:%d] SysSoftReset()";

static const int LOG_LEVEL_EVENT = 0;
static const WCHAR LOG_KIND_INFO = L'I';
static const wchar_t LOG_EVENT_RESET[] = L"RESET";

// The library's results.
static const int SYS_OK = 1;
// SysGetAPO doesn't follow SYS_OK: 0 is a good answer here, and 1 has the same number as SYS_OK
// but means that there is nothing to suspend.
static const int SYS_APO_ON = 0;           // SysGetAPO: auto power-off is on
static const int SYS_APO_NOTHING = 1;      // SysGetAPO: nothing to suspend
// The one result that SoftReset takes as a refusal.
static const int SYS_RESET_FAILED = -6;

// The first two letters of these device ID codes are reported with an R instead.
static const struct {
    // Room for two letters and the terminator; only the two letters are compared and copied.
    WCHAR from[3];
    WCHAR to[3];
} ID_CODE_REWRITES[] = {{L"QA", L"RA"}, {L"QB", L"RB"}, {L"QC", L"RC"}};

// Loads nothing, so m_pszLibraryPath can still be changed before Init. With the states unknown,
// both suspend methods return TRUE without touching anything.
CDevSystem::CDevSystem()
    : m_dwModelCode(0),
      m_pszLibraryPath(DEV_LIBRARY_PATH),
      m_hLibrary(NULL),
      m_pfnSysGetDeviceIDCode(NULL),
      m_pfnSysGetModelName(NULL),
      m_pfnSysEnableAPO(NULL),
      m_pfnSysDisableAPO(NULL),
      m_pfnSysGetAPO(NULL),
      m_pfnSysSoftReset(NULL),
      m_dwBacklightExternal(DEV_STATE_UNKNOWN),
      m_dwBacklightBattery(DEV_STATE_UNKNOWN),
      m_dwAutoPowerOff(DEV_STATE_UNKNOWN)
{
    memset(m_szIDCode, 0, sizeof(m_szIDCode));
}

// Only releases the library. Suspended power settings are not put back here; the owner calls the
// restore methods before this.
CDevSystem::~CDevSystem()
{
    Unload();
}

BOOL CDevSystem::Init()
{
    // One missing function is enough to stop here. The library then stays loaded with the
    // functions that were found, until Unload, and the power states stay as they were.
    if (!LoadDeviceLibrary())
        return FALSE;
    // Both reads run before their results are combined, so a failed ID code doesn't keep the model
    // code from being read or its own error from being logged.
    BOOL bID = ReadDeviceIDCode();
    BOOL bModel = ReadModelCode();
    // Power settings that can't be read are left alone during the download.
    (void)ReadAutoPowerOff();
    (void)ReadBacklight();
    return bID && bModel;
}

// Looks one function up by name; a missing one is logged with its line.
template <typename PFN>
static BOOL LookUp(HMODULE hLibrary, const char* pszName, int nLine, PFN* ppfn)
{
    *ppfn = reinterpret_cast<PFN>(reinterpret_cast<void*>(GetProcAddress(hLibrary, pszName)));
    if (*ppfn)
        return TRUE;
    LogError(LOG_GETPROCADDRESS, SRC_FILE, nLine, pszName);
    return FALSE;
}

BOOL CDevSystem::LoadDeviceLibrary()
{
    m_hLibrary = LoadLibraryW(m_pszLibraryPath);
    if (!m_hLibrary) {
        LogError(LOG_LOADLIBRARY, SRC_FILE, LINE_LOADLIBRARY, m_pszLibraryPath);
        return FALSE;
    }
    // Every missing function is named in the log, not only the first.
    BOOL bResult = TRUE;
    // LookUp returns 1 or 0 and &= evaluates its right side in any case, where && would skip it
    // after a failure. One 0 keeps the result at 0: 1 & 0 is 0, and 0 & 1 is still 0.
    bResult &= LookUp(m_hLibrary, "SysGetDeviceIDCode", LINE_GETPROC_SYSGETDEVICEIDCODE, &m_pfnSysGetDeviceIDCode);
    bResult &= LookUp(m_hLibrary, "SysGetModelName", LINE_GETPROC_SYSGETMODELNAME, &m_pfnSysGetModelName);
    bResult &= LookUp(m_hLibrary, "SysEnableAPO", LINE_GETPROC_SYSENABLEAPO, &m_pfnSysEnableAPO);
    bResult &= LookUp(m_hLibrary, "SysDisableAPO", LINE_GETPROC_SYSDISABLEAPO, &m_pfnSysDisableAPO);
    bResult &= LookUp(m_hLibrary, "SysGetAPO", LINE_GETPROC_SYSGETAPO, &m_pfnSysGetAPO);
    bResult &= LookUp(m_hLibrary, "SysSoftReset", LINE_GETPROC_SYSSOFTRESET, &m_pfnSysSoftReset);
    return bResult;
}

BOOL CDevSystem::ReadDeviceIDCode()
{
    if (!m_pfnSysGetDeviceIDCode)
        return FALSE;
    memset(m_szIDCode, 0, sizeof(m_szIDCode));
    int ret = m_pfnSysGetDeviceIDCode(m_szIDCode);
    // Index 32 of 33, so at most 32 characters of the code count. This is done before the result
    // is checked, so the buffer is terminated after a failed call too.
    m_szIDCode[DEV_ID_CODE_CHARS - 1] = L'\0';   // whatever the library filled in
    if (ret != SYS_OK) {
        LogError(LOG_SYSGETDEVICEIDCODE, SRC_FILE, LINE_SYSGETDEVICEIDCODE, ret);
        return FALSE;
    }
    for (const auto& r : ID_CODE_REWRITES) {
        // A code that starts with "QB7" becomes "RB7": two letters change and the rest stays. One
        // that starts with "QD" matches no entry and is reported as read.
        if (m_szIDCode[0] == r.from[0] && m_szIDCode[1] == r.from[1]) {
            m_szIDCode[0] = r.to[0];
            m_szIDCode[1] = r.to[1];
            break;
        }
    }
    return TRUE;
}

BOOL CDevSystem::ReadModelCode()
{
    if (!m_pfnSysGetModelName)
        return FALSE;
    DWORD dwOption1 = 0, dwOption2 = 0;   // not used by the installer
    int ret = m_pfnSysGetModelName(&m_dwModelCode, &dwOption1, &dwOption2);
    if (ret != SYS_OK) {
        LogError(LOG_SYSGETMODELNAME, SRC_FILE, LINE_SYSGETMODELNAME, ret);
        return FALSE;
    }
    return TRUE;
}

BOOL CDevSystem::ReadAutoPowerOff()
{
    if (!m_pfnSysGetAPO)
        return FALSE;
    int ret = m_pfnSysGetAPO();
    // The library's numbers run opposite to the states: its 1 becomes DEV_STATE_OFF (0) and its 0
    // becomes DEV_STATE_ON (1). The result must therefore be translated, not stored as it is.
    if (ret == SYS_APO_NOTHING) {
        m_dwAutoPowerOff = DEV_STATE_OFF;
        return TRUE;
    }
    if (ret == SYS_APO_ON) {
        m_dwAutoPowerOff = DEV_STATE_ON;
        return TRUE;
    }
    // With any other result, such as -1, the setting is neither suspended nor restored.
    m_dwAutoPowerOff = DEV_STATE_UNKNOWN;
    LogError(LOG_SYSGETAPO, SRC_FILE, LINE_SYSGETAPO, ret);
    return FALSE;
}

// One backlight-off value into its state: 0 or 1 as read, unknown otherwise.
static BOOL ReadBacklightValue(HKEY hKey, LPCWSTR pszValue, int nLineQuery, int nLineValue, DWORD* pdwState)
{
    DWORD dwType = 0, dwData = 0, cbData = sizeof(dwData);
    LONG ret = RegQueryValueExW(hKey, pszValue, NULL, &dwType, reinterpret_cast<BYTE*>(&dwData), &cbData);
    // A value of another type or size is treated like a missing one. The state isn't written on
    // this path, so on a first read it keeps the constructor's DEV_STATE_UNKNOWN.
    if (ret != ERROR_SUCCESS || dwType != REG_DWORD || cbData != sizeof(dwData)) {
        LogError(LOG_REGQUERY, SRC_FILE, nLineQuery, pszValue);
        return FALSE;
    }
    // A stored 7, for example, is logged as 7 but kept as DEV_STATE_UNKNOWN, so the number is
    // never written back.
    if (dwData != DEV_STATE_OFF && dwData != DEV_STATE_ON) {
        *pdwState = DEV_STATE_UNKNOWN;
        LogError(LOG_REGVALUE, SRC_FILE, nLineValue, pszValue, static_cast<int>(dwData));
        return FALSE;
    }
    *pdwState = dwData;
    return TRUE;
}

BOOL CDevSystem::ReadBacklight()
{
    HKEY hKey = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DEV_BACKLIGHT_KEY, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) {
        LogError(LOG_REGOPEN_READ, SRC_FILE, LINE_REGOPEN_READ, DEV_BACKLIGHT_KEY);
        return FALSE;
    }
    BOOL bResult = TRUE;
    // Both values are read even if the first one fails, so that each failure gets its own log
    // line. A single unknown state is enough to make suspend and restore leave both values alone.
    bResult &= ReadBacklightValue(hKey, DEV_BACKLIGHT_EXTERNAL, LINE_REGQUERY_EXTERNAL, LINE_REGVALUE_EXTERNAL,
                                  &m_dwBacklightExternal);
    bResult &= ReadBacklightValue(hKey, DEV_BACKLIGHT_BATTERY, LINE_REGQUERY_BATTERY, LINE_REGVALUE_BATTERY,
                                  &m_dwBacklightBattery);
    if (RegCloseKey(hKey) != ERROR_SUCCESS)
        LogError(LOG_REGCLOSE_READ, SRC_FILE, LINE_REGCLOSE_READ, DEV_BACKLIGHT_KEY);
    return bResult;
}

static LONG SetDword(HKEY hKey, LPCWSTR pszValue, DWORD dwData)
{
    return RegSetValueExW(hKey, pszValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwData), sizeof(dwData));
}

// Compares the new values with the states saved at start, not with the registry. With external 1
// and battery 0 saved, a suspend passes 0, 0 and writes only the external value. Putting values
// back passes the saved states themselves, which would compare equal and write nothing; bForce is
// there for that case. The saved states are not updated here.
BOOL CDevSystem::WriteBacklight(DWORD dwExternal, DWORD dwBattery, BOOL bForce)
{
    HKEY hKey = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DEV_BACKLIGHT_KEY, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS) {
        LogError(LOG_REGOPEN_WRITE, SRC_FILE, LINE_REGOPEN_WRITE, DEV_BACKLIGHT_KEY);
        return FALSE;
    }
    if (dwExternal != m_dwBacklightExternal || bForce) {
        if (SetDword(hKey, DEV_BACKLIGHT_EXTERNAL, dwExternal) != ERROR_SUCCESS) {
            LogError(LOG_REGSET, SRC_FILE, LINE_REGSET_EXTERNAL, DEV_BACKLIGHT_EXTERNAL, static_cast<int>(dwExternal));
            (void)RegCloseKey(hKey);
            return FALSE;
        }
    }
    if (dwBattery != m_dwBacklightBattery || bForce) {
        if (SetDword(hKey, DEV_BACKLIGHT_BATTERY, dwBattery) != ERROR_SUCCESS) {
            LogError(LOG_REGSET, SRC_FILE, LINE_REGSET_BATTERY, DEV_BACKLIGHT_BATTERY, static_cast<int>(dwBattery));
            // Not half changed: the external value goes back to what it was.
            (void)SetDword(hKey, DEV_BACKLIGHT_EXTERNAL, m_dwBacklightExternal);
            (void)RegCloseKey(hKey);
            return FALSE;
        }
    }
    // The values are set by now, so a failed close is logged and the result stays TRUE.
    if (RegCloseKey(hKey) != ERROR_SUCCESS)
        LogError(LOG_REGCLOSE_WRITE, SRC_FILE, LINE_REGCLOSE_WRITE, DEV_BACKLIGHT_KEY);
    return TRUE;
}

BOOL CDevSystem::NotifyBacklightChange()
{
    // The display driver waits on this event and rereads the values when it is set.
    HANDLE hEvent = CreateEventW(NULL, FALSE, FALSE, DEV_BACKLIGHT_EVENT);
    // CreateEventW opens the event if it already exists; otherwise it makes an auto-reset one that
    // is not set.
    if (!hEvent) {
        LogError(LOG_CREATEEVENT, SRC_FILE, LINE_CREATEEVENT, DEV_BACKLIGHT_EVENT, static_cast<int>(GetLastError()));
        return FALSE;
    }
    if (!SetEvent(hEvent)) {
        // The error code is fetched before CloseHandle, which could replace it.
        LogError(LOG_SETEVENT, SRC_FILE, LINE_SETEVENT, DEV_BACKLIGHT_EVENT, static_cast<int>(GetLastError()));
        (void)CloseHandle(hEvent);
        return FALSE;
    }
    // The event has been set already, so a failed close doesn't count as a failure.
    if (!CloseHandle(hEvent))
        LogError(LOG_CLOSEHANDLE, SRC_FILE, LINE_CLOSEHANDLE, DEV_BACKLIGHT_EVENT);
    return TRUE;
}

// TRUE also when there was nothing to suspend. The saved state stays DEV_STATE_ON afterwards,
// which is how RestoreAutoPowerOff knows what to do.
BOOL CDevSystem::SuspendAutoPowerOff()
{
    if (m_dwAutoPowerOff != DEV_STATE_ON)
        return TRUE;
    // Only suspended when it can be put back.
    if (!m_pfnSysEnableAPO || !m_pfnSysDisableAPO)
        return FALSE;
    int ret = m_pfnSysDisableAPO();
    if (ret != SYS_OK) {
        LogError(LOG_SYSDISABLEAPO, SRC_FILE, LINE_SYSDISABLEAPO, ret);
        return FALSE;
    }
    return TRUE;
}

// Goes by the state read at start, not by whether a suspend took place. The functions are checked
// before the state, so after Unload this returns FALSE even if there is nothing to restore.
BOOL CDevSystem::RestoreAutoPowerOff()
{
    if (!m_pfnSysEnableAPO || !m_pfnSysDisableAPO)
        return FALSE;
    if (m_dwAutoPowerOff != DEV_STATE_ON)
        return TRUE;
    int ret = m_pfnSysEnableAPO();
    if (ret != SYS_OK) {
        LogError(LOG_SYSENABLEAPO, SRC_FILE, LINE_SYSENABLEAPO, ret);
        return FALSE;
    }
    return TRUE;
}

BOOL CDevSystem::SuspendBacklightOff()
{
    if (m_dwBacklightExternal == DEV_STATE_UNKNOWN || m_dwBacklightBattery == DEV_STATE_UNKNOWN)
        return TRUE;
    // With 1 and 0, or 0 and 1, the suspend goes ahead: one value that is on is enough.
    if (m_dwBacklightExternal == DEV_STATE_OFF && m_dwBacklightBattery == DEV_STATE_OFF)
        return TRUE;
    if (!WriteBacklight(DEV_STATE_OFF, DEV_STATE_OFF, FALSE))
        return FALSE;
    if (NotifyBacklightChange())
        return TRUE;
    // The driver would never hear of the change: put the values back at once.
    (void)WriteBacklight(m_dwBacklightExternal, m_dwBacklightBattery, TRUE);
    return FALSE;
}

// Needs only the registry, the event and the saved states, not the library.
BOOL CDevSystem::RestoreBacklightOff()
{
    // Exactly the cases in which the suspend changed nothing.
    if (m_dwBacklightExternal == DEV_STATE_UNKNOWN || m_dwBacklightBattery == DEV_STATE_UNKNOWN)
        return TRUE;
    // Unknown states are ruled out above, so this means that both were off.
    if (m_dwBacklightExternal != DEV_STATE_ON && m_dwBacklightBattery != DEV_STATE_ON)
        return TRUE;
    if (!WriteBacklight(m_dwBacklightExternal, m_dwBacklightBattery, TRUE))
        return FALSE;
    // Announced after the write, because the driver rereads the values when the event is set.
    return NotifyBacklightChange();
}

BOOL CDevSystem::SoftReset()
{
    if (!m_pfnSysSoftReset)
        return FALSE;
    (void)TamrelPrintMoLog(LOG_LEVEL_EVENT, LOG_KIND_INFO, LOG_EVENT_RESET, KVR_LOG_TAG, NULL, 0);
    // On success the terminal resets and this process ends inside the call.
    if (m_pfnSysSoftReset() == SYS_RESET_FAILED) {
        LogError(LOG_SYSSOFTRESET, SRC_FILE, LINE_SYSSOFTRESET);
        return FALSE;
    }
    // Reached when the call returns anything but SYS_RESET_FAILED.
    return TRUE;
}

// Can be called again, as the destructor does after an explicit call: the handle is NULL by then
// and nothing is freed twice. The ID code, model code and saved states are kept.
void CDevSystem::Unload()
{
    if (m_hLibrary) {
        (void)FreeLibrary(m_hLibrary);
        m_hLibrary = NULL;
    }
    // Nothing of the library may be called once it is gone.
    m_pfnSysGetDeviceIDCode = NULL;
    m_pfnSysGetModelName = NULL;
    m_pfnSysEnableAPO = NULL;
    m_pfnSysDisableAPO = NULL;
    m_pfnSysGetAPO = NULL;
    m_pfnSysSoftReset = NULL;
}
