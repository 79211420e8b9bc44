// Vortalex: restarts the terminal's wireless LAN by switching the radio off and on
// through the system driver, once per run. A named mutex keeps a second copy from
// running the cycle at the same time.

#include <windows.h>

#include <cwchar>

#include "DvqIoctl.h"

static const wchar_t VORTALEX_MUTEX[] = L"VORTALEX_MUTEX";
static const DWORD WLAN_PAUSE_MS = 2000;
// The simulator's tests shorten the pauses of all runs but one; the terminal has no such
// variable. It can only shorten them, and changes nothing else.
static const wchar_t PAUSE_VARIABLE[] = L"TERMSIM_VORTALEX_PAUSE_MS";

static const wchar_t DBG_START[]        = L"Excep@K,1,[VORTALEX] start\r\n";
static const wchar_t DBG_ALREADY_RUN[]  = L"Excep@K,1,[VORTALEX] allready run\r\n";
static const wchar_t DBG_WLAN_OFF[]     = L"Excep@K,1,[VORTALEX] wlan off\r\n";
static const wchar_t DBG_WLAN_ON[]      = L"Excep@K,1,[VORTALEX] wlan on\r\n";
static const wchar_t DBG_RELEASE[]      = L"Excep@K,1,[VORTALEX] release mutex\r\n";

// Sends one WLAN code to the driver. The radio is left as it is when the driver is
// missing or refuses; the caller goes on either way.
static int SendWlanCode(DWORD dwCode, DWORD dwArg)
{
    HANDLE hDev = CreateFileW(DVQ_DEVICE_NAME, 0, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hDev == INVALID_HANDLE_VALUE)
        return 1;
    DWORD dwIn[2];      // the second word is the driver's business; nothing is put there
    dwIn[0] = dwArg;
    DWORD dwReturned = 0;
    (void)DeviceIoControl(hDev, dwCode, dwIn, sizeof(dwIn), NULL, 0, &dwReturned, NULL);
    (void)CloseHandle(hDev);
    return 1;
}

static int WlanOff(DWORD dwArg)
{
    return SendWlanCode(IOCTL_DVQ_WLAN_OFF, dwArg);
}

static int WlanOn(DWORD dwArg)
{
    return SendWlanCode(IOCTL_DVQ_WLAN_ON, dwArg);
}

// The pause between the cycle's steps: WLAN_PAUSE_MS, or a shorter one that the
// simulator's tests set.
static DWORD PauseMs()
{
    wchar_t szText[16];
    DWORD dwLen = GetEnvironmentVariableW(PAUSE_VARIABLE, szText, 16);
    if (dwLen == 0 || dwLen >= 16)
        return WLAN_PAUSE_MS;
    wchar_t* pEnd = NULL;
    unsigned long ulMs = wcstoul(szText, &pEnd, 10);
    if (pEnd == szText || *pEnd != L'\0' || ulMs > WLAN_PAUSE_MS)
        return WLAN_PAUSE_MS;
    return static_cast<DWORD>(ulMs);
}

// None of the entry arguments is read.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    OutputDebugStringW(DBG_START);

    // Not owned: the name's existence alone marks a running copy.
    HANDLE hMutex = CreateMutexW(NULL, FALSE, VORTALEX_MUTEX);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (hMutex)
            (void)CloseHandle(hMutex);
        OutputDebugStringW(DBG_ALREADY_RUN);
        return 0;
    }

    const DWORD dwPauseMs = PauseMs();
    Sleep(dwPauseMs);
    OutputDebugStringW(DBG_WLAN_OFF);
    (void)WlanOff(0);

    Sleep(dwPauseMs);
    OutputDebugStringW(DBG_WLAN_ON);
    (void)WlanOn(0);

    Sleep(dwPauseMs);
    if (hMutex) {
        OutputDebugStringW(DBG_RELEASE);
        (void)CloseHandle(hMutex);
    }
    return 0;
}
