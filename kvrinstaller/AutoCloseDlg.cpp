// CAutoCloseDlg: the five-second reset notice.

#include "AutoCloseDlg.h"

#include "KVRInstaller.h"
#include "Tamrel.h"

// Shows the reset notice and ends the modal dialog by itself. OnInitDialog puts the text in and
// starts a timer, and OnTimer answers it with OnOK, so the countdown gives the same IDOK as Enter.
// Without a timer the dialog ends with IDCANCEL instead.
static const char SRC_FILE[] = ".\\AutoCloseDlg.cpp";

static const UINT_PTR AUTOCLOSE_TIMER_ID = 1;
static const UINT AUTOCLOSE_TIMEOUT_MS = 5000;
static const int MESSAGE_TEXT_CHARS = 256;

IMPLEMENT_DYNAMIC(CAutoCloseDlg, CDialog)

BEGIN_MESSAGE_MAP(CAutoCloseDlg, CDialog)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CAutoCloseDlg::CAutoCloseDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

CAutoCloseDlg::~CAutoCloseDlg() = default;

void CAutoCloseDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STATIC_MESSAGE, m_stMessage);
}

BOOL CAutoCloseDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // Without the string the template's text stays.
    wchar_t szMessage[MESSAGE_TEXT_CHARS] = {};
    if (LoadResString(IDS_RESET_NOTICE, szMessage, MESSAGE_TEXT_CHARS))
        m_stMessage.SetWindowText(szMessage);

    if (SetTimer(AUTOCLOSE_TIMER_ID, AUTOCLOSE_TIMEOUT_MS, NULL) == 0) {
        // No countdown, so no reset.
        static const int LINE_SET_TIMER = 102;
        static const wchar_t LOG_SET_TIMER[] = L"[%S:%d] SetTimer(id:%d, timeout:%d)";
        LogError(LOG_SET_TIMER, SRC_FILE, LINE_SET_TIMER, static_cast<int>(AUTOCLOSE_TIMER_ID),
                 static_cast<int>(AUTOCLOSE_TIMEOUT_MS));
        EndDialog(IDCANCEL);
    }
    // TRUE lets the dialog manager give the focus to the first control that takes it.
    return TRUE;
}

void CAutoCloseDlg::OnTimer(UINT_PTR nIDEvent)
{
    // OnOK destroys no C++ object, so the base class can still be called below.
    if (nIDEvent == AUTOCLOSE_TIMER_ID)
        OnOK();
    CDialog::OnTimer(nIDEvent);
}
