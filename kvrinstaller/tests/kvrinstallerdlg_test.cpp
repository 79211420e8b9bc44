// The main settings dialog in-process, on the terminal's own settings file: what a stored
// address shows in the four octets and what Cancel and Install then make of it, and a
// download whose worker cannot start. The system library keeps this test's identity
// under a key of its own.

#include <winsock2.h>

#include "KVRInstallerDlg.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ImportFault.h"
#include "IniTestFiles.h"
#include "TestSupport.h"
#include "UiSupport.h"

using namespace TestSupport;
using IniTestFiles::ReadBytes;
using IniTestFiles::WriteBytes;

namespace {

const wchar_t CAPTION[] = L"KVR Terminal Installer  Ver.5.03";
const wchar_t BOX_CAPTION[] = L"KVR Terminal Installer";
const wchar_t HALVERN_TEST_KEY[] = L"Software\\TerminalSim\\Tests\\KVRInstallerDlgTest";
const std::wstring SETTINGS = L"\\FlashDisk\\System Settings\\KVREnv.ini";
const std::string NO_FILE = "<missing>";
const DWORD WAIT_MS = 10000;
const int OCTET_IDS[] = {IDC_EDIT_IP1, IDC_EDIT_IP2, IDC_EDIT_IP3, IDC_EDIT_IP4};

std::string Settings(const std::string& address)
{
    return "[Device]\r\nName=dev\r\n[Server]\r\nPort=5000\r\nIPAddress=" + address + "\r\n";
}

void Click(HWND dlg, int id)
{
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

// The system's thread start, refused.
extern "C" void* __imp__beginthreadex;
uintptr_t __cdecl RefuseThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*)
{
    return 0;
}

// Keeps whatever settings file the terminal had and puts it back afterwards; gives the
// system library an identity of this test's own.
class InstallerDialog : public testing::Test {
protected:
    void SetUp() override
    {
        m_saved = ReadBytes(SETTINGS);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY);
        SetEnvironmentVariableW(L"TERMSIM_HALVERN_KEY", HALVERN_TEST_KEY);
        const std::wstring id = L"TS01A0000001";
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY, L"DeviceIDCode", REG_SZ,
                                                 id.c_str(), static_cast<DWORD>((id.size() + 1) * 2)));
        ASSERT_TRUE(WriteMachineDword(HALVERN_TEST_KEY, L"ModelCode", 21));
        CreateDirectoryW(L"\\FlashDisk", NULL);
        CreateDirectoryW(L"\\FlashDisk\\System Settings", NULL);
    }
    void TearDown() override
    {
        DeleteFileW(SETTINGS.c_str());
        if (m_saved != NO_FILE)
            WriteBytes(SETTINGS, m_saved);
        SetEnvironmentVariableW(L"TERMSIM_HALVERN_KEY", NULL);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_TEST_KEY);
    }

    std::string m_saved;
};

}  // namespace

// An octet holds three characters. A stored piece of more would show whole but be saved
// cut to three, so Install would store another address than the file held: such an
// address counts as none, as one of three or five pieces does (empty octets, no change
// to ask about, Install asks for the missing field and saves nothing).
TEST_F(InstallerDialog, AStoredAddressWithAPieceLongerThanAnOctetCountsAsNoAddress)
{
    const struct {
        std::string stored;
        std::vector<std::wstring> octets;   // what the dialog shows
    } cases[] = {
        {"0192.168.1.1", {L"", L"", L"", L""}},
        {"10.0.0.0001", {L"", L"", L"", L""}},
        {"1.0002.3.4", {L"", L"", L"", L""}},
        {"192.168.001.010", {L"192", L"168", L"001", L"010"}},   // three digits are an octet's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(WriteBytes(SETTINGS, Settings(c.stored)));
        const bool none = c.octets[0].empty();
        // Box 114 when Install finds the octets empty; any other box is unplanned.
        MessageBoxAnswerer answerer(none ? std::vector<int>{IDOK} : std::vector<int>{});
        std::vector<std::wstring> shown;
        std::thread user = OnDesktopThread([&] {
            HWND dlg = WaitForDialog(CAPTION, GetCurrentProcessId(), WAIT_MS);
            if (!dlg)
                return;
            for (int id : OCTET_IDS)
                shown.push_back(WindowText(GetDlgItem(dlg, id)));
            // Install only with the octets empty: it then stops at the missing field,
            // before anything is saved or downloaded.
            if (none && shown == c.octets) {
                Click(dlg, IDC_BUTTON_INSTALL);
                answerer.WaitForBoxes(1, WAIT_MS);
            }
            Click(dlg, IDC_BUTTON_CANCEL);
        });
        CKVRInstallerDlg dlg;
        EXPECT_EQ(IDCANCEL, dlg.DoModal());
        user.join();

        EXPECT_EQ(c.octets, shown);
        std::vector<ShownBox> boxes = answerer.Boxes();
        if (none) {
            ASSERT_EQ(1u, boxes.size()) << "only the missing-field box, no question on Cancel";
            EXPECT_THAT(boxes[0].text, testing::StartsWith(L"The field which value is not inputted may exist."));
            EXPECT_THAT(boxes[0].text, testing::EndsWith(L"Error: 0x2011"));
        } else {
            EXPECT_THAT(boxes, testing::IsEmpty()) << "unchanged: Cancel asks nothing";
        }
        EXPECT_EQ(Settings(c.stored), ReadBytes(SETTINGS)) << "nothing saved";
    }
}

// The download's worker cannot start: the box says so over the main dialog, nothing is
// fetched and no retry is offered. The user answers the box at the keypad, and the keys
// are the main dialog's again: Escape closes it. Nothing brings a window forward.
TEST_F(InstallerDialog, AWorkerThatCannotStartIsToldOverTheMainDialogWhichThenHasTheKeys)
{
    ASSERT_TRUE(WriteBytes(SETTINGS, Settings("127.0.0.1")));
    const DWORD pid = GetCurrentProcessId();
    Journal journal;
    HWND main = NULL;
    std::wstring boxText;
    bool installPressed = false, boxAnswered = false, keysBack = false, leftOpen = false;
    std::thread user = OnDesktopThread([&] {
        main = WaitForDialog(CAPTION, pid, WAIT_MS);
        if (!main)
            return;
        // The saved name leaves the focus on Install: Space presses it.
        installPressed = TermUi::WaitForeground(main, WAIT_MS) && Keypad::Press(VK_SPACE);
        HWND box = installPressed ? WaitForDialog(BOX_CAPTION, pid, WAIT_MS) : NULL;
        if (box && TermUi::WaitForeground(box, WAIT_MS)) {
            boxText = MessageBoxText(box);
            boxAnswered = Keypad::Press(VK_RETURN) && WaitUntil([&] { return !IsWindow(box); }, WAIT_MS);
        }
        if (boxAnswered)
            keysBack = TermUi::WaitForeground(main, WAIT_MS) && Keypad::Press(VK_ESCAPE);
        // Whatever is left open after a failure is closed, so that the test ends.
        if (!WaitUntil([&] { return !IsWindow(main); }, WAIT_MS)) {
            leftOpen = true;
            WaitUntil([&] {
                if (HWND open = WaitForDialog(BOX_CAPTION, pid, 0))
                    PostMessageW(open, WM_COMMAND, IDOK, 0);
                else
                    Click(main, IDC_BUTTON_CANCEL);
                return !IsWindow(main);
            }, WAIT_MS);
        }
    });
    INT_PTR result;
    {
        ImportFault noThreads(&__imp__beginthreadex, reinterpret_cast<void*>(&RefuseThread));
        EXPECT_TRUE(noThreads.Ok());
        CKVRInstallerDlg dlg;
        result = dlg.DoModal();
    }
    user.join();

    ASSERT_TRUE(installPressed);
    EXPECT_EQ(L"Starting procedure of download was failed.", boxText);
    EXPECT_TRUE(boxAnswered) << "Enter answers the box";
    EXPECT_TRUE(keysBack) << "after the box the keys go to the main dialog";
    EXPECT_FALSE(leftOpen) << "Escape closed the main dialog";
    EXPECT_EQ(IDCANCEL, result);

    // One box, over the main dialog, with the stop icon; no retry question after it.
    std::vector<std::string> boxes;
    for (const JournalLine& line : journal.Lines("Tamrel", "TamrelMessageBox")) {
        std::vector<std::string> f = JournalArgs(line.args);
        if (line.pid == pid && f.size() == 4)
            boxes.push_back(f[0] + " " + f[3]);
    }
    EXPECT_EQ(std::vector<std::string>{std::to_string(reinterpret_cast<uintptr_t>(main)) + " 16"}, boxes);
    std::vector<std::string> lines;
    for (const MoLogCall& call : MoLogCalls(journal, pid))
        if (call.event != "ERROR" || call.detail.find("DownloadDlg") != std::string::npos)
            lines.push_back(call.event == "ERROR" ? call.detail : call.event);
    EXPECT_EQ((std::vector<std::string>{"SAVE INI FILE", "[.\\DownloadDlg.cpp:64] AfxBeginThread()"}), lines)
        << "nothing downloaded";
}
