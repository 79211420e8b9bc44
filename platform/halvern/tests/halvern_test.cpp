// The system library stand-in, in-process against its registry state: a fresh
// terminal, set and read back, refusals, identities set per test, broken state, result
// overrides, journal lines, the test copy without two functions; and the soft reset end
// to end on a session of its own.
//
// Every test keeps the library's state under a key of its own (TERMSIM_HALVERN_KEY), so
// this program shares nothing with the terminal's own state or with other tests.

#include <windows.h>

#include <cstring>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AppKeys.h"
#include "Halvern.h"
#include "HalvernState.h"
#include "TestSupport.h"

using namespace TestSupport;
using testing::ElementsAre;

namespace {

// Turns each char into one wchar_t without decoding, which holds for plain ASCII such as test
// names and value names. A character of several UTF-8 bytes would come out as several characters.
std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The state key of one test, made empty before and removed after.
class HalvernTest : public testing::Test {
public:
    // The key's name joins the test desktop, the suite and the test, so a test in HalvernFresh and
    // one of the same name in HalvernTest would still have separate state.
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        m_key = L"Software\\TerminalSim\\Tests\\" + TestDesktop() + L"\\" + Widen(info->test_suite_name()) + L"."
                + Widen(info->name());
        // Clears what an interrupted run may have left. The key is then missing, not merely empty,
        // and is made by the first write; the tests of refused calls and of reads that write
        // nothing depend on that. The result is ignored because there is normally nothing to
        // delete.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str());
        // KeyPath reads this variable at every access to the store, so the change holds from the
        // next library call on. Programs started from here with an inherited environment, such as
        // the probe, get the same key.
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, m_key.c_str());
    }

    void TearDown() override
    {
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, NULL);
        // The library may still hold this key open, which does not stop the deletion. The next
        // test names another path, and StateKey closes the old handle when the path differs.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str());
        // This program's folder of keys goes with its last test (it stays while not empty).
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\TerminalSim\\Tests\\" + TestDesktop()).c_str());
    }

    // Writes to the registry without going through the library, so that the library's reading is
    // tested against another writer. A failed ASSERT in a helper like this leaves only the helper:
    // the test is marked failed but goes on.
    void SetDword(const std::wstring& name, DWORD value) { ASSERT_TRUE(WriteMachineDword(m_key, name, value)); }

    void SetText(const std::wstring& name, const std::wstring& text)
    {
        // The size is in bytes and counts the closing zero: "21" is three wide characters, 6
        // bytes. The call makes the key when it is not there yet, so a test can begin with it.
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), name.c_str(), REG_SZ, text.c_str(),
                                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
    }

    // The tests take -1 for a missing value. The wider return type keeps that apart from a stored
    // 0xFFFFFFFF, which a DWORD could not.
    long long Dword(const std::wstring& name) const { return ReadMachineDword(m_key, name); }

    // A value's raw bytes; empty when missing.
    std::string Raw(const std::wstring& name) const
    {
        // A value longer than this buffer fails the read and so looks missing. A key record of 64
        // bytes fits.
        BYTE buf[256];
        DWORD size = sizeof(buf);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), name.c_str(), RRF_RT_ANY, NULL, buf, &size)
            != ERROR_SUCCESS)
            return std::string();
        return std::string(reinterpret_cast<char*>(buf), size);
    }

    // Loads the terminal's seed file into this test's key, as creating a terminal does.
    void ImportSeed()
    {
        std::string unixPath = HALVERN_SEED_FILE;
        // The seed file's path is a Unix one and is reached through drive Z:, with the slashes
        // turned: /a/b becomes Z:\a\b.
        std::wstring path = L"Z:" + Widen(unixPath);
        for (wchar_t& c : path)
            if (c == L'/')
                c = L'\\';
        std::string bytes;
        ASSERT_TRUE(ReadFileBytes(path, &bytes)) << unixPath;
        std::istringstream in(bytes);
        std::string line;
        int values = 0;
        while (std::getline(in, line)) {
            // getline cuts at the line feed only. A carriage return left at the end would become
            // part of the number or text, and the closing quote would no longer be the last
            // character.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Values are the lines that begin with a quoted name; the file's header, its key lines
            // in brackets and blank lines are passed over.
            if (line.empty() || line[0] != '"')
                continue;
            // In "BuzzerVolume"=dword:00000002 the closing quote is at index 13: the name is the
            // 12 characters from index 1, and the data starts at index 15, past the quote and the
            // equals sign.
            size_t close = line.find("\"=", 1);
            ASSERT_NE(std::string::npos, close) << line;
            std::wstring name = Widen(line.substr(1, close - 1));
            std::string data = line.substr(close + 2);
            // Numbers are hexadecimal, so dword:00000010 is 16. Other data is taken as a quoted
            // text and loses its first and last character; escapes inside are not undone, so the
            // seed file has to keep to these two plain forms.
            if (data.compare(0, 6, "dword:") == 0)
                SetDword(name, static_cast<DWORD>(std::stoul(data.substr(6), nullptr, 16)));
            else
                SetText(name, Widen(data.substr(1, data.size() - 2)));
            ++values;
        }
        // The library's defaults describe the same device as the seed, so ExpectStandardDevice
        // alone would pass on a file from which nothing was read.
        ASSERT_GT(values, 0) << "no values in " << unixPath;
    }

    std::wstring m_key;
};

// The buffer is zeroed first, so a call that fails without filling it gives an empty text and not
// whatever was on the stack. The call's own result goes out through the pointer, and callers check
// both.
std::wstring DeviceIDCode(int* result)
{
    wchar_t code[HALVERN_ID_CODE_CHARS];
    memset(code, 0, sizeof(code));
    *result = SysGetDeviceIDCode(code);
    return code;
}

// Builds the name that HALVERN_USER_KEY_FMT describes: key 20 gives UserDefineKey20.
std::wstring KeyValue(int key)
{
    return L"UserDefineKey" + std::to_wstring(key);
}

// ---- A fresh terminal ----

class HalvernFresh : public HalvernTest {
protected:
    // What a standard device reports, whether its state was seeded or is still empty.
    void ExpectStandardDevice()
    {
        int result = 0;
        std::wstring code = DeviceIDCode(&result);
        EXPECT_EQ(HALVERN_OK, result);
        EXPECT_EQ(HALVERN_DEFAULT_DEVICE_ID_CODE, code);
        // The next line looks at the first two characters, so a shorter code has to stop the check
        // here.
        ASSERT_GE(code.size(), 2u);
        EXPECT_FALSE(code[0] == L'P' && code[1] >= L'A' && code[1] <= L'H') << "a variant device";

        // The outputs start at values a standard device does not report, so one that the call left
        // alone fails the comparison below. The expected numbers are written out and not taken
        // from the header, so that a changed default there shows up here.
        DWORD model = 0, sub = 99, revision = 99;
        EXPECT_EQ(HALVERN_OK, SysGetModelName(&model, &sub, &revision));
        EXPECT_THAT((std::vector<DWORD>{model, sub, revision}), ElementsAre(21u, 0u, 1u));
        EXPECT_NE(23u, model);
        EXPECT_NE(24u, model);

        DWORD mouse = 99;
        EXPECT_EQ(HALVERN_OK, SysGetEmulateMouseState(&mouse));
        EXPECT_EQ(0u, mouse);
        EXPECT_EQ(2, SysGetBuzzerVolume(HALVERN_SOUND_DEVICE));
        EXPECT_EQ(0, SysGetVibratorMute(HALVERN_SOUND_DEVICE));
        EXPECT_EQ(0, SysGetAPO()) << "auto power-off is on";

        for (int key = 20; key <= 23; ++key) {
            HALVERN_KEY_DEF def;
            // The fill makes a record that the call did not touch fail: its first field would be
            // 0xCCCCCCCC. Key 20 should give 0x70 (F1) and key 23 should give 0x73 (F4).
            memset(&def, 0xCC, sizeof(def));
            EXPECT_EQ(HALVERN_OK, SysGetDefaultKey(key, &def)) << key;
            EXPECT_EQ(static_cast<DWORD>(0x70 + key - 20), def.dwVirtualKey) << "F1 to F4, key " << key;
        }
    }
};

TEST_F(HalvernFresh, EmptyStateIsAStandardDevice)
{
    ExpectStandardDevice();
    // Defaults are given to the caller but not stored: ReadDwordOr fills in the fallback and
    // leaves the registry alone, so the count is still missing after all the reads above.
    EXPECT_EQ(-1, Dword(HALVERN_RESET_COUNT)) << "reading writes nothing";
}

TEST_F(HalvernFresh, SeededStateIsTheSameStandardDevice)
{
    ImportSeed();
    ExpectStandardDevice();
    // On an empty state these three would read -1. The zeros show that the values came from the
    // seed file and not from defaults.
    EXPECT_EQ(0, Dword(HALVERN_RESET_COUNT));
    EXPECT_EQ(0, Dword(HALVERN_USER_KEY_STATE));
    EXPECT_EQ(0, Dword(HALVERN_FN_KEY_LOCK));
}

// ---- Setting and reading back ----

TEST_F(HalvernTest, SoundSettingsReadBackWhatWasSet)
{
    // Each volume differs from the one before, so a set that did nothing is caught by the next
    // read. The last is 2, which is also the default; the check of the stored value below tells a
    // written 2 from a missing one, which would be -1.
    for (int volume : {1, 3, 2}) {
        EXPECT_EQ(HALVERN_OK, SysSetBuzzerVolume(3, volume));
        EXPECT_EQ(volume, SysGetBuzzerVolume(3));
    }
    for (int mute : {1, 0, 1}) {
        EXPECT_EQ(HALVERN_OK, SysSetVibratorMute(3, mute));
        EXPECT_EQ(mute, SysGetVibratorMute(3));
    }
    EXPECT_EQ(2, Dword(HALVERN_BUZZER_VOLUME));
    EXPECT_EQ(1, Dword(HALVERN_VIBRATOR_MUTE));
}

// The library keeps the state key open between calls; another process that deletes the
// key and makes it anew (a terminal started afresh) must still be seen, both ways.
TEST_F(HalvernTest, StateKeyMadeAnewUnderTheLibraryIsFollowed)
{
    // These two calls leave the library with an open handle to the key, which the deletion below
    // makes stale.
    ASSERT_EQ(HALVERN_OK, SysSetBuzzerVolume(3, 1));
    ASSERT_EQ(1, SysGetBuzzerVolume(3));

    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str()));   // the key too
    // The lookup of an override is the first to meet the stale handle: it gets ERROR_KEY_DELETED,
    // OnStateKey closes the handle, and opening by name finds nothing. The volume is then missing
    // as well, and the default of 2 comes back.
    EXPECT_EQ(2, SysGetBuzzerVolume(3)) << "a deleted key reads as a fresh terminal";

    SetDword(HALVERN_BUZZER_VOLUME, 3);
    // The read before this one left no key open, so the library opens the new key by its name
    // here. The second deletion therefore again hits a key that is in use.
    EXPECT_EQ(3, SysGetBuzzerVolume(3)) << "the new key's value, not the deleted one's";

    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str()));   // the key too
    // The override lookup drops the stale handle without making the key, as reads only open. The
    // write after it asks for the key to be created, so the value lands in a new one.
    EXPECT_EQ(HALVERN_OK, SysSetVibratorMute(3, 1));
    EXPECT_EQ(1, Dword(HALVERN_VIBRATOR_MUTE)) << "a set after the deletion makes the key again";
}

TEST_F(HalvernTest, SwitchesAreStoredWhereTheKeypadReadsThem)
{
    // The setters are called through one pointer type. SysSetEmulateMouseState takes a DWORD, so a
    // lambda without captures, which converts to a plain function pointer, adapts it.
    struct Case {
        const char* function;
        int (*set)(int);
        const wchar_t* value;
    } cases[] = {
        {"SysSetUserDefineKeyState", SysSetUserDefineKeyState, HALVERN_USER_KEY_STATE},
        {"SysSetFnKeyLock", SysSetFnKeyLock, HALVERN_FN_KEY_LOCK},
        {"SysSetEmulateMouseState", [](int v) { return SysSetEmulateMouseState(static_cast<DWORD>(v)); },
         HALVERN_EMULATE_MOUSE},
    };
    for (const Case& c : cases) {
        // Going 1, 0, 1 shows that both values are stored and that 0 is written as a value, not by
        // removing it, which would read as -1.
        for (int v : {1, 0, 1}) {
            EXPECT_EQ(HALVERN_OK, c.set(v)) << c.function;
            EXPECT_EQ(v, Dword(c.value)) << c.function;
        }
    }
    DWORD mouse = 0;
    EXPECT_EQ(HALVERN_OK, SysGetEmulateMouseState(&mouse));
    EXPECT_EQ(1u, mouse);
}

TEST_F(HalvernTest, AutoPowerOffSwitchesOffAndOn)
{
    EXPECT_EQ(HALVERN_OK, SysDisableAPO());
    EXPECT_EQ(1, SysGetAPO()) << "off: nothing to suspend";
    EXPECT_EQ(0, Dword(HALVERN_AUTO_POWER_OFF));
    // Switching off twice must still succeed and leave it off: the call sets a state, it does not
    // toggle one.
    EXPECT_EQ(HALVERN_OK, SysDisableAPO());
    EXPECT_EQ(1, SysGetAPO());
    EXPECT_EQ(HALVERN_OK, SysEnableAPO());
    EXPECT_EQ(0, SysGetAPO());
    EXPECT_EQ(1, Dword(HALVERN_AUTO_POWER_OFF));
}

TEST_F(HalvernTest, UserDefineKeyIsStoredWholeFromTheDefault)
{
    // As a program gives the coloured keys to itself: default record, new first field.
    for (int key = 20; key <= 23; ++key) {
        // factory keeps the definition as first read, since def is changed before it is stored. It
        // is compared at the end to show that storing a user definition does not alter what
        // SysGetDefaultKey gives.
        HALVERN_KEY_DEF def, factory;
        ASSERT_EQ(HALVERN_OK, SysGetDefaultKey(key, &def));
        factory = def;
        def.dwVirtualKey = VK_APP1 + (key - 20);
        EXPECT_EQ(HALVERN_OK, SysSetNormalUserDefineKey(key, &def)) << key;
        std::string stored = Raw(KeyValue(key));
        ASSERT_EQ(64u, stored.size()) << key;
        // All 64 bytes are compared, so storing just the virtual key, or clearing the rest of the
        // record, would fail.
        EXPECT_EQ(0, memcmp(stored.data(), &def, 64)) << key;
        // The factory definition stays what it was.
        HALVERN_KEY_DEF again;
        ASSERT_EQ(HALVERN_OK, SysGetDefaultKey(key, &again));
        EXPECT_EQ(0, memcmp(&again, &factory, sizeof(again))) << key;
    }
}

// ---- Refusals: nothing changes ----

TEST_F(HalvernTest, ArgumentsOutOfRangeAreRefusedAndChangeNothing)
{
    // The calls run while the array is being filled, in the order written, and are judged
    // afterwards. The values lie just outside the limits: keys 19 and 24 around 20..23, volumes 0
    // and 4 around 1..3. One record serves them all, so its virtual key also shows whether a
    // refused read wrote to it.
    HALVERN_KEY_DEF def = {};
    def.dwVirtualKey = VK_APP1;
    struct Case {
        const char* call;
        int result;
    } cases[] = {
        {"SetNormalUserDefineKey(19)", SysSetNormalUserDefineKey(19, &def)},
        {"SetNormalUserDefineKey(24)", SysSetNormalUserDefineKey(24, &def)},
        {"SetNormalUserDefineKey(0)", SysSetNormalUserDefineKey(0, &def)},
        {"SetNormalUserDefineKey(-20)", SysSetNormalUserDefineKey(-20, &def)},
        {"SetNormalUserDefineKey(20, NULL)", SysSetNormalUserDefineKey(20, NULL)},
        {"GetDefaultKey(24)", SysGetDefaultKey(24, &def)},
        {"GetDefaultKey(20, NULL)", SysGetDefaultKey(20, NULL)},
        {"SetUserDefineKeyState(2)", SysSetUserDefineKeyState(2)},
        {"SetFnKeyLock(-1)", SysSetFnKeyLock(-1)},
        {"SetEmulateMouseState(2)", SysSetEmulateMouseState(2)},
        {"GetEmulateMouseState(NULL)", SysGetEmulateMouseState(NULL)},
        {"SetBuzzerVolume(3, 0)", SysSetBuzzerVolume(3, 0)},
        {"SetBuzzerVolume(3, 4)", SysSetBuzzerVolume(3, 4)},
        {"SetBuzzerVolume(1, 2)", SysSetBuzzerVolume(1, 2)},
        {"GetBuzzerVolume(0)", SysGetBuzzerVolume(0)},
        {"SetVibratorMute(3, 2)", SysSetVibratorMute(3, 2)},
        {"SetVibratorMute(2, 1)", SysSetVibratorMute(2, 1)},
        {"GetVibratorMute(4)", SysGetVibratorMute(4)},
        {"GetDeviceIDCode(NULL)", SysGetDeviceIDCode(NULL)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HALVERN_ERR_PARAM, c.result) << c.call;
    HKEY key;
    // SetUp removed the key and reads do not create it, so its mere existence would mean that one
    // of the refused calls had written something.
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, KEY_READ, &key))
        << "a refused call wrote state";
    EXPECT_EQ(static_cast<DWORD>(VK_APP1), def.dwVirtualKey) << "a refused read filled the record";
}

// ---- Identity as a test or terminal sets it ----

TEST_F(HalvernTest, DeviceIDCodeAndModelAsSet)
{
    // The longest code handed out has 32 characters. In the last case 42 are stored, and the text
    // is cut after RB and thirty of its ones; the call still succeeds, since ReadText shortens a
    // long value and does not refuse it.
    struct Case {
        std::wstring stored;
        std::wstring reported;
    } cases[] = {
        {L"PA0123456789", L"PA0123456789"},  // a variant device
        {L"PH", L"PH"},
        {L"QA00012345", L"QA00012345"},      // the library reports the code as made
        {L"", L""},
        {std::wstring(32, L'9'), std::wstring(32, L'9')},
        {L"RB" + std::wstring(40, L'1'), L"RB" + std::wstring(30, L'1')},  // cut to what the buffer holds
    };
    for (const Case& c : cases) {
        SetText(HALVERN_DEVICE_ID_CODE, c.stored);
        int result = 0;
        EXPECT_EQ(c.reported, DeviceIDCode(&result)) << Utf8(c.stored);
        EXPECT_EQ(HALVERN_OK, result);
    }
    SetDword(HALVERN_MODEL_CODE, 23);
    SetDword(HALVERN_EMULATE_MOUSE, 1);
    DWORD model = 0;
    // An output the caller does not want may be NULL; the model alone is filled in.
    EXPECT_EQ(HALVERN_OK, SysGetModelName(&model, NULL, NULL));
    EXPECT_EQ(23u, model);
    DWORD mouse = 0;
    EXPECT_EQ(HALVERN_OK, SysGetEmulateMouseState(&mouse));
    EXPECT_EQ(1u, mouse);
}

TEST_F(HalvernTest, BrokenStateIsAFailureNotAValue)
{
    // State breaks in two ways here. A value of the wrong type is reported as BROKEN by the store
    // itself, while one of the right type but out of range, such as volume 7, is read normally and
    // refused by the function that asked for it. Both must end as HALVERN_ERR_FAIL, not as a
    // default.
    struct Case {
        const char* what;
        std::function<void(HalvernTest*)> breakIt;
        std::function<int()> call;
    } cases[] = {
        {"model as text", [](HalvernTest* t) { t->SetText(HALVERN_MODEL_CODE, L"21"); },
         [] { DWORD m = 0; return SysGetModelName(&m, NULL, NULL); }},
        {"code as number", [](HalvernTest* t) { t->SetDword(HALVERN_DEVICE_ID_CODE, 5); },
         [] { int r = 0; DeviceIDCode(&r); return r; }},
        {"volume 7", [](HalvernTest* t) { t->SetDword(HALVERN_BUZZER_VOLUME, 7); }, [] { return SysGetBuzzerVolume(3); }},
        {"mute 2", [](HalvernTest* t) { t->SetDword(HALVERN_VIBRATOR_MUTE, 2); }, [] { return SysGetVibratorMute(3); }},
        {"power-off 5", [](HalvernTest* t) { t->SetDword(HALVERN_AUTO_POWER_OFF, 5); }, [] { return SysGetAPO(); }},
        {"mouse 3", [](HalvernTest* t) { t->SetDword(HALVERN_EMULATE_MOUSE, 3); },
         [] { DWORD s = 0; return SysGetEmulateMouseState(&s); }},
    };
    for (const Case& c : cases) {
        // Each case starts without the damage of the one before. The library may hold the deleted
        // key open at this point and has to find the new one by name.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str());
        c.breakIt(this);
        EXPECT_EQ(HALVERN_ERR_FAIL, c.call()) << c.what;
    }
}

// ---- Results on demand ----

TEST_F(HalvernTest, ResultOverridesReturnTheirValueAndChangeNothing)
{
    // Most values are ones the function would not give by itself, so they can only come from the
    // override: a volume of 7 is out of range, and a setter answers 1, -1 or -6, not 0.
    // SysSoftReset has to be overridden here, because a real reset would end the test program.
    struct Case {
        const char* function;
        int value;
        std::function<int()> call;
        const wchar_t* untouched;  // the state value the call would have written
    } cases[] = {
        {"SysGetAPO", 7, [] { return SysGetAPO(); }, NULL},
        {"SysDisableAPO", 0, [] { return SysDisableAPO(); }, HALVERN_AUTO_POWER_OFF},
        {"SysEnableAPO", -6, [] { return SysEnableAPO(); }, HALVERN_AUTO_POWER_OFF},
        {"SysGetModelName", 0, [] { DWORD m = 0; return SysGetModelName(&m, NULL, NULL); }, NULL},
        {"SysGetBuzzerVolume", 7, [] { return SysGetBuzzerVolume(3); }, NULL},
        {"SysSetBuzzerVolume", 0, [] { return SysSetBuzzerVolume(3, 1); }, HALVERN_BUZZER_VOLUME},
        {"SysSetVibratorMute", 0, [] { return SysSetVibratorMute(3, 1); }, HALVERN_VIBRATOR_MUTE},
        {"SysSetUserDefineKeyState", 0, [] { return SysSetUserDefineKeyState(1); }, HALVERN_USER_KEY_STATE},
        {"SysSetNormalUserDefineKey", 0,
         [] { HALVERN_KEY_DEF d = {}; d.dwVirtualKey = VK_APP1; return SysSetNormalUserDefineKey(20, &d); },
         L"UserDefineKey20"},
        {"SysSoftReset", -6, [] { return SysSoftReset(); }, HALVERN_RESET_COUNT},
    };
    for (const Case& c : cases) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str());
        // A negative result is stored as its unsigned pattern and cast back on reading: -6 is kept
        // as 0xFFFFFFFA.
        SetDword(HALVERN_RESULT_PREFIX + Widen(c.function), static_cast<DWORD>(c.value));
        EXPECT_EQ(c.value, c.call()) << c.function;
        // The key was just deleted and holds nothing but the override, so any bytes found under
        // this name were written by the call.
        if (c.untouched) {
            EXPECT_EQ("", Raw(c.untouched)) << c.function << " changed the state";
        }
    }
    // The failing identity leaves the caller's buffer as it was.
    SetDword(L"Result.SysGetDeviceIDCode", 0);
    wchar_t code[HALVERN_ID_CODE_CHARS] = L"unchanged";
    EXPECT_EQ(0, SysGetDeviceIDCode(code));
    EXPECT_STREQ(L"unchanged", code);
}

// ---- The journal ----

TEST_F(HalvernTest, EveryCallIsJournaledWithItsArgumentsAndResult)
{
    // The quote inside the code shows that the journal escapes text arguments, and the check at
    // the end of the test that they can be read back.
    SetText(HALVERN_DEVICE_ID_CODE, L"QA\"12");
    // Makes the last call below return and leave a line with a result; without it this process
    // would be ended.
    SetDword(L"Result.SysSoftReset", static_cast<DWORD>(-6));
    Journal journal;
    HALVERN_KEY_DEF def;
    SysGetDefaultKey(21, &def);
    def.dwVirtualKey = VK_APP2;
    SysSetNormalUserDefineKey(21, &def);
    SysSetNormalUserDefineKey(24, &def);
    SysSetUserDefineKeyState(1);
    SysSetFnKeyLock(0);
    DWORD mouse = 0;
    SysGetEmulateMouseState(&mouse);
    SysSetEmulateMouseState(1);
    SysSetBuzzerVolume(3, 1);
    SysGetBuzzerVolume(3);
    SysSetVibratorMute(3, 1);
    SysGetVibratorMute(3);
    int result = 0;
    DeviceIDCode(&result);
    DWORD model = 0, sub = 0;
    SysGetModelName(&model, &sub, NULL);
    SysDisableAPO();
    SysGetAPO();
    SysEnableAPO();
    SysSoftReset();

    // The lines are matched by position, so this list follows the order of the calls above.
    // Outputs are journaled as filled: key 21 has the default virtual key 0x71, which is 113. The
    // refused call for key 24 has its line as well. A result of 1 is not always success: for
    // SysGetAPO it means that power-off is switched off.
    struct Expected {
        const char* function;
        const char* args;
        const char* result;
    } expected[] = {
        {"SysGetDefaultKey", "21,113", "1"},
        {"SysSetNormalUserDefineKey", "21,194", "1"},
        {"SysSetNormalUserDefineKey", "24,194", "-1"},
        {"SysSetUserDefineKeyState", "1", "1"},
        {"SysSetFnKeyLock", "0", "1"},
        {"SysGetEmulateMouseState", "0", "1"},
        {"SysSetEmulateMouseState", "1", "1"},
        {"SysSetBuzzerVolume", "3,1", "1"},
        {"SysGetBuzzerVolume", "3", "1"},
        {"SysSetVibratorMute", "3,1", "1"},
        {"SysGetVibratorMute", "3", "1"},
        {"SysGetDeviceIDCode", "\"QA\\\"12\"", "1"},
        {"SysGetModelName", "21,0,NULL", "1"},
        {"SysDisableAPO", "", "1"},
        {"SysGetAPO", "", "1"},
        {"SysEnableAPO", "", "1"},
        {"SysSoftReset", "", "-6"},
    };
    std::vector<JournalLine> lines = journal.Lines("Halvern", "");
    // The loop indexes expected by the number of lines found, so a difference in length has to
    // stop the test here.
    ASSERT_EQ(ARRAYSIZE(expected), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(expected[i].function, lines[i].function) << i;
        EXPECT_EQ(expected[i].args, lines[i].args) << lines[i].function;
        EXPECT_EQ(expected[i].result, lines[i].result) << lines[i].function;
        EXPECT_EQ(GetCurrentProcessId(), lines[i].pid);
    }
    EXPECT_THAT(JournalArgs(lines[11].args), ElementsAre("QA\"12"));
}

// ---- The test copy of the library ----

std::wstring BesideThisProgram(const std::wstring& name)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring path = self;
    // Keeps the last separator, of either kind, so the name can be appended directly. A full path
    // makes LoadLibraryW take the file from this folder and not search for one of that name
    // elsewhere.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

TEST(HalvernPartial, LacksOnlySysGetAPOAndSysSoftReset)
{
    HMODULE full = LoadLibraryW(BesideThisProgram(L"Halvern.dll").c_str());
    HMODULE partial = LoadLibraryW(BesideThisProgram(L"HalvernPartial.dll").c_str());
    ASSERT_NE(nullptr, full);
    ASSERT_NE(nullptr, partial);
    struct Case {
        const char* name;
        bool inPartial;
    } cases[] = {
        {"SysGetDeviceIDCode", true}, {"SysGetModelName", true}, {"SysEnableAPO", true},
        {"SysDisableAPO", true},      {"SysGetAPO", false},      {"SysSoftReset", false},
        {"SysGetDefaultKey", true},   {"SysGetBuzzerVolume", true},
    };
    for (const Case& c : cases) {
        // Looking each name up in the full library as well shows that it is spelled as exported,
        // so a name absent from the partial copy is really left out and not mistyped.
        EXPECT_NE(nullptr, GetProcAddress(full, c.name)) << c.name;
        EXPECT_EQ(c.inPartial, GetProcAddress(partial, c.name) != nullptr) << c.name;
    }
    FreeLibrary(partial);
    FreeLibrary(full);
}

// ---- The soft reset, end to end ----

// What the probe programs wrote to their file.
struct ProbeRecord {
    // In the order they were written, which lets Pid take the first line that matches.
    std::vector<std::string> lines;
    bool Has(const std::string& prefix) const
    {
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    // The number after a line's prefix ("worker 123 0" -> 123), 0 when there is none.
    DWORD Pid(const std::string& prefix) const
    {
        // stoul stops at the space after the number. It throws when no number follows, so the
        // prefix has to be one that the probe always follows with a pid.
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return static_cast<DWORD>(std::stoul(l.substr(prefix.size())));
        return 0;
    }
    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

ProbeRecord ReadProbe(const std::wstring& file)
{
    ProbeRecord record;
    std::string bytes;
    // The result is not looked at: callers poll this before the probe has made its file, and then
    // simply get a record without lines.
    ReadFileBytes(file, &bytes);
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            record.lines.push_back(line);
    return record;
}

// Starts a program and gives its process handle, which the caller must close, or NULL on failure.
// CreateProcessW may write into the command line, so it gets a copy of its own. With no desktop
// named, lpDesktop stays NULL and the program shares this one's desktop.
HANDLE Start(const std::wstring& commandLine, const std::wstring& desktop = std::wstring())
{
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    std::wstring desk = desktop;
    if (!desk.empty())
        si.lpDesktop = &desk[0];
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = commandLine;
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Meaningful only after the process has been waited for: one still running gives STILL_ACTIVE,
// 259, as if it were its exit code.
DWORD ExitCode(HANDLE process)
{
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

class HalvernReset : public HalvernTest {
public:
    void SetUp() override
    {
        HalvernTest::SetUp();
        m_file = L"C:\\Simulator\\tests\\" + TestDesktop() + L"." + Widen(
                     testing::UnitTest::GetInstance()->current_test_info()->name()) + L".txt";
        DeleteFileW(m_file.c_str());
        // A go file left by an earlier run would let the probe reset before the test has hold of
        // its processes.
        DeleteFileW((m_file + L".go").c_str());
    }

    void TearDown() override
    {
        // Whatever the reset did not end, this test started: end it here.
        for (HANDLE h : m_ours) {
            // A wait of zero only asks whether the process is still running. This happens before
            // the state key is removed, so that a program still alive cannot write the key back
            // afterwards.
            if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT)
                TerminateProcess(h, 1);
            CloseHandle(h);
        }
        HalvernTest::TearDown();
    }

    std::wstring Probe(const std::wstring& mode, const std::wstring& file) const
    {
        return TermSim::QuoteArgument(BesideThisProgram(L"halvern_probe.exe")) + L" " + mode + L" "
               + TermSim::QuoteArgument(file);
    }

    void Go() const
    {
        // The probe looks only for the file's existence, so it stays empty.
        HANDLE h = CreateFileW((m_file + L".go").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        CloseHandle(h);
    }

    // Holds a process of the probe's by its pid once the probe has written it.
    HANDLE Hold(const std::wstring& file, const std::string& prefix)
    {
        DWORD pid = 0;
        EXPECT_TRUE(WaitUntil([&] { return (pid = ReadProbe(file).Pid(prefix)) != 0; }, 20000)) << prefix;
        // The open handle keeps the process object, so its exit code can be read after it ends and
        // its pid is not given to another process meanwhile. The rights asked for cover waiting,
        // reading the exit code and ending it in TearDown, which also closes the handle.
        HANDLE h = pid ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid)
                       : NULL;
        EXPECT_NE(nullptr, h) << prefix << pid;
        if (h)
            m_ours.push_back(h);
        return h;
    }

    std::wstring m_file;
    std::vector<HANDLE> m_ours;
};

TEST_F(HalvernReset, EndsEveryProgramOfTheSessionAndNothingElse)
{
    // Starting from 4 shows that the reset adds to the count: a reset that merely stored 1 would
    // not give the 5 expected below.
    SetDword(HALVERN_RESET_COUNT, 4);
    Journal journal;

    // A program of another session: this test's own desktop, outside any session.
    std::wstring bystanderFile = m_file + L".bystander";
    DeleteFileW(bystanderFile.c_str());
    // It writes to a file of its own, so that its lines are not taken for those of the session's
    // worker, and it is in m_ours because the reset is meant to leave it running.
    HANDLE bystander = Start(Probe(L"worker", bystanderFile));
    ASSERT_NE(nullptr, bystander);
    m_ours.push_back(bystander);

    // The terminal's programs: the probe and its worker, started by the launcher on a
    // desktop of their own.
    std::wstring desktop = TestDesktop() + L".reset";
    HANDLE launcher = Start(TermSim::QuoteArgument(BesideThisProgram(L"termrun.exe")) + L" --desktop "
                            + TermSim::QuoteArgument(desktop) + L" --screen 240x320 --timeout 60000 "
                            + Probe(L"reset", m_file));
    ASSERT_NE(nullptr, launcher);
    m_ours.push_back(launcher);
    // The worker has to be held before Go: the probe waits for that signal, so until then its
    // worker cannot be ended by the reset.
    HANDLE worker = Hold(m_file, "worker ");
    ASSERT_NE(nullptr, worker);
    Go();
    HANDLE probe = Hold(m_file, "reset ");
    ASSERT_NE(nullptr, probe);

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(launcher, 30000));
    EXPECT_EQ(HALVERN_RESET_EXIT_CODE, ExitCode(launcher)) << "the launcher reports the reset";
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 10000)) << "the worker outlived the reset";
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(probe, 10000));
    EXPECT_EQ(HALVERN_RESET_EXIT_CODE, ExitCode(worker));
    EXPECT_EQ(HALVERN_RESET_EXIT_CODE, ExitCode(probe));

    ProbeRecord record = ReadProbe(m_file);
    // Ending the job terminates its processes without running any more of their code, so neither
    // the line after the call nor the atexit handler may appear.
    EXPECT_FALSE(record.Has("returned")) << "the reset came back to its caller";
    EXPECT_FALSE(record.Has("exit path")) << "the caller ran its exit path";
    EXPECT_EQ(5, Dword(HALVERN_RESET_COUNT));

    // The line is written before the job is ended, which is why it exists at all; with no result
    // to record, its result reads as a dash.
    std::vector<JournalLine> resets = journal.Lines("Halvern", "SysSoftReset");
    ASSERT_EQ(1u, resets.size());
    EXPECT_EQ(GetProcessId(probe), resets[0].pid);
    EXPECT_EQ("", resets[0].args);
    EXPECT_EQ("-", resets[0].result);

    // The other session goes on working.
    size_t before = ReadProbe(bystanderFile).Count("worker ");
    // The count was taken after the session had ended, so at least three more lines prove work
    // done since then, not lines left from before.
    EXPECT_TRUE(WaitUntil([&] { return ReadProbe(bystanderFile).Count("worker ") > before + 2; }, 10000));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(bystander, 0));
}

TEST_F(HalvernReset, TheLauncherKnowsItsSessionWasReset)
{
    // As a tool or test runs a program: plain, and under the debug-output monitor.
    for (bool monitor : {false, true}) {
        // The second round must not find the first round's worker in the file, or it would check
        // the wrong pid.
        DeleteFileW(m_file.c_str());
        // The go file is there before the start because Run comes back only with the outcome, too
        // late to give the signal. The probe then waits just for its worker's first line.
        Go();
        TermSim::RunOptions options;
        options.monitor = monitor;
        options.desktop = TestDesktop() + (monitor ? L".monitored" : L".plain");
        options.timeoutMs = 30000;
        TermSim::SetDesktopSize(options.desktop, TestScreen());
        TermSim::RunResult r = TermSim::Run(Probe(L"reset", m_file), options);
        ASSERT_TRUE(r.started) << monitor;
        EXPECT_FALSE(r.timedOut) << monitor;
        EXPECT_TRUE(r.reset) << monitor;
        EXPECT_EQ(HALVERN_RESET_EXIT_CODE, r.exitCode) << monitor;
        // The worker is gone by now, or at least ended.
        DWORD pid = ReadProbe(m_file).Pid("worker ");
        ASSERT_NE(0u, pid) << monitor;
        // Failing to open the process is a good outcome here, as the worker may be gone
        // altogether. If it can still be opened, it has to end within the wait.
        HANDLE worker = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
        if (worker) {
            m_ours.push_back(worker);
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 10000)) << "the worker outlived the reset, monitor "
                                                                          << monitor;
        }
    }
    // One reset for each round, both counted in this test's key.
    EXPECT_EQ(2, Dword(HALVERN_RESET_COUNT));
}

// With no job of the expected name to open, SysSoftReset goes on to end its own process, with the
// same exit code as in a session. Only the reset flag of the result tells the two apart.
TEST_F(HalvernReset, WithoutASessionEndsOnlyItsCaller)
{
    Go();
    TermSim::RunOptions options;
    options.session = false;
    options.desktop = TestDesktop() + L".alone";
    options.timeoutMs = 30000;
    TermSim::SetDesktopSize(options.desktop, TestScreen());
    TermSim::RunResult r = TermSim::Run(Probe(L"reset", m_file), options);
    // The worker can be looked up after the run because it is expected to be alive still; holding
    // it also has TearDown end it.
    HANDLE worker = Hold(m_file, "worker ");
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(HALVERN_RESET_EXIT_CODE, r.exitCode);
    EXPECT_FALSE(r.reset) << "no session was reset";
    ProbeRecord record = ReadProbe(m_file);
    EXPECT_TRUE(record.Has("reset "));
    EXPECT_FALSE(record.Has("returned"));
    EXPECT_FALSE(record.Has("exit path"));
    // The count is raised before the session is looked for, so a reset outside any session is
    // counted too.
    EXPECT_EQ(1, Dword(HALVERN_RESET_COUNT));
    ASSERT_NE(nullptr, worker);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(worker, 0)) << "outside a session only the caller ends";
}

TEST_F(HalvernReset, RefusedResetReturnsAndLeavesTheSessionRunning)
{
    // The override answers before the count and the job are touched. The probe therefore gets -6
    // back, writes its line, ends its worker itself and leaves normally with exit code 0, running
    // its exit handler.
    SetDword(L"Result.SysSoftReset", static_cast<DWORD>(HALVERN_ERR_FAIL));
    Go();
    TermSim::RunOptions options;
    options.desktop = TestDesktop() + L".refused";
    options.timeoutMs = 30000;
    TermSim::SetDesktopSize(options.desktop, TestScreen());
    TermSim::RunResult r = TermSim::Run(Probe(L"reset", m_file), options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_FALSE(r.reset);
    ProbeRecord record = ReadProbe(m_file);
    EXPECT_TRUE(record.Has("returned -6"));
    EXPECT_TRUE(record.Has("exit path"));
    // Still missing, not 0: the refused call did not reach the write.
    EXPECT_EQ(-1, Dword(HALVERN_RESET_COUNT));
}

}  // namespace
