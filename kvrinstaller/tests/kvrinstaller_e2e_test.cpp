// KVRInstaller end to end on the test terminal: the real program started by the
// terminal's launcher, typed into and pressed through the keypad like a user (through the
// installer's driver, which waits for a dialog to be in front but never brings one
// forward), its boxes read and answered like a user, the real kvrserver serving the files (a ctest fixture,
// KVR_INSTALLER_SERVER_DIR). The system library's state is this test's own key; the
// settings file, the install folder and the display's values are the terminal's, so the
// test holds the terminal lock.

#include <winsock2.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Halvern.h"
#include "HalvernState.h"
#include "KVRInstallerDriver.h"
#include "Keypad.h"
#include "TestSupport.h"
#include "UiSupport.h"
#include "resource.h"

using namespace TestSupport;

namespace {

const wchar_t CAPTION[] = L"KVR Terminal Installer";
const wchar_t HALVERN_TEST_KEY[] = L"Software\\TerminalSim\\Tests\\KVRInstallerE2E";
const wchar_t INI_PATH[] = L"\\FlashDisk\\System Settings\\KVREnv.ini";
const wchar_t SETUP_TEMP[] = L"\\Temp\\Setup.exe";
const wchar_t CAB_TEMP[] = L"\\Temp\\KVRTools.CAB";
const wchar_t SETUP_INSTALLED[] = L"\\FlashDisk\\CE\\ARM\\Setup.exe";
const wchar_t CAB_INSTALLED[] = L"\\FlashDisk\\CE\\ARM\\KVRTools.CAB";
const wchar_t BACKLIGHT_KEY[] = L"Drivers\\Display\\PRIMARY\\Data";
const DWORD WAIT_MS = 20000;
const DWORD RUN_TIMEOUT_MS = 120000;

const int OCTETS[] = {IDC_EDIT_IP1, IDC_EDIT_IP2, IDC_EDIT_IP3, IDC_EDIT_IP4};

// The management server the ctest fixture runs for this test (its folder, port and log).
std::wstring ServerDir()
{
    return KvrServerDir(L"KVR_INSTALLER_SERVER_DIR");
}

int ServerPort()
{
    return static_cast<int>(KvrServerPort(ServerDir()));
}

// The server's log lines for one device.
std::vector<std::string> ServerLines(const std::string& device)
{
    return KvrServerLines(ServerDir(), "device=\"" + device + "\"");
}

std::wstring ErrorBoxText(const std::wstring& text, const std::wstring& code)
{
    return text + L"\n" + std::wstring(31, L' ') + L"\nError: 0x" + code;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The program's log events: "START", "SAVE INI FILE", "DOWNLOAD FILE", "RESET", "END",
// "ERROR <text>", and "BOX <type>" for each message box it asked for.
std::vector<std::string> Events(const Journal& journal, DWORD pid)
{
    std::vector<std::string> events;
    for (const JournalLine& line : journal.Lines("Tamrel", "")) {
        if (line.pid != pid)
            continue;
        std::vector<std::string> f = JournalArgs(line.args);
        MoLogCall call;
        if (ParseMoLogCall(line, &call))
            events.push_back(call.event == "ERROR" ? "ERROR " + call.detail : call.event);
        else if (line.function == "TamrelMessageBox" && f.size() == 4)
            events.push_back("BOX " + f[3]);
    }
    return events;
}

// The calls one process made of the system library's power and reset functions.
std::vector<std::string> PowerCalls(const Journal& journal, DWORD pid)
{
    std::vector<std::string> calls;
    for (const JournalLine& line : journal.Lines("Halvern", ""))
        if (line.pid == pid && line.function != "SysGetDeviceIDCode" && line.function != "SysGetModelName")
            calls.push_back(line.function);
    return calls;
}

using Driver = CKVRInstallerDriver;

// Answers the program's next message box at the keypad, as a user does: once the box is
// in front, Enter (its first button). Its text, once it has gone; empty when no box came
// or it did not go.
std::wstring AnswerBoxWithEnter(DWORD pid)
{
    HWND box = NULL;
    if (!WaitUntil([&]() {
            box = WaitForDialog(CAPTION, pid, 0);
            return box && TermUi::IsMessageBox(box);
        }, WAIT_MS))
        return L"";
    std::wstring text = MessageBoxText(box);
    if (!Driver::WaitActive(box) || !Keypad::Press(VK_RETURN) || !WaitUntil([&]() { return !IsWindow(box); }, WAIT_MS))
        return L"";
    return text;
}

// One run of KVRInstaller on this test's desktop (the driver starts it in a session of its
// own, so that a soft reset ends it as a terminal's reset would), its main dialog waited for.
struct InstallerRun : CKVRInstallerDriver {
    InstallerRun() : CKVRInstallerDriver(TestDesktop(), RUN_TIMEOUT_MS), dlg(WaitForMain(WAIT_MS)), pid(Pid()) {}
    HWND dlg;
    DWORD pid;
};

class KVRInstallerE2E : public testing::Test {
protected:
    std::string m_savedIni;
    bool m_hadIni = false;
    long long m_savedExternal = -1, m_savedBattery = -1;

    void SetUp() override
    {
        ASSERT_NE(0, ServerPort()) << "the server fixture did not run";
        // The desktop's own process is started by the first window on it. Made here, by
        // the test, it stays outside the installer's session, which a reset ends whole.
        HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
        if (probe)
            DestroyWindow(probe);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, HALVERN_TEST_KEY);   // inherited by the program
        SetDeviceID(L"TS01A0000001");
        ASSERT_TRUE(WriteMachineDword(HALVERN_TEST_KEY, HALVERN_MODEL_CODE, 21));
        ASSERT_TRUE(WriteMachineDword(HALVERN_TEST_KEY, HALVERN_AUTO_POWER_OFF, 1));
        ASSERT_TRUE(WriteMachineDword(HALVERN_TEST_KEY, HALVERN_RESET_COUNT, 0));
        m_savedExternal = ReadMachineDword(BACKLIGHT_KEY, L"BacklightExternalOffEnable");
        m_savedBattery = ReadMachineDword(BACKLIGHT_KEY, L"BacklightBatteryOffEnable");
        ASSERT_TRUE(WriteMachineDword(BACKLIGHT_KEY, L"BacklightExternalOffEnable", 1));
        ASSERT_TRUE(WriteMachineDword(BACKLIGHT_KEY, L"BacklightBatteryOffEnable", 1));
        m_hadIni = ReadFileBytes(INI_PATH, &m_savedIni);
        DeleteFileW(INI_PATH);
        for (const wchar_t* path : {SETUP_TEMP, CAB_TEMP, SETUP_INSTALLED, CAB_INSTALLED})
            DeleteFileW(path);
    }

    void TearDown() override
    {
        if (m_hadIni)
            WriteFileBytes(INI_PATH, m_savedIni);
        else
            DeleteFileW(INI_PATH);
        if (m_savedExternal >= 0)
            WriteMachineDword(BACKLIGHT_KEY, L"BacklightExternalOffEnable", static_cast<DWORD>(m_savedExternal));
        if (m_savedBattery >= 0)
            WriteMachineDword(BACKLIGHT_KEY, L"BacklightBatteryOffEnable", static_cast<DWORD>(m_savedBattery));
        for (const wchar_t* path : {SETUP_TEMP, CAB_TEMP, SETUP_INSTALLED, CAB_INSTALLED})
            DeleteFileW(path);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, NULL);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY);
    }

    static void SetDeviceID(const std::wstring& code)
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY, HALVERN_DEVICE_ID_CODE, REG_SZ,
                                                 code.c_str(), static_cast<DWORD>((code.size() + 1) * 2)));
    }

    // A settings file as a person or an earlier run left it.
    static void WriteIni(const std::string& name, const std::string& address, const std::string& port)
    {
        std::string text = "[Device]\r\nName=" + name + "\r\n[Server]\r\n";
        if (!port.empty())
            text += "Port=" + port + "\r\n";
        text += "IPAddress=" + address + "\r\n";
        ASSERT_TRUE(WriteFileBytes(INI_PATH, text));
    }

    static std::string Ini()
    {
        std::string text;
        ReadFileBytes(INI_PATH, &text);
        return text;
    }

    static void ExpectServed(const std::wstring& installed, const std::wstring& name)
    {
        std::string got, served;
        ASSERT_TRUE(ReadFileBytes(installed, &got)) << Utf8(installed);
        ASSERT_TRUE(ReadFileBytes(ServerDir() + L"\\root\\" + name, &served));
        EXPECT_EQ(served.size(), got.size()) << Utf8(installed);
        EXPECT_TRUE(served == got) << Utf8(installed) << " differs from the server's file";
    }
};

}  // namespace

TEST_F(KVRInstallerE2E, AStoredAddressOfThreeOrFivePiecesLeavesTheOctetsEmptyAndInstallAsksForIt)
{
    for (const char* address : {"192.168.1", "1.2.3.4.5"}) {
        WriteIni("HT-01", address, "5000");
        std::string before = Ini();
        Journal journal;
        MessageBoxAnswerer answerer({IDOK}, 0);
        InstallerRun run;
        ASSERT_NE(nullptr, run.dlg) << address << ": " << run.Describe();
        for (int id : OCTETS)
            EXPECT_EQ(L"", Driver::ItemText(run.dlg, id)) << address;
        EXPECT_EQ(L"5000", Driver::ItemText(run.dlg, IDC_EDIT_PORT));
        // A saved name can't be changed; the focus waits on Install.
        EXPECT_EQ(L"HT-01", Driver::ItemText(run.dlg, IDC_EDIT_NAME));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(run.dlg, IDC_EDIT_NAME)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(run.dlg, IDC_EDIT_ID)));
        EXPECT_EQ(L"TS01A0000001", Driver::ItemText(run.dlg, IDC_EDIT_ID));
        EXPECT_EQ(IDC_BUTTON_INSTALL, Driver::FocusedId(run.dlg));

        ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL)) << address;
        ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS)) << address;
        std::vector<ShownBox> boxes = answerer.Boxes();
        EXPECT_EQ(CAPTION, boxes[0].caption);
        EXPECT_EQ(ErrorBoxText(L"The field which value is not inputted may exist.\r\nPlease input a value again.", L"2011"),
                  boxes[0].text);
        EXPECT_EQ(before, Ini()) << "nothing saved";

        // The address counts as not stored, so an empty one is no change: no question.
        ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_CANCEL));
        ASSERT_TRUE(run.WaitForEnd(WAIT_MS)) << address;
        EXPECT_EQ(0u, run.Result().exitCode);
        EXPECT_EQ(1u, answerer.Boxes().size());
        // The store logged the unusable address when it read it.
        std::vector<std::string> events = Events(journal, run.pid);
        ASSERT_EQ(4u, events.size()) << testing::PrintToString(events);
        EXPECT_EQ("START", events[0]);
        EXPECT_THAT(events[1], testing::HasSubstr(std::string("key(IPAddress), value(") + address + ")"));
        EXPECT_EQ("BOX 48", events[2]) << "exclamation, OK only";
        EXPECT_EQ("END", events[3]);
    }
}

TEST_F(KVRInstallerE2E, AStoredPortOf99999LeavesThePortEmptyAndUnchanged)
{
    for (const char* port : {"", "99999"}) {
        WriteIni("HT-01", "10.0.0.1", port);
        MessageBoxAnswerer answerer({}, 0);
        InstallerRun run;
        ASSERT_NE(nullptr, run.dlg) << run.Describe();
        EXPECT_EQ(L"", Driver::ItemText(run.dlg, IDC_EDIT_PORT)) << port;
        EXPECT_EQ(L"10", Driver::ItemText(run.dlg, IDC_EDIT_IP1));
        EXPECT_EQ(L"1", Driver::ItemText(run.dlg, IDC_EDIT_IP4));
        ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_CANCEL));
        ASSERT_TRUE(run.WaitForEnd(WAIT_MS)) << port;
        EXPECT_TRUE(answerer.Boxes().empty()) << "an empty port is no change: no question";
    }
}

TEST_F(KVRInstallerE2E, TypingChecksEachOctetMovesOnAfterThreeDigitsAndEscapeAsksBeforeClosing)
{
    // No settings file: the first run on a terminal.
    Journal journal;
    MessageBoxAnswerer answerer({IDOK, IDCANCEL, IDOK}, 0);
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(run.dlg, IDC_EDIT_NAME)));
    ASSERT_EQ(IDC_EDIT_NAME, Driver::FocusedId(run.dlg));
    ASSERT_TRUE(Driver::WaitActive(run.dlg));
    ASSERT_TRUE(Keypad::Type(L"HT-01\t"));
    ASSERT_TRUE(WaitUntil([&]() { return Driver::FocusedId(run.dlg) == IDC_EDIT_IP1; }, WAIT_MS));

    // 256 is refused when its third digit comes: the box, the octet cleared, the focus kept.
    ASSERT_TRUE(Keypad::Type(L"256"));
    ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS)) << "octet 1 holds \"" << Utf8(Driver::ItemText(run.dlg, IDC_EDIT_IP1))
                                                   << "\", focus on " << Driver::FocusedId(run.dlg) << ", name \""
                                                   << Utf8(Driver::ItemText(run.dlg, IDC_EDIT_NAME)) << "\"";
    EXPECT_EQ(ErrorBoxText(L"Please input a value from 0 to 255 in this field.", L"2014"), answerer.Boxes()[0].text);
    ASSERT_TRUE(WaitUntil([&]() { return Driver::ItemText(run.dlg, IDC_EDIT_IP1).empty() && Driver::FocusedId(run.dlg) == IDC_EDIT_IP1; },
                          WAIT_MS));

    // Three digits move on, octet by octet, and after the fourth to the port.
    struct Step {
        const wchar_t* typed;
        int octet;
        int next;
    } steps[] = {{L"192", IDC_EDIT_IP1, IDC_EDIT_IP2}, {L"168", IDC_EDIT_IP2, IDC_EDIT_IP3}, {L"100", IDC_EDIT_IP3, IDC_EDIT_IP4},
                 {L"200", IDC_EDIT_IP4, IDC_EDIT_PORT}};
    for (const Step& s : steps) {
        ASSERT_TRUE(Driver::WaitActive(run.dlg));
        ASSERT_TRUE(Keypad::Type(s.typed));
        EXPECT_TRUE(WaitUntil([&]() { return Driver::FocusedId(run.dlg) == s.next; }, WAIT_MS)) << Utf8(s.typed);
        EXPECT_EQ(s.typed, Driver::ItemText(run.dlg, s.octet));
    }

    // Enter does nothing: the digit typed after it arrives in the port, nothing else.
    ASSERT_TRUE(Keypad::Type(L"50\n0"));
    ASSERT_TRUE(WaitUntil([&]() { return Driver::ItemText(run.dlg, IDC_EDIT_PORT) == L"500"; }, WAIT_MS));
    EXPECT_TRUE(IsWindow(run.dlg));
    EXPECT_EQ(1u, answerer.Boxes().size());

    // Escape is Cancel: the changed values make it ask; "Cancel" keeps them.
    ASSERT_TRUE(Driver::WaitActive(run.dlg));
    ASSERT_TRUE(Keypad::Press(VK_ESCAPE));
    ASSERT_TRUE(answerer.WaitForBoxes(2, WAIT_MS));
    EXPECT_EQ(L"This application is closed without saving the changed value.\r\nIs it all right ?",
              answerer.Boxes()[1].text);
    EXPECT_EQ((std::vector<int>{IDOK, IDCANCEL}), answerer.Boxes()[1].buttons);
    EXPECT_FALSE(run.WaitForEnd(0));
    ASSERT_TRUE(WaitUntil([&]() { return IsWindowEnabled(run.dlg) != FALSE; }, WAIT_MS));
    EXPECT_EQ(L"HT-01", Driver::ItemText(run.dlg, IDC_EDIT_NAME));
    EXPECT_EQ(L"192", Driver::ItemText(run.dlg, IDC_EDIT_IP1));
    EXPECT_EQ(L"500", Driver::ItemText(run.dlg, IDC_EDIT_PORT));

    // OK closes without saving.
    ASSERT_TRUE(Driver::WaitActive(run.dlg));
    ASSERT_TRUE(Keypad::Press(VK_ESCAPE));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_EQ(3u, answerer.Boxes().size());
    EXPECT_FALSE(Exists(INI_PATH)) << "nothing was saved";
    EXPECT_EQ((std::vector<std::string>{"START", "BOX 48", "BOX 33", "BOX 33", "END"}), Events(journal, run.pid));
}

TEST_F(KVRInstallerE2E, CancelWithAChangedPortAsksAndCancelKeepsTheTypedValue)
{
    WriteIni("HT-01", "10.0.0.1", "5000");
    std::string before = Ini();
    MessageBoxAnswerer answerer({IDCANCEL, IDOK}, 0);
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    // From Install back to the port, and a digit more.
    ASSERT_TRUE(Driver::WaitActive(run.dlg));
    ASSERT_TRUE(Keypad::DownAll({VK_SHIFT, VK_TAB}) && Keypad::UpAll({VK_SHIFT, VK_TAB}));
    ASSERT_TRUE(WaitUntil([&]() { return Driver::FocusedId(run.dlg) == IDC_EDIT_PORT; }, WAIT_MS));
    ASSERT_TRUE(Keypad::Press(VK_END) && Keypad::Type(L"1"));
    ASSERT_TRUE(WaitUntil([&]() { return Driver::ItemText(run.dlg, IDC_EDIT_PORT) == L"50001"; }, WAIT_MS));

    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_CANCEL));
    ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS));
    EXPECT_EQ(L"This application is closed without saving the changed value.\r\nIs it all right ?",
              answerer.Boxes()[0].text);
    ASSERT_TRUE(WaitUntil([&]() { return IsWindowEnabled(run.dlg) != FALSE; }, WAIT_MS));
    EXPECT_FALSE(run.WaitForEnd(0)) << "Cancel keeps the dialog";
    EXPECT_EQ(L"50001", Driver::ItemText(run.dlg, IDC_EDIT_PORT));

    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_CANCEL));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_EQ(2u, answerer.Boxes().size());
    EXPECT_EQ(before, Ini());
}

TEST_F(KVRInstallerE2E, ASuccessfulInstallSavesDownloadsRestoresShowsTheNoticeAndResets)
{
    // A terminal whose code starts with QA is known to the server as RA.
    SetDeviceID(L"QA00012345");
    size_t servedBefore = ServerLines("RA00012345").size();
    WriteIni("HT-01", "127.0.0.1", std::to_string(ServerPort()));
    Journal journal;
    MessageBoxAnswerer answerer({}, 0);
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    EXPECT_EQ(L"RA00012345", Driver::ItemText(run.dlg, IDC_EDIT_ID));

    // Unchanged values: no question, saved all the same.
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL));
    HWND notice = run.WaitForNotice(WAIT_MS);
    ASSERT_NE(nullptr, notice) << "the reset notice";
    EXPECT_EQ(CAPTION, TermUi::WindowText(notice));
    EXPECT_EQ(L"It resets after 5 seconds.", Driver::ItemText(notice, IDC_STATIC_MESSAGE));
    // The terminal's settings are back before the notice shows.
    EXPECT_EQ(1, ReadMachineDword(HALVERN_TEST_KEY, HALVERN_AUTO_POWER_OFF));
    EXPECT_EQ(1, ReadMachineDword(BACKLIGHT_KEY, L"BacklightExternalOffEnable"));
    EXPECT_EQ(1, ReadMachineDword(BACKLIGHT_KEY, L"BacklightBatteryOffEnable"));

    // Enter resets at once instead of after the five seconds.
    ASSERT_TRUE(Driver::WaitActive(notice) && Keypad::Press(VK_RETURN));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_TRUE(run.Result().reset) << "ended by the terminal's reset";
    EXPECT_EQ(HALVERN_RESET_EXIT_CODE, run.Result().exitCode);
    EXPECT_EQ(1, ReadMachineDword(HALVERN_TEST_KEY, HALVERN_RESET_COUNT));
    EXPECT_TRUE(answerer.Boxes().empty());

    EXPECT_EQ((std::vector<std::string>{"START", "SAVE INI FILE", "DOWNLOAD FILE", "RESET"}), Events(journal, run.pid))
        << "no END: the reset ends the program";
    EXPECT_EQ((std::vector<std::string>{"SysGetAPO", "SysDisableAPO", "SysEnableAPO", "SysSoftReset"}),
              PowerCalls(journal, run.pid));
    ExpectServed(SETUP_INSTALLED, L"Setup.exe");
    ExpectServed(CAB_INSTALLED, L"KVRTools.CAB");
    EXPECT_FALSE(Exists(SETUP_TEMP));
    EXPECT_FALSE(Exists(CAB_TEMP));
    // The server logs a request when it is over, on a thread of its own.
    EXPECT_TRUE(WaitUntil([&]() { return ServerLines("RA00012345").size() >= servedBefore + 2; }, WAIT_MS));
    EXPECT_EQ(servedBefore + 2, ServerLines("RA00012345").size()) << "the server saw the rewritten code";
    EXPECT_THAT(Ini(), testing::HasSubstr("Port=" + std::to_string(ServerPort()) + "\r\n"));
}

TEST_F(KVRInstallerE2E, InstallWithAChangedValueAsksFirstAndSavesOnlyOnOk)
{
    // The saved port is not the server's; the user types the right one over it.
    WriteIni("HT-01", "127.0.0.1", "5000");
    std::string before = Ini();
    std::wstring port = std::to_wstring(ServerPort());
    Journal journal;
    MessageBoxAnswerer answerer({IDCANCEL, IDOK}, 0);
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    ASSERT_TRUE(Driver::WaitActive(run.dlg));
    ASSERT_TRUE(Keypad::DownAll({VK_SHIFT, VK_TAB}) && Keypad::UpAll({VK_SHIFT, VK_TAB}));
    ASSERT_TRUE(WaitUntil([&]() { return Driver::FocusedId(run.dlg) == IDC_EDIT_PORT; }, WAIT_MS));
    // Tabbing in selected the old port: typing replaces it.
    ASSERT_TRUE(Keypad::Type(port));
    ASSERT_TRUE(WaitUntil([&]() { return Driver::ItemText(run.dlg, IDC_EDIT_PORT) == port; }, WAIT_MS));

    const std::wstring question = L"Installation is started after saving the changed value.\r\nIs it all right ?";
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL));
    ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS));
    EXPECT_EQ(question, answerer.Boxes()[0].text);
    ASSERT_TRUE(WaitUntil([&]() { return IsWindowEnabled(run.dlg) != FALSE; }, WAIT_MS));
    EXPECT_EQ(before, Ini()) << "Cancel saves nothing";

    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL));
    ASSERT_TRUE(answerer.WaitForBoxes(2, WAIT_MS));
    EXPECT_EQ(question, answerer.Boxes()[1].text);
    HWND notice = run.WaitForNotice(WAIT_MS);
    ASSERT_NE(nullptr, notice) << "installed with the typed port";
    EXPECT_EQ(CAPTION, TermUi::WindowText(notice));
    ASSERT_TRUE(Driver::WaitActive(notice) && Keypad::Press(VK_RETURN));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_TRUE(run.Result().reset);
    EXPECT_THAT(Ini(), testing::HasSubstr("Port=" + Utf8(port) + "\r\n"));
    EXPECT_EQ((std::vector<std::string>{"START", "BOX 33", "BOX 33", "SAVE INI FILE", "DOWNLOAD FILE", "RESET"}),
              Events(journal, run.pid));
}

TEST_F(KVRInstallerE2E, AServerErrorShowsItsCodeWithoutARetry)
{
    SetDeviceID(L"SRVERR5");
    size_t before = ServerLines("SRVERR5").size();
    WriteIni("HT-01", "127.0.0.1", std::to_string(ServerPort()));
    Journal journal;
    MessageBoxAnswerer answerer({IDOK}, 0);
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL));
    ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS));
    EXPECT_EQ(ErrorBoxText(L"The KVR server replied with an error.", L"3005"), answerer.Boxes()[0].text);
    EXPECT_EQ(std::vector<int>{IDOK}, answerer.Boxes()[0].buttons);
    ASSERT_TRUE(WaitUntil([&]() { return IsWindowEnabled(run.dlg) != FALSE; }, WAIT_MS));
    EXPECT_FALSE(run.WaitForEnd(0)) << "the dialog stays after a failed download";
    // Put back after a failed download too, once the box is answered.
    EXPECT_TRUE(WaitUntil([&]() {
        return ReadMachineDword(HALVERN_TEST_KEY, HALVERN_AUTO_POWER_OFF) == 1 &&
               ReadMachineDword(BACKLIGHT_KEY, L"BacklightExternalOffEnable") == 1 &&
               ReadMachineDword(BACKLIGHT_KEY, L"BacklightBatteryOffEnable") == 1;
    }, WAIT_MS));

    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_CANCEL));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_EQ(1u, answerer.Boxes().size());
    EXPECT_TRUE(WaitUntil([&]() { return ServerLines("SRVERR5").size() >= before + 2; }, WAIT_MS));
    EXPECT_EQ(before + 2, ServerLines("SRVERR5").size()) << "one attempt: Setup.exe, then the refused CAB";
    EXPECT_EQ((std::vector<std::string>{"START", "SAVE INI FILE", "ERROR [.\\KVRSock.cpp:230] recv prcHeader, rlst(5)\n",
                                        "BOX 16", "END"}),
              Events(journal, run.pid));
}

TEST_F(KVRInstallerE2E, AConnectionErrorShowsItsCodeAndOkRetries)
{
    SetDeviceID(L"CUTOFF");
    size_t before = ServerLines("CUTOFF").size();
    WriteIni("HT-01", "127.0.0.1", std::to_string(ServerPort()));
    MessageBoxAnswerer answerer({IDOK, IDCANCEL}, 0);
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL));
    ASSERT_TRUE(answerer.WaitForBoxes(2, WAIT_MS));
    for (const ShownBox& box : answerer.Boxes()) {
        EXPECT_EQ(ErrorBoxText(L"It is a connection error.\r\nDoes it retry ?", L"1104"), box.text);
        EXPECT_EQ((std::vector<int>{IDOK, IDCANCEL}), box.buttons);
    }
    ASSERT_TRUE(WaitUntil([&]() { return IsWindowEnabled(run.dlg) != FALSE; }, WAIT_MS));
    EXPECT_TRUE(WaitUntil([&]() { return ServerLines("CUTOFF").size() >= before + 2; }, WAIT_MS))
        << "OK ran the download again";
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_CANCEL));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_EQ(2u, answerer.Boxes().size());
}

TEST_F(KVRInstallerE2E, EscapeWhileConnectingEndsTheDownloadWithoutABox)
{
    WriteIni("HT-01", "127.0.0.1", std::to_string(FreeLoopbackPort()));
    Journal journal;
    MessageBoxAnswerer answerer({}, 0);
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL));
    HWND download = run.WaitForDownload(WAIT_MS);
    ASSERT_NE(nullptr, download) << "the download dialog";
    EXPECT_EQ(CAPTION, TermUi::WindowText(download));
    ASSERT_TRUE(Driver::WaitActive(download) && Keypad::Press(VK_ESCAPE));
    ASSERT_TRUE(WaitUntil([&]() { return !IsWindow(download) && IsWindowEnabled(run.dlg); }, WAIT_MS));
    // Back at the main dialog, the settings put back, and nothing to tell.
    EXPECT_TRUE(WaitUntil([&]() { return ReadMachineDword(HALVERN_TEST_KEY, HALVERN_AUTO_POWER_OFF) == 1; }, WAIT_MS));
    EXPECT_FALSE(run.WaitForEnd(0));
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_CANCEL));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_TRUE(answerer.Boxes().empty());
    std::vector<std::string> events = Events(journal, run.pid);
    EXPECT_THAT(events, testing::Not(testing::Contains(testing::StartsWith("BOX"))));
    EXPECT_THAT(events, testing::Not(testing::Contains("DOWNLOAD FILE")));
    EXPECT_EQ("END", events.back());
}

TEST_F(KVRInstallerE2E, ASettingsFileThatCannotBeWrittenShowsTheSaveBox)
{
    WriteIni("HT-01", "127.0.0.1", std::to_string(ServerPort()));
    SetDeviceID(L"NOSAVE");
    Journal journal;
    MessageBoxAnswerer answerer({IDOK}, 0);
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    // Another program holds the file for itself.
    HANDLE held = CreateFileW(INI_PATH, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL));
    ASSERT_TRUE(answerer.WaitForBoxes(1, WAIT_MS));
    CloseHandle(held);
    EXPECT_EQ(ErrorBoxText(L"Saving the inputted values was failed.", L"1031"), answerer.Boxes()[0].text);
    ASSERT_TRUE(WaitUntil([&]() { return IsWindowEnabled(run.dlg) != FALSE; }, WAIT_MS));
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_CANCEL));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_TRUE(ServerLines("NOSAVE").empty()) << "no download without the saved values";
    std::vector<std::string> events = Events(journal, run.pid);
    EXPECT_THAT(events, testing::Contains("BOX 16"));
    EXPECT_THAT(events, testing::Not(testing::Contains("SAVE INI FILE")));
}

TEST_F(KVRInstallerE2E, DeviceInformationThatCannotBeReadEndsTheProgram)
{
    ASSERT_TRUE(WriteMachineDword(HALVERN_TEST_KEY, L"Result.SysGetDeviceIDCode", 0));
    Journal journal;
    MessageBoxAnswerer answerer({IDOK}, 0);
    CKVRInstallerDriver run(TestDesktop(), RUN_TIMEOUT_MS);
    EXPECT_TRUE(answerer.WaitForBoxes(1, WAIT_MS));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    ASSERT_EQ(1u, answerer.Boxes().size());
    EXPECT_EQ(ErrorBoxText(L"Reading the device information was failed.", L"1051"), answerer.Boxes()[0].text);
    EXPECT_EQ(0u, run.Result().exitCode);
    std::vector<std::string> events;
    for (const JournalLine& line : journal.Lines("Tamrel", "")) {
        std::vector<std::string> f = JournalArgs(line.args);
        MoLogCall call;
        if (ParseMoLogCall(line, &call))
            events.push_back(call.event == "ERROR" ? "ERROR " + call.detail : call.event);
        else if (line.function == "TamrelMessageBox" && f.size() == 4)
            events.push_back("BOX " + f[3]);
    }
    EXPECT_EQ((std::vector<std::string>{"START", "ERROR [.\\DevSystem.cpp:141] SysGetDeviceIDCode(), ret(0)", "BOX 16",
                                        "END"}),
              events) << "no question on the way out";
}

TEST_F(KVRInstallerE2E, APortAbove65535IsRefusedAndClearedAndTheKeysStayInThePort)
{
    WriteIni("HT-01", "10.0.0.1", "5000");
    std::string before = Ini();
    Journal journal;
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    // Tabbing in selects the port: what is typed replaces it.
    ASSERT_TRUE(Driver::TabTo(run.dlg, IDC_EDIT_PORT));
    const std::wstring refused = ErrorBoxText(L"Please input a value from 0 to 65535 in this field.", L"2012");
    struct Case {
        const wchar_t* typed;
        bool accepted;
    } cases[] = {{L"65536", false}, {L"99999", false}, {L"65535", true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Keypad::Type(c.typed));
        if (!c.accepted) {
            // The box comes at the fifth digit; answered, it leaves the port empty and
            // focused, so the next digits go in there.
            EXPECT_EQ(refused, AnswerBoxWithEnter(run.pid)) << Utf8(c.typed);
            EXPECT_TRUE(WaitUntil([&]() { return Driver::ItemText(run.dlg, IDC_EDIT_PORT).empty(); }, WAIT_MS));
            ASSERT_TRUE(Driver::WaitActive(run.dlg)) << Utf8(c.typed);
            EXPECT_EQ(IDC_EDIT_PORT, Driver::FocusedId(run.dlg)) << Utf8(c.typed);
        } else {
            EXPECT_TRUE(WaitUntil([&]() { return Driver::ItemText(run.dlg, IDC_EDIT_PORT) == c.typed; }, WAIT_MS));
        }
    }

    // Escape: the port differs from the stored one, so it asks; Enter (OK) closes.
    ASSERT_TRUE(Driver::WaitActive(run.dlg) && Keypad::Press(VK_ESCAPE));
    EXPECT_EQ(L"This application is closed without saving the changed value.\r\nIs it all right ?",
              AnswerBoxWithEnter(run.pid));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_EQ(before, Ini()) << "nothing saved";
    EXPECT_EQ((std::vector<std::string>{"START", "BOX 48", "BOX 48", "BOX 33", "END"}), Events(journal, run.pid));
}

TEST_F(KVRInstallerE2E, FilesThatCannotBeMovedShowBox120WithTheCodeAndNoRetry)
{
    SetDeviceID(L"MOVEFAIL");
    size_t before = ServerLines("MOVEFAIL").size();
    WriteIni("HT-01", "127.0.0.1", std::to_string(ServerPort()));
    // A folder where the CAB should go: its copy fails after Setup.exe's.
    CreateDirectoryW(L"\\FlashDisk\\CE", NULL);
    CreateDirectoryW(L"\\FlashDisk\\CE\\ARM", NULL);
    ASSERT_TRUE(CreateDirectoryW(CAB_INSTALLED, NULL));
    struct Cleanup {
        ~Cleanup() { RemoveDirectoryW(CAB_INSTALLED); }
    } cleanup;
    Journal journal;
    InstallerRun run;
    ASSERT_NE(nullptr, run.dlg) << run.Describe();
    ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL));
    EXPECT_EQ(ErrorBoxText(L"Moving the downloaded files was failed.", L"1108"), AnswerBoxWithEnter(run.pid));

    // No retry: the main dialog has the keys again, and Escape ends the program (nothing
    // was changed, so it asks nothing).
    ASSERT_TRUE(Driver::WaitActive(run.dlg) && Keypad::Press(VK_ESCAPE));
    ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    EXPECT_FALSE(run.Result().reset);
    EXPECT_EQ(0u, run.Result().exitCode);
    EXPECT_TRUE(WaitUntil([&]() { return ServerLines("MOVEFAIL").size() >= before + 2; }, WAIT_MS));
    EXPECT_EQ(before + 2, ServerLines("MOVEFAIL").size()) << "one attempt, both files";
    EXPECT_THAT(Events(journal, run.pid),
                testing::ElementsAre("START", "SAVE INI FILE",
                                     testing::StartsWith("ERROR [.\\DownloadDlg.cpp:191] CopyFile(src:\\Temp\\KVRTools.CAB, "),
                                     "BOX 16", "END"));
    EXPECT_EQ((std::vector<std::string>{"SysGetAPO", "SysDisableAPO", "SysEnableAPO"}), PowerCalls(journal, run.pid));
}

TEST_F(KVRInstallerE2E, TheNoticeEndsTheProgramWithoutAResetOnEscapeOrWhenTheResetIsRefused)
{
    struct Case {
        const char* what;
        WORD key;
        bool refuse;   // the system library answers the reset with its failure
        std::vector<std::string> events;
        std::vector<std::string> powerCalls;
    } cases[] = {
        {"Escape on the notice", VK_ESCAPE, false,
         {"START", "SAVE INI FILE", "DOWNLOAD FILE", "END"},
         {"SysGetAPO", "SysDisableAPO", "SysEnableAPO"}},
        {"Enter, and the reset refused", VK_RETURN, true,
         {"START", "SAVE INI FILE", "DOWNLOAD FILE", "RESET", "ERROR [.\\DevSystem.cpp:458] SysSoftReset()", "END"},
         {"SysGetAPO", "SysDisableAPO", "SysEnableAPO", "SysSoftReset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY, HALVERN_RESULT_PREFIX L"SysSoftReset");
        if (c.refuse) {
            ASSERT_TRUE(WriteMachineDword(HALVERN_TEST_KEY, HALVERN_RESULT_PREFIX L"SysSoftReset",
                                          static_cast<DWORD>(HALVERN_ERR_FAIL)));
        }
        WriteIni("HT-01", "127.0.0.1", std::to_string(ServerPort()));
        Journal journal;
        InstallerRun run;
        ASSERT_NE(nullptr, run.dlg) << run.Describe();
        ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_INSTALL));
        HWND notice = run.WaitForNotice(WAIT_MS);
        ASSERT_NE(nullptr, notice) << "the reset notice";
        ASSERT_TRUE(Driver::WaitActive(notice) && Keypad::Press(c.key));
        ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
        EXPECT_FALSE(run.Result().reset) << "the program ended by itself";
        EXPECT_EQ(0u, run.Result().exitCode);
        EXPECT_EQ(0, ReadMachineDword(HALVERN_TEST_KEY, HALVERN_RESET_COUNT));
        EXPECT_EQ(c.events, Events(journal, run.pid));
        EXPECT_EQ(c.powerCalls, PowerCalls(journal, run.pid));
        ExpectServed(CAB_INSTALLED, L"KVRTools.CAB");
    }
}

// The address as people type it, dots and all: a '.' in an octet that holds digits moves
// on to the next octet; in an empty one (after three digits moved on already) and in the
// last octet it does nothing.
TEST_F(KVRInstallerE2E, ADotTypedInTheAddressMovesOnToTheNextOctet)
{
    struct Case {
        const wchar_t* typed;
        std::vector<std::wstring> octets;
        int focus;
    } cases[] = {
        {L"127.0.0.1", {L"127", L"0", L"0", L"1"}, IDC_EDIT_IP4},
        {L"192.168.001.010", {L"192", L"168", L"001", L"010"}, IDC_EDIT_PORT},
        {L"10..2.3.4", {L"10", L"2", L"3", L"4"}, IDC_EDIT_IP4},
        {L"1.2.3.4.5", {L"1", L"2", L"3", L"45"}, IDC_EDIT_IP4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.typed));
        // No settings file: the focus starts on the name.
        DeleteFileW(INI_PATH);
        InstallerRun run;
        ASSERT_NE(nullptr, run.dlg) << run.Describe();
        ASSERT_TRUE(Driver::WaitActive(run.dlg));
        ASSERT_TRUE(Keypad::Type(L"HT-01\t"));
        ASSERT_TRUE(WaitUntil([&]() { return Driver::FocusedId(run.dlg) == IDC_EDIT_IP1; }, WAIT_MS));
        ASSERT_TRUE(Keypad::Type(c.typed));
        EXPECT_TRUE(WaitUntil([&]() { return Driver::ItemText(run.dlg, IDC_EDIT_IP4) == c.octets[3]; }, WAIT_MS));
        std::vector<std::wstring> shown;
        for (int id : OCTETS)
            shown.push_back(Driver::ItemText(run.dlg, id));
        EXPECT_EQ(c.octets, shown);
        EXPECT_EQ(c.focus, Driver::FocusedId(run.dlg));
        // Nothing was refused on the way.
        EXPECT_FALSE(TermUi::IsMessageBox(WaitForDialog(CAPTION, run.pid, 0)));
        ASSERT_TRUE(Driver::PressButton(run.dlg, IDC_BUTTON_CANCEL));
        EXPECT_EQ(L"This application is closed without saving the changed value.\r\nIs it all right ?",
                  AnswerBoxWithEnter(run.pid));
        ASSERT_TRUE(run.WaitForEnd(WAIT_MS));
    }
}
