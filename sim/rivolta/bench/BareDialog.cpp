// BareDialog: the framework's smallest dialog program, the baseline of the start-up
// benchmark. It starts like Rivolta (the framework's WinMain, InitInstance running one
// full-screen dialog modally) but has nothing else to do: no log, no language library,
// no imager, no terminal set-up.

#include <afxwin.h>

#include "AppKeys.h"
#include "BareDialog.h"

namespace {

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
        CBareDialog dlg;
        m_pMainWnd = &dlg;
        (void)dlg.DoModal();
        m_pMainWnd = NULL;
        return FALSE;
    }
};

CBareApp theApp;

}  // namespace
