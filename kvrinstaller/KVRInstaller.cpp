// KVRInstaller: the application object. Start-up lets one copy run, starts Windows
// Sockets and runs the main settings dialog; the program ends when the dialog closes.

#include "afxsock.h"

#include "KVRInstaller.h"

#include "KVRInstallerDlg.h"
#include "Tamrel.h"
#include "resource.h"

static const char SRC_FILE[] = ".\\KVRInstaller.cpp";

static const int LOG_LEVEL_START = 1;
static const int LOG_LEVEL_END = 2;
static const WCHAR LOG_KIND_INFO = L'I';
static const wchar_t LOG_EVENT_START[] = L"START";
static const wchar_t LOG_EVENT_END[] = L"END";

BEGIN_MESSAGE_MAP(CKVRInstallerApp, CWinApp)
END_MESSAGE_MAP()

CKVRInstallerApp theApp;

BOOL CKVRInstallerApp::InitInstance()
{
    (void)TamrelPrintMoLog(LOG_LEVEL_START, LOG_KIND_INFO, LOG_EVENT_START, KVR_LOG_TAG, NULL, 0);

    // The name existing already means another copy runs; it is not brought forward.
    HANDLE hMutex = CreateMutexW(NULL, TRUE, KVR_MUTEX_NAME);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        (void)ShowErrorMessage(NULL, IDS_ERR_ALREADY_RUNNING, KVR_ERR_ALREADY_RUNNING, MB_ICONERROR);
        static const wchar_t LOG_MUTEX_EXISTS[] = L"[%S:%d] CreateMutex(name:%s), ERROR_ALREADY_EXISTS";
        LogError(LOG_MUTEX_EXISTS, SRC_FILE, __LINE__, KVR_MUTEX_NAME);
        if (hMutex)
            CloseHandle(hMutex);
        return FALSE;
    }

    // Windows Sockets 1.1. On failure the mutex stays owned until the process ends.
    if (!AfxSocketInit()) {
        (void)ShowErrorMessage(NULL, IDS_ERR_SOCKETS_INIT, KVR_ERR_SOCKET_INIT, MB_ICONERROR);
        static const wchar_t LOG_SOCKET_INIT[] = L"[%S:%d] AfxSocketInit()";
        LogError(LOG_SOCKET_INIT, SRC_FILE, __LINE__);
        return FALSE;
    }

    CKVRInstallerDlg* pDlg = new CKVRInstallerDlg(NULL);
    m_pMainWnd = pDlg;
    (void)pDlg->DoModal();   // everything the user does happens inside it

    (void)TamrelPrintMoLog(LOG_LEVEL_END, LOG_KIND_INFO, LOG_EVENT_END, KVR_LOG_TAG, NULL, 0);
    if (hMutex)
        CloseHandle(hMutex);
    delete pDlg;
    // The dialog was the main window: its closing posted the quit, so the framework's
    // message loop ends at once.
    return TRUE;
}
