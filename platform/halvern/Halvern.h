// Halvern.dll: the terminal maker's system library. Identity, keys, sound, power and
// the soft reset. Every function takes and returns 32-bit values; texts are wide
// (UTF-16). Exported by name: Rivolta imports them through the import library, the
// installer binds them at run time from "\Windows\Halvern.dll" (the PFN_ types below).
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef HALVERN_BUILD
#define HALVERNAPI
#else
#define HALVERNAPI __declspec(dllimport)
#endif

// Results shared by the functions that report success.
#define HALVERN_OK            1
#define HALVERN_ERR_PARAM    (-1)   // an argument out of range or a null pointer
#define HALVERN_ERR_FAIL     (-6)   // the device could not do it (its state unreadable or unwritable)

// ---- Identity ----

// The device ID code: at most HALVERN_ID_CODE_CHARS - 1 characters, zero-terminated.
#define HALVERN_ID_CODE_CHARS 33
// Fills pszIDCode (HALVERN_ID_CODE_CHARS characters) with the code. HALVERN_OK.
HALVERNAPI int WINAPI SysGetDeviceIDCode(LPWSTR pszIDCode);
// The model: model code, sub-model code and hardware revision. Any output may be NULL.
HALVERNAPI int WINAPI SysGetModelName(DWORD* pdwModelCode, DWORD* pdwSubModel, DWORD* pdwRevision);

// ---- Keys ----

// A key definition: 64 bytes, the virtual key first.
typedef struct tagHALVERN_KEY_DEF {
    DWORD dwVirtualKey;    // sent when the key is pressed
    DWORD dwShiftKey;      // sent with the shift key held
    DWORD dwFnKey;         // sent with the function key held (0: none)
    DWORD dwRepeat;        // 1: repeats while held
    DWORD dwScanCode;
    BYTE  bReserved[44];
} HALVERN_KEY_DEF;

// The user-define keys that can be given another definition: 20 to 23, the four
// coloured application keys.
#define HALVERN_USER_KEY_FIRST 20
#define HALVERN_USER_KEY_LAST  23

// Copies the factory definition of key nKey (20..23) into a 64-byte record.
HALVERNAPI int WINAPI SysGetDefaultKey(int nKey, void* pKeyDef);
// Stores a 64-byte definition for key nKey (20..23); it takes effect while the
// user-define key state is 1.
HALVERNAPI int WINAPI SysSetNormalUserDefineKey(int nKey, const void* pKeyDef);
// 1: the user-define keys send their stored definitions; 0: their factory keys.
HALVERNAPI int WINAPI SysSetUserDefineKeyState(int nState);
// 1: the function key is locked (pressing it changes nothing); 0: released.
HALVERNAPI int WINAPI SysSetFnKeyLock(int nLock);
// Mouse emulation by the cursor keys: *pdwState 1 on, 0 off.
HALVERNAPI int WINAPI SysGetEmulateMouseState(DWORD* pdwState);
HALVERNAPI int WINAPI SysSetEmulateMouseState(DWORD dwState);

// ---- Sound ----

// The sound settings are one for the whole device: the target argument is
// HALVERN_SOUND_DEVICE, every other target is refused with HALVERN_ERR_PARAM.
#define HALVERN_SOUND_DEVICE 3
#define HALVERN_VOLUME_MIN   1
#define HALVERN_VOLUME_MAX   3
// The volume, 1 (soft) to 3 (loud), or a negative error.
HALVERNAPI int WINAPI SysGetBuzzerVolume(int nTarget);
HALVERNAPI int WINAPI SysSetBuzzerVolume(int nTarget, int nVolume);
// 1 when the vibrator is muted, 0 when it vibrates, or a negative error.
HALVERNAPI int WINAPI SysGetVibratorMute(int nTarget);
HALVERNAPI int WINAPI SysSetVibratorMute(int nTarget, int nMute);

// ---- Power ----

// 0 when automatic power-off is on, 1 when it is off, or a negative error.
HALVERNAPI int WINAPI SysGetAPO(void);
HALVERNAPI int WINAPI SysEnableAPO(void);
HALVERNAPI int WINAPI SysDisableAPO(void);

// ---- Reset ----

// Restarts the terminal: every program running on it ends at once, the caller
// included, so a successful call does not return. HALVERN_ERR_FAIL when the reset
// could not be started.
HALVERNAPI int WINAPI SysSoftReset(void);

// For binding at run time with GetProcAddress.
typedef int (WINAPI* PFN_SysGetDeviceIDCode)(LPWSTR);
typedef int (WINAPI* PFN_SysGetModelName)(DWORD*, DWORD*, DWORD*);
typedef int (WINAPI* PFN_SysEnableAPO)(void);
typedef int (WINAPI* PFN_SysDisableAPO)(void);
typedef int (WINAPI* PFN_SysGetAPO)(void);
typedef int (WINAPI* PFN_SysSoftReset)(void);

#ifdef __cplusplus
}
#endif
