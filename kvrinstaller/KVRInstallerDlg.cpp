// CKVRInstallerDlg: the installer's main settings dialog (see KVRInstallerDlg.h).

#include <winsock2.h>   // before the framework's windows.h

#include "KVRInstallerDlg.h"

#include <cwchar>

#include "AutoCloseDlg.h"
#include "DevSystem.h"
#include "DownloadDlg.h"
#include "KVREnv.h"
#include "KVRInstaller.h"
#include "KVRSock.h"
#include "Tamrel.h"

static const int CAPTION_TEXT_CHARS = 64;
static const int VERSION_TEXT_CHARS = 32;
static const wchar_t TITLE_FORMAT[] = L"%s  Ver.%s";

static const int NAME_LIMIT = 32;
static const int OCTET_LIMIT = 3;
static const int PORT_LIMIT = 5;
static const int OCTET_MAX = 255;
static const int PORT_MAX = 65535;
static const int EDIT_TEXT_CHARS = 128;   // how much of a field is looked at
static const int DOT_LEFT_MARGIN = 2;
static const int EDIT_LEFT_MARGIN = 3;
static const wchar_t DOT_TEXT[] = L".";
static const wchar_t ADDRESS_FORMAT[] = L"%s.%s.%s.%s";
static const wchar_t PORT_FORMAT[] = L"%d";

static const int LOG_LEVEL_EVENT = 0;
static const WCHAR LOG_KIND_INFO = L'I';
static const wchar_t LOG_EVENT_DOWNLOAD[] = L"DOWNLOAD FILE";

static const UINT MB_INPUT = MB_ICONEXCLAMATION;     // 0x30: input to correct
static const UINT MB_FAILURE = MB_ICONERROR;         // 0x10
static const UINT MB_QUESTION = MB_OKCANCEL | MB_ICONQUESTION;   // 0x21

static const int OCTET_IDS[KVR_OCTET_COUNT] = {IDC_EDIT_IP1, IDC_EDIT_IP2, IDC_EDIT_IP3, IDC_EDIT_IP4};
static const int DOT_IDS[KVR_DOT_COUNT] = {IDC_EDIT_DOT1, IDC_EDIT_DOT2, IDC_EDIT_DOT3};

BEGIN_MESSAGE_MAP(CKVRInstallerDlg, CDialog)
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_BUTTON_INSTALL, &CKVRInstallerDlg::OnInstall)
    ON_BN_CLICKED(IDC_BUTTON_CANCEL, &CKVRInstallerDlg::OnCancel)
    ON_EN_SETFOCUS(IDC_EDIT_FRAME, &CKVRInstallerDlg::OnFrameSetFocus)
    ON_EN_SETFOCUS(IDC_EDIT_DOT1, &CKVRInstallerDlg::OnDot1SetFocus)
    ON_EN_SETFOCUS(IDC_EDIT_DOT2, &CKVRInstallerDlg::OnDot2SetFocus)
    ON_EN_SETFOCUS(IDC_EDIT_DOT3, &CKVRInstallerDlg::OnDot3SetFocus)
    ON_EN_CHANGE(IDC_EDIT_IP1, &CKVRInstallerDlg::OnOctet1Change)
    ON_EN_CHANGE(IDC_EDIT_IP2, &CKVRInstallerDlg::OnOctet2Change)
    ON_EN_CHANGE(IDC_EDIT_IP3, &CKVRInstallerDlg::OnOctet3Change)
    ON_EN_CHANGE(IDC_EDIT_IP4, &CKVRInstallerDlg::OnOctet4Change)
    ON_EN_CHANGE(IDC_EDIT_PORT, &CKVRInstallerDlg::OnPortChange)
    ON_EN_CHANGE(IDC_EDIT_NAME, &CKVRInstallerDlg::OnNameChange)
END_MESSAGE_MAP()

CKVRInstallerDlg::CKVRInstallerDlg(CWnd* pParent)
    : CDialog(IDD, pParent), m_pDevSystem(NULL), m_pEnv(NULL), m_bDeviceFailed(FALSE)
{
    m_hIcon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

CKVRInstallerDlg::~CKVRInstallerDlg()
{
    // Normally gone with the window already.
    delete m_pDevSystem;
    delete m_pEnv;
}

void CKVRInstallerDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_EDIT_NAME, m_edName);
    DDX_Control(pDX, IDC_EDIT_ID, m_edID);
    DDX_Control(pDX, IDC_EDIT_FRAME, m_edFrame);
    for (int i = 0; i < KVR_OCTET_COUNT; ++i)
        DDX_Control(pDX, OCTET_IDS[i], m_edOctet[i]);
    for (int i = 0; i < KVR_DOT_COUNT; ++i)
        DDX_Control(pDX, DOT_IDS[i], m_edDot[i]);
    DDX_Control(pDX, IDC_EDIT_PORT, m_edPort);
    DDX_Control(pDX, IDC_BUTTON_INSTALL, m_btInstall);
}

int CKVRInstallerDlg::ShowMessage(UINT nTextID, UINT uType)
{
    return ::ShowMessage(m_hWnd, nTextID, uType);
}

int CKVRInstallerDlg::ShowErrorMessage(UINT nTextID, DWORD dwCode, UINT uType)
{
    return ::ShowErrorMessage(m_hWnd, nTextID, dwCode, uType);
}

BOOL CKVRInstallerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // "KVR Terminal Installer  Ver.5.03"
    wchar_t szCaption[CAPTION_TEXT_CHARS] = {};
    wchar_t szVersion[VERSION_TEXT_CHARS] = {};
    (void)LoadResString(IDS_APP_CAPTION, szCaption, CAPTION_TEXT_CHARS);
    (void)LoadResString(IDS_APP_VERSION, szVersion, VERSION_TEXT_CHARS);
    CString title;
    title.Format(TITLE_FORMAT, szCaption, szVersion);
    SetWindowText(title);

    for (CEdit& dot : m_edDot) {
        dot.SetMargins(DOT_LEFT_MARGIN, 0);
        dot.SetWindowText(DOT_TEXT);
    }
    m_edName.SetMargins(EDIT_LEFT_MARGIN, 0);
    m_edID.SetMargins(EDIT_LEFT_MARGIN, 0);
    m_edPort.SetMargins(EDIT_LEFT_MARGIN, 0);
    m_edName.SetLimitText(NAME_LIMIT);
    for (CEdit& octet : m_edOctet) {
        octet.SetLimitText(OCTET_LIMIT);
        // The octets don't scroll: without margins their three digits fit, as on the device.
        octet.SetMargins(0, 0);
    }
    // The frame lies under the octets and dots; it must not paint over them.
    m_edFrame.ModifyStyle(0, WS_CLIPSIBLINGS);
    m_edPort.SetLimitText(PORT_LIMIT);

    m_pDevSystem = new CDevSystem();
    if (!m_pDevSystem->Init()) {
        (void)ShowErrorMessage(IDS_ERR_DEVICE_INFO, KVR_ERR_DEVICE_INFO, MB_FAILURE);
        // No settings were loaded, so there is nothing to ask about.
        m_bDeviceFailed = TRUE;
        EndDialog(IDCANCEL);
        return FALSE;
    }
    m_edID.SetWindowText(m_pDevSystem->m_szIDCode);

    m_pEnv = new CKVREnv();
    if (m_pEnv->ReadSettings())
        ShowSettings();
    return FALSE;   // ShowSettings placed the focus
}

void CKVRInstallerDlg::ShowSettings()
{
    SplitIPAddress();
    if (m_pEnv->m_nPort != KVR_PORT_NOT_SET) {
        wchar_t szPort[16];
        _snwprintf(szPort, 16, PORT_FORMAT, m_pEnv->m_nPort);
        szPort[15] = L'\0';
        m_edPort.SetWindowText(szPort);
    }
    // A name, once saved, stays.
    if (m_pEnv->m_szName[0] != L'\0') {
        m_edName.SetWindowText(m_pEnv->m_szName);
        m_edName.EnableWindow(FALSE);
        GotoDlgCtrl(&m_btInstall);
    } else {
        GotoDlgCtrl(&m_edName);
    }
}

void CKVRInstallerDlg::SplitIPAddress()
{
    wchar_t szAddress[KVR_ADDRESS_CHARS];
    wcsncpy(szAddress, m_pEnv->m_szIPAddress, KVR_ADDRESS_CHARS - 1);
    szAddress[KVR_ADDRESS_CHARS - 1] = L'\0';

    // Exactly four pieces fill the octets; anything else counts as no address.
    // Empty pieces (leading, trailing or doubled dots) don't count. A piece longer than
    // an octet holds would show whole but be saved cut short, a different address than
    // the one shown: it counts as no address too.
    const wchar_t* pieces[KVR_OCTET_COUNT] = {};
    int nPieces = 0;
    BOOL bTooLong = FALSE;
    wchar_t* p = szAddress;
    while (*p) {
        if (*p == L'.') {
            *p++ = L'\0';
            continue;
        }
        if (nPieces < KVR_OCTET_COUNT)
            pieces[nPieces] = p;
        ++nPieces;
        const wchar_t* pStart = p;
        while (*p && *p != L'.')
            ++p;
        if (p - pStart > OCTET_LIMIT)
            bTooLong = TRUE;
    }
    if (nPieces != KVR_OCTET_COUNT || bTooLong) {
        m_pEnv->m_szIPAddress[0] = L'\0';
        return;
    }
    for (int i = 0; i < KVR_OCTET_COUNT; ++i)
        m_edOctet[i].SetWindowText(pieces[i]);
}

BOOL CKVRInstallerDlg::BuildIPAddress(LPWSTR pszBuffer, int nSize)
{
    if (nSize < KVR_ADDRESS_CHARS)
        return FALSE;
    wchar_t szOctet[KVR_OCTET_COUNT][OCTET_LIMIT + 1];
    for (int i = 0; i < KVR_OCTET_COUNT; ++i) {
        if (m_edOctet[i].GetWindowText(szOctet[i], OCTET_LIMIT + 1) == 0)
            return FALSE;
    }
    _snwprintf(pszBuffer, nSize, ADDRESS_FORMAT, szOctet[0], szOctet[1], szOctet[2], szOctet[3]);
    pszBuffer[nSize - 1] = L'\0';
    return TRUE;
}

BOOL CKVRInstallerDlg::IsAllInput()
{
    if (m_edName.GetWindowTextLength() == 0 || m_edPort.GetWindowTextLength() == 0)
        return FALSE;
    for (CEdit& octet : m_edOctet)
        if (octet.GetWindowTextLength() == 0)
            return FALSE;
    return TRUE;
}

// A field's text read as a decimal number: FALSE when it holds anything but digits.
// An empty text reads as 0.
static BOOL ReadDigits(const wchar_t* pszText, long* pnValue)
{
    long nValue = 0;
    for (const wchar_t* p = pszText; *p; ++p) {
        if (*p < L'0' || *p > L'9')
            return FALSE;
        if (nValue <= PORT_MAX)   // the fields are short; this keeps a pasted text in range
            nValue = nValue * 10 + (*p - L'0');
    }
    *pnValue = nValue;
    return TRUE;
}

BOOL CKVRInstallerDlg::IsChanged()
{
    if (!m_pEnv)
        return FALSE;   // nothing was loaded, so nothing can differ

    wchar_t szName[EDIT_TEXT_CHARS] = {};
    m_edName.GetWindowText(szName, EDIT_TEXT_CHARS);
    if (wcscmp(szName, m_pEnv->m_szName) != 0)
        return TRUE;

    wchar_t szAddress[KVR_ADDRESS_CHARS] = {};
    (void)BuildIPAddress(szAddress, KVR_ADDRESS_CHARS);   // stays empty when an octet is
    if (wcscmp(szAddress, m_pEnv->m_szIPAddress) != 0)
        return TRUE;

    wchar_t szPort[EDIT_TEXT_CHARS] = {};
    m_edPort.GetWindowText(szPort, EDIT_TEXT_CHARS);
    if (szPort[0] == L'\0' && m_pEnv->m_nPort == KVR_PORT_NOT_SET)
        return FALSE;
    return wcstol(szPort, NULL, 10) != m_pEnv->m_nPort;
}

void CKVRInstallerDlg::CheckOctet(int nIndex)
{
    CEdit& octet = m_edOctet[nIndex];
    wchar_t szText[EDIT_TEXT_CHARS] = {};
    octet.GetWindowText(szText, EDIT_TEXT_CHARS);
    long nValue = 0;
    if (!ReadDigits(szText, &nValue) || nValue > OCTET_MAX) {
        (void)ShowErrorMessage(IDS_ERR_OCTET_RANGE, KVR_ERR_OCTET_RANGE, MB_INPUT);
        octet.SetWindowText(L"");   // its own change check passes the empty field
        return;
    }
    // Three digits fill an octet: on to the next field.
    if (octet.GetWindowTextLength() >= OCTET_LIMIT) {
        if (nIndex + 1 < KVR_OCTET_COUNT)
            GotoDlgCtrl(&m_edOctet[nIndex + 1]);
        else
            GotoDlgCtrl(&m_edPort);
    }
}

void CKVRInstallerDlg::OnOctet1Change() { CheckOctet(0); }
void CKVRInstallerDlg::OnOctet2Change() { CheckOctet(1); }
void CKVRInstallerDlg::OnOctet3Change() { CheckOctet(2); }
void CKVRInstallerDlg::OnOctet4Change() { CheckOctet(3); }

void CKVRInstallerDlg::OnPortChange()
{
    wchar_t szText[EDIT_TEXT_CHARS] = {};
    m_edPort.GetWindowText(szText, EDIT_TEXT_CHARS);
    long nValue = 0;
    if (!ReadDigits(szText, &nValue) || nValue > PORT_MAX) {
        (void)ShowErrorMessage(IDS_ERR_PORT_RANGE, KVR_ERR_PORT_RANGE, MB_INPUT);
        m_edPort.SetWindowText(L"");
    }
}

void CKVRInstallerDlg::OnNameChange()
{
    // The edit's limit keeps typing below this; a longer text stays for the user to cut.
    if (m_edName.GetWindowTextLength() > NAME_LIMIT)
        (void)ShowErrorMessage(IDS_ERR_NAME_LENGTH, KVR_ERR_NAME_LENGTH, MB_INPUT);
}

// Focus that lands on the frame or a dot goes on to the octet it belongs to.
void CKVRInstallerDlg::OnFrameSetFocus() { GotoDlgCtrl(&m_edOctet[0]); }
void CKVRInstallerDlg::OnDot1SetFocus() { GotoDlgCtrl(&m_edOctet[1]); }
void CKVRInstallerDlg::OnDot2SetFocus() { GotoDlgCtrl(&m_edOctet[2]); }
void CKVRInstallerDlg::OnDot3SetFocus() { GotoDlgCtrl(&m_edOctet[3]); }

BOOL CKVRInstallerDlg::PreTranslateMessage(MSG* pMsg)
{
    // The octets take digits only. A '.' typed in one that holds digits moves on to the
    // next, as people type an address; in an empty one it does nothing, so that the '.'
    // after three digits, which moved on already, skips no octet.
    if (pMsg->message == WM_CHAR && pMsg->wParam == L'.') {
        for (int i = 0; i < KVR_OCTET_COUNT; ++i) {
            if (pMsg->hwnd != m_edOctet[i].m_hWnd)
                continue;
            if (i + 1 < KVR_OCTET_COUNT && m_edOctet[i].GetWindowTextLength() > 0)
                GotoDlgCtrl(&m_edOctet[i + 1]);
            return TRUE;
        }
    }
    return CDialog::PreTranslateMessage(pMsg);
}

void CKVRInstallerDlg::OnInstall()
{
    if (!m_pEnv || !m_pDevSystem)
        return;
    if (!IsAllInput()) {
        (void)ShowErrorMessage(IDS_ERR_MISSING_INPUT, KVR_ERR_MISSING_INPUT, MB_INPUT);
        return;
    }
    // Unchanged values are saved all the same, without a question.
    if (IsChanged() && ShowMessage(IDS_CONFIRM_INSTALL, MB_QUESTION) != IDOK)
        return;

    m_edName.GetWindowText(m_pEnv->m_szName, KVR_NAME_CHARS);
    (void)BuildIPAddress(m_pEnv->m_szIPAddress, KVR_ADDRESS_CHARS);
    wchar_t szPort[EDIT_TEXT_CHARS] = {};
    m_edPort.GetWindowText(szPort, EDIT_TEXT_CHARS);
    m_pEnv->m_nPort = static_cast<int>(wcstol(szPort, NULL, 10));
    if (!m_pEnv->WriteSettings()) {
        (void)ShowErrorMessage(IDS_ERR_SAVE_SETTINGS, KVR_ERR_SAVE_SETTINGS, MB_FAILURE);
        return;
    }

    // Awake and lit while the files come; whether it worked does not stop the download.
    (void)m_pDevSystem->SuspendAutoPowerOff();
    (void)m_pDevSystem->SuspendBacklightOff();
    BOOL bInstalled = RunDownload();
    (void)m_pDevSystem->RestoreAutoPowerOff();
    (void)m_pDevSystem->RestoreBacklightOff();
    if (!bInstalled)
        return;   // the dialog stays with the saved values

    CAutoCloseDlg notice(NULL);
    if (notice.DoModal() == IDOK)
        (void)m_pDevSystem->SoftReset();   // on success the program ends in there
    EndDialog(IDOK);
}

BOOL CKVRInstallerDlg::RunDownload()
{
    CDownloadDlg dlg(this);
    for (;;) {
        INT_PTR nResult = dlg.DoModal();
        if (nResult == -1) {
            // The dialog itself could not be made: nothing was fetched, nothing to retry.
            (void)ShowMessage(IDS_ERR_DOWNLOAD_START, MB_FAILURE);
            return FALSE;
        }
        DWORD dwResult = static_cast<DWORD>(nResult);
        if (dwResult == KVR_OK) {
            (void)TamrelPrintMoLog(LOG_LEVEL_EVENT, LOG_KIND_INFO, LOG_EVENT_DOWNLOAD, KVR_LOG_TAG, NULL, 0);
            return TRUE;
        }
        if (dwResult == KVR_ERR_MOVE) {
            (void)ShowErrorMessage(IDS_ERR_MOVE_FILES, dwResult, MB_FAILURE);
            return FALSE;
        }
        // A server error is told by both of its bits, before the other codes.
        if ((dwResult & KVR_ERR_SERVER) == KVR_ERR_SERVER) {
            (void)ShowErrorMessage(IDS_ERR_SERVER_REPLY, dwResult, MB_FAILURE);
            return FALSE;
        }
        if (dwResult == KVR_ERR_CANCEL)
            return FALSE;
        if (ShowErrorMessage(IDS_ASK_RETRY, dwResult, MB_QUESTION) != IDOK)
            return FALSE;
    }
}

void CKVRInstallerDlg::OnOK() {}

void CKVRInstallerDlg::OnCancel()
{
    if (!m_bDeviceFailed && IsChanged() && ShowMessage(IDS_CONFIRM_CLOSE, MB_QUESTION) != IDOK)
        return;
    EndDialog(IDCANCEL);
}

void CKVRInstallerDlg::OnDestroy()
{
    if (m_pDevSystem) {
        m_pDevSystem->Unload();
        delete m_pDevSystem;
        m_pDevSystem = NULL;
    }
    delete m_pEnv;
    m_pEnv = NULL;
    CDialog::OnDestroy();
}
