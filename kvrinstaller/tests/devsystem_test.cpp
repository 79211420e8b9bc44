// Device services in-process, against the system library stand-in in \Windows and the
// display driver's registry values: identity and its rewrite, auto power-off, the
// backlight-off values with their change event, a library that lacks functions, and a
// refused soft reset. The library's state lives under a key of this test's own; the
// backlight values and the event are the terminal's, so the test holds the terminal lock.

#include "DevSystem.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace TestSupport;

namespace {

// Passed to the library through TERMSIM_HALVERN_KEY in SetUp, before a test calls Init. SetUp and
// TearDown both delete the whole tree, so no override or counter carries over from one test to the
// next.
const wchar_t HALVERN_TEST_KEY[] = L"Software\\TerminalSim\\Tests\\DevSystemTest";
// Marks an absent registry value. The values are held as long long because a DWORD covers 0 to
// 4294967295, so -1 can't be mistaken for stored data.
const long long MISSING = -1;

// The number is part of the compared text: Log(73, "x") gives "[.\DevSystem.cpp:73] x". A log call
// that moves within DevSystem.cpp therefore needs its expectation changed here.
std::string Log(int line, const std::string& text)
{
    return "[.\\DevSystem.cpp:" + std::to_string(line) + "] " + text;
}

// Every test starts from the same state: a known identity, auto power-off on and both backlight
// values 1. The backlight key isn't private to the test, so its former content is saved first and
// put back afterwards.
class DevSystemTest : public testing::Test {
protected:
    long long m_savedExternal = MISSING;
    long long m_savedBattery = MISSING;
    bool m_hadBacklightKey = false;

    void SetUp() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY);
        SetEnvironmentVariableW(L"TERMSIM_HALVERN_KEY", HALVERN_TEST_KEY);
        SetHalvernText(L"DeviceIDCode", L"TS01A0000001");
        SetHalvern(L"ModelCode", 21);
        SetHalvern(L"AutoPowerOff", 1);

        HKEY h;
        // Must be asked before SetBacklight below, which creates the key when it is absent.
        // TearDown could not tell afterwards whether the key was there before the test.
        m_hadBacklightKey = RegOpenKeyExW(HKEY_LOCAL_MACHINE, DEV_BACKLIGHT_KEY, 0, KEY_READ, &h) == ERROR_SUCCESS;
        if (m_hadBacklightKey)
            RegCloseKey(h);
        m_savedExternal = ReadMachineDword(DEV_BACKLIGHT_KEY, DEV_BACKLIGHT_EXTERNAL);
        m_savedBattery = ReadMachineDword(DEV_BACKLIGHT_KEY, DEV_BACKLIGHT_BATTERY);
        SetBacklight(1, 1);
    }

    void TearDown() override
    {
        // If a value was absent before the test, its saved MISSING makes SetOne delete it instead
        // of writing a number.
        SetBacklight(m_savedExternal, m_savedBattery);
        if (!m_hadBacklightKey)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, DEV_BACKLIGHT_KEY);
        SetEnvironmentVariableW(L"TERMSIM_HALVERN_KEY", NULL);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY);
    }

    // A failed ASSERT in these static helpers leaves only the helper. The calling test is marked
    // as failed but goes on.
    static void SetHalvern(const std::wstring& name, DWORD value)
    {
        ASSERT_TRUE(WriteMachineDword(HALVERN_TEST_KEY, name, value));
    }

    static void SetHalvernText(const std::wstring& name, const std::wstring& text)
    {
        // REG_SZ data is measured in bytes and includes the terminating null: the 12 characters of
        // TS01A0000001 give (12 + 1) * 2 = 26. In SetUp this is the first write after the tree was
        // deleted, so the call also creates the key.
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY, name.c_str(), REG_SZ,
                                                 text.c_str(), static_cast<DWORD>((text.size() + 1) * 2)));
    }

    static void SetOne(LPCWSTR value, long long data)
    {
        // The result of the delete isn't checked, because the value may be absent already.
        if (data == MISSING)
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, DEV_BACKLIGHT_KEY, value);
        else
            ASSERT_TRUE(WriteMachineDword(DEV_BACKLIGHT_KEY, value, static_cast<DWORD>(data)));
    }

    static void SetBacklight(long long external, long long battery)
    {
        SetOne(DEV_BACKLIGHT_EXTERNAL, external);
        SetOne(DEV_BACKLIGHT_BATTERY, battery);
    }

    // External first, battery second, the same order as the arguments of SetBacklight, so a pair
    // from a case table can be compared directly.
    static std::pair<long long, long long> Backlight()
    {
        return {ReadMachineDword(DEV_BACKLIGHT_KEY, DEV_BACKLIGHT_EXTERNAL),
                ReadMachineDword(DEV_BACKLIGHT_KEY, DEV_BACKLIGHT_BATTERY)};
    }

    // The error texts this process logged since the journal position.
    static std::vector<std::string> Errors(const Journal& journal)
    {
        return MoLogErrors(journal, GetCurrentProcessId());
    }

    // How often this process called a function of the system library.
    static size_t Calls(const Journal& journal, const std::string& function)
    {
        size_t n = 0;
        // The process filter keeps library calls of other processes in the same journal out of the
        // count.
        for (const JournalLine& line : journal.Lines("Halvern", function))
            n += line.pid == GetCurrentProcessId();
        return n;
    }
};

// An event of the display driver's name, opened before the services set it; Set()
// tells whether it was set since the last look (and resets it).
class BacklightEvent {
public:
    // Auto-reset and initially not set. Holding this handle keeps the named event alive: a signal
    // given by the services would vanish with the object if theirs were the last handle to close.
    BacklightEvent() : m_h(CreateEventW(NULL, FALSE, FALSE, DEV_BACKLIGHT_EVENT)) {}
    ~BacklightEvent()
    {
        if (m_h)
            CloseHandle(m_h);
    }
    // A zero timeout only looks and doesn't wait. A successful look uses up the signal, so asking
    // twice after one signal gives true, then false.
    bool Set() const { return m_h && WaitForSingleObject(m_h, 0) == WAIT_OBJECT_0; }

private:
    HANDLE m_h;
};

}  // namespace

// An ID that starts with QA, QB or QC gets R as its first letter and keeps the rest, so QB7
// becomes RB7. The match is case-sensitive and needs both characters: qa00012345 and a lone Q stay
// as they are. The last case has 2 + 30 = 32 characters and must arrive uncut.
TEST_F(DevSystemTest, IdentityIsReadAndQAQBQCBecomeRARBRC)
{
    struct Case {
        std::wstring stored;
        std::wstring shown;
    } cases[] = {
        {L"QA00012345", L"RA00012345"},
        {L"QB7", L"RB7"},
        {L"QC", L"RC"},
        {L"QAQA", L"RAQA"},   // only the first two characters
        {L"QD00012345", L"QD00012345"},
        {L"qa00012345", L"qa00012345"},
        {L"XQA0001", L"XQA0001"},
        {L"Q", L"Q"},
        {L"QA" + std::wstring(30, L'9'), L"RA" + std::wstring(30, L'9')},
    };
    // Differs from the 21 that SetUp stores, so the check below shows that Init reads the current
    // value.
    SetHalvern(L"ModelCode", 77);
    for (const Case& c : cases) {
        SetHalvernText(L"DeviceIDCode", c.stored);
        CDevSystem dev;
        ASSERT_TRUE(dev.Init()) << Utf8(c.stored);
        EXPECT_EQ(c.shown, dev.m_szIDCode) << Utf8(c.stored);
        EXPECT_EQ(77u, dev.m_dwModelCode);
    }
}

TEST_F(DevSystemTest, InitFailsWhenTheIdentityCannotBeRead)
{
    struct Case {
        const wchar_t* function;
        DWORD result;
        std::string error;
    } cases[] = {
        {L"SysGetDeviceIDCode", 0, Log(141, "SysGetDeviceIDCode(), ret(0)")},
        {L"SysGetDeviceIDCode", static_cast<DWORD>(-6), Log(141, "SysGetDeviceIDCode(), ret(-6)")},
        {L"SysGetModelName", static_cast<DWORD>(-1), Log(181, "SysGetModelName(), ret(-1)")},
    };
    for (const Case& c : cases) {
        std::wstring override = std::wstring(L"Result.") + c.function;
        // A value named Result.<function> makes the library return that number from the function.
        // The -6 is stored as an unsigned DWORD, yet the expected message shows ret(-6), so the
        // services must print it signed. For the device ID, 0 counts as a failure too.
        SetHalvern(override, c.result);
        Journal journal;
        CDevSystem dev;
        EXPECT_FALSE(dev.Init()) << c.error;
        EXPECT_EQ(std::vector<std::string>{c.error}, Errors(journal));
        // Without this the device ID failure would still be in force when the model name case
        // runs.
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY, override.c_str());
    }
}

TEST_F(DevSystemTest, AMissingLibraryOrFunctionFailsInitAndNamesEachMissingOne)
{
    // The test copy of the library that lacks two functions is built beside this test.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring dir(self);
    dir.resize(dir.find_last_of(L'\\'));
    std::wstring partial = dir + L"\\HalvernPartial.dll";
    // If the file were absent, its case would fail with a LoadLibrary error and look like a fault
    // in the function look-ups.
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(partial.c_str())) << Utf8(partial);
    std::wstring absent = L"\\Windows\\NoSuchLibrary.dll";

    struct Case {
        std::wstring path;
        std::vector<std::string> errors;
    } cases[] = {
        {absent, {Log(73, "LoadLibrary(" + Utf8(absent) + ")")}},
        // After the first missing one the look-ups go on: the last one is named too.
        {partial, {Log(113, "GetProcAddress(SysGetAPO)"), Log(121, "GetProcAddress(SysSoftReset)")}},
    };
    for (const Case& c : cases) {
        Journal journal;
        CDevSystem dev;
        // Has to be set before Init, which loads the library. Only the pointer is assigned here;
        // the string belongs to the cases array, which outlives dev.
        dev.m_pszLibraryPath = c.path.c_str();
        EXPECT_FALSE(dev.Init()) << Utf8(c.path);
        EXPECT_EQ(c.errors, Errors(journal)) << Utf8(c.path);
        EXPECT_FALSE(dev.SoftReset()) << "no reset without the function";
        // Also runs after the absent library, so Unload has to cope with an Init that loaded
        // nothing.
        dev.Unload();
    }
}

// If the state can't be read, nothing is switched and both calls still succeed, with only the
// error logged. If SysDisableAPO fails, Suspend returns FALSE but Restore still calls
// SysEnableAPO, hence one call of each. If SysEnableAPO fails, the setting stays at 0 and Restore
// returns FALSE.
TEST_F(DevSystemTest, AutoPowerOffIsSuspendedOnlyWhenOnAndPutBack)
{
    struct Case {
        const char* what;
        DWORD stored;                 // AutoPowerOff in the library's state
        const wchar_t* failing;       // a function made to fail, or none
        DWORD result;                 // what it then returns
        size_t disables, enables;     // calls of SysDisableAPO and SysEnableAPO
        long long during, after;      // AutoPowerOff during the download and afterwards
        BOOL suspended, restored;
        std::vector<std::string> errors;
    } cases[] = {
        {"on", 1, nullptr, 0, 1, 1, 0, 1, TRUE, TRUE, {}},
        {"off: SysGetAPO 1", 0, nullptr, 0, 0, 0, 0, 0, TRUE, TRUE, {}},
        {"SysGetAPO fails", 1, L"SysGetAPO", static_cast<DWORD>(-6), 0, 0, 1, 1, TRUE, TRUE,
         {Log(210, "SysGetAPO(), ret(-6)")}},
        {"SysDisableAPO fails", 1, L"SysDisableAPO", 0, 1, 1, 1, 1, FALSE, TRUE,
         {Log(235, "SysDisableAPO(), ret(0)")}},
        {"SysEnableAPO fails", 1, L"SysEnableAPO", static_cast<DWORD>(-6), 1, 1, 0, 0, TRUE, FALSE,
         {Log(256, "SysEnableAPO(), ret(-6)")}},
    };
    SetBacklight(0, 0);   // nothing to do there
    for (const Case& c : cases) {
        // Stored anew for each case, since a case can leave another value behind: the "off" case
        // ends with 0 and the next one needs 1.
        SetHalvern(L"AutoPowerOff", c.stored);
        std::wstring override = c.failing ? std::wstring(L"Result.") + c.failing : L"";
        if (c.failing)
            SetHalvern(override, c.result);
        Journal journal;
        CDevSystem dev;
        ASSERT_TRUE(dev.Init()) << c.what;
        EXPECT_EQ(c.suspended, dev.SuspendAutoPowerOff()) << c.what;
        EXPECT_EQ(c.during, ReadMachineDword(HALVERN_TEST_KEY, L"AutoPowerOff")) << c.what;
        EXPECT_EQ(c.restored, dev.RestoreAutoPowerOff()) << c.what;
        EXPECT_EQ(c.after, ReadMachineDword(HALVERN_TEST_KEY, L"AutoPowerOff")) << c.what;
        EXPECT_EQ(c.disables, Calls(journal, "SysDisableAPO")) << c.what;
        EXPECT_EQ(c.enables, Calls(journal, "SysEnableAPO")) << c.what;
        EXPECT_EQ(c.errors, Errors(journal)) << c.what;
        if (c.failing)
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY, override.c_str());
    }
}

// If either value is 1, Suspend writes 0 to both and sets the event, and Restore writes the old
// pair back and sets it again: {1, 0} becomes {0, 0}, then {1, 0}. Only 0 and 1 are known values.
// A missing value or a 7 gives one logged error, no write and no event, and both calls still
// return TRUE.
TEST_F(DevSystemTest, BacklightOffIsLoweredForTheDownloadAndPutBackWithTheEvent)
{
    typedef std::pair<long long, long long> Values;
    struct Case {
        Values stored;
        Values during;
        bool eventOnSuspend;
        bool eventOnRestore;
        std::vector<std::string> errors;
    } cases[] = {
        {{1, 1}, {0, 0}, true, true, {}},
        {{1, 0}, {0, 0}, true, true, {}},
        {{0, 1}, {0, 0}, true, true, {}},
        {{0, 0}, {0, 0}, false, false, {}},
        // An unknown value leaves both alone, before and after.
        {{MISSING, 1}, {MISSING, 1}, false, false, {Log(281, "RegQueryValueEx(BacklightExternalOffEnable)")}},
        {{1, MISSING}, {1, MISSING}, false, false, {Log(302, "RegQueryValueEx(BacklightBatteryOffEnable)")}},
        {{7, 1}, {7, 1}, false, false, {Log(294, "RegQueryValueEx(BacklightExternalOffEnable), value(7)")}},
        {{1, 7}, {1, 7}, false, false, {Log(315, "RegQueryValueEx(BacklightBatteryOffEnable), value(7)")}},
    };
    SetHalvern(L"AutoPowerOff", 0);
    for (const Case& c : cases) {
        std::string what = testing::PrintToString(c.stored);
        SetBacklight(c.stored.first, c.stored.second);
        BacklightEvent event;
        Journal journal;
        CDevSystem dev;
        ASSERT_TRUE(dev.Init()) << what;
        EXPECT_TRUE(dev.SuspendBacklightOff()) << what;
        EXPECT_EQ(c.during, Backlight()) << what;
        // This look also resets the event, so the one after RestoreBacklightOff can only see a new
        // signal.
        EXPECT_EQ(c.eventOnSuspend, event.Set()) << what;
        EXPECT_TRUE(dev.RestoreBacklightOff()) << what;
        EXPECT_EQ(c.stored, Backlight()) << what;
        EXPECT_EQ(c.eventOnRestore, event.Set()) << what;
        EXPECT_EQ(c.errors, Errors(journal)) << what;
    }
}

TEST_F(DevSystemTest, WithoutTheDisplayKeyNothingIsWrittenOrCreated)
{
    // Removes the key that SetUp filled; TearDown writes the saved values back.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, DEV_BACKLIGHT_KEY);
    BacklightEvent event;
    Journal journal;
    CDevSystem dev;
    ASSERT_TRUE(dev.Init()) << "the identity is all Init needs";
    EXPECT_TRUE(dev.SuspendBacklightOff());
    EXPECT_TRUE(dev.RestoreBacklightOff());
    EXPECT_FALSE(event.Set());
    HKEY h;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, DEV_BACKLIGHT_KEY, 0, KEY_READ, &h));
    // One error for both calls together: with nothing suspended, Restore has nothing to undo and
    // logs nothing.
    EXPECT_EQ(std::vector<std::string>{Log(274, "RegOpenKeyEx(Drivers\\Display\\PRIMARY\\Data), Read")}, Errors(journal));
}

TEST_F(DevSystemTest, AnEventThatCannotBeSetPutsTheValuesBackAtOnce)
{
    // Another kind of object holds the event's name, so the event can't be had.
    HANDLE squatter = CreateMutexW(NULL, FALSE, DEV_BACKLIGHT_EVENT);
    // Events and mutexes share one namespace, so CreateEvent on this name fails with
    // ERROR_INVALID_HANDLE. The mutex itself could not be created while an event of that name was
    // open, so no BacklightEvent may exist in this test.
    ASSERT_NE(nullptr, squatter);
    // Two different values, so a write-back that swapped them or set both alike would show.
    SetBacklight(1, 0);
    Journal journal;
    CDevSystem dev;
    ASSERT_TRUE(dev.Init());
    EXPECT_FALSE(dev.SuspendBacklightOff());
    EXPECT_EQ(std::make_pair(1LL, 0LL), Backlight()) << "written back before the download";
    EXPECT_FALSE(dev.RestoreBacklightOff()) << "the driver can't be told this time either";
    EXPECT_EQ(std::make_pair(1LL, 0LL), Backlight());
    std::string error = Log(423, "CreateEvent(BacklightRegistryChangeEvent), err(" +
                                     std::to_string(ERROR_INVALID_HANDLE) + ")");
    // The same error twice: once from Suspend and once from Restore, which tries the event again
    // although the values are already back.
    EXPECT_EQ((std::vector<std::string>{error, error}), Errors(journal));
    // Closing the last handle frees the name, so that later tests can create the event again.
    CloseHandle(squatter);
}

TEST_F(DevSystemTest, ARefusedSoftResetIsLoggedAfterTheResetLine)
{
    // A starting count other than zero lets the check below tell an untouched counter from one
    // that was reset or is missing.
    SetHalvern(L"ResetCount", 4);
    SetHalvern(L"Result.SysSoftReset", static_cast<DWORD>(-6));
    Journal journal;
    CDevSystem dev;
    ASSERT_TRUE(dev.Init());
    EXPECT_FALSE(dev.SoftReset());
    EXPECT_EQ(4, ReadMachineDword(HALVERN_TEST_KEY, L"ResetCount")) << "no reset";

    std::vector<std::string> events;
    // Each call is flattened to "level kind event tag detail", so one comparison covers content,
    // order and number of calls. A call without a detail shows as NULL, which keeps it apart from
    // an empty detail.
    for (const MoLogCall& call : MoLogCalls(journal))
        events.push_back(std::to_string(call.level) + " " + std::string(1, static_cast<char>(call.kind)) + " " +
                         call.event + " " + call.tag + " " + (call.hasDetail ? call.detail : "NULL"));
    EXPECT_EQ((std::vector<std::string>{"0 I RESET [KVRInstaller] NULL",
                                        "4 E ERROR [KVRInstaller] " + Log(458, "SysSoftReset()")}),
              events);
    // A refusal is final: the services don't try the reset a second time.
    EXPECT_EQ(1u, Calls(journal, "SysSoftReset"));
}
