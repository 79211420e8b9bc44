// The download dialog in-process against the real management server (started around
// the test by a ctest fixture, KVR_INSTALLER_SERVER_DIR): both files fetched and moved
// with the bar at its end, the install folder made with its parents, a failing second
// copy, Cancel and Escape while connecting, and a retry on the same dialog object.

#include <winsock2.h>

#include "DownloadDlg.h"

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DevSystem.h"
#include "KVREnv.h"
#include "KVRInstaller.h"
#include "KVRInstallerDlg.h"
#include "TestSupport.h"
#include "UiSupport.h"

using namespace TestSupport;

namespace {

const wchar_t CAPTION[] = L"KVR Terminal Installer";
const wchar_t SETUP_TEMP[] = L"\\Temp\\Setup.exe";
const wchar_t CAB_TEMP[] = L"\\Temp\\KVRTools.CAB";
const wchar_t SETUP_INSTALLED[] = L"\\FlashDisk\\CE\\ARM\\Setup.exe";
const wchar_t CAB_INSTALLED[] = L"\\FlashDisk\\CE\\ARM\\KVRTools.CAB";
const wchar_t INSTALL_PARENT[] = L"\\FlashDisk\\CE";
const wchar_t INSTALL_DIR[] = L"\\FlashDisk\\CE\\ARM";
const DWORD WAIT_MS = 30000;

std::wstring ServerDir()
{
    return KvrServerDir(L"KVR_INSTALLER_SERVER_DIR");
}

UINT ServerPort()
{
    return KvrServerPort(ServerDir());
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The main dialog as the download dialog sees it: the settings and the identity, without
// a window of its own.
class MainDialog : public CKVRInstallerDlg {
public:
    MainDialog(UINT port, const wchar_t* idCode)
    {
        m_pEnv = new CKVREnv();
        wcscpy(m_pEnv->m_szIPAddress, L"127.0.0.1");
        m_pEnv->m_nPort = static_cast<int>(port);
        m_pDevSystem = new CDevSystem();
        SetDevice(idCode);
        m_pDevSystem->m_dwModelCode = 77;
    }
    void SetDevice(const wchar_t* idCode) { wcscpy(m_pDevSystem->m_szIDCode, idCode); }
};

// The download dialog with what a user sees of its bar recorded: every position the
// worker set, and where the bar stood and what its range was when the dialog closed.
class WatchedDownloadDlg : public CDownloadDlg {
public:
    explicit WatchedDownloadDlg(CKVRInstallerDlg* pParent) : CDownloadDlg(pParent) {}

    void StepProgress(int nSteps) override
    {
        CDownloadDlg::StepProgress(nSteps);
        positions.push_back(m_nProgressPos);
    }

    std::vector<int> positions;   // written by the worker, read after DoModal
    int finalPosition = -1;
    int rangeHigh = -1;

protected:
    afx_msg void OnDestroy()
    {
        finalPosition = m_ctlProgress.GetPos();
        int low = 0;
        m_ctlProgress.GetRange(low, rangeHigh);
        CDownloadDlg::OnDestroy();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(WatchedDownloadDlg, CDownloadDlg)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

class DownloadDlgTest : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        ASSERT_NE(0u, ServerPort()) << "the server fixture did not run";
        DeleteFileW(SETUP_TEMP);
        DeleteFileW(CAB_TEMP);
        RemoveTree(INSTALL_PARENT);
    }
    void TearDown() override
    {
        DeleteFileW(SETUP_TEMP);
        DeleteFileW(CAB_TEMP);
        RemoveTree(INSTALL_PARENT);
        WSACleanup();
    }

    // The installed file holds exactly the server's bytes.
    static void ExpectServed(const std::wstring& installed, const std::wstring& name)
    {
        std::string got, served;
        ASSERT_TRUE(ReadFileBytes(installed, &got)) << Utf8(installed);
        ASSERT_TRUE(ReadFileBytes(ServerDir() + L"\\root\\" + name, &served));
        EXPECT_EQ(served.size(), got.size()) << Utf8(installed);
        EXPECT_TRUE(served == got) << Utf8(installed) << " differs from the server's file";
    }

    // The server's log lines for one device.
    static std::vector<std::string> ServerLines(const std::string& device)
    {
        return KvrServerLines(ServerDir(), "device=\"" + device + "\"");
    }
};

}  // namespace

TEST_F(DownloadDlgTest, BothFilesArriveAreMovedAndTheBarReachesItsEnd)
{
    struct Case {
        const char* what;
        bool folderThere;
        bool oldFilesThere;
    } cases[] = {
        {"no \\FlashDisk\\CE: made with its parents", false, false},
        {"the folder is there already, with older files to overwrite", true, true},
    };
    for (const Case& c : cases) {
        RemoveTree(INSTALL_PARENT);
        if (c.folderThere) {
            ASSERT_TRUE(CreateDirectoryW(INSTALL_PARENT, NULL));
            ASSERT_TRUE(CreateDirectoryW(INSTALL_DIR, NULL));
        }
        if (c.oldFilesThere) {
            for (const wchar_t* path : {SETUP_INSTALLED, CAB_INSTALLED}) {
                HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
                ASSERT_NE(INVALID_HANDLE_VALUE, h);
                DWORD n;
                WriteFile(h, "old", 3, &n, NULL);
                CloseHandle(h);
            }
        }
        MainDialog main(ServerPort(), L"DLGOK");
        WatchedDownloadDlg dlg(&main);
        Journal journal;
        EXPECT_EQ(KVR_OK, dlg.DoModal()) << c.what;
        EXPECT_EQ(200, dlg.rangeHigh) << c.what;
        EXPECT_GE(dlg.finalPosition, 198) << c.what << ": at most a step or two lost to rounding";
        EXPECT_LE(dlg.finalPosition, 200) << c.what;
        ExpectServed(SETUP_INSTALLED, L"Setup.exe");
        ExpectServed(CAB_INSTALLED, L"KVRTools.CAB");
        EXPECT_FALSE(Exists(SETUP_TEMP)) << c.what;
        EXPECT_FALSE(Exists(CAB_TEMP)) << c.what;
        EXPECT_EQ(std::vector<std::string>{}, MoLogErrors(journal)) << c.what;
        // The framework's dialog, under its own run-time class name.
        EXPECT_STREQ("CDownloadDlg", dlg.GetRuntimeClass()->m_lpszClassName);
        EXPECT_TRUE(dlg.IsKindOf(RUNTIME_CLASS(CDialog)));
    }
}

TEST_F(DownloadDlgTest, ASecondCopyFailingKeepsTheFirstAndBothFilesInTemp)
{
    // A folder where the CAB should go: its copy fails, Setup.exe's does not.
    ASSERT_TRUE(CreateDirectoryW(INSTALL_PARENT, NULL));
    ASSERT_TRUE(CreateDirectoryW(INSTALL_DIR, NULL));
    ASSERT_TRUE(CreateDirectoryW(CAB_INSTALLED, NULL));

    MainDialog main(ServerPort(), L"DLGMOVE");
    WatchedDownloadDlg dlg(&main);
    Journal journal;
    EXPECT_EQ(KVR_ERR_MOVE, dlg.DoModal());
    ExpectServed(SETUP_INSTALLED, L"Setup.exe");
    // Both received files are still in \Temp, whole, for another attempt.
    ExpectServed(SETUP_TEMP, L"Setup.exe");
    ExpectServed(CAB_TEMP, L"KVRTools.CAB");

    std::vector<std::string> errors = MoLogErrors(journal);
    ASSERT_EQ(1u, errors.size()) << testing::PrintToString(errors);
    EXPECT_TRUE(std::regex_match(errors[0], std::regex(R"(\[\.\\DownloadDlg\.cpp:191\] CopyFile\(src:\\Temp\\KVRTools\.CAB, )"
                                                       R"(dst:\\FlashDisk\\CE\\ARM\\KVRTools\.CAB\), err\([0-9]+\))")))
        << errors[0];
    RemoveDirectoryW(CAB_INSTALLED);
}

TEST_F(DownloadDlgTest, CancelOrEscapeWhileConnectingEndsWithTheCancelCode)
{
    struct Case {
        const char* what;
        bool escape;
    } cases[] = {{"Cancel button", false}, {"Escape key", true}};
    for (const Case& c : cases) {
        MainDialog main(FreeLoopbackPort(), L"DLGCANCEL");
        WatchedDownloadDlg dlg(&main);
        MessageBoxAnswerer answerer({});
        bool pressed = false;
        ModalRun run = RunModalWith(
            [&] { return dlg.DoModal(); }, [] { return WaitForDialog(CAPTION, GetCurrentProcessId(), WAIT_MS); },
            [&](HWND h) {
                if (c.escape)
                    pressed = PressKey(h, VK_ESCAPE);
                else
                    pressed = PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                           reinterpret_cast<LPARAM>(GetDlgItem(h, IDCANCEL))) != FALSE;
            },
            WAIT_MS);
        EXPECT_TRUE(pressed) << c.what;
        EXPECT_FALSE(run.leftOpen) << c.what;
        EXPECT_EQ(KVR_ERR_CANCEL, run.result) << c.what;
        EXPECT_TRUE(answerer.Boxes().empty()) << c.what << ": a cancel shows nothing";
        EXPECT_EQ(std::vector<int>{}, dlg.positions) << c.what << ": never connected";
    }
}

TEST_F(DownloadDlgTest, ARetryStartsAtZeroAndFetchesBothFilesAgain)
{
    size_t refusedBefore = ServerLines("SRVERR5").size();
    size_t retryBefore = ServerLines("DLGRETRY").size();
    MainDialog main(ServerPort(), L"SRVERR5");
    WatchedDownloadDlg dlg(&main);
    EXPECT_EQ(KVR_ERR_SERVER | 5, dlg.DoModal()) << "Setup.exe came, the CAB was refused";
    EXPECT_FALSE(Exists(SETUP_TEMP)) << "a failed download leaves nothing in \\Temp";
    // The server logs a request once it is over, which may be just after the client's end.
    EXPECT_TRUE(WaitUntil([&] { return ServerLines("SRVERR5").size() >= refusedBefore + 2; }, WAIT_MS));

    // The same dialog object again, as the main dialog's retry runs it.
    main.SetDevice(L"DLGRETRY");
    dlg.positions.clear();
    EXPECT_EQ(KVR_OK, dlg.DoModal());
    ASSERT_FALSE(dlg.positions.empty());
    EXPECT_EQ(5, dlg.positions.front()) << "the bar starts again from 0";
    EXPECT_GE(dlg.finalPosition, 198);
    ExpectServed(SETUP_INSTALLED, L"Setup.exe");
    ExpectServed(CAB_INSTALLED, L"KVRTools.CAB");
    ASSERT_TRUE(WaitUntil([&] { return ServerLines("DLGRETRY").size() >= retryBefore + 2; }, WAIT_MS));
    std::vector<std::string> lines = ServerLines("DLGRETRY");
    ASSERT_EQ(retryBefore + 2, lines.size()) << "both files fetched anew, once each";
    EXPECT_THAT(lines[retryBefore], testing::HasSubstr("file=Setup.exe"));
    EXPECT_THAT(lines[retryBefore + 1], testing::HasSubstr("file=KVRTools.CAB"));
}
