// CoreDll.dll: the CE core-library calls that Wine's kernel32 does not have, and the
// CE device manager's routing of stream-driver names ("DVQ1:") to their drivers.
// Everything else goes straight on to the system's own calls.

#include <windows.h>

#include <map>

#include "SimJournal.h"
#include "cecore.h"

using SimJournal::Args;

// Opening a stream-driver name loads the matching driver on first use, gets an open context from
// it and returns an event handle that stands for the two. The device-control and close calls look
// their handle up in a table: a hit goes to the driver, a miss goes to the system's call. The
// driver and handle tables serve all threads of the process and are touched only under one lock.
// Device, event and language calls handled here are journalled with their result, while forwarded
// ones are not.
static const char LIBRARY[] = "CoreDll";

// ---------------------------------------------------------------------------
// Events and language
// ---------------------------------------------------------------------------

extern "C" BOOL WINAPI CeEventModify(HANDLE hEvent, DWORD func)
{
    BOOL ok;
    switch (func) {
    case EVENT_SET:   ok = SetEvent(hEvent); break;
    case EVENT_RESET: ok = ResetEvent(hEvent); break;
    case EVENT_PULSE: ok = PulseEvent(hEvent); break;
    // An unknown operation touches no event, but it is still journalled, as a failure.
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        ok = FALSE;
        break;
    }
    SimJournal::Record(LIBRARY, "EventModify", Args().Handle(hEvent).Unsigned(func), ok);
    return ok;
}

extern "C" LANGID WINAPI CeGetUserDefaultUILanguage(void)
{
    LANGID lang = GetUserDefaultUILanguage();
    SimJournal::Record(LIBRARY, "GetUserDefaultUILanguage", Args(), lang);
    return lang;
}

// ---------------------------------------------------------------------------
// Stream drivers
// ---------------------------------------------------------------------------

namespace {

// An entry reaches the table only with its three entry points resolved and a nonzero device
// context, so callers use the pointers without checking them.
struct Driver {
    HMODULE module = NULL;
    DWORD deviceContext = 0;
    PFN_STREAM_OPEN open = NULL;
    PFN_STREAM_CLOSE close = NULL;
    PFN_STREAM_IOCONTROL ioControl = NULL;
};

// The pointer leads into the drivers map. std::map keeps its elements in place when others are
// inserted, and no driver is erased, so it stays valid as long as the handle is open.
struct OpenDevice {
    Driver* driver;
    DWORD openContext;
};

// The device manager's tables for this process: loaded drivers by name ("DVQ1")
// and open device handles.
struct DeviceManager {
    CRITICAL_SECTION lock;
    std::map<std::wstring, Driver> drivers;
    std::map<HANDLE, OpenDevice> handles;

    DeviceManager() { InitializeCriticalSection(&lock); }
};

DeviceManager& Devices()
{
    static DeviceManager manager;
    return manager;
}

// Holds the tables for one scope. A critical section can be entered again by its owner, so a
// driver that opens another device from its own init or open on the same thread doesn't block
// itself.
class Lock {
public:
    Lock() { EnterCriticalSection(&Devices().lock); }
    ~Lock() { LeaveCriticalSection(&Devices().lock); }
};

// "XXXn:": three ASCII letters, one digit, a colon.
bool IsDeviceName(LPCWSTR name)
{
    if (!name)
        return false;
    for (int i = 0; i < 3; ++i) {
        // Setting bit 0x20 maps 'D' (0x44) to 'd' (0x64). A terminator becomes 0x20, below 'a', so
        // a short name is refused before anything past its end is read.
        wchar_t c = name[i] | 0x20;   // lower case for letters
        if (c < L'a' || c > L'z')
            return false;
    }
    return name[3] >= L'0' && name[3] <= L'9' && name[4] == L':' && name[5] == L'\0';
}

bool ReadString(HKEY key, LPCWSTR value, wchar_t* buf, DWORD chars)
{
    // The registry counts in bytes: 8 characters are 16 bytes. A longer value makes the query
    // fail, so it is never cut short.
    DWORD type = 0, size = chars * sizeof(wchar_t);
    if (RegQueryValueExW(key, value, NULL, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return false;
    // Registry strings may be stored without a terminator; one that fills the buffer gets its end
    // here.
    buf[chars - 1] = L'\0';
    return true;
}

// Finds the registration of <prefix><index> under HKLM\Drivers\BuiltIn and loads its
// driver. Returns NULL (last error set) when there is none or it can't be loaded.
Driver* LoadDriver(const std::wstring& prefix, DWORD index)
{
    // Prefix "DVQ" and index 1 give the key "DVQ1". The caller must hold the lock, since the table
    // is read and filled here without taking it.
    std::wstring name = prefix + std::to_wstring(index);
    auto found = Devices().drivers.find(name);
    if (found != Devices().drivers.end())
        return &found->second;

    HKEY builtIn;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DEVICE_BUILTIN_KEY, 0, KEY_READ, &builtIn) != ERROR_SUCCESS) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return NULL;
    }
    Driver* result = NULL;
    wchar_t sub[256];
    for (DWORD i = 0; !result; ++i) {
        // The call overwrites this with the length of the name found, so it needs the full size
        // again on each pass.
        DWORD subLen = 256;
        if (RegEnumKeyExW(builtIn, i, sub, &subLen, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        HKEY key;
        if (RegOpenKeyExW(builtIn, sub, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        wchar_t regPrefix[8] = L"", dll[MAX_PATH] = L"";
        DWORD regIndex = 1, type = 0, size = sizeof(regIndex);
        bool named = ReadString(key, L"Prefix", regPrefix, 8) && ReadString(key, L"Dll", dll, MAX_PATH);
        // A missing value, or one of another type, counts as index 1, whatever the failed query
        // left behind.
        if (RegQueryValueExW(key, L"Index", NULL, &type, reinterpret_cast<BYTE*>(&regIndex), &size) != ERROR_SUCCESS
            || type != REG_DWORD)
            regIndex = 1;
        RegCloseKey(key);
        if (!named || _wcsicmp(regPrefix, prefix.c_str()) != 0 || regIndex != index)
            continue;

        Driver driver;
        // The first matching registration decides: if its driver can't be loaded or started, the
        // search ends without trying later keys.
        driver.module = LoadLibraryW(dll);
        if (!driver.module)
            break;
        std::string entry(prefix.begin(), prefix.end());
        auto proc = [&](const char* suffix) {
            return GetProcAddress(driver.module, (entry + suffix).c_str());
        };
        auto init = reinterpret_cast<PFN_STREAM_INIT>(proc("_Init"));
        driver.open = reinterpret_cast<PFN_STREAM_OPEN>(proc("_Open"));
        driver.close = reinterpret_cast<PFN_STREAM_CLOSE>(proc("_Close"));
        driver.ioControl = reinterpret_cast<PFN_STREAM_IOCONTROL>(proc("_IOControl"));
        std::wstring context = std::wstring(DEVICE_BUILTIN_KEY) + L"\\" + sub;
        // The init call comes last in the condition, so a driver that lacks an entry point is
        // unloaded without having been initialised.
        if (!init || !driver.open || !driver.close || !driver.ioControl
            || (driver.deviceContext = init(context.c_str(), NULL)) == 0) {
            FreeLibrary(driver.module);
            break;
        }
        result = &(Devices().drivers[name] = driver);
    }
    RegCloseKey(builtIn);
    if (!result)
        SetLastError(ERROR_DEV_NOT_EXIST);
    return result;
}

HANDLE OpenDeviceFile(LPCWSTR name, DWORD access, DWORD share)
{
    // Held through loading and opening, so two threads opening the same name can't both load and
    // initialise its driver.
    Lock lock;
    std::wstring prefix(name, 3);
    for (auto& c : prefix)
        c = static_cast<wchar_t>(c & ~0x20);   // ASCII letters only, see IsDeviceName
    Driver* driver = LoadDriver(prefix, static_cast<DWORD>(name[3] - L'0'));
    if (!driver)
        return INVALID_HANDLE_VALUE;
    DWORD openContext = driver->open(driver->deviceContext, access, share);
    // Zero is the driver's refusal. The driver itself stays loaded for later opens.
    if (openContext == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // A real kernel object stands for the open device, so handle values never clash
    // with those of files and the token can be closed like any handle.
    HANDLE token = CreateEventW(NULL, TRUE, FALSE, NULL);
    // Without a token the caller could never close the context, so it is given back to the driver
    // at once.
    if (!token) {
        driver->close(openContext);
        return INVALID_HANDLE_VALUE;
    }
    Devices().handles[token] = OpenDevice{driver, openContext};
    return token;
}

// Copies the entry out, so the caller can use it after the lock is released.
bool FindDevice(HANDLE h, OpenDevice* device)
{
    Lock lock;
    auto it = Devices().handles.find(h);
    if (it == Devices().handles.end())
        return false;
    *device = it->second;
    return true;
}

}  // namespace

extern "C" HANDLE WINAPI CeCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                      DWORD flags, HANDLE templateFile)
{
    if (!IsDeviceName(name))
        return CreateFileW(name, access, share, security, disposition, flags, templateFile);
    HANDLE h = OpenDeviceFile(name, access, share);
    SimJournal::Record(LIBRARY, "CreateFileW",
                       Args().Text(name).Unsigned(access).Unsigned(share).Unsigned(disposition),
                       Args().Handle(h).Str());
    return h;
}

extern "C" BOOL WINAPI CeDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize,
                                         LPVOID out, DWORD outSize, LPDWORD returned,
                                         LPOVERLAPPED overlapped)
{
    OpenDevice device;
    if (!FindDevice(h, &device))
        return DeviceIoControl(h, code, in, inSize, out, outSize, returned, overlapped);
    // Runs outside the lock, so a slow driver call doesn't hold up other devices.
    BOOL ok = device.driver->ioControl(device.openContext, code, static_cast<PBYTE>(in), inSize,
                                       static_cast<PBYTE>(out), outSize, returned);
    SimJournal::Record(LIBRARY, "DeviceIoControl",
                       Args().Handle(h).Unsigned(code).Unsigned(inSize).Unsigned(outSize), ok);
    return ok;
}

extern "C" BOOL WINAPI CeCloseHandle(HANDLE h)
{
    OpenDevice device;
    bool isDevice;
    {
        // Looking up and erasing under one lock lets only one of two competing closes reach the
        // driver. The entry also goes before the token is closed, because the system may then
        // reuse the handle value for something else.
        Lock lock;
        auto it = Devices().handles.find(h);
        isDevice = it != Devices().handles.end();
        if (isDevice) {
            device = it->second;
            Devices().handles.erase(it);
        }
    }
    if (!isDevice)
        return CloseHandle(h);
    BOOL ok = device.driver->close(device.openContext);
    CloseHandle(h);
    SimJournal::Record(LIBRARY, "CloseHandle", Args().Handle(h), ok);
    return ok;
}
