// simctl: looks at and sets the simulated terminal's state from a shell.
//
//   simctl wlan                   prints the WLAN radio state: on, off or unknown
//   simctl wlan on|off            sets it, as the hardware would be found
//   simctl watch-wlan MS          prints the radio state now and at each change, for MS ms
//   simctl wait-event NAME MS     creates NAME as a manual-reset event, prints "waiting",
//                                 and waits up to MS ms for it to be set (exit 0 if set)
//   simctl halvern ...            the system library's state (simctl_halvern.cpp)
//   simctl scene ...              the scene in front of the imager (simctl_kestova.cpp)
//   simctl kestova ...            the imager's configuration and failures (simctl_kestova.cpp)

#include <windows.h>

#include <cstdio>
#include <string>

#include "DvqIoctl.h"

static int ReadRadio()
{
    DWORD value = 0, size = sizeof(value), type = 0;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DVQ_STATE_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    LONG rc = RegQueryValueExW(key, DVQ_STATE_WLAN, NULL, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD)
        return -1;
    return value ? 1 : 0;
}

static const char* RadioText(int state)
{
    return state < 0 ? "unknown" : state ? "on" : "off";
}

static int Wlan(int argc, wchar_t** argv)
{
    if (argc < 3) {
        printf("%s\n", RadioText(ReadRadio()));
        return 0;
    }
    std::wstring want = argv[2];
    if (want != L"on" && want != L"off") {
        fprintf(stderr, "simctl: wlan takes on or off\n");
        return 2;
    }
    DWORD value = want == L"on" ? 1 : 0;
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, DVQ_STATE_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL)
        != ERROR_SUCCESS)
        return 1;
    LONG rc = RegSetValueExW(key, DVQ_STATE_WLAN, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : 1;
}

static int WatchWlan(DWORD ms)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DVQ_STATE_KEY, 0, KEY_NOTIFY, &key) != ERROR_SUCCESS) {
        fprintf(stderr, "simctl: the terminal has no WLAN state\n");
        return 1;
    }
    HANDLE changed = CreateEventW(NULL, FALSE, FALSE, NULL);
    ULONGLONG start = GetTickCount64();
    int last = ReadRadio();
    printf("%7lu ms  WLAN radio %s\n", 0UL, RadioText(last));
    fflush(stdout);
    for (;;) {
        RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE);
        ULONGLONG used = GetTickCount64() - start;
        if (used >= ms)
            break;
        WaitForSingleObject(changed, static_cast<DWORD>(ms - used));
        int now = ReadRadio();
        if (now != last) {
            printf("%7lu ms  WLAN radio %s\n", static_cast<unsigned long>(GetTickCount64() - start), RadioText(now));
            fflush(stdout);
            last = now;
        }
    }
    CloseHandle(changed);
    RegCloseKey(key);
    return 0;
}

static int WaitEvent(LPCWSTR name, DWORD ms)
{
    HANDLE ev = CreateEventW(NULL, TRUE, FALSE, name);
    if (!ev) {
        fprintf(stderr, "simctl: cannot create the event (error %lu)\n", GetLastError());
        return 2;
    }
    printf("waiting for %ls\n", name);
    fflush(stdout);
    ULONGLONG start = GetTickCount64();
    DWORD rc = WaitForSingleObject(ev, ms);
    if (rc == WAIT_OBJECT_0)
        printf("%ls is set (after %lu ms)\n", name, static_cast<unsigned long>(GetTickCount64() - start));
    else
        printf("%ls was not set within %lu ms\n", name, static_cast<unsigned long>(ms));
    fflush(stdout);
    CloseHandle(ev);
    return rc == WAIT_OBJECT_0 ? 0 : 1;
}

int HalvernCommand(int argc, wchar_t** argv);
int SceneCommand(int argc, wchar_t** argv);
int KestovaCommand(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv)
{
    std::wstring cmd = argc > 1 ? argv[1] : L"";
    if (cmd == L"halvern")
        return HalvernCommand(argc, argv);
    if (cmd == L"scene")
        return SceneCommand(argc, argv);
    if (cmd == L"kestova")
        return KestovaCommand(argc, argv);
    if (cmd == L"wlan")
        return Wlan(argc, argv);
    if (cmd == L"watch-wlan" && argc > 2)
        return WatchWlan(static_cast<DWORD>(_wtoi(argv[2])));
    if (cmd == L"wait-event" && argc > 3)
        return WaitEvent(argv[2], static_cast<DWORD>(_wtoi(argv[3])));
    fprintf(stderr, "usage: simctl wlan [on|off] | watch-wlan MS | wait-event NAME MS | halvern ... | scene ... | kestova ...\n");
    return 2;
}
