// BareDialog: the framework's smallest dialog program, the baseline of the start-up
// benchmark. It starts like Rivolta (the framework's WinMain, InitInstance running one
// full-screen dialog modally) but has nothing else to do: no log, no language library,
// no imager, no terminal set-up.
//
// Built a second time with BARE_WITH_LIBRARIES (BareDialogLibs.exe) it also loads the
// platform libraries that Rivolta loads, in the same ways: the imager, system and window
// base libraries and the shell library as imports, CoreDll.dll by LoadLibrary. It calls
// none of them; the difference to the plain one is the price of loading them.

#include <afxwin.h>

#include "AppKeys.h"
#include "BareDialog.h"

#ifdef BARE_WITH_LIBRARIES
#include <AygShell.h>
#include <Halvern.h>
#include <Kestova.h>
#include <Tamrel.h>
#endif

namespace {

#ifdef BARE_WITH_LIBRARIES
// One address from each library puts it in the import table, as Rivolta's calls do.
const void* const volatile g_imports[] = {
    reinterpret_cast<const void*>(&KSVInit),
    reinterpret_cast<const void*>(&SysGetModelName),
    reinterpret_cast<const void*>(&TamrelPrintMoLog),
    reinterpret_cast<const void*>(&ShellInit),
};

// Rivolta looks its language function up in CoreDll.dll at start.
void LoadCoreLibrary()
{
    HMODULE hCore = ::LoadLibraryW(L"CoreDll.dll");
    if (hCore != NULL) {
        (void)::GetProcAddress(hCore, "GetUserDefaultUILanguage");
        ::FreeLibrary(hCore);
    }
}
#endif

class CBareDialog : public CDialog {
public:
    CBareDialog() : CDialog(IDD_BARE_DIALOG) {}

protected:
    BOOL OnInitDialog() override
    {
        m_bFullScreen = FALSE;
        CDialog::OnInitDialog();
        ::MoveWindow(m_hWnd, 0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), TRUE);
        return TRUE;
    }
    BOOL PreTranslateMessage(MSG* pMsg) override
    {
        // The red key ends it, as it ends Rivolta's menu.
        if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_APP1)
            PostMessage(WM_COMMAND, IDOK, 0);
        return CDialog::PreTranslateMessage(pMsg);
    }
};

class CBareApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
#ifdef BARE_WITH_LIBRARIES
        (void)g_imports[0];
        LoadCoreLibrary();
#endif
        CBareDialog dlg;
        m_pMainWnd = &dlg;
        (void)dlg.DoModal();
        m_pMainWnd = NULL;
        return FALSE;
    }
};

CBareApp theApp;

}  // namespace
