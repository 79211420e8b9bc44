// CWinThread, CWinApp and the framework's program body.

#include "afxwin.h"

#include <process.h>

#include <cstdlib>
#include <cwchar>

// Starts the program and runs its threads and message loops. AfxWinMain fills in the application
// object through AfxWinInit, calls InitApplication and InitInstance, then gives control to Run,
// which alternates idle work with PumpMessage until WM_QUIT. Threads begun with AfxBeginThread
// enter at AfxThreadEntry and run either a plain procedure or the same InitInstance and Run
// sequence. The thread-local t_pThread links running code to its CWinThread, while the shared
// module state holds the current CWinApp. That object must be constructed before AfxWinMain is
// entered, or the program ends with -1.
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

namespace {

thread_local CWinThread* t_pThread = NULL;

// The module's file name without folder and extension ("KVRInstaller").
LPWSTR ModuleBaseName(HINSTANCE hInstance)
{
    wchar_t path[MAX_PATH];
    DWORD len = GetModuleFileNameW(hInstance, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut off, so it is treated like a failure and gives
    // an empty name.
    if (len == 0 || len >= MAX_PATH)
        return _wcsdup(L"");
    wchar_t* name = path;
    for (wchar_t* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/')
            name = p + 1;
    // The last dot counts: "C:\Tools\my.app.exe" becomes "my.app". The result is a heap copy that
    // the caller must free.
    if (wchar_t* dot = wcsrchr(name, L'.'))
        *dot = L'\0';
    return _wcsdup(name);
}

// Body of a thread made by CreateThread. With a procedure set, InitInstance, Run and ExitInstance
// are not called. Without one, a FALSE from InitInstance goes straight to ExitInstance, and
// otherwise Run calls ExitInstance itself when its loop ends.
unsigned __stdcall AfxThreadEntry(void* pParam)
{
    CWinThread* pThread = static_cast<CWinThread*>(pParam);
    t_pThread = pThread;
    UINT nResult;
    if (pThread->m_pfnThreadProc) {
        nResult = pThread->m_pfnThreadProc(pThread->m_pThreadParams);
    } else if (!pThread->InitInstance()) {
        nResult = static_cast<UINT>(pThread->ExitInstance());
    } else {
        nResult = static_cast<UINT>(pThread->Run());
    }
    t_pThread = NULL;
    // Delete may free the object, so the result is already in a local and pThread must not be
    // touched after this.
    pThread->Delete();
    return nResult;
}

}  // namespace

// ---------------------------------------------------------------------------
// CWinThread
// ---------------------------------------------------------------------------

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam)
{
}

CWinThread::~CWinThread()
{
    if (m_hThread)
        CloseHandle(m_hThread);
    // The slot is thread-local: destroying the object from another thread leaves the slot of the
    // thread it describes unchanged.
    if (t_pThread == this)
        t_pThread = NULL;
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs)
{
    unsigned id = 0;
    // Started suspended so that the handle and id are in place before it runs.
    uintptr_t h = _beginthreadex(lpSecurityAttrs, nStackSize, AfxThreadEntry, this, CREATE_SUSPENDED, &id);
    if (h == 0)
        return FALSE;
    m_hThread = reinterpret_cast<HANDLE>(h);
    m_nThreadID = id;
    // The object may delete itself as soon as the thread runs, so no member is read after the
    // resume.
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        ::ResumeThread(m_hThread);
    return TRUE;
}

DWORD CWinThread::ResumeThread()
{
    return ::ResumeThread(m_hThread);
}

DWORD CWinThread::SuspendThread()
{
    return ::SuspendThread(m_hThread);
}

BOOL CWinThread::SetThreadPriority(int nPriority)
{
    return ::SetThreadPriority(m_hThread, nPriority);
}

int CWinThread::GetThreadPriority()
{
    return ::GetThreadPriority(m_hThread);
}

void CWinThread::Delete()
{
    if (m_bAutoDelete)
        delete this;
}

BOOL CWinThread::InitInstance()
{
    return FALSE;
}

BOOL CWinThread::OnIdle(LONG)
{
    return FALSE;   // nothing to do when idle: wait for the next message
}

BOOL CWinThread::PumpMessage()
{
    // The message goes into the member, not a local, because ExitInstance later takes the exit
    // code from the wParam of WM_QUIT.
    BOOL got = ::GetMessageW(&m_msgCur, NULL, 0, 0);
    if (got == 0)
        return FALSE;   // WM_QUIT
    if (got < 0)
        return TRUE;
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

int CWinThread::Run()
{
    LONG lIdleCount = 0;
    for (;;) {
        MSG msg;
        // While the queue is empty OnIdle gets 0, 1, 2 and so on, until it returns FALSE.
        // PumpMessage then blocks in GetMessageW instead of spinning. PM_NOREMOVE leaves a found
        // message for PumpMessage to take.
        while (!::PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE) && OnIdle(lIdleCount++)) {
        }
        if (!PumpMessage())
            return ExitInstance();
        lIdleCount = 0;
    }
}

int CWinThread::ExitInstance()
{
    return static_cast<int>(m_msgCur.wParam);   // the quit code, 0 when there was none
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg)
{
    return AfxInternalPreTranslateMessage(pMsg);
}

CWnd* CWinThread::GetMainWnd()
{
    if (m_pActiveWnd)
        return m_pActiveWnd;
    if (m_pMainWnd)
        return m_pMainWnd;
    return CWnd::GetActiveWindow();
}

CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                                  DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs)
{
    CWinThread* pThread = new CWinThread(pfnThreadProc, pParam);
    // Suspension is forced here so that the priority is set before the first instruction of the
    // procedure runs. The caller's own flag decides below whether the thread is resumed.
    if (!pThread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
        pThread->Delete();
        return NULL;
    }
    pThread->SetThreadPriority(nPriority);
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        pThread->ResumeThread();
    // With m_bAutoDelete set, a running thread may already have deleted the object. A caller that
    // needs it later should pass CREATE_SUSPENDED and clear m_bAutoDelete before resuming.
    return pThread;
}

// Must be called on the thread that is to end. _endthreadex does not return or unwind the stack,
// so destructors of the caller's locals do not run.
void AFXAPI AfxEndThread(UINT nExitCode, BOOL bDelete)
{
    CWinThread* pThread = t_pThread;
    t_pThread = NULL;
    if (pThread && bDelete)
        pThread->Delete();
    _endthreadex(nExitCode);
}

CWinThread* AFXAPI AfxGetThread()
{
    // The fallback serves calls made before AfxWinInit has filled the slot. A thread not started
    // through CWinThread gets NULL.
    CWinThread* pThread = t_pThread;
    if (!pThread) {
        // The program's first thread is the application's.
        CWinApp* pApp = AfxGetApp();
        if (pApp && pApp->m_nThreadID == GetCurrentThreadId())
            pThread = pApp;
    }
    return pThread;
}

// ---------------------------------------------------------------------------
// CWinApp
// ---------------------------------------------------------------------------

CWinApp::CWinApp(LPCWSTR lpszAppName)
{
    afxCurrentWinApp = this;
    if (lpszAppName)
        m_pszAppName = _wcsdup(lpszAppName);
    m_nThreadID = GetCurrentThreadId();
    // AfxThreadEntry and AfxEndThread call Delete on thread objects; the application object must
    // survive that, as it is not theirs to free.
    m_bAutoDelete = FALSE;
}

CWinApp::~CWinApp()
{
    free(const_cast<LPWSTR>(m_pszAppName));
    free(const_cast<LPWSTR>(m_pszExeName));
    free(const_cast<LPWSTR>(m_pszRegistryKey));
    free(const_cast<LPWSTR>(m_pszProfileName));
    if (afxCurrentWinApp == this)
        afxCurrentWinApp = NULL;
    if (afxCurrentAppName == m_pszAppName)
        afxCurrentAppName = NULL;
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return CWinThread::ExitInstance();
}

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey)
{
    free(const_cast<LPWSTR>(m_pszRegistryKey));
    m_pszRegistryKey = _wcsdup(lpszRegistryKey ? lpszRegistryKey : L"");
    // The profile is named after the application under that key.
    free(const_cast<LPWSTR>(m_pszProfileName));
    // Uses the application name as it is now: called before AfxWinInit has supplied a missing
    // name, this stores an empty profile name.
    m_pszProfileName = _wcsdup(m_pszAppName ? m_pszAppName : L"");
}

void CWinApp::SetRegistryKey(UINT nIDRegistryKey)
{
    CString key;
    key.LoadString(nIDRegistryKey);
    SetRegistryKey(key);
}

CWinApp* AFXAPI AfxGetApp()
{
    return afxCurrentWinApp;
}

CWnd* AFXAPI AfxGetMainWnd()
{
    CWinThread* pThread = AfxGetThread();
    return pThread ? pThread->GetMainWnd() : NULL;
}

void AFXAPI AfxPostQuitMessage(int nExitCode)
{
    ::PostQuitMessage(nExitCode);
}

BOOL AFXAPI AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow)
{
    afxCurrentInstanceHandle = hInstance;
    // A resource module chosen earlier with AfxSetResourceHandle is kept.
    if (!afxCurrentResourceHandle)
        afxCurrentResourceHandle = hInstance;
    CWinApp* pApp = AfxGetApp();
    if (pApp) {
        pApp->m_hInstance = hInstance;
        pApp->m_lpCmdLine = lpCmdLine;
        pApp->m_nCmdShow = nCmdShow;
        pApp->m_nThreadID = GetCurrentThreadId();
        if (!pApp->m_pszExeName)
            pApp->m_pszExeName = ModuleBaseName(hInstance);
        if (!pApp->m_pszAppName) {
            // The title string of the program, else its module name.
            CString title;
            const UINT AFX_IDS_APP_TITLE = 0xE000;
            // Both branches make a separate copy, because the destructor frees m_pszAppName and
            // m_pszExeName independently.
            pApp->m_pszAppName = title.LoadString(hInstance, AFX_IDS_APP_TITLE) ? _wcsdup(title) : _wcsdup(pApp->m_pszExeName);
        }
        afxCurrentAppName = pApp->m_pszAppName;
        t_pThread = pApp;
    }
    return TRUE;
}

int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow)
{
    CWinApp* pApp = AfxGetApp();
    if (!pApp || !AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow))
        return -1;
    if (!pApp->InitApplication())
        return -1;
    if (!pApp->InitInstance()) {
        // A window left over from a failed InitInstance is destroyed before ExitInstance runs, and
        // the message loop is never entered.
        if (pApp->m_pMainWnd && pApp->m_pMainWnd->m_hWnd)
            pApp->m_pMainWnd->DestroyWindow();
        return pApp->ExitInstance();
    }
    // A main window that closed during InitInstance has posted the quit already: the
    // loop then ends at once.
    return pApp->Run();
}
