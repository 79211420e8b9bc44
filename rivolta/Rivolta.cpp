// The application object: start line, shell initialisation, language resources, the
// imager connection, the menu, and the end line.

#include "Rivolta.h"

#include <AygShell.h>
#include <Kestova.h>
#include <Tamrel.h>

#include "FormHelper.h"
#include "Menu.h"
#include "resource.h"

namespace {

// The registry key the framework keeps the program's settings under.
const WCHAR REGISTRY_KEY[] = L"アプリケーション ウィザードで生成されたローカル アプリケーション";

// Loaded once and kept for the whole run.
HINSTANCE g_hResources = NULL;

// One of the start-up failures: the message, then the log line.
void ReportStartupFailure(UINT nStringID, LPCWSTR pszDetail)
{
    CString text;
    if (!text.LoadString(nStringID))
        text.Empty();
    (void)TamrelMessageBox(NULL, text, L"", 0);
    (void)TamrelPrintMoLog(4, L'E', RIVOLTA_LOG_ERROR, RIVOLTA_LOG_TAG, pszDetail, 0);
}

}  // namespace

CRivoltaApp theApp;

HINSTANCE RivoltaResourceModule()
{
    return g_hResources;
}

BEGIN_MESSAGE_MAP(CRivoltaApp, CWinApp)
END_MESSAGE_MAP()

CRivoltaApp::CRivoltaApp() : CWinApp(NULL)
{
}

BOOL CRivoltaApp::InitInstance()
{
    (void)TamrelPrintMoLog(1, L'I', RIVOLTA_LOG_START, RIVOLTA_LOG_TAG, NULL, 0);
    (void)ShellInit();   // the shell library's export 9
    SetRegistryKey(REGISTRY_KEY);

    LANGID lang = 0;
    if (!CRivolta_FormHelper::QueryUILanguage(&lang))
        lang = 0;   // no language function: not Japanese
    WCHAR szModule[MAX_PATH] = {};
    ::GetModuleFileNameW(NULL, szModule, MAX_PATH);
    CString path = RivoltaResourceLibraryPath(szModule, lang);
    HINSTANCE hResources = ::LoadLibraryW(path);
    if (hResources != NULL) {
        g_hResources = hResources;
        AfxSetResourceHandle(hResources);
    }

    if (KSVInit() == KSV_ERR_INIT) {
        ReportStartupFailure(IDS_KSVINIT_NG, RIVOLTA_LOG_KSVINIT_NG);
        return FALSE;
    }
    if (KSVConnect() == KSV_ERR_CONNECT) {
        ReportStartupFailure(IDS_KSVCONNECT_NG, RIVOLTA_LOG_KSVCONNECT_NG);
        return FALSE;
    }

    {
        CRivolta_Menu menu(NULL);
        m_pMainWnd = &menu;
        (void)menu.DoModal();
        (void)KSVDisconnect();
        (void)KSVDeinit();
        (void)TamrelPrintMoLog(2, L'I', RIVOLTA_LOG_END, RIVOLTA_LOG_TAG, NULL, 0);
        m_pMainWnd = NULL;
    }
    return FALSE;
}
