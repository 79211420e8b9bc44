// The CE core-library stand-in in this process: EventModify, and the device manager's
// routing of "XXXn:" names to stream drivers (the DVQ driver registered on the test
// terminal). This program links CoreDll first, as the terminal's programs do, so the
// file calls below are CoreDll's.

#include <windows.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DvqIoctl.h"
#include "TestSupport.h"
#include "cecore.h"

using namespace TestSupport;

namespace {

HANDLE OpenDevice(LPCWSTR name)
{
    return CreateFileW(name, 0, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

// What a waiter on the event sees of each operation: set releases it and stays set,
// reset holds the next one back, a pulse releases the one waiting and leaves the event
// reset.
TEST(EventModify, SetResetAndPulseActOnTheEvent)
{
    Journal journal;
    HANDLE ev = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(nullptr, ev);
    EXPECT_TRUE(EventModify(ev, EVENT_SET));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 0));
    EXPECT_TRUE(EventModify(ev, EVENT_RESET));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(ev, 0));

    // A pulse given before the waiter waits is lost: pulse until it is released.
    std::atomic<DWORD> waited{WAIT_FAILED};
    std::thread waiter([&]() { waited = WaitForSingleObject(ev, 30000); });
    int pulses = 0;
    bool released = WaitUntil(
        [&]() {
            ++pulses;
            EXPECT_TRUE(EventModify(ev, EVENT_PULSE));
            return waited.load() != WAIT_FAILED;
        },
        20000);
    waiter.join();
    ASSERT_TRUE(released);
    EXPECT_EQ(WAIT_OBJECT_0, waited.load()) << "released by a pulse, not by the time-out";
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(ev, 0)) << "and the event is reset again";

    EXPECT_FALSE(EventModify(ev, 7));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

    auto lines = journal.Lines("CoreDll", "EventModify");
    ASSERT_EQ(3u + pulses, lines.size());
    std::string h = std::to_string(reinterpret_cast<INT_PTR>(ev));
    EXPECT_EQ(h + ",3", lines[0].args);
    EXPECT_EQ("1", lines[0].result);
    EXPECT_EQ(h + ",2", lines[1].args);
    EXPECT_EQ(h + ",1", lines[2].args);
    EXPECT_EQ(h + ",7", lines.back().args);
    EXPECT_EQ("0", lines.back().result);
    EXPECT_EQ(GetCurrentProcessId(), lines[0].pid);
    CloseHandle(ev);
}

TEST(EventModify, OnANullHandleFails)
{
    EXPECT_FALSE(EventModify(NULL, EVENT_SET));
}

class DeviceManager : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(WriteMachineDword(DVQ_STATE_KEY, DVQ_STATE_WLAN, 1)); }
    static long long Radio() { return ReadMachineDword(DVQ_STATE_KEY, DVQ_STATE_WLAN); }
};

TEST_F(DeviceManager, WlanCodesSwitchTheRadioAndAreJournaled)
{
    Journal journal;
    HANDLE dev = OpenDevice(DVQ_DEVICE_NAME);
    ASSERT_NE(INVALID_HANDLE_VALUE, dev);
    DWORD in[2] = {7, 9}, got = 123;
    EXPECT_TRUE(DeviceIoControl(dev, IOCTL_DVQ_WLAN_OFF, in, sizeof(in), NULL, 0, &got, NULL));
    EXPECT_EQ(0, Radio());
    EXPECT_TRUE(DeviceIoControl(dev, IOCTL_DVQ_WLAN_ON, in, sizeof(in), NULL, 0, &got, NULL));
    EXPECT_EQ(1, Radio());
    EXPECT_TRUE(CloseHandle(dev));

    auto io = journal.Lines("DVQ", "DVQ_IOControl");
    ASSERT_EQ(2u, io.size());
    EXPECT_EQ("3073,7,9", io[0].args);
    EXPECT_EQ("3074,7,9", io[1].args);
    auto closes = journal.Lines("DVQ", "DVQ_Close");
    EXPECT_EQ(1u, closes.size());
}

TEST_F(DeviceManager, UnknownCodeIsRejectedAndChangesNothing)
{
    Journal journal;
    HANDLE dev = OpenDevice(DVQ_DEVICE_NAME);
    ASSERT_NE(INVALID_HANDLE_VALUE, dev);
    DWORD in[2] = {0, 0}, got = 0;
    EXPECT_FALSE(DeviceIoControl(dev, 0xC03, in, sizeof(in), NULL, 0, &got, NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
    EXPECT_EQ(1, Radio());
    CloseHandle(dev);
    auto io = journal.Lines("DVQ", "DVQ_IOControl");
    ASSERT_EQ(1u, io.size());
    EXPECT_EQ("0", io[0].result);
}

TEST_F(DeviceManager, DeviceNamesFindOnlyRegisteredDrivers)
{
    struct Case {
        const wchar_t* name;
        bool opens;
    } cases[] = {
        {L"DVQ1:", true},
        {L"dvq1:", true},     // the prefix is matched without regard to case
        {L"DVQ2:", false},    // no driver with that index
        {L"XYZ1:", false},    // no driver with that prefix
    };
    for (const Case& c : cases) {
        HANDLE dev = OpenDevice(c.name);
        EXPECT_EQ(c.opens, dev != INVALID_HANDLE_VALUE) << Utf8(c.name);
        if (dev != INVALID_HANDLE_VALUE)
            CloseHandle(dev);
        else
            EXPECT_EQ(static_cast<DWORD>(ERROR_DEV_NOT_EXIST), GetLastError()) << Utf8(c.name);
    }
}

TEST_F(DeviceManager, OtherNamesAndHandlesGoToTheFileSystem)
{
    const wchar_t path[] = L"\\Temp\\ce_driver_test.bin";
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abc", 3, &written, NULL));
    // A file handle is no device: the system's own I/O control answers for it.
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(file, IOCTL_DVQ_WLAN_OFF, NULL, 0, NULL, 0, &got, NULL));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(1, Radio());

    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(path, GetFileExInfoStandard, &data));
    EXPECT_EQ(3u, data.nFileSizeLow);
    DeleteFileW(path);

    // Near misses of the device form are plain file names, never a driver's business.
    Journal journal;
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenDevice(L"DVQ1"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenDevice(L"\u00C4VQ1:"));   // a letter, but not of a driver prefix
    EXPECT_TRUE(journal.Lines("CoreDll", "CreateFileW").empty());
}

TEST(UserInterfaceLanguage, IsTheSystemsAndIsJournaled)
{
    Journal journal;
    auto system = reinterpret_cast<LANGID(WINAPI*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetUserDefaultUILanguage"));
    ASSERT_NE(nullptr, system);
    LANGID lang = GetUserDefaultUILanguage();
    EXPECT_EQ(system(), lang);
    auto lines = journal.Lines("CoreDll", "GetUserDefaultUILanguage");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::to_string(lang), lines[0].result);
}

}  // namespace
