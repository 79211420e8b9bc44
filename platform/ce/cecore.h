// Windows CE core-library calls that the desktop headers lack, and the stream-driver
// interface of the CE device manager.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// EventModify operations (CE's SetEvent, ResetEvent and PulseEvent are this one call).
#define EVENT_PULSE 1
#define EVENT_RESET 2
#define EVENT_SET   3

__declspec(dllimport) BOOL WINAPI EventModify(HANDLE hEvent, DWORD func);

// Entry points a stream driver exports as <prefix>_Init, _Deinit, _Open, _Close and
// _IOControl. The device manager finds drivers under HKLM\Drivers\BuiltIn\<key>,
// values "Prefix" (three letters), "Index" (the digit in "XXXn:") and "Dll".
typedef DWORD (WINAPI *PFN_STREAM_INIT)(LPCWSTR pContext, LPCVOID lpvBusContext);
typedef BOOL  (WINAPI *PFN_STREAM_DEINIT)(DWORD hDeviceContext);
typedef DWORD (WINAPI *PFN_STREAM_OPEN)(DWORD hDeviceContext, DWORD AccessCode, DWORD ShareMode);
typedef BOOL  (WINAPI *PFN_STREAM_CLOSE)(DWORD hOpenContext);
typedef BOOL  (WINAPI *PFN_STREAM_IOCONTROL)(DWORD hOpenContext, DWORD dwCode, PBYTE pBufIn,
                                             DWORD dwLenIn, PBYTE pBufOut, DWORD dwLenOut,
                                             PDWORD pdwActualOut);

#define DEVICE_BUILTIN_KEY L"Drivers\\BuiltIn"

#ifdef __cplusplus
}
#endif
