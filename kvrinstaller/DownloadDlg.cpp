// CDownloadDlg: the download dialog, its worker thread and the installation of the
// received files (see DownloadDlg.h).

#include "DownloadDlg.h"

#include <cwchar>

#include "DevSystem.h"
#include "KVREnv.h"
#include "KVRInstaller.h"
#include "KVRInstallerDlg.h"
#include "Tamrel.h"

static const char SRC_FILE[] = ".\\DownloadDlg.cpp";

// Log texts and the line numbers that log readers know them by.
static const int LINE_AFXBEGINTHREAD = 64;
static const wchar_t LOG_AFXBEGINTHREAD[] = L"[%S:%d] AfxBeginThread()";
static const int LINE_CREATEDIRECTORY = 147;
static const wchar_t LOG_CREATEDIRECTORY[] = L"[%S:%d] CreateDirectory(%s), err(%d)";
static const int LINE_COPYFILE = 191;
static const wchar_t LOG_COPYFILE[] = L"[%S:%d] CopyFile(src:%s, dst:%s), err(%d)";
static const int LINE_DELETEFILE = 210;
static const wchar_t LOG_DELETEFILE[] = L"[%S:%d] DeleteFile(%s), err(%d)";

static const int PROGRESS_PER_FILE = 100;
static const int PROGRESS_INSTALLED = 5;   // the file was copied to \FlashDisk\CE\ARM
static const DWORD WORKER_WAIT_MS = 3000;
static const wchar_t PATH_FORMAT[] = L"%s\\%s";

// The files in the order they are fetched and installed.
static const LPCWSTR INSTALL_FILES[] = {KVR_FILE_NAME_SETUP, KVR_FILE_NAME_CAB};

IMPLEMENT_DYNAMIC(CDownloadDlg, CDialog)

BEGIN_MESSAGE_MAP(CDownloadDlg, CDialog)
    ON_WM_DESTROY()
    ON_MESSAGE(WM_KVR_DOWNLOAD_DONE, &CDownloadDlg::OnDownloadDone)
    ON_MESSAGE(WM_KVR_PROGRESS, &CDownloadDlg::OnProgress)
END_MESSAGE_MAP()

CDownloadDlg::CDownloadDlg(CKVRInstallerDlg* pParent)
    : CDialog(IDD, pParent),
      m_dwWorkerWaitMs(WORKER_WAIT_MS),
      m_pParent(pParent),
      m_pSock(NULL),
      m_pThread(NULL),
      m_nProgressPos(0),
      m_bProgressPosted(FALSE)
{
}

CDownloadDlg::~CDownloadDlg()
{
    delete m_pSock;
}

void CDownloadDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS_DOWNLOAD, m_ctlProgress);
}

BOOL CDownloadDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // A new client for every run, so that a retry starts from nothing.
    delete m_pSock;
    m_pSock = new CKVRSock();
    CKVREnv* pEnv = m_pParent ? m_pParent->GetSettings() : NULL;
    CDevSystem* pDev = m_pParent ? m_pParent->GetDevSystem() : NULL;
    if (pEnv)
        (void)m_pSock->SetServer(pEnv->m_szIPAddress, static_cast<UINT>(pEnv->m_nPort));
    if (pDev)
        (void)m_pSock->SetDevice(pDev->m_szIDCode, pDev->m_dwModelCode);
    // A message still on its way when an earlier run's window went is gone with it.
    InterlockedExchange(&m_bProgressPosted, FALSE);

    // Started suspended so that the thread object stays ours until OnDestroy has waited
    // for it, although the worker ends itself.
    m_pThread = AfxBeginThread(DownloadThreadProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!m_pThread) {
        LogError(LOG_AFXBEGINTHREAD, SRC_FILE, LINE_AFXBEGINTHREAD);
        (void)::ShowMessage(m_pParent ? m_pParent->GetSafeHwnd() : NULL, IDS_ERR_DOWNLOAD_START, MB_ICONERROR);
        EndDialog(KVR_ERR_CANCEL);
        return FALSE;
    }
    m_pThread->m_bAutoDelete = FALSE;
    (void)m_pThread->ResumeThread();
    return TRUE;   // focus to Cancel, the only control that takes it
}

void CDownloadDlg::OnCancel()
{
    // The worker sees the flag, ends its connection and closes the dialog.
    if (m_pSock)
        m_pSock->Cancel();
}

void CDownloadDlg::OnOK()
{
    // Enter must not end the dialog under a running worker.
}

LRESULT CDownloadDlg::OnDownloadDone(WPARAM wParam, LPARAM)
{
    EndDialog(static_cast<int>(wParam));
    return 0;
}

LRESULT CDownloadDlg::OnProgress(WPARAM, LPARAM)
{
    // Cleared before the position is read: a step made after the read posts anew.
    InterlockedExchange(&m_bProgressPosted, FALSE);
    (void)m_ctlProgress.SetPos(static_cast<int>(InterlockedCompareExchange(&m_nProgressPos, 0, 0)));
    return 0;
}

void CDownloadDlg::OnDestroy()
{
    BOOL bWorkerDone = TRUE;
    if (m_pThread) {
        bWorkerDone = WaitForSingleObject(m_pThread->m_hThread, m_dwWorkerWaitMs) == WAIT_OBJECT_0;
        // A worker that is still running keeps its thread object and its client: freeing
        // them under it would be worse than leaving them.
        if (bWorkerDone)
            delete m_pThread;
        m_pThread = NULL;
    }
    if (bWorkerDone)
        delete m_pSock;
    m_pSock = NULL;
    CDialog::OnDestroy();
}

BOOL CDownloadDlg::SetProgressRange(int nFileCount)
{
    if (nFileCount != 1 && nFileCount != 2)
        return FALSE;
    InterlockedExchange(&m_nProgressPos, 0);
    // The bar belongs to the dialog's thread: it is moved by posted messages only.
    ::PostMessageW(m_ctlProgress.GetSafeHwnd(), PBM_SETRANGE32, 0, PROGRESS_PER_FILE * nFileCount);
    ::PostMessageW(m_ctlProgress.GetSafeHwnd(), PBM_SETPOS, 0, 0);
    return TRUE;
}

void CDownloadDlg::StepProgress(int nSteps)
{
    InterlockedExchangeAdd(&m_nProgressPos, nSteps);
    // One message at a time, which sets the bar to the latest position: the bar repaints
    // at once on every move, and a message per step would pile up behind a busy dialog
    // thread, the worker's end waiting behind them all. The last position always arrives
    // before that end, which is posted after it.
    if (InterlockedExchange(&m_bProgressPosted, TRUE) == FALSE &&
        !::PostMessageW(GetSafeHwnd(), WM_KVR_PROGRESS, 0, 0))
        InterlockedExchange(&m_bProgressPosted, FALSE);
}

// "\Temp\<name>" and "\FlashDisk\CE\ARM\<name>".
static void InstallPaths(LPCWSTR pszName, LPWSTR pszSrc, LPWSTR pszDst)
{
    _snwprintf(pszSrc, MAX_PATH, PATH_FORMAT, KVR_TEMP_DIR, pszName);
    pszSrc[MAX_PATH - 1] = L'\0';
    _snwprintf(pszDst, MAX_PATH, PATH_FORMAT, KVR_INSTALL_DIR, pszName);
    pszDst[MAX_PATH - 1] = L'\0';
}

BOOL CDownloadDlg::Install()
{
    if (!CreateDirectoryPath(KVR_INSTALL_DIR)) {
        DWORD dwError = GetLastError();
        if (dwError != ERROR_ALREADY_EXISTS) {
            LogError(LOG_CREATEDIRECTORY, SRC_FILE, LINE_CREATEDIRECTORY, KVR_INSTALL_DIR, static_cast<int>(dwError));
            return FALSE;
        }
    }

    // On one volume a file is moved, which costs nothing whatever its size; elsewhere it
    // is copied, overwriting an older one. Either way the files leave \Temp only once
    // both are in place: when one fails, those moved already are copied back, so that
    // both received files stay in \Temp.
    const int nFiles = static_cast<int>(sizeof(INSTALL_FILES) / sizeof(INSTALL_FILES[0]));
    BOOL bMoved[nFiles] = {};
    for (int i = 0; i < nFiles; ++i) {
        wchar_t szSrc[MAX_PATH], szDst[MAX_PATH];
        InstallPaths(INSTALL_FILES[i], szSrc, szDst);
        if (MoveFileExW(szSrc, szDst, MOVEFILE_REPLACE_EXISTING)) {
            bMoved[i] = TRUE;
        } else if (!CopyFileW(szSrc, szDst, FALSE)) {
            LogError(LOG_COPYFILE, SRC_FILE, LINE_COPYFILE, szSrc, szDst, static_cast<int>(GetLastError()));
            for (int j = 0; j < i; ++j) {
                if (bMoved[j]) {
                    wchar_t szBackSrc[MAX_PATH], szBackDst[MAX_PATH];
                    InstallPaths(INSTALL_FILES[j], szBackSrc, szBackDst);
                    (void)CopyFileW(szBackDst, szBackSrc, FALSE);
                }
            }
            return FALSE;
        }
        StepProgress(PROGRESS_INSTALLED);
    }

    for (int i = 0; i < nFiles; ++i) {
        if (bMoved[i])
            continue;   // nothing of it is left in \Temp
        wchar_t szSrc[MAX_PATH], szDst[MAX_PATH];
        InstallPaths(INSTALL_FILES[i], szSrc, szDst);
        // A file left in \Temp does not undo the installation.
        if (!DeleteFileW(szSrc))
            LogError(LOG_DELETEFILE, SRC_FILE, LINE_DELETEFILE, szSrc, static_cast<int>(GetLastError()));
    }
    return TRUE;
}

UINT CDownloadDlg::DownloadThreadProc(LPVOID pParam)
{
    CDownloadDlg* pDlg = static_cast<CDownloadDlg*>(pParam);
    if (!pDlg)
        return KVR_ERR_NOCLIENT;

    DWORD dwResult;
    if (!pDlg->m_pSock) {
        dwResult = KVR_ERR_NOCLIENT;
    } else {
        dwResult = pDlg->m_pSock->Download(pDlg);
        if (dwResult == KVR_OK && !pDlg->Install())
            dwResult = KVR_ERR_MOVE;
    }

    // The last act: after this the dialog may be gone at any moment.
    if (!::PostMessageW(pDlg->GetSafeHwnd(), WM_KVR_DOWNLOAD_DONE, dwResult, 0))
        pDlg->EndDialog(static_cast<int>(dwResult));
    return dwResult;
}
