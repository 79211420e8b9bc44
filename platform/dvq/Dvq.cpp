// Dvq.dll: the simulated system driver of the terminal, loaded by the device manager
// for "DVQ1:". It switches the WLAN radio; the radio's state lives in the terminal's
// registry (HKLM\Software\TerminalSim\DVQ, WlanRadio) so that every process, the
// simulator and the tests see the same radio.
//
// Input of both WLAN codes: 32-bit words, of which the driver reads none; the first
// carries the caller's argument and the rest are not looked at.

#include <windows.h>

#include "DvqIoctl.h"
#include "SimJournal.h"

using SimJournal::Args;

static const char LIBRARY[] = "DVQ";
static const DWORD DEVICE_CONTEXT = 1;

static BOOL SetRadio(DWORD on)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, DVQ_STATE_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return FALSE;
    LONG rc = RegSetValueExW(key, DVQ_STATE_WLAN, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on),
                             sizeof(on));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) DWORD WINAPI DVQ_Init(LPCWSTR pContext, LPCVOID)
{
    SimJournal::Record(LIBRARY, "DVQ_Init", Args().Text(pContext), DEVICE_CONTEXT);
    return DEVICE_CONTEXT;
}

extern "C" __declspec(dllexport) BOOL WINAPI DVQ_Deinit(DWORD hDeviceContext)
{
    SimJournal::Record(LIBRARY, "DVQ_Deinit", Args().Unsigned(hDeviceContext), TRUE);
    return TRUE;
}

extern "C" __declspec(dllexport) DWORD WINAPI DVQ_Open(DWORD hDeviceContext, DWORD access, DWORD share)
{
    // One open context per device: the driver keeps no per-open state.
    DWORD openContext = hDeviceContext == DEVICE_CONTEXT ? DEVICE_CONTEXT : 0;
    SimJournal::Record(LIBRARY, "DVQ_Open", Args().Unsigned(hDeviceContext).Unsigned(access).Unsigned(share),
                       openContext);
    return openContext;
}

extern "C" __declspec(dllexport) BOOL WINAPI DVQ_Close(DWORD hOpenContext)
{
    BOOL ok = hOpenContext == DEVICE_CONTEXT;
    SimJournal::Record(LIBRARY, "DVQ_Close", Args().Unsigned(hOpenContext), ok);
    return ok;
}

extern "C" __declspec(dllexport) BOOL WINAPI DVQ_IOControl(DWORD hOpenContext, DWORD dwCode, PBYTE pBufIn,
                                                           DWORD dwLenIn, PBYTE pBufOut, DWORD dwLenOut,
                                                           PDWORD pdwActualOut)
{
    Args args;
    args.Unsigned(dwCode);
    for (DWORD i = 0; pBufIn && i + 4 <= dwLenIn; i += 4) {
        DWORD word;
        CopyMemory(&word, pBufIn + i, sizeof(word));
        args.Unsigned(word);
    }

    BOOL ok;
    if (hOpenContext != DEVICE_CONTEXT) {
        SetLastError(ERROR_INVALID_HANDLE);
        ok = FALSE;
    } else if (dwCode == IOCTL_DVQ_WLAN_OFF || dwCode == IOCTL_DVQ_WLAN_ON) {
        ok = SetRadio(dwCode == IOCTL_DVQ_WLAN_ON ? 1 : 0);
        if (pdwActualOut)
            *pdwActualOut = 0;
    } else {
        SetLastError(ERROR_NOT_SUPPORTED);
        ok = FALSE;
    }
    SimJournal::Record(LIBRARY, "DVQ_IOControl", args, ok);
    return ok;
}
