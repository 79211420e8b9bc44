// CDialog: the framework's modal run, default commands, CE full-screen fit; data
// exchange.

#include "afxwin.h"

#include <cwchar>
#include <string>

#include "CeScreen.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

namespace {

// CE full-screen dialogs cover the screen's work area: all of it but what the shell's
// task bar keeps for itself.
void FitToWorkArea(HWND hWnd)
{
    RECT work = CeWorkArea();
    (void)SetWindowPos(hWnd, NULL, work.left, work.top, work.right - work.left, work.bottom - work.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

void InitCommonControlsOnce()
{
    static bool done = []() {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)done;
}

// The window a dialog is owned by: its parent's top level. A dialog without a parent
// belongs to the window the user is working in: the main window's last active pop-up (a
// modal dialog running from the main window, say), or the main window itself, when there
// is one and it is not the dialog itself.
HWND SafeOwner(CWnd* pParent, CWnd* pSelf)
{
    HWND h = pParent ? pParent->m_hWnd : NULL;
    const BOOL bParented = h != NULL;
    if (!h) {
        CWnd* pMain = AfxGetMainWnd();
        if (pMain && pMain != pSelf)
            h = pMain->m_hWnd;
    }
    while (h && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD))
        h = GetParent(h);
    if (h && !bParented)
        h = GetLastActivePopup(h);
    return h;
}

}  // namespace

CDialog::CDialog() = default;

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd)
{
}

CDialog::CDialog(LPCWSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd)
{
}

CDialog::~CDialog()
{
    if (m_hWnd && IsWindow(m_hWnd))
        DestroyWindow();
}

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM)
{
    // Everything else reaches the dialog through its window procedure (AfxWndProc).
    if (message == WM_INITDIALOG) {
        CDialog* pDlg = DYNAMIC_DOWNCAST(CDialog, CWnd::FromHandlePermanent(hWnd));
        return pDlg ? pDlg->OnInitDialog() : TRUE;
    }
    return FALSE;
}

INT_PTR CDialog::DoModal()
{
    InitCommonControlsOnce();
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hRes = FindResourceW(hInst, m_lpszTemplateName, MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    HGLOBAL hTemplate = hRes ? LoadResource(hInst, hRes) : NULL;
    LPCDLGTEMPLATEW pTemplate = hTemplate ? static_cast<LPCDLGTEMPLATEW>(LockResource(hTemplate)) : NULL;
    if (!pTemplate)
        return -1;

    // The owner is disabled for the run, as with the system's modal dialogs.
    HWND hOwner = SafeOwner(m_pParentWnd, this);
    BOOL bEnableOwner = FALSE;
    if (hOwner && ::IsWindowEnabled(hOwner)) {
        ::EnableWindow(hOwner, FALSE);
        bEnableOwner = TRUE;
    }

    InterlockedOr(reinterpret_cast<volatile LONG*>(&m_nFlags), WF_CONTINUEMODAL);
    m_nModalResult = -1;
    AfxHookWindowCreate(this);
    HWND hWnd = CreateDialogIndirectParamW(hInst, pTemplate, hOwner, AfxDlgProc, reinterpret_cast<LPARAM>(this));
    if (!AfxUnhookWindowCreate() || !hWnd) {
        InterlockedAnd(reinterpret_cast<volatile LONG*>(&m_nFlags), ~static_cast<LONG>(WF_CONTINUEMODAL));
        if (hWnd)
            ::DestroyWindow(hWnd);
        Detach();
    } else if (ContinueModal()) {
        // EndDialog may already have come from OnInitDialog.
        RunModalLoop(MLF_SHOWONIDLE);
    }

    if (m_hWnd)
        SetWindowPos(NULL, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    if (bEnableOwner)
        ::EnableWindow(hOwner, TRUE);
    if (hOwner && m_hWnd && ::GetActiveWindow() == m_hWnd)
        ::SetActiveWindow(hOwner);
    if (m_hWnd)
        DestroyWindow();
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult)
{
    if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL))
        EndModalLoop(nResult);
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog()
{
    if (m_bFullScreen)
        FitToWorkArea(m_hWnd);
    // Binds the members to their controls and fills them.
    UpdateData(FALSE);
    return TRUE;   // the system puts the focus on the first tab stop
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;   // a field failed; the dialog stays
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg)
{
    // The dialog keys (Tab, Enter, Escape, arrows) of this dialog's controls.
    if (!m_hWnd)
        return FALSE;
    if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST) {
        if (pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd))
            return ::IsDialogMessageW(m_hWnd, pMsg);
    }
    return FALSE;
}

void CDialog::NextDlgCtrl() const
{
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, 0);
}

void CDialog::PrevDlgCtrl() const
{
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 1, 0);
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl)
{
    if (pWndCtrl)
        ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl->m_hWnd), 1);
}

void CDialog::SetDefID(UINT nID)
{
    ::SendMessageW(m_hWnd, DM_SETDEFID, nID, 0);
}

DWORD CDialog::GetDefID() const
{
    return static_cast<DWORD>(::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0));
}

// ---------------------------------------------------------------------------
// Data exchange
// ---------------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int nIDC)
{
    HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
    if (!h) {
        m_bFailed = TRUE;
        return NULL;
    }
    m_hWndLastControl = h;
    return h;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC)
{
    return PrepareCtrl(nIDC);
}

void CDataExchange::Fail()
{
    m_bFailed = TRUE;
    if (m_bSaveAndValidate && m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
        ::SendMessageW(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
}

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    if (rControl.m_hWnd)
        return;   // bound already
    HWND h = pDX->PrepareCtrl(nIDC);
    if (!h || !rControl.SubclassWindow(h))
        pDX->m_bFailed = TRUE;
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, CString& value)
{
    HWND h = pDX->PrepareEditCtrl(nIDC);
    if (!h)
        return;
    if (pDX->m_bSaveAndValidate)
        CWnd::FromHandle(h)->GetWindowText(value);
    else
        ::SetWindowTextW(h, value);
}

static bool ParseDecimal(HWND h, long long* out)
{
    wchar_t text[64];
    ::GetWindowTextW(h, text, 64);
    wchar_t* end = NULL;
    const wchar_t* p = text;
    while (*p == L' ')
        ++p;
    if (!*p)
        return false;
    long long v = wcstoll(p, &end, 10);
    while (end && *end == L' ')
        ++end;
    if (!end || *end)
        return false;
    *out = v;
    return true;
}

// A number in an edit control: its text read back within [lo, hi], or written from it.
template <typename T>
static void ExchangeNumber(CDataExchange* pDX, int nIDC, T& value, long long lo, long long hi)
{
    HWND h = pDX->PrepareEditCtrl(nIDC);
    if (!h)
        return;
    if (pDX->m_bSaveAndValidate) {
        long long v = 0;
        if (!ParseDecimal(h, &v) || v < lo || v > hi) {
            pDX->Fail();
            return;
        }
        value = static_cast<T>(v);
    } else {
        ::SetWindowTextW(h, std::to_wstring(value).c_str());
    }
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, int& value)
{
    ExchangeNumber(pDX, nIDC, value, INT_MIN, INT_MAX);
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, UINT& value)
{
    ExchangeNumber(pDX, nIDC, value, 0, UINT_MAX);
}

void AFXAPI DDX_Check(CDataExchange* pDX, int nIDC, int& value)
{
    HWND h = pDX->PrepareCtrl(nIDC);
    if (!h)
        return;
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageW(h, BM_GETCHECK, 0, 0));
    else
        ::SendMessageW(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}
