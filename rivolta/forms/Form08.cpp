// Form08, the scan mode reading form.

#include "Form08.h"

#include <Kestova.h>
#include <Tamrel.h>

#include "../resource.h"

namespace {

const COLORREF FORM_BACK = 0xC0C0C0;
const COLORREF TEXT_DARK = 0x0A0000;
const COLORREF WHITE = 0xFFFFFF;

const CONTROL_FONT_SPEC FORM08_FONTS[] = {
    {IDC_F08_TITLE, L"", 14, L"Tahoma", 1},
    {IDC_F08_SYMBOLOGY, L"", 10, L"Tahoma", 0},
    {IDC_F08_LENGTH, L"", 10, L"Tahoma", 0},
    {IDC_F08_LABEL_MODE, L"", 10, L"Tahoma", 0},
    {IDC_F08_RED, L"", 10, L"Tahoma", 0},
    {IDC_F08_BLUE, L"", 10, L"Tahoma", 0},
    {IDC_F08_GREEN, L"", 10, L"Tahoma", 0},
    {IDC_F08_MODE_STANDARD, L"", 9, L"Tahoma", 0},
    {IDC_F08_MODE_GLOSSY, L"", 9, L"Tahoma", 0},
    {IDC_F08_MODE_SCREEN, L"", 9, L"Tahoma", 0},
    {IDC_F08_MODE_MOVING, L"", 9, L"Tahoma", 0},
    {IDC_F08_MODE_FAINT, L"", 9, L"Tahoma", 0},
    {IDC_F08_DATA, L"", 16, L"Tahoma", 0},
    // The captions of the result fields, which grow with the screen as the rest does.
    {IDC_F08_LABEL_DATA, L"", 9, L"Tahoma", 0},
    {IDC_F08_LABEL_SYMBOLOGY, L"", 9, L"Tahoma", 0},
    {IDC_F08_LABEL_LENGTH, L"", 9, L"Tahoma", 0},
    {0, L"", 0, L"", 0},
};
const int FORM08_FONTS_LAST_ROW = 17;

const CONTROL_COLOR_SPEC FORM08_COLORS[] = {
    {IDC_F08_TITLE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F08_RED, -1, WHITE, 0x0000FF, TRANSPARENT},
    {IDC_F08_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F08_GREEN, -1, TEXT_DARK, 0x00FF00, TRANSPARENT},
    {IDC_F08_YELLOW, -1, TEXT_DARK, 0x00FFFF, TRANSPARENT},
    {IDC_F08_DATA, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F08_SYMBOLOGY, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F08_LENGTH, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F08_LABEL_MODE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {-1, -1, 0, 0, -1},
};
const int FORM08_COLORS_COUNT = 10;

const UINT FORM08_BUTTONS[] = {IDC_F08_RED, IDC_F08_BLUE, IDC_F08_GREEN, IDC_F08_YELLOW};

// The options in their order, with the scan mode each sends.
const struct {
    UINT nID;
    int nScanMode;
} FORM08_MODES[RIVOLTA_F08_MODES] = {
    {IDC_F08_MODE_STANDARD, 256},
    {IDC_F08_MODE_GLOSSY, 258},
    {IDC_F08_MODE_SCREEN, 1},
    {IDC_F08_MODE_MOVING, 2},
    {IDC_F08_MODE_FAINT, 3},
};
const int SCAN_MODE_NONE_CHECKED = 256;

}  // namespace

BEGIN_MESSAGE_MAP(CRivolta_Form08, CDialog)
    ON_WM_CTLCOLOR()
    ON_WM_ACTIVATE()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CRivolta_Form08::CRivolta_Form08(CWnd* pParent)
    : CDialog(IDD_RIVOLTA_FORM08, pParent), m_pHelper(new CRivolta_FormHelper)
{
}

CRivolta_Form08::~CRivolta_Form08()
{
    m_pHelper->DeleteFonts();
    delete m_pHelper;
}

int CRivolta_Form08::ScanModeForOption(UINT nID)
{
    for (const auto& mode : FORM08_MODES)
        if (mode.nID == nID)
            return mode.nScanMode;
    return SCAN_MODE_NONE_CHECKED;
}

UINT CRivolta_Form08::NextOption(UINT nID)
{
    for (int i = 0; i + 1 < RIVOLTA_F08_MODES; ++i)
        if (FORM08_MODES[i].nID == nID)
            return FORM08_MODES[i + 1].nID;
    return FORM08_MODES[0].nID;
}

BOOL CRivolta_Form08::OnInitDialog()
{
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // The coloured buttons sit one pixel above the bottom of the screen.
    CRivolta_FormHelper::DockButtons(this, FORM08_BUTTONS, _countof(FORM08_BUTTONS));
    m_pHelper->FitToScreen(m_hWnd);

    // Fonts left from an opening that ended without the red button go first.
    m_pHelper->DeleteFonts();
    m_pHelper->SetupControls(FORM08_FONTS, FORM08_FONTS_LAST_ROW, this);

    for (int i = 0; i < RIVOLTA_F08_MODES; ++i)
        m_pOptions[i] = GetDlgItem(static_cast<int>(FORM08_MODES[i].nID));
    if (m_pOptions[0] != NULL)
        m_pOptions[0]->SendMessage(BM_SETCHECK, BST_CHECKED, 0);

    CRivolta_FormHelper::RegisterTriggerKeys(m_hWnd);
    CRivolta_FormHelper::LoadImagerSettings();
    (void)KSVSetReadEnable(1);
    (void)KSVSetReadCheck(1);
    (void)KSVSetMultiRead(0, 0, 44);
    ApplyScanMode();
    return TRUE;
}

UINT CRivolta_Form08::CheckedOption()
{
    for (int i = 0; i < RIVOLTA_F08_MODES; ++i)
        if (m_pOptions[i] != NULL && m_pOptions[i]->SendMessage(BM_GETCHECK, 0, 0) == BST_CHECKED)
            return FORM08_MODES[i].nID;
    return 0;
}

void CRivolta_Form08::ApplyScanMode()
{
    (void)KSVSetScanMode(ScanModeForOption(CheckedOption()), 0);
}

void CRivolta_Form08::SelectNextScanMode()
{
    // A click of the next option: the group's radio buttons check it and uncheck the
    // others themselves. Sent, not posted, so that a second press right behind the first
    // starts from the option the first one chose. The mode goes to the imager at the
    // next trigger press.
    CWnd* pNext = GetDlgItem(static_cast<int>(NextOption(CheckedOption())));
    if (pNext != NULL)
        pNext->SendMessage(BM_CLICK, 0, 0);
}

void CRivolta_Form08::ReadCode()
{
    m_pHelper->ClearBuffers();
    // The old result goes before the read blocks the window.
    SetDlgItemText(IDC_F08_DATA, L"");
    SetDlgItemText(IDC_F08_SYMBOLOGY, L"");
    SetDlgItemText(IDC_F08_LENGTH, L"");
    ::RedrawWindow(m_hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);

    int nLength = 0;
    int nResult = KSVDecode(m_nReadTimeoutMs, m_pHelper->m_szData, m_pHelper->m_szCodeID, m_pHelper->m_szAimID,
                            m_pHelper->m_szExtra, &nLength, &CRivolta_FormHelper::IsTriggerPressed);
    if (nResult != KSV_OK)
        return;   // time-out, trigger released or failure: the fields stay empty
    m_pHelper->ShowRead(this, IDC_F08_DATA, IDC_F08_SYMBOLOGY, IDC_F08_LENGTH, nLength);
}

BOOL CRivolta_Form08::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        UINT vk = static_cast<UINT>(pMsg->wParam);
        (void)CRivolta_FormHelper::PostColorKey(this, vk, IDC_F08_RED);
    } else if (pMsg->message == WM_HOTKEY) {
        int nHotKey = static_cast<int>(pMsg->wParam);
        if (nHotKey >= 1 && nHotKey <= RIVOLTA_TRIGGER_KEY_COUNT) {
            ApplyScanMode();
            ReadCode();
        }
        // Presses that came in while the read blocked are dropped.
        CRivolta_FormHelper::DropQueuedHotKeys(m_hWnd);
    }
    return CDialog::PreTranslateMessage(pMsg);
}

BOOL CRivolta_Form08::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only a press counts, not the buttons' other notifications.
    if (HIWORD(wParam) != BN_CLICKED)
        return CDialog::OnCommand(wParam, lParam);
    switch (LOWORD(wParam)) {
    case IDC_F08_RED:
        OnOK();
        m_pHelper->DeleteFonts();
        break;
    case IDC_F08_BLUE:
        SelectNextScanMode();
        break;
    default:
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CRivolta_Form08::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    m_pHelper->OnFormActivate(m_hWnd, nState);
}

HBRUSH CRivolta_Form08::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    HBRUSH hBrush = NULL;
    if (m_pHelper->CtlColor(pWnd, pDC, FORM08_COLORS, FORM08_COLORS_COUNT, &hBrush))
        return hBrush;
    // Text of the controls without a row (radio buttons) on the same background.
    if (pDC != NULL)
        pDC->SetBkColor(FORM_BACK);
    return m_pHelper->Brush(FORM_BACK);
}

void CRivolta_Form08::OnDestroy()
{
    CDialog::OnDestroy();
    CRivolta_FormHelper::UnregisterTriggerKeys(m_hWnd);
}
