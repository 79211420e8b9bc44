// The imager stand-in on its own: what it reads from the scene under which settings, how
// reads end, the settings file, failures on demand, the journal, preview frames, stills
// and the bitmap files it writes. The test keeps its configuration and its scene to
// itself (TERMSIM_KESTOVA_KEY, TERMSIM_SCENE), so it shares nothing with other tests.

#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Kestova.h"
#include "KestovaState.h"
#include "KsvImage.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

// The fixture deletes this key with all that is below it before and after each test, so nothing
// else may keep values there.
const wchar_t TEST_KEY[] = L"Software\\TerminalSim\\Kestova\\test-kestova_test";
const wchar_t SCENE_FILE[] = L"C:\\Simulator\\tests\\kestova_test.scene";
const wchar_t SETTINGS_FILE[] = L"C:\\Simulator\\tests\\kestova_test.ini";
// The time of one look. At 5 ms, the time-outs of 40 to 100 ms used for "nothing is read" leave
// room for several looks, so a code that could be read would be.
const DWORD SHORT_READ_MS = 5;

// What one KSVDecode call gave back. The length starts at -1, a value no read reports, so a test
// can tell that the call left it alone.
struct Reading {
    int rc = 0;
    std::wstring data;
    wchar_t codeId = 0;
    wchar_t aim = 0;
    int length = -1;
};

// The continue callback's script: go on for so many calls, then stop.
int g_continueCalls = 0;
int g_continueUntil = 0;
// Counts the call before deciding. With g_continueUntil at 5, calls 1 to 5 return 1 and call 6
// returns 0, so a read that stops at the first refusal leaves the count at 6.
int ContinueScript()
{
    ++g_continueCalls;
    return g_continueCalls <= g_continueUntil ? 1 : 0;
}

// Makes one read and copies its results out of the buffers. The buffers are static and shared by
// all calls, so two reads must not overlap.
Reading Read(int timeoutMs, KSV_CONTINUE_PROC cb = NULL)
{
    // The KSV_ sizes are in bytes, hence the halving for two-byte characters. Clearing the buffers
    // makes a read that delivers nothing show up as empty text instead of the data of the read
    // before.
    static WCHAR data[KSV_DATA_BYTES / 2], codeId[KSV_ID_BYTES / 2], aim[KSV_ID_BYTES / 2], extra[KSV_ID_BYTES / 2];
    ZeroMemory(data, sizeof(data));
    ZeroMemory(codeId, sizeof(codeId));
    ZeroMemory(aim, sizeof(aim));
    ZeroMemory(extra, sizeof(extra));
    Reading r;
    r.rc = KSVDecode(timeoutMs, data, codeId, aim, extra, &r.length, cb);
    r.data = data;
    r.codeId = codeId[0];
    r.aim = aim[0];
    return r;
}

// An ASSERT returns from the function it stands in, so a failure here is recorded but the calling
// test goes on. The same holds for SetDword and Scene.
void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << Utf8(path);
}

void SetDword(LPCWSTR name, DWORD value)
{
    ASSERT_TRUE(WriteMachineDword(TEST_KEY, name, value));
}

// Gives each test a connected imager with factory settings, an empty scene and short looks. The
// configuration is in place before KSVInit, and the imager is shut down before its key and files
// are removed.
class Imager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A run that was broken off may have left values behind, such as a forced failure, that
        // would change this one.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, TEST_KEY);
        // The two variables lead the imager to this test's key and scene. They also reach simctl,
        // because a child process inherits the environment.
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, TEST_KEY);
        SetEnvironmentVariableW(KESTOVA_SCENE_VARIABLE, SCENE_FILE);
        SetDword(KESTOVA_READ_TIME_MS, SHORT_READ_MS);
        // 50 frames per second means 20 ms between preview answers, which keeps the tests that
        // grab several frames quick.
        SetDword(KESTOVA_PREVIEW_FPS, 50);
        Scene("");
        // A fresh imager: factory settings, nothing read yet.
        KSVDeinit();
        // The order matters: without a successful KSVInit, KSVConnect answers KSV_ERR_NOT_READY.
        ASSERT_EQ(KSV_OK, KSVInit());
        ASSERT_EQ(KSV_OK, KSVConnect());
        g_continueCalls = 0;
        g_continueUntil = 0;
    }
    void TearDown() override
    {
        KSVDeinit();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, TEST_KEY);
        DeleteFileW(SCENE_FILE);
        // Most tests write no settings file; deleting one that isn't there just fails and the
        // result is ignored.
        DeleteFileW(SETTINGS_FILE);
    }
    // Each write makes a scene of its own, even when the text is the same length.
    void Scene(const std::string& text)
    {
        DeleteFileW(SCENE_FILE);
        ASSERT_TRUE(WriteFileAsNew(SCENE_FILE, text));
    }
};

// What the form helper shows for a code-ID and AIM character pair.
std::wstring SymbologyName(wchar_t codeId, wchar_t aim)
{
    // The ID characters differ from row to row, while AIM characters such as X, E and L repeat.
    // Comparing both means that a right ID with a wrong AIM character finds nothing.
    static const struct { wchar_t id, aim; const wchar_t* name; } ROWS[] = {
        {L'A', L'X', L"Australian Postal(4 state)"}, {L'z', L'z', L"Aztec"}, {L'Z', L'z', L"AztecMesa"},
        {L'B', L'X', L"British Postal(4 state)"}, {L'C', L'X', L"Canadian Postal(4 state)"},
        {L'a', L'F', L"Codabar(NW-7)"}, {L'q', L'O', L"Codablock F"}, {L'h', L'H', L"Code11"},
        {L'j', L'C', L"Code128"}, {L'<', L'X', L"Code32"}, {L'b', L'A', L"Code39"}, {L'l', L'T', L"Code49"},
        {L'i', L'G', L"Code93"}, {L'y', L'e', L"GS1-Databar/Composite"}, {L'w', L'd', L"DataMatrix"},
        {L'K', L'X', L"Dutch Postal"}, {L'I', L'C', L"EAN 128"}, {L'd', L'E', L"EAN-13/JAN-13"},
        {L'D', L'E', L"EAN-8/JAN-8"}, {L'f', L'R', L"IATA"}, {L'e', L'I', L"ITF(Interleaved 2 of 5)"},
        {L'J', L'X', L"Japanese Postal"}, {L'x', L'U', L"Maxicode"}, {L'R', L'L', L"MicroPDF"}, {L'g', L'M', L"MSI"},
        {L'r', L'L', L"PDF417"}, {L'L', L'X', L"Planet Code"}, {L'P', L'X', L"Postnet"}, {L'O', L'o', L"OCR"},
        {L's', L'Q', L"QR"}, {L'T', L'L', L"TLC39"}, {L'c', L'E', L"UPC-A"}, {L'E', L'E', L"UPC-E"},
        {L'H', L'X', L"Chinese Sensible Code (Han Xin)"},
    };
    for (const auto& r : ROWS)
        if (r.id == codeId && r.aim == aim)
            return r.name;
    // No case expects an empty name, so an unknown pair fails the comparison in the test.
    return L"";
}

// ---------------------------------------------------------------------------
// What a read reports
// ---------------------------------------------------------------------------

TEST_F(Imager, EverySymbologyReadsBackAsItsName)
{
    // Pairs a name as the scene spells it with the name its ID and AIM characters stand for, which
    // checks the characters of the symbology table by way of a real read.
    struct Case {
        const char* scene;
        const wchar_t* name;
    } cases[] = {
        {"AustralianPostal", L"Australian Postal(4 state)"}, {"Aztec", L"Aztec"}, {"AztecMesa", L"AztecMesa"},
        {"BritishPostal", L"British Postal(4 state)"}, {"CanadianPostal", L"Canadian Postal(4 state)"},
        {"Codabar", L"Codabar(NW-7)"}, {"CodablockF", L"Codablock F"}, {"Code11", L"Code11"},
        {"Code128", L"Code128"}, {"Code32", L"Code32"}, {"Code39", L"Code39"}, {"Code49", L"Code49"},
        {"Code93", L"Code93"}, {"GS1DatabarComposite", L"GS1-Databar/Composite"}, {"DataMatrix", L"DataMatrix"},
        {"DutchPostal", L"Dutch Postal"}, {"EAN128", L"EAN 128"}, {"EAN13", L"EAN-13/JAN-13"},
        {"EAN8", L"EAN-8/JAN-8"}, {"IATA", L"IATA"}, {"ITF", L"ITF(Interleaved 2 of 5)"},
        {"JapanesePostal", L"Japanese Postal"}, {"Maxicode", L"Maxicode"}, {"MicroPDF", L"MicroPDF"},
        {"MSI", L"MSI"}, {"PDF417", L"PDF417"}, {"PlanetCode", L"Planet Code"}, {"Postnet", L"Postnet"},
        {"QR", L"QR"}, {"TLC39", L"TLC39"}, {"UPCA", L"UPC-A"}, {"UPCE", L"UPC-E"},
        {"HanXin", L"Chinese Sensible Code (Han Xin)"},
        // The two of the symbology list that report as their relatives.
        {"ISBT", L"Code128"}, {"RSS", L"GS1-Databar/Composite"},
    };
    // Check digits sent, so that the data comes back whole.
    ASSERT_EQ(KSV_OK, KSVSetEAN13(1, 1, 0, 0, 1, 1));
    ASSERT_EQ(KSV_OK, KSVSetEAN8(1, 1, 0, 0, 1, 1));
    // PlanetCode and Postnet start with the check digit left out (factory number 0). Without these
    // two calls "12345678" would come back as "1234567".
    ASSERT_EQ(KSV_OK, KSVSetPlanetCode(1, 1));
    ASSERT_EQ(KSV_OK, KSVSetPostnet(1, 1));
    for (const Case& c : cases) {
        // Eight digits fit the factory length limits of all symbologies that have them: the
        // largest minimum is 4 and the smallest maximum 48.
        Scene(std::string(c.scene) + "\t12345678\n");
        Reading r = Read(1000);
        ASSERT_EQ(KSV_OK, r.rc) << c.scene;
        EXPECT_EQ(c.name, SymbologyName(r.codeId, r.aim)) << c.scene;
        EXPECT_EQ(L"12345678", r.data) << c.scene;
        // The length is in characters: 8, not the 16 bytes they take up.
        EXPECT_EQ(8, r.length) << c.scene;
    }
}

TEST_F(Imager, OcrIsReadOnlyWhenTheSettingsFileSwitchesItOn)
{
    Scene("OCR\tAB12\n");
    // The code is in view, so the time-out comes from OCR being off in the factory settings and
    // not from an empty scene.
    EXPECT_EQ(KSV_ERR_TIMEOUT, Read(100).rc);
    // The bare flag is enough for an entry; OCR has no numbers to follow it.
    WriteBytes(SETTINGS_FILE, "[Symbologies]\r\nOCR=1\r\n");
    ASSERT_EQ(KSV_OK, KSVLoadSettings(SETTINGS_FILE));
    Reading r = Read(1000);
    ASSERT_EQ(KSV_OK, r.rc);
    EXPECT_EQ(L"OCR", SymbologyName(r.codeId, r.aim));
}

TEST_F(Imager, DataAsTheSceneWritesIt)
{
    struct Case {
        const char* line;
        const wchar_t* data;
    } cases[] = {
        {"Code128\t\n", L""},                                 // empty data reads, length 0
        {"QR\ta\\tb\\\\c\\nd\n", L"a\tb\\c\nd"},              // escapes
        {"QR\tC:\\Temp\\x\n", L"C:\\Temp\\x"},                // other backslashes stay
        {"QR\t  spaced  \n", L"  spaced  "},                  // blanks are data
        {"qr another line\n", L"another line"},               // without a tab, a blank separates
        {"QR\t\xE6\x97\xA5\xE6\x9C\xAC\n", L"\x65E5\x672C"},  // UTF-8
        {"# comment\n\nunknown\tx\nQR\tafter\n", L"after"},   // comments, bad lines skipped
    };
    // In the escape row the file itself holds a\tb\\c\nd, which becomes a, tab, b, one backslash,
    // c, line feed and d, so the length must be 7. In the path row \T and \x are no escapes and
    // keep their backslashes.
    for (const Case& c : cases) {
        Scene(c.line);
        Reading r = Read(1000);
        ASSERT_EQ(KSV_OK, r.rc) << c.line;
        EXPECT_EQ(c.data, r.data) << c.line;
        EXPECT_EQ(static_cast<int>(wcslen(c.data)), r.length) << c.line;
    }
}

TEST_F(Imager, SceneChangesAreSeenByTheNextRead)
{
    // The imager isn't started again between the scenes, so each read has to take up the scene
    // file as it is by then.
    Scene("QR\tfirst\n");
    EXPECT_EQ(L"first", Read(1000).data);
    Scene("QR\tsecond\n");
    EXPECT_EQ(L"second", Read(1000).data);
    Scene("");
    // An emptied scene must also take away the code read before; the imager may not go on
    // delivering "second".
    EXPECT_EQ(KSV_ERR_TIMEOUT, Read(50).rc);
}

// The callback of a read on another thread: counts its calls and lets it go on.
volatile LONG g_backgroundCalls = 0;
// Runs on the reader's thread while the test polls the counter, hence the interlocked increment.
// It does not refuse, so the read ends with a code or its time-out.
int KeepReading()
{
    InterlockedIncrement(&g_backgroundCalls);
    return 1;
}

TEST_F(Imager, CodePutInFrontDuringAReadIsRead)
{
    // Has to be cleared before the thread starts, or calls of an earlier run could pass for those
    // of this read.
    g_backgroundCalls = 0;
    Reading r;
    std::thread reader([&r] { r = Read(20000, KeepReading); });
    // Once the read is under way with nothing in view, a code comes into view.
    bool looking = WaitUntil([] { return g_backgroundCalls >= 5; }, 10000);
    // Written even when the wait failed, so that the read finds a code and the join doesn't have
    // to sit out the 20 seconds.
    Scene("QR\tlate\n");
    reader.join();
    // Checked after the join on purpose: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    ASSERT_TRUE(looking);
    EXPECT_EQ(KSV_OK, r.rc);
    EXPECT_EQ(L"late", r.data);
}

// Runs the simulator's simctl (built beside this test) and gives its exit code.
DWORD Simctl(const std::wstring& args)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring exe = self;
    // Keeps the path up to and including its last separator and puts the tool's name in place of
    // this program's.
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"simctl.exe";
    // The program name is quoted because its folder may contain blanks. CreateProcessW may write
    // to the command line, so it gets this string's own buffer and not a constant.
    std::wstring line = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // With no environment given, the tool inherits this process's, and so works on the scene that
    // the fixture named. A tool that can't be started gives 0xFFFFFFFF, which matches neither of
    // the exit codes 0 and 1 the test looks for.
    if (!CreateProcessW(exe.c_str(), &line[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi))
        return 0xFFFFFFFF;
    // If the tool is still running after a minute, its exit code reads as STILL_ACTIVE (259),
    // which the test doesn't accept either.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

TEST_F(Imager, SimctlPutsCodesInFrontOfTheImager)
{
    // The inner quotes keep "a b\c" together as one argument in spite of the blank.
    ASSERT_EQ(0u, Simctl(L"scene set QR \"a b\\c\""));
    ASSERT_EQ(0u, Simctl(L"scene add Code128 x glossy"));
    // Neither refused command may leave anything in the scene: the joined reads below would show a
    // y.
    EXPECT_EQ(1u, Simctl(L"scene add NoSuch y")) << "an unknown symbology is refused";
    EXPECT_EQ(1u, Simctl(L"scene add QR y sticky")) << "so is an unknown condition";
    // Mode 2 with count 0 joins all the codes that can be read, here with character 44, a comma.
    ASSERT_EQ(KSV_OK, KSVSetMultiRead(2, 0, 44));
    EXPECT_EQ(L"a b\\c", Read(1000).data) << "the glossy code needs scan mode 258";
    ASSERT_EQ(KSV_OK, KSVSetScanMode(258, 0));
    EXPECT_EQ(L"a b\\c,x", Read(1000).data);
    ASSERT_EQ(0u, Simctl(L"scene clear"));
    EXPECT_EQ(KSV_ERR_TIMEOUT, Read(40).rc);
}

// ---------------------------------------------------------------------------
// Symbology settings
// ---------------------------------------------------------------------------

TEST_F(Imager, DisabledSymbologyIsNotRead)
{
    // The set function takes the enable flag alone and fills in factory numbers, so that switching
    // a symbology off and on again brings back the state it started with.
    struct Case {
        const char* symbology;
        std::function<int(int)> set;  // the setter with the enable flag given
    } cases[] = {
        {"QR", [](int e) { return KSVSetQR(e, 1, 3500); }},
        {"Code39", [](int e) { return KSVSetCode39(e, 2, 48, 0, 0, 0, 0); }},
        {"UPCE", [](int e) { return KSVSetUPCE(e, 1, 0, 0, 1, 1, 1, 0); }},
        {"Code32", [](int e) { return KSVSetCode32(e); }},
        {"HanXin", [](int e) { return KSVSetHanXin(e, 1, 3750); }},
        {"AztecMesa", [](int e) { return KSVSetAztecMesa(e, e, e, e, e, e); }},
        {"EAN128", [](int e) { return KSVSetCode128(e, 0, 80); }},  // GS1-128 goes with Code 128
    };
    // Three steps for each symbology: off with a neighbour in view, off and alone, and on again.
    // The last step leaves it enabled, so the next case starts with everything on.
    for (const Case& c : cases) {
        // The disabled code is in the middle; a code beside it still reads.
        Scene(std::string(c.symbology) + "\t12345670\nMSI\t99999\n");
        ASSERT_EQ(KSV_OK, c.set(0)) << c.symbology;
        Reading r = Read(1000);
        EXPECT_EQ(KSV_OK, r.rc) << c.symbology;
        // The neighbour's data shows that the disabled code was passed over instead of ending the
        // read.
        EXPECT_EQ(L"99999", r.data) << c.symbology;
        Scene(std::string(c.symbology) + "\t12345670\n");
        // With the disabled code alone in view the result is a time-out, the same as for an empty
        // scene, and no error of its own.
        EXPECT_EQ(KSV_ERR_TIMEOUT, Read(60).rc) << c.symbology;
        ASSERT_EQ(KSV_OK, c.set(1)) << c.symbology;
        EXPECT_EQ(KSV_OK, Read(1000).rc) << c.symbology;
    }
}

TEST_F(Imager, SetterNumbersLimitLengthsAndCheckDigits)
{
    // Both length limits are inclusive: "A" is too short for a minimum of 2 but reads with 1, and
    // 6 characters read with limits 6 and 6. With the check digit off, the last digit is cut: the
    // 13 digits of the EAN13 come back as 12, the 12 of the UPCA as 11.
    struct Case {
        const char* scene;
        std::function<int()> set;
        int rc;
        const wchar_t* data;
    } cases[] = {
        {"Code39\tA\n", [] { return KSVSetCode39(1, 2, 48, 0, 0, 0, 0); }, KSV_ERR_TIMEOUT, L""},
        {"Code39\tA\n", [] { return KSVSetCode39(1, 1, 48, 0, 0, 0, 0); }, KSV_OK, L"A"},
        {"QR\t123456\n", [] { return KSVSetQR(1, 1, 5); }, KSV_ERR_TIMEOUT, L""},
        {"QR\t123456\n", [] { return KSVSetQR(1, 6, 6); }, KSV_OK, L"123456"},
        {"EAN13\t4901234567894\n", [] { return KSVSetEAN13(1, 0, 0, 0, 0, 0); }, KSV_OK, L"490123456789"},
        {"EAN13\t4901234567894\n", [] { return KSVSetEAN13(1, 1, 0, 0, 1, 1); }, KSV_OK, L"4901234567894"},
        {"UPCA\t012345678905\n", [] { return KSVSetUPCA(1, 0, 0, 0, 0, 0, 1); }, KSV_OK, L"01234567890"},
        {"Postnet\t123456789\n", [] { return KSVSetPostnet(1, 0); }, KSV_OK, L"12345678"},
    };
    for (const Case& c : cases) {
        Scene(c.scene);
        ASSERT_EQ(KSV_OK, c.set()) << c.scene;
        // A refused code costs its whole time-out, so that one is kept short; a code that reads
        // returns long before its 1000 ms.
        Reading r = Read(c.rc == KSV_OK ? 1000 : 60);
        EXPECT_EQ(c.rc, r.rc) << c.scene;
        if (c.rc == KSV_OK) {
            EXPECT_EQ(c.data, r.data) << c.scene;
        }
    }
}

// All the bad calls are made before the one read at the end, so a change made by any of them adds
// up to what that read sees. The negative length comes with enable 0: had the flag been applied
// before the number was refused, QR would be off.
TEST_F(Imager, BadSetterArgumentsAreRefusedAndChangeNothing)
{
    Scene("QR\tkept\n");
    struct Case {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"enable 2", [] { return KSVSetQR(2, 1, 3500); }},
        {"enable -1", [] { return KSVSetCode32(-1); }},
        {"negative length", [] { return KSVSetQR(0, -1, 3500); }},
        {"read check -1", [] { return KSVSetReadCheck(-1); }},
        {"read mode 3", [] { return KSVSetReadMode(3); }},
        {"multi-read mode 3", [] { return KSVSetMultiRead(3, 0, 44); }},
        {"multi-read separator 0", [] { return KSVSetMultiRead(2, 2, 0); }},
        {"scan mode 4", [] { return KSVSetScanMode(4, 0); }},
        {"aimer 2", [] { return KSVSetAimer(2); }},
        {"read enable 5", [] { return KSVSetReadEnable(5); }},
        {"interval -100", [] { return KSVSetReadInterval(-100); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSV_ERR_PARAM, c.call()) << c.what;
    Reading r = Read(1000);
    EXPECT_EQ(KSV_OK, r.rc);
    EXPECT_EQ(L"kept", r.data);
    // Starts at a value the imager can't hold, so the 1 below has to come from the call. It is the
    // factory value, untouched by the refused -1.
    int check = -1;
    ASSERT_EQ(KSV_OK, KSVGetReadCheck(&check));
    EXPECT_EQ(1, check);
}

TEST_F(Imager, ReadCheckIsKeptAndGivenBack)
{
    // The factory value is 1, so starting with 0 makes each value differ from the one before, and
    // a setter that does nothing would be noticed.
    for (int value : {0, 1, 3}) {
        ASSERT_EQ(KSV_OK, KSVSetReadCheck(value));
        int got = -1;
        ASSERT_EQ(KSV_OK, KSVGetReadCheck(&got));
        EXPECT_EQ(value, got);
    }
    EXPECT_EQ(KSV_ERR_PARAM, KSVGetReadCheck(NULL));
}

// ---------------------------------------------------------------------------
// How reads end
// ---------------------------------------------------------------------------

TEST_F(Imager, TimeOutWithNothingToReadAsksTheCallbackAllAlong)
{
    // Far more calls than fit into 100 ms, so the callback does not end this read.
    g_continueUntil = 1000000;
    Reading r = Read(100, ContinueScript);
    EXPECT_EQ(KSV_ERR_TIMEOUT, r.rc);
    EXPECT_EQ(L"", r.data);
    // Asked before the first look and again while looking.
    EXPECT_GE(g_continueCalls, 2);
}

TEST_F(Imager, DefaultReadTimeMakesAVerifiedReadSlowerThanAShortTimeOut)
{
    // Default read time, read check 1: two looks of the default time do not fit in a
    // time-out shorter than that, even with a code in view.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, TEST_KEY, KESTOVA_READ_TIME_MS);
    Scene("QR\tdefault\n");
    // 40 ms short of two default looks, so that the small extra time of a wait can't let the
    // second look finish.
    EXPECT_EQ(KSV_ERR_TIMEOUT, Read(KESTOVA_DEFAULT_READ_TIME_MS * 2 - 40).rc);
    // 3000 ms must hold two looks of the default time: a default above 1500 ms would make this
    // read time out as well.
    Reading r = Read(3000);
    EXPECT_EQ(KSV_OK, r.rc);
    EXPECT_EQ(L"default", r.data);
}

TEST_F(Imager, ReleasedTriggerStopsTheReadWith20)
{
    // The number is how many times the callback agrees before it says stop. With 0 the very first
    // question is refused, so even a code in view must not be delivered.
    struct Case {
        int callsBeforeRelease;
        const char* scene;
    } cases[] = {
        {0, "QR\tready\n"},  // released before the first look: nothing is read
        {0, ""},
        {5, ""},             // released while looking, long before the time-out
        {40, ""},
    };
    for (const Case& c : cases) {
        Scene(c.scene);
        g_continueCalls = 0;
        // With 5, the callback agrees five times and refuses the sixth, so the count must end at
        // 6. The 20-second time-out is out of reach, which leaves the callback as the reason for
        // the end.
        g_continueUntil = c.callsBeforeRelease;
        Reading r = Read(20000, ContinueScript);
        EXPECT_EQ(KSV_STOPPED, r.rc) << c.callsBeforeRelease;
        EXPECT_EQ(L"", r.data);
        EXPECT_EQ(-1, r.length) << "the length is left alone";
        // It stops asking at the first "released".
        EXPECT_EQ(c.callsBeforeRelease + 1, g_continueCalls);
    }
}

TEST_F(Imager, ReadModeOneLookGivesUpAtOnce)
{
    // Mode 0 ends after its look with KSV_ERR_FAILED. That result, and not KSV_ERR_TIMEOUT, shows
    // that the 20 seconds were not waited out.
    ASSERT_EQ(KSV_OK, KSVSetReadMode(0));
    EXPECT_EQ(KSV_ERR_FAILED, Read(20000).rc);
    Scene("QR\tseen\n");
    EXPECT_EQ(KSV_OK, Read(20000).rc);
}

TEST_F(Imager, NothingIsReadWhenReadingIsOffOrTheImagerIsNotConnected)
{
    // A code is in view throughout, so the refusals below come from the state of the imager and
    // not from an empty scene.
    Scene("QR\tx\n");
    ASSERT_EQ(KSV_OK, KSVSetReadEnable(0));
    EXPECT_EQ(KSV_ERR_NOT_READY, Read(1000).rc);
    ASSERT_EQ(KSV_OK, KSVSetReadEnable(1));
    ASSERT_EQ(KSV_OK, KSVDisconnect());
    EXPECT_EQ(KSV_ERR_NOT_READY, Read(1000).rc);
    ASSERT_EQ(KSV_OK, KSVConnect());
    // KSVDisconnect can be undone by KSVConnect alone; after KSVDeinit, as the last lines show, it
    // takes KSVInit first.
    EXPECT_EQ(KSV_OK, Read(1000).rc);
    ASSERT_EQ(KSV_OK, KSVDeinit());
    EXPECT_EQ(KSV_ERR_NOT_READY, KSVConnect());
}

// ---------------------------------------------------------------------------
// Several codes in view
// ---------------------------------------------------------------------------

TEST_F(Imager, MultiReadModes)
{
    // Mode 0 gives the first code of the scene, mode 1 one code per read in turn, mode 2 several
    // codes in one read. The count limits how many codes take part, and 0 means all. In turn with
    // count 3, the fourth read is back at A1 and D4 is not reached; with count 6 the round ends at
    // the four codes there are.
    struct Case {
        int mode, count, separator;
        std::vector<std::wstring> reads;  // what successive reads deliver
    } cases[] = {
        {0, 0, 44, {L"A1", L"A1", L"A1"}},                       // always the middle code
        {1, 3, 44, {L"A1", L"B2", L"C3", L"A1", L"B2"}},         // in turn, rounds of three
        {1, 0, 44, {L"A1", L"B2", L"C3", L"D4", L"A1"}},         // in turn, all of them
        {1, 6, 44, {L"A1", L"B2", L"C3", L"D4", L"A1"}},         // fewer codes than the count
        {2, 2, 44, {L"A1,B2", L"A1,B2"}},                        // two joined
        {2, 0, 59, {L"A1;B2;C3;D4"}},                            // all joined by ';'
        {2, 9, 44, {L"A1,B2,C3,D4"}},                            // up to the count
    };
    for (const Case& c : cases) {
        Scene("QR\tA1\nCode128\tB2\nDataMatrix\tC3\nPDF417\tD4\n");
        // Each case expects A1 from its first read, so the turn reached in the case before must
        // not live on past the new scene and this call.
        ASSERT_EQ(KSV_OK, KSVSetMultiRead(c.mode, c.count, c.separator));
        for (size_t i = 0; i < c.reads.size(); ++i) {
            Reading r = Read(1000);
            ASSERT_EQ(KSV_OK, r.rc) << "mode " << c.mode << " read " << i;
            EXPECT_EQ(c.reads[i], r.data) << "mode " << c.mode << " count " << c.count << " read " << i;
            // The separators count: "A1,B2" has length 5.
            EXPECT_EQ(static_cast<int>(c.reads[i].size()), r.length);
            // A joined read has one ID and one AIM character for all its codes. They are those of
            // the first, here the QR code's Q.
            if (c.mode == 2) {
                EXPECT_EQ(L'Q', r.aim) << "the first code names the symbology";
            }
        }
    }
}

TEST_F(Imager, MultiReadSkipsCodesTheSettingsDoNotRead)
{
    Scene("QR\tA1\nCode128\tB2\nDataMatrix\tC3\n");
    ASSERT_EQ(KSV_OK, KSVSetCode128(0, 0, 80));
    ASSERT_EQ(KSV_OK, KSVSetMultiRead(2, 0, 44));
    EXPECT_EQ(L"A1,C3", Read(1000).data);
    // In turn, the disabled code must not use up a read: C3 follows directly on A1, with no
    // time-out between them for B2.
    ASSERT_EQ(KSV_OK, KSVSetMultiRead(1, 0, 44));
    EXPECT_EQ(L"A1", Read(1000).data);
    EXPECT_EQ(L"C3", Read(1000).data);
}

TEST_F(Imager, ReadIntervalHoldsBackTheSameCodeAndReadMode2AnyCode)
{
    // The second result is for a read made straight after the first one delivered A1. In read mode
    // 1 the interval holds back A1 alone, so B2 can go out although it isn't the middle code; in
    // read mode 2 it holds back both.
    struct Case {
        int readMode;
        const char* scene;
        int secondRc;
        const wchar_t* second;
    } cases[] = {
        {1, "QR\tA1\n", KSV_ERR_TIMEOUT, L""},            // the same code waits out the interval
        {1, "QR\tA1\nCode128\tB2\n", KSV_OK, L"B2"},     // another code reads at once
        {2, "QR\tA1\nCode128\tB2\n", KSV_ERR_TIMEOUT, L""},  // paced: every code waits
    };
    for (const Case& c : cases) {
        // A fresh imager each time: nothing read yet.
        KSVDeinit();
        ASSERT_EQ(KSV_OK, KSVInit());
        ASSERT_EQ(KSV_OK, KSVConnect());
        Scene(c.scene);
        ASSERT_EQ(KSV_OK, KSVSetReadMode(c.readMode));
        // One minute can't pass during the test, so a second read of the held code has to run into
        // its 150 ms.
        ASSERT_EQ(KSV_OK, KSVSetReadInterval(60000));
        ASSERT_EQ(KSV_OK, Read(1000).rc);
        Reading r = Read(150);
        EXPECT_EQ(c.secondRc, r.rc) << c.scene << " mode " << c.readMode;
        EXPECT_EQ(c.second, r.data);
        // Interval 0: the same code reads again straight away.
        ASSERT_EQ(KSV_OK, KSVSetReadInterval(0));
        EXPECT_EQ(KSV_OK, Read(1000).rc);
    }
}

TEST_F(Imager, HeldCodeGoesOutAsSoonAsTheIntervalHasPassed)
{
    // The looks do not divide the interval of 200 ms: an imager that only checks the
    // interval when a look ends hands the code over at 240 ms (with read check 1 and
    // looks of 70 ms, at 280 ms), far outside what a busy machine adds to each read.
    const int INTERVAL_MS = 200, READS = 8;
    // The look times of 120 and 70 ms are chosen so that no number of looks adds up to exactly 200
    // ms.
    struct Case {
        int readMode;
        int readCheck;
        DWORD readMs;
        const char* scene;
    } cases[] = {
        {1, 0, 120, "QR\tA1\n"},               // the same code again
        {1, 1, 70, "QR\tA1\n"},                // the looks while it was held count towards the check
        {2, 0, 120, "QR\tA1\nCode128\tB2\n"},  // paced: any code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "read mode " << c.readMode << ", read check " << c.readCheck);
        SetDword(KESTOVA_READ_TIME_MS, c.readMs);
        // Starting again forgets the code read last and puts the options back, so a case isn't
        // held up by the one before.
        KSVDeinit();
        ASSERT_EQ(KSV_OK, KSVInit());
        ASSERT_EQ(KSV_OK, KSVConnect());
        Scene(c.scene);
        ASSERT_EQ(KSV_OK, KSVSetReadMode(c.readMode));
        ASSERT_EQ(KSV_OK, KSVSetReadCheck(c.readCheck));
        ASSERT_EQ(KSV_OK, KSVSetReadInterval(INTERVAL_MS));
        // The first code went out after the caller asked for it (at or after "asked"),
        // the last before its read returned ("done"); the READS codes between came at
        // least an interval apart.
        ULONGLONG asked = GetTickCount64();
        ASSERT_EQ(KSV_OK, Read(1000).rc);
        ULONGLONG first = GetTickCount64(), done = first;
        std::vector<ULONGLONG> returned;
        for (int i = 0; i < READS; ++i) {
            Reading r = Read(1000);
            done = GetTickCount64();
            ASSERT_EQ(KSV_OK, r.rc) << "read " << i;
            EXPECT_EQ(L"A1", r.data) << "read " << i;
            returned.push_back(done);
        }
        // Eight intervals of 200 ms make at least 1600 ms, and the upper bound below allows 1800.
        // An imager that handed codes over at the end of a 120 ms look would need 8 times 240,
        // which is 1920 ms, and one at 280 ms would need 2240, so both are caught.
        EXPECT_GE(done - asked, static_cast<ULONGLONG>(READS * INTERVAL_MS));
        // Two reads returning at the same tick would mean codes sent in a burst. The tick count
        // moves in steps of some 10 to 16 ms, far below the interval, so a strict comparison
        // holds.
        for (size_t i = 1; i < returned.size(); ++i)
            EXPECT_LT(returned[i - 1], returned[i]) << "read " << i;
        // Back to back, the reads come at the interval: READS of them in READS intervals,
        // with one more interval to spare for a busy machine.
        EXPECT_LE(done - first, static_cast<ULONGLONG>((READS + 1) * INTERVAL_MS));
    }
}

TEST_F(Imager, ReadAskedForAtOnceTakesTheLookStillGoingOn)
{
    // The imager goes on looking after a code went out: a caller that spends part of a
    // look on the code (drawing it, say) and asks again gets the next code when that
    // look ends, not a whole look after it asked.
    const DWORD READ_MS = 200, WORK_MS = 60;
    const int READS = 6;
    SetDword(KESTOVA_READ_TIME_MS, READ_MS);
    Scene("QR\tA1\n");
    // Without the read check one look is enough for a code, so the time of the loop can be counted
    // in single looks.
    ASSERT_EQ(KSV_OK, KSVSetReadCheck(0));
    ASSERT_EQ(KSV_OK, Read(1000).rc);
    // The limit for the loop is 6 looks of 200 ms plus half of the 6 pauses of 60 ms: 1200 + 180 =
    // 1380 ms. If each read began a look of its own, it would take 6 times 260, which is 1560 ms.
    ULONGLONG start = GetTickCount64();
    for (int i = 0; i < READS; ++i) {
        Sleep(WORK_MS);   // the caller's own work between reads
        ASSERT_EQ(KSV_OK, Read(1000).rc) << "read " << i;
    }
    // A look each: READS looks, and half the caller's work to spare for a busy machine
    // (a look from each ask would take READS * (READ_MS + WORK_MS)).
    EXPECT_LT(GetTickCount64() - start, static_cast<ULONGLONG>(READS * READ_MS + READS * WORK_MS / 2));
}

TEST_F(Imager, LookingStopsWhenNoReadComesOrSomethingChanges)
{
    // The looks after a code go on only until one ends with no read waiting, and not
    // across a change of the options or the connection: the read then takes a whole
    // look of its own again.
    const DWORD READ_MS = 150;
    // Each act is something after which the look in progress may not count any more. The pause
    // does it by time alone: 75 ms before the act and 150 ms in it outlast a look of 150 ms, which
    // then ends with no read waiting.
    struct Case {
        const char* between;
        std::function<void()> act;
    } cases[] = {
        {"a pause longer than a look", [] { Sleep(READ_MS); }},
        {"an option set", [] { KSVSetReadInterval(0); }},
        {"the settings file loaded", [] {
             // Loading starts from the imager's own settings, where the read check is 1, so the
             // file itself has to switch it off again.
             WriteBytes(SETTINGS_FILE, "[Options]\r\nReadCheck=0\r\n");
             EXPECT_EQ(KSV_OK, KSVLoadSettings(SETTINGS_FILE));
         }},
        {"a new connection", [] { KSVDisconnect(); KSVConnect(); }},
    };
    SetDword(KESTOVA_READ_TIME_MS, READ_MS);
    Scene("QR\tA1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        // Set anew in each round because the acts may change the options.
        ASSERT_EQ(KSV_OK, KSVSetReadCheck(0));
        ASSERT_EQ(KSV_OK, Read(1000).rc);
        // Half a look on; what the imager did with that half no longer counts.
        Sleep(READ_MS / 2);
        c.act();
        // Had the look gone on, the read would return about 75 ms from here, the second half of
        // the 150. The check below asks for at least 130 ms and so tells the two apart.
        ULONGLONG asked = GetTickCount64();
        ASSERT_EQ(KSV_OK, Read(1000).rc);
        ULONGLONG took = GetTickCount64() - asked;
        // The tick count moves in steps: a few ms less than a look is still a whole one.
        EXPECT_GE(took + 20, static_cast<ULONGLONG>(READ_MS));
    }
}

TEST_F(Imager, HeldCodeStillEndsTheReadOnReleaseAndTimeOut)
{
    SetDword(KESTOVA_READ_TIME_MS, 30);
    Scene("QR\tA1\n");
    // Five seconds outlast everything below, so A1 stays held back until the test is over.
    ASSERT_EQ(KSV_OK, KSVSetReadInterval(5000));
    ASSERT_EQ(KSV_OK, Read(1000).rc);
    // Held back for seconds: the read asks the callback all the while and stops when told.
    g_continueCalls = 0;
    // Eight agreements and one refusal make the 9 calls expected below.
    g_continueUntil = 8;
    Reading r = Read(3000, ContinueScript);
    EXPECT_EQ(KSV_STOPPED, r.rc);
    EXPECT_EQ(L"", r.data);
    EXPECT_EQ(9, g_continueCalls);
    // A time-out shorter than what the interval has left ends the read with nothing.
    ULONGLONG start = GetTickCount64();
    // The result starts out fresh, so a length of -1 means that this read didn't set it.
    r = Read(200);
    EXPECT_EQ(KSV_ERR_TIMEOUT, r.rc);
    EXPECT_EQ(-1, r.length);
    // Well under the 5000 ms interval: the time-out ended the read, not the wait for the held
    // code.
    EXPECT_LT(GetTickCount64() - start, 4000u);
}

TEST_F(Imager, AimerMode1ReadsOnlyTheCodeUnderTheAimer)
{
    // The first code of the scene lies in the middle, under the aimer; the second lies beside it.
    Scene("QR\tmiddle\nCode128\tside\n");
    // With the middle code disabled, the factory aimer mode falls back to the one beside it. In
    // mode 1 the same settings read nothing, until QR is enabled again.
    ASSERT_EQ(KSV_OK, KSVSetQR(0, 1, 3500));
    EXPECT_EQ(L"side", Read(1000).data);
    ASSERT_EQ(KSV_OK, KSVSetAimerMode(1, 0, 0, 0, 0));
    EXPECT_EQ(KSV_ERR_TIMEOUT, Read(60).rc);
    ASSERT_EQ(KSV_OK, KSVSetQR(1, 1, 3500));
    EXPECT_EQ(L"middle", Read(1000).data);
}

TEST_F(Imager, ScanModeDecidesWhichConditionsRead)
{
    const char* conditions[] = {"", "glossy", "screen", "moving", "faint"};
    // A plain code reads in all these modes. Each of the other conditions needs one mode of its
    // own, and mode 256 reads none of them.
    struct Case {
        int mode;
        bool reads[5];  // plain, glossy, screen, moving, faint
    } cases[] = {
        {256, {true, false, false, false, false}},
        {258, {true, true, false, false, false}},
        {1, {true, false, true, false, false}},
        {2, {true, false, false, true, false}},
        {3, {true, false, false, false, true}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(KSV_OK, KSVSetScanMode(c.mode, 0));
        for (int i = 0; i < 5; ++i) {
            // For the plain code the line ends in a tab and an empty third field, which must count
            // as no condition at all.
            Scene(std::string("QR\tcode\t") + conditions[i] + "\n");
            // 16 of the 25 combinations end in a time-out, so 40 ms apiece keeps their share at
            // about 640 ms.
            int rc = Read(c.reads[i] ? 1000 : 40).rc;
            EXPECT_EQ(c.reads[i] ? KSV_OK : KSV_ERR_TIMEOUT, rc) << "mode " << c.mode << " " << conditions[i];
        }
    }
}

TEST_F(Imager, DamagedCodeReadsOnlyWithoutReadCheck)
{
    // The condition stands in the third field of the scene's line. With the factory read check of
    // 1 such a code can't be confirmed; with 0 it is delivered as it is.
    Scene("QR\ttorn\tdamaged\n");
    EXPECT_EQ(KSV_ERR_TIMEOUT, Read(60).rc);
    ASSERT_EQ(KSV_OK, KSVSetReadCheck(0));
    EXPECT_EQ(L"torn", Read(1000).data);
}

// ---------------------------------------------------------------------------
// Settings file
// ---------------------------------------------------------------------------

TEST_F(Imager, SettingsFileDecidesWhatIsRead)
{
    // Separator 47 is the slash in "A1/B2". With QR=1,3,5 the two characters of A1 are below the
    // minimum of 3, so the read goes on to B2. The third file also checks that a comment line,
    // blanks around the equals sign and a key in another case are accepted.
    struct Case {
        const char* file;
        const wchar_t* read;  // what one read of the scene delivers, or NULL for a time-out
    } cases[] = {
        {"", L"A1"},
        {"[Symbologies]\nQR=0\n", L"B2"},
        {"; disable both\n[Symbologies]\nQR = 0\ncode128=0\n", NULL},
        {"[Options]\nMultiRead=2,0,47\n", L"A1/B2"},
        {"[Options]\nAimerMode=1\n[Symbologies]\nQR=0\n", NULL},
        {"[Symbologies]\nQR=1,3,5\n", L"B2"},               // QR only of 3 to 5 characters
        {"[Options]\r\nScanMode=256,0\r\n[Symbologies]\r\nQR=0,1,3500\r\n", L"B2"},
        {"\xEF\xBB\xBF[Symbologies]\nQR=0\n", L"B2"},        // UTF-8 with its mark
    };
    Scene("QR\tA1\nCode128\tB2\n");
    // The files are loaded one after another into the same imager. Each load starts over from the
    // factory settings, so QR=0 of the second file is gone by the fourth, which reads both codes.
    for (const Case& c : cases) {
        WriteBytes(SETTINGS_FILE, c.file);
        ASSERT_EQ(KSV_OK, KSVLoadSettings(SETTINGS_FILE)) << c.file;
        Reading r = Read(c.read ? 1000 : 60);
        if (c.read) {
            EXPECT_EQ(KSV_OK, r.rc) << c.file;
            EXPECT_EQ(c.read, r.data) << c.file;
        } else {
            EXPECT_EQ(KSV_ERR_TIMEOUT, r.rc) << c.file;
        }
    }
}

TEST_F(Imager, SettingsFileStartsFromTheImagersOwnSettings)
{
    Scene("QR\tA1\n");
    // Two settings are moved away from their factory values by calls. The file mentions neither,
    // and loading it must still put both back.
    ASSERT_EQ(KSV_OK, KSVSetQR(0, 1, 3500));
    ASSERT_EQ(KSV_OK, KSVSetReadCheck(0));
    WriteBytes(SETTINGS_FILE, "[Symbologies]\nCode39=0\n");
    ASSERT_EQ(KSV_OK, KSVLoadSettings(SETTINGS_FILE));
    EXPECT_EQ(KSV_OK, Read(1000).rc);
    int check = -1;
    KSVGetReadCheck(&check);
    EXPECT_EQ(1, check);
}

TEST_F(Imager, UnicodeSettingsFile)
{
    Scene("QR\tA1\nCode128\tB2\n");
    std::wstring text = L"\xFEFF[Symbologies]\r\nQR=0\r\n";
    // A wchar_t has two bytes here, low byte first, so the text's U+FEFF becomes the bytes FF FE
    // that mark UTF-16LE. The length is given because every character of this text but the mark
    // has a zero byte.
    WriteBytes(SETTINGS_FILE, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    ASSERT_EQ(KSV_OK, KSVLoadSettings(SETTINGS_FILE));
    EXPECT_EQ(L"B2", Read(1000).data);
}

// The settings differ from the factory ones while the bad files are loaded, so a load that fell
// back to factory settings shows up as well as one that applied part of a file.
TEST_F(Imager, BadSettingsFileIsRefusedAndTheSettingsStay)
{
    struct Case {
        const char* file;
        int rc;
    } cases[] = {
        {"[Symbologies]\nQR=maybe\n", KSV_ERR_PARAM},
        {"[Symbologies]\nQR=2\n", KSV_ERR_PARAM},
        {"[Symbologies]\nQR=1,1,3500,7\n", KSV_ERR_PARAM},  // QR takes two numbers
        {"[Symbologies]\nEAN128=1\n", KSV_ERR_PARAM},       // it goes with Code128
        {"[Symbologies]\nNoSuch=1\n", KSV_ERR_PARAM},
        {"QR=0\n", KSV_ERR_PARAM},                           // before any section
        {"[Elsewhere]\nQR=0\n", KSV_ERR_PARAM},
        {"[Options]\nMultiRead=2,2\n", KSV_ERR_PARAM},
        {"[Options]\nScanMode=5\n", KSV_ERR_PARAM},
        {"[Options]\nReadCheck\n", KSV_ERR_PARAM},
        {"[Symbologies]\nQR=0\n[Options]\nReadMode=9\n", KSV_ERR_PARAM},  // nothing of it applies
    };
    Scene("QR\tA1\nCode128\tB2\n");
    // Code128 is on by factory setting. Switched off here, it would come back if a refused file
    // had reset the settings before failing.
    ASSERT_EQ(KSV_OK, KSVSetCode128(0, 0, 80));
    for (const Case& c : cases) {
        WriteBytes(SETTINGS_FILE, c.file);
        EXPECT_EQ(c.rc, KSVLoadSettings(SETTINGS_FILE)) << c.file;
        EXPECT_EQ(L"A1", Read(1000).data) << c.file;
        // With QR off as well, nothing can be read unless a refused file brought Code128 back. QR
        // is switched on again afterwards for the next file.
        ASSERT_EQ(KSV_OK, KSVSetQR(0, 1, 3500));
        EXPECT_EQ(KSV_ERR_TIMEOUT, Read(40).rc) << "Code128 stays off after " << c.file;
        ASSERT_EQ(KSV_OK, KSVSetQR(1, 1, 3500));
    }
    DeleteFileW(SETTINGS_FILE);
    // A missing file gives KSV_ERR_FILE, as does no path, while a file with bad content gives
    // KSV_ERR_PARAM. Either way the settings in force stay.
    EXPECT_EQ(KSV_ERR_FILE, KSVLoadSettings(SETTINGS_FILE));
    EXPECT_EQ(KSV_ERR_FILE, KSVLoadSettings(NULL));
    EXPECT_EQ(L"A1", Read(1000).data);
}

// ---------------------------------------------------------------------------
// Failures on demand and the journal
// ---------------------------------------------------------------------------

TEST_F(Imager, FailuresSetInTheRegistry)
{
    // A registry value named "Result." plus the function's name makes that function return the
    // number in it.
    struct Case {
        const wchar_t* value;
        int result;
        std::function<int()> call;
    } cases[] = {
        {L"Result.KSVInit", -6, [] { KSVDeinit(); return KSVInit(); }},
        {L"Result.KSVInit", -1, [] { KSVDeinit(); return KSVInit(); }},
        {L"Result.KSVConnect", -2, [] { return KSVConnect(); }},
        {L"Result.KSVConnect", -6, [] { return KSVConnect(); }},
        {L"Result.KSVDecode", -9, [] { return Read(1000).rc; }},
        {L"Result.KSVLoadSettings", -5, [] { return KSVLoadSettings(KSV_SETTINGS_FILE); }},
        {L"Result.KSVCaptureImage", -1, [] {
             // Static, because a buffer of a still's size is large for the stack.
             static BYTE still[KSV_CAPTURE_MAX_BYTES];
             int size = 0;
             return KSVCaptureImage(still, &size, 0, 0, 640, 480, 2, 2, 200);
         }},
        {L"Result.KSVSetQR", -4, [] { return KSVSetQR(0, 1, 3500); }},
        {L"Result.KSVSaveImage", -5, [] {
             BYTE img[4] = {};
             return KSVSaveImage(L"C:\\Simulator\\tests\\kestova_never.bmp", img, 4, 2, 2, 0);
         }},
    };
    Scene("QR\tA1\n");
    // A file left by an earlier run would make the last check of this test fail.
    DeleteFileW(L"C:\\Simulator\\tests\\kestova_never.bmp");
    // The order of the cases tells something too. The failed KSVInit calls leave the imager
    // unusable, and the later cases still expect their own numbers, so the forced result must come
    // before the check that would answer KSV_ERR_NOT_READY.
    for (const Case& c : cases) {
        // A registry DWORD has no sign: -6 is stored as 0xFFFFFFFA and has to come back as -6.
        SetDword(c.value, static_cast<DWORD>(c.result));
        Journal journal;
        EXPECT_EQ(c.result, c.call()) << TestSupport::Utf8(c.value);
        // Cuts off "Result.", which is 7 characters long, leaving "KSVInit" and so on.
        std::string function = TestSupport::Utf8(c.value).substr(7);
        auto lines = journal.Lines("Kestova", function);
        // Must hold before back() is used, which is undefined on an empty list.
        ASSERT_FALSE(lines.empty()) << function;
        EXPECT_EQ(std::to_string(c.result), lines.back().result);
        // Removed so that the failure doesn't reach the calls of the next case.
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, TEST_KEY, c.value);
    }
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\Simulator\\tests\\kestova_never.bmp"))
        << "a failed save writes nothing";
}

TEST_F(Imager, FailedCallChangesNothing)
{
    Scene("QR\tA1\n");
    // The arguments below are valid, so the refusals can come from these values alone. They stay
    // in force to the end of the test and go with the key in TearDown.
    SetDword(L"Result.KSVSetQR", static_cast<DWORD>(-4));
    SetDword(L"Result.KSVSetMultiRead", static_cast<DWORD>(-1));
    EXPECT_EQ(-4, KSVSetQR(0, 1, 3500));
    EXPECT_EQ(-1, KSVSetMultiRead(2, 0, 59));
    Reading r = Read(1000);
    EXPECT_EQ(KSV_OK, r.rc) << "QR is still enabled";
    EXPECT_EQ(L"A1", r.data);
}

TEST_F(Imager, FailedInitLeavesTheImagerUnusable)
{
    // The fixture has already started the imager, so it is shut down first and the failing KSVInit
    // has no earlier start to fall back on.
    KSVDeinit();
    SetDword(L"Result.KSVInit", static_cast<DWORD>(-6));
    EXPECT_EQ(KSV_ERR_INIT, KSVInit());
    EXPECT_EQ(KSV_ERR_NOT_READY, KSVConnect());
    Scene("QR\tA1\n");
    EXPECT_EQ(KSV_ERR_NOT_READY, Read(1000).rc);
}

TEST_F(Imager, EveryCallIsJournaledWithItsArguments)
{
    Scene("QR\tA1\n");
    Journal journal;
    // The cases run in order on one imager: the reads come while it is connected, and
    // KSVDisconnect and KSVDeinit stand last. Refused calls are journaled too, as
    // KSVSetReadMode(7) with -4 shows. The last argument of KSVDecode is the callback, "0" when
    // there is none.
    struct Case {
        const char* function;
        std::function<int()> call;
        std::vector<std::string> args;  // "*" for pointer values
        std::string result;
    } cases[] = {
        {"KSVSetCode11", [] { return KSVSetCode11(1, 4, 80, 1); }, {"1", "4", "80", "1"}, "0"},
        {"KSVSetUPCE", [] { return KSVSetUPCE(1, 1, 0, 0, 1, 1, 1, 0); }, {"1", "1", "0", "0", "1", "1", "1", "0"}, "0"},
        {"KSVSetTLC39", [] { return KSVSetTLC39(0); }, {"0"}, "0"},
        {"KSVSetAztecMesa", [] { return KSVSetAztecMesa(1, 1, 1, 1, 1, 1); }, {"1", "1", "1", "1", "1", "1"}, "0"},
        {"KSVSetMultiRead", [] { return KSVSetMultiRead(0, 0, 44); }, {"0", "0", "44"}, "0"},
        {"KSVSetReadInterval", [] { return KSVSetReadInterval(400); }, {"400"}, "0"},
        {"KSVSetScanMode", [] { return KSVSetScanMode(258, 0); }, {"258", "0"}, "0"},
        {"KSVSetAimerMode", [] { return KSVSetAimerMode(1, 0, 0, 0, 0); }, {"1", "0", "0", "0", "0"}, "0"},
        {"KSVSetReadMode", [] { return KSVSetReadMode(7); }, {"7"}, "-4"},
        {"KSVLoadSettings", [] { return KSVLoadSettings(L"\\FlashDisk\\System Settings\\none.ini"); },
         {"\\FlashDisk\\System Settings\\none.ini"}, "-5"},
        {"KSVDecode", [] { return Read(1000).rc; }, {"1000", "*", "*", "*", "*", "*", "0"}, "0"},
        {"KSVDecode", [] { g_continueUntil = 0; g_continueCalls = 0; return Read(3000, ContinueScript).rc; },
         {"3000", "*", "*", "*", "*", "*", "*"}, "20"},
        {"KSVStopPreview", [] { return KSVStopPreview(); }, {}, "0"},
        {"KSVDisconnect", [] { return KSVDisconnect(); }, {}, "0"},
        {"KSVDeinit", [] { return KSVDeinit(); }, {}, "0"},
    };
    for (const Case& c : cases) {
        // Leaves behind what was journaled so far. Exactly one new line may follow, so a function
        // that journaled a second call made inside it would fail here.
        journal.Skip();
        c.call();
        auto lines = journal.Lines("Kestova", "");
        ASSERT_EQ(1u, lines.size()) << c.function;
        EXPECT_EQ(c.function, lines[0].function);
        EXPECT_EQ(GetCurrentProcessId(), lines[0].pid);
        EXPECT_EQ(c.result, lines[0].result) << c.function;
        std::vector<std::string> args = JournalArgs(lines[0].args);
        // The counts must agree before the loop indexes both lists with the same i.
        ASSERT_EQ(c.args.size(), args.size()) << c.function << ": " << lines[0].args;
        for (size_t i = 0; i < args.size(); ++i) {
            if (c.args[i] == "*")
                EXPECT_NE("0", args[i]) << c.function << " argument " << i;
            else
                EXPECT_EQ(c.args[i], args[i]) << c.function << " argument " << i;
        }
    }
}

TEST_F(Imager, ItsStateIsShownForTheSimulator)
{
    ASSERT_EQ(KSV_OK, KSVSetScanMode(3, 0));
    ASSERT_EQ(KSV_OK, KSVSetTLC39(0));
    wchar_t text[2048];
    // In bytes, and both input and output: the call replaces it with the size of the value it
    // read. It is set again before the second query, which would otherwise be told that the buffer
    // is as small as the first value.
    DWORD size = sizeof(text);
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, TEST_KEY, KESTOVA_SHOW_OPTIONS, RRF_RT_REG_SZ, NULL,
                                          text, &size));
    EXPECT_NE(nullptr, wcsstr(text, L"ScanMode=3"));
    size = sizeof(text);
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, TEST_KEY, KESTOVA_SHOW_ENABLED, RRF_RT_REG_SZ, NULL,
                                          text, &size));
    EXPECT_NE(nullptr, wcsstr(text, L"QR"));
    // TLC39 is enabled in a fresh imager, so its absence shows that the list follows the setter.
    EXPECT_EQ(nullptr, wcsstr(text, L"TLC39"));
}

// ---------------------------------------------------------------------------
// Preview, stills and bitmap files
// ---------------------------------------------------------------------------

// A PGM picture: left half black, right half white.
std::string HalfAndHalfPgm(int w, int h)
{
    // P5 is the binary form of PGM: after the header comes one byte per pixel, with 255 as white.
    // The comment line makes the reader prove that it can skip one.
    std::string pgm = "P5\n# test picture\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // In a picture 64 wide, columns 0 to 31 are black and 32 to 63 white.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pgm += static_cast<char>(x < w / 2 ? 0 : 255);
    return pgm;
}

TEST_F(Imager, PreviewFrameSizePerReduction)
{
    // The frame is the view divided by the reduction both ways, so 320 by 480 at 4 gives 80 by
    // 120. The refused rows have a reduction of 3, a view one pixel wider than the sensor's 640,
    // and a negative start.
    struct Case {
        int x, y, w, h, reduction;
        int rc;
        int width, height;
    } cases[] = {
        {0, 0, 640, 480, 2, KSV_OK, 320, 240},
        {0, 0, 640, 480, 4, KSV_OK, 160, 120},
        {0, 0, 640, 480, 8, KSV_OK, 80, 60},
        {0, 0, 640, 480, 1, KSV_OK, 640, 480},
        {320, 0, 320, 480, 4, KSV_OK, 80, 120},   // the right half only
        {0, 0, 640, 480, 3, KSV_ERR_PARAM, 0, 0},
        {0, 0, 641, 480, 2, KSV_ERR_PARAM, 0, 0},
        {-2, 0, 640, 480, 2, KSV_ERR_PARAM, 0, 0},
    };
    WriteBytes(L"C:\\Simulator\\tests\\kestova_test.pgm", HalfAndHalfPgm(64, 48));
    // The picture is named without a folder and is found beside the scene file.
    Scene("picture\tkestova_test.pgm\nQR\tA1\n");
    // Room for the largest frame, unreduced, and 16 bytes more to hold the mark after it. The
    // filler 0xAB is neither of the picture's values 0 and 255, so unwritten bytes stand out.
    std::vector<BYTE> frame(640 * 480 + 16, 0xAB);
    for (const Case& c : cases) {
        ASSERT_EQ(c.rc, KSVStartPreview(c.x, c.y, c.w, c.h, c.reduction, 2)) << c.reduction;
        if (c.rc != KSV_OK)
            continue;
        std::fill(frame.begin(), frame.end(), 0xAB);
        int size = 0;
        ASSERT_EQ(KSV_OK, KSVGetPreviewImage(frame.data(), &size));
        EXPECT_EQ(c.width * c.height, size);
        EXPECT_EQ(0xAB, frame[static_cast<size_t>(c.width * c.height)]) << "nothing written past the frame";
        // The picture's halves: black on the left of the view, white on the right.
        int firstRowEnd = c.width - 1;
        // The top right pixel is white in each accepted case, as each view reaches the right edge
        // of the picture.
        EXPECT_EQ(255, frame[static_cast<size_t>(firstRowEnd)]);
        // The first pixel of the bottom row. It is black when the view starts at the left edge and
        // white when it shows the right half alone.
        EXPECT_EQ(c.x == 0 ? 0 : 255, frame[static_cast<size_t>((c.height - 1) * c.width)]);
        ASSERT_EQ(KSV_OK, KSVStopPreview());
    }
    // The last accepted case stopped its preview, so there is no frame to give. The size pointer
    // may be NULL.
    EXPECT_EQ(KSV_ERR_NOT_READY, KSVGetPreviewImage(frame.data(), NULL));
    DeleteFileW(L"C:\\Simulator\\tests\\kestova_test.pgm");
}

TEST_F(Imager, PreviewDrawsTheCodesAndTheAimer)
{
    std::vector<BYTE> frame(160 * 120);
    // Takes one frame with a preview of its own and returns a copy, so later calls don't alter the
    // frames kept for comparison.
    auto grab = [&frame]() {
        int size = 0;
        EXPECT_EQ(KSV_OK, KSVStartPreview(0, 0, 640, 480, 4, 2));
        EXPECT_EQ(KSV_OK, KSVGetPreviewImage(frame.data(), &size));
        KSVStopPreview();
        return frame;
    };
    // Counts how many different grey values a frame contains.
    auto distinct = [](const std::vector<BYTE>& f) {
        bool seen[256] = {};
        int n = 0;
        for (BYTE b : f)
            if (!seen[b]) {
                seen[b] = true;
                ++n;
            }
        return n;
    };
    Scene("");
    std::vector<BYTE> empty = grab();
    EXPECT_EQ(1, distinct(empty)) << "an empty desk is one even grey";
    Scene("QR\thttps://example.com/a\n");
    std::vector<BYTE> withCode = grab();
    EXPECT_GT(distinct(withCode), 2) << "the code's label, modules and text";
    EXPECT_NE(empty, withCode);
    // The aimer's cross lies over the middle.
    ASSERT_EQ(KSV_OK, KSVSetAimer(1));
    std::vector<BYTE> aimed = grab();
    // The frame is 160 by 120 with its middle at column 80, row 60. This pixel is 15 to the left
    // of it, at column 65, where the white arm of the cross has to be.
    EXPECT_EQ(255, aimed[60 * 160 + 80 - 15]);
    EXPECT_NE(withCode, aimed);
    ASSERT_EQ(KSV_OK, KSVSetAimer(0));
    // With the aimer off again the frame must match byte for byte, so drawing the same scene twice
    // has to give the same picture, with no noise in it.
    EXPECT_EQ(withCode, grab());
}

TEST_F(Imager, PreviewKeepsToItsFrameRate)
{
    // However fast the caller asks, no two answers come within one frame period: over a
    // window of W ms at F frames per second there are at most W * F / 1000 + 1 of them,
    // frames while the preview runs, "no frame" (-3) while it is stopped.
    const DWORD fps = 20, windowMs = 400;
    SetDword(KESTOVA_PREVIEW_FPS, fps);
    std::vector<BYTE> frame(160 * 120);
    // The running pass comes first, and the stop at its end is what the second pass relies on.
    for (bool running : {true, false}) {
        if (running) {
            ASSERT_EQ(KSV_OK, KSVStartPreview(0, 0, 640, 480, 4, 2));
        }
        ULONGLONG start = GetTickCount64();
        int answers = 0;
        while (GetTickCount64() - start < windowMs) {
            ASSERT_EQ(running ? KSV_OK : KSV_ERR_NOT_READY, KSVGetPreviewImage(frame.data(), NULL));
            ++answers;
        }
        // The last call may finish after the window, so the bound is taken from the time really
        // spent. For exactly 400 ms it is 400 * 20 / 1000 + 1 = 9 answers.
        ULONGLONG elapsed = GetTickCount64() - start;
        KSVStopPreview();
        EXPECT_LE(static_cast<ULONGLONG>(answers), elapsed * fps / 1000 + 1) << (running ? "running" : "stopped");
        // Guards against passing with hardly any answers: at 50 ms a frame the window has room for
        // several.
        EXPECT_GE(answers, 2);
    }
}

TEST_F(Imager, PreviewNeedsAConnectedImager)
{
    ASSERT_EQ(KSV_OK, KSVDisconnect());
    EXPECT_EQ(KSV_ERR_NOT_READY, KSVStartPreview(0, 0, 640, 480, 2, 2));
    // A real frame would not fit in 16 bytes. They are enough here because the call is refused
    // before it writes one.
    BYTE frame[16];
    EXPECT_EQ(KSV_ERR_NOT_READY, KSVGetPreviewImage(frame, NULL));
}

struct ParsedBmp {
    BITMAPFILEHEADER fh;
    BITMAPINFOHEADER ih;
    std::vector<RGBQUAD> palette;
    std::vector<BYTE> pixels;  // top down, unpadded
};

// Reads back just the kind of file the imager writes: 8 bits per pixel, 256 palette entries, rows
// stored bottom up. It checks the sizes alone and leaves the header fields to the tests.
bool ParseBmp(const std::string& b, ParsedBmp* p)
{
    // 14 + 40 + 1024 = 1078 bytes for the two headers and the palette, which have to be there
    // before they are copied.
    if (b.size() < sizeof(p->fh) + sizeof(p->ih) + 1024)
        return false;
    memcpy(&p->fh, b.data(), sizeof(p->fh));
    memcpy(&p->ih, b.data() + sizeof(p->fh), sizeof(p->ih));
    p->palette.resize(256);
    memcpy(p->palette.data(), b.data() + sizeof(p->fh) + sizeof(p->ih), 1024);
    LONG w = p->ih.biWidth, h = p->ih.biHeight;
    // Rows in a bitmap file take a multiple of 4 bytes: a width of 5 takes 8, one of 317 takes
    // 320, and one of 320 stays as it is.
    size_t stride = (static_cast<size_t>(w) + 3) & ~static_cast<size_t>(3);
    if (b.size() < p->fh.bfOffBits + stride * h)
        return false;
    p->pixels.resize(static_cast<size_t>(w) * h);
    // Turns the picture over and drops the padding: the top row, y = 0, comes from the last stored
    // row, h - 1.
    for (LONG y = 0; y < h; ++y)
        memcpy(&p->pixels[static_cast<size_t>(y) * w], b.data() + p->fh.bfOffBits + stride * (h - 1 - y), w);
    return true;
}

TEST_F(Imager, CapturedStillIsSavedAsAValidGreyBitmap)
{
    const std::wstring path = L"C:\\Simulator\\tests\\kestova_test.bmp";
    Scene("QR\thttps://example.com/still\nEAN13\t4901234567894\n");
    ASSERT_EQ(KSV_OK, KSVSetAimer(1));
    static BYTE still[KSV_CAPTURE_MAX_BYTES];
    int size = 0;
    ASSERT_EQ(KSV_OK, KSVCaptureImage(still, &size, 0, 0, 640, 480, 2, 2, 200));
    // 640 by 480 at reduction 2 is 320 by 240, or 76800 bytes. KSVSaveImage gets the same
    // measures, as the still itself carries none.
    ASSERT_EQ(320 * 240, size);
    ASSERT_EQ(KSV_OK, KSVSaveImage(path.c_str(), still, size, 320, 240, 0));

    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(path, &bytes));
    ParsedBmp bmp;
    ASSERT_TRUE(ParseBmp(bytes, &bmp));
    // The letters BM, read as a 16-bit number with the low byte first.
    EXPECT_EQ(0x4D42, bmp.fh.bfType);
    EXPECT_EQ(bytes.size(), bmp.fh.bfSize);
    EXPECT_EQ(14u + 40u + 1024u, bmp.fh.bfOffBits);
    EXPECT_EQ(40u, bmp.ih.biSize);
    EXPECT_EQ(320, bmp.ih.biWidth);
    EXPECT_EQ(240, bmp.ih.biHeight) << "positive: bottom-up rows";
    EXPECT_EQ(1, bmp.ih.biPlanes);
    EXPECT_EQ(8, bmp.ih.biBitCount);
    EXPECT_EQ(static_cast<DWORD>(BI_RGB), bmp.ih.biCompression);
    EXPECT_EQ(256u, bmp.ih.biClrUsed);
    // With entry i being grey level i, the pixel bytes of the file can be the captured values
    // themselves.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(i, bmp.palette[i].rgbRed);
        EXPECT_EQ(i, bmp.palette[i].rgbGreen);
        EXPECT_EQ(i, bmp.palette[i].rgbBlue);
    }
    // The parser has already put the rows in top-down order, the order of the capture. A width of
    // 320 needs no padding, which is left to the next test.
    EXPECT_TRUE(std::equal(bmp.pixels.begin(), bmp.pixels.end(), still)) << "pixels as captured";

    // The system reads it as a picture of the same size.
    HBITMAP loaded = static_cast<HBITMAP>(LoadImageW(NULL, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    // An outside check: the file has to satisfy the system's own loader and not just the parser
    // above.
    ASSERT_NE(nullptr, loaded);
    BITMAP info;
    GetObjectW(loaded, sizeof(info), &info);
    EXPECT_EQ(320, info.bmWidth);
    EXPECT_EQ(240, info.bmHeight);
    DeleteObject(loaded);
    DeleteFileW(path.c_str());
}

TEST_F(Imager, BitmapRowsArePaddedForAnyWidth)
{
    const std::wstring path = L"C:\\Simulator\\tests\\kestova_pad.bmp";
    // The widths need 3, 2, 1, 3 and 3 bytes of padding.
    for (int w : {1, 2, 3, 5, 317}) {
        const int h = 3;
        std::vector<BYTE> img(static_cast<size_t>(w) * h);
        // Neighbouring pixels differ and so do the rows, so a row that is shifted, swapped or read
        // with its padding can't pass as equal.
        for (size_t i = 0; i < img.size(); ++i)
            img[i] = static_cast<BYTE>(i * 7 + 1);
        ASSERT_EQ(KSV_OK, KSVSaveImage(path.c_str(), img.data(), static_cast<int>(img.size()), w, h, 0));
        std::string bytes;
        ASSERT_TRUE(ReadFileBytes(path, &bytes));
        ParsedBmp bmp;
        ASSERT_TRUE(ParseBmp(bytes, &bmp)) << w;
        // The size counts the padding: for width 5 it is 8 * 3 = 24 bytes, although the picture
        // has 15 pixels.
        EXPECT_EQ(((w + 3) & ~3) * h, static_cast<int>(bmp.ih.biSizeImage)) << w;
        EXPECT_EQ(img, bmp.pixels) << w;
    }
    DeleteFileW(path.c_str());
}

TEST_F(Imager, StillExposureAndBadCaptureArguments)
{
    // P2 is the text form of PGM. The white value is 100 here, so 50 scales to 50 * 255 / 100 =
    // 127 after rounding down.
    WriteBytes(L"C:\\Simulator\\tests\\kestova_grey.pgm", "P2\n2 2\n100\n50 50 50 50\n");
    Scene("picture\tkestova_grey.pgm\n");
    static BYTE still[KSV_CAPTURE_MAX_BYTES];
    // Exposure 200 leaves the picture as it is. 100 halves 127 to 63, 400 doubles it to 254, and
    // 2000 would give 1270 and is cut off at 255.
    struct Case {
        int exposure;
        BYTE pixel;
    } cases[] = {{200, 127}, {100, 63}, {400, 254}, {2000, 255}};
    for (const Case& c : cases) {
        int size = 0;
        ASSERT_EQ(KSV_OK, KSVCaptureImage(still, &size, 0, 0, 640, 480, 4, 2, c.exposure));
        EXPECT_EQ(160 * 120, size);
        EXPECT_EQ(c.pixel, still[0]) << c.exposure;
    }
    int size = 0;
    // Unreduced, the still would need 640 * 480 = 307200 bytes, more than a still may have.
    EXPECT_EQ(KSV_ERR_PARAM, KSVCaptureImage(still, &size, 0, 0, 640, 480, 1, 2, 200)) << "larger than a still";
    EXPECT_EQ(KSV_ERR_PARAM, KSVCaptureImage(still, &size, 0, 0, 640, 480, 2, 1, 200)) << "format";
    EXPECT_EQ(KSV_ERR_PARAM, KSVCaptureImage(still, &size, 0, 0, 640, 480, 2, 2, 0)) << "exposure";
    EXPECT_EQ(KSV_ERR_PARAM, KSVCaptureImage(NULL, &size, 0, 0, 640, 480, 2, 2, 200));
    DeleteFileW(L"C:\\Simulator\\tests\\kestova_grey.pgm");
}

TEST_F(Imager, SceneBitmapPictureIsWhatTheSensorSees)
{
    // An 8-bit bitmap picture with a palette that is not grey: its brightness counts.
    std::vector<BYTE> img(8 * 6, 0);
    // All pixels are 0, so they all take their colour from palette entry 0, the one that is
    // repainted below.
    std::string bmp = KsvEncodeGreyBmp(img.data(), 8, 6);
    // The palette follows the file header of 14 bytes and the info header of 40.
    const size_t palette = 14 + 40;
    bmp[palette + 0] = 0;    // entry 0: pure red (B, G, R)
    bmp[palette + 1] = 0;
    bmp[palette + 2] = static_cast<char>(255);
    WriteBytes(L"C:\\Simulator\\tests\\kestova_red.bmp", bmp);
    Scene("picture\tC:\\Simulator\\tests\\kestova_red.bmp\n");
    static BYTE still[KSV_CAPTURE_MAX_BYTES];
    int size = 0;
    ASSERT_EQ(KSV_OK, KSVCaptureImage(still, &size, 0, 0, 640, 480, 2, 2, 200));
    // Red counts for 0.299 of the brightness, and 0.299 * 255 is 76 after rounding down. Exposure
    // 200 doesn't change it.
    EXPECT_EQ(76, still[0]) << "the luminance of pure red";
    // A picture that can't be loaded leaves the drawing of the codes.
    Scene("picture\tmissing.pgm\nQR\tA1\n");
    ASSERT_EQ(KSV_OK, KSVCaptureImage(still, &size, 0, 0, 640, 480, 2, 2, 200));
    // The corner must no longer have the brightness of the red picture, so a picture loaded
    // earlier isn't kept when the new one is missing.
    EXPECT_NE(76, still[0]);
    DeleteFileW(L"C:\\Simulator\\tests\\kestova_red.bmp");
}

TEST_F(Imager, SaveImageRefusesBadInputAndKeepsTheEarlierFile)
{
    const std::wstring path = L"C:\\Simulator\\tests\\kestova_keep.bmp";
    // 4 by 4 pixels make 16 bytes; those after the first three are zero.
    BYTE img[4 * 4] = {1, 2, 3};
    ASSERT_EQ(KSV_OK, KSVSaveImage(path.c_str(), img, 16, 4, 4, 0));
    // The first two refused calls below name the same file, so comparing its bytes shows even a
    // save that had just opened and emptied it.
    std::string before;
    ASSERT_TRUE(ReadFileBytes(path, &before));
    EXPECT_EQ(KSV_ERR_PARAM, KSVSaveImage(path.c_str(), img, 15, 4, 4, 0)) << "size short of the picture";
    EXPECT_EQ(KSV_ERR_PARAM, KSVSaveImage(path.c_str(), img, 16, 4, 4, 1)) << "file type";
    EXPECT_EQ(KSV_ERR_PARAM, KSVSaveImage(path.c_str(), NULL, 16, 4, 4, 0));
    EXPECT_EQ(KSV_ERR_PARAM, KSVSaveImage(NULL, img, 16, 4, 4, 0));
    // The arguments are valid and the folder is missing, so the result is KSV_ERR_FILE and not
    // KSV_ERR_PARAM.
    EXPECT_EQ(KSV_ERR_FILE, KSVSaveImage(L"C:\\Simulator\\no such folder\\x.bmp", img, 16, 4, 4, 0));
    std::string after;
    ASSERT_TRUE(ReadFileBytes(path, &after));
    EXPECT_EQ(before, after);
    DeleteFileW(path.c_str());
}

}  // namespace
