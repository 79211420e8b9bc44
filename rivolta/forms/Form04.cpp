// Form04, the aiming and reading form.

#include "Form04.h"

#include <Kestova.h>
#include <Tamrel.h>

#include "../resource.h"

namespace {

// COLORREF keeps blue in the high byte and red in the low one (0x00BBGGRR), so in the colour table
// below 0x0000FF is red, 0xFF0000 is blue and 0x00FFFF is yellow, and TEXT_DARK is a blue close to
// black.
const COLORREF FORM_BACK = 0xC0C0C0;
const COLORREF TEXT_DARK = 0x0A0000;
const COLORREF WHITE = 0xFFFFFF;

const CONTROL_FONT_SPEC FORM04_FONTS[] = {
    {IDC_F04_TITLE, L"", 14, L"Tahoma", 1},
    {IDC_F04_SYMBOLOGY, L"", 10, L"Tahoma", 0},
    {IDC_F04_LENGTH, L"", 10, L"Tahoma", 0},
    {IDC_F04_LABEL_BLUE, L"", 10, L"Tahoma", 0},
    {IDC_F04_LABEL_GREEN, L"", 10, L"Tahoma", 0},
    {IDC_F04_RED, L"", 10, L"Tahoma", 0},
    {IDC_F04_BLUE, L"", 10, L"Tahoma", 0},
    {IDC_F04_GREEN, L"", 10, L"Tahoma", 0},
    {IDC_F04_RADIO_SINGLE, L"", 9, L"Tahoma", 0},
    {IDC_F04_RADIO_TWO_STEP, L"", 9, L"Tahoma", 0},
    {IDC_F04_RADIO_AIM_ANY, L"", 9, L"Tahoma", 0},
    {IDC_F04_RADIO_AIM_CENTRE, L"", 9, L"Tahoma", 0},
    {IDC_F04_DATA, L"", 16, L"Tahoma", 0},
    // The captions of the result fields, which grow with the screen as the rest does.
    {IDC_F04_LABEL_DATA, L"", 9, L"Tahoma", 0},
    {IDC_F04_LABEL_SYMBOLOGY, L"", 9, L"Tahoma", 0},
    {IDC_F04_LABEL_LENGTH, L"", 9, L"Tahoma", 0},
    {0, L"", 0, L"", 0},
};
// Counts the closing zero row as well: 16 control rows and the terminator make 17. A row added to
// the table needs this number raised with it.
const int FORM04_FONTS_LAST_ROW = 17;

const CONTROL_COLOR_SPEC FORM04_COLORS[] = {
    {IDC_F04_TITLE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F04_RED, -1, WHITE, 0x0000FF, TRANSPARENT},
    {IDC_F04_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F04_GREEN, -1, TEXT_DARK, 0x00FF00, TRANSPARENT},
    {IDC_F04_YELLOW, -1, TEXT_DARK, 0x00FFFF, TRANSPARENT},
    {IDC_F04_DATA, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F04_SYMBOLOGY, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F04_LENGTH, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F04_LABEL_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F04_LABEL_GREEN, -1, WHITE, 0x00FF00, TRANSPARENT},
    {-1, -1, 0, 0, -1},
};
const int FORM04_COLORS_COUNT = 11;

const UINT FORM04_BUTTONS[] = {IDC_F04_RED, IDC_F04_BLUE, IDC_F04_GREEN, IDC_F04_YELLOW};

// These match the values that g_nStep % 2 + 1 can give in PreTranslateMessage; 0 is neither of
// them and stands for no press yet.
const int STEP_AIM = 1;
const int STEP_READ = 2;

// The step of the two-step way; one for the program, as the forms are opened one at a
// time.
int g_nStep = 0;

BOOL IsChecked(CWnd* pButton)
{
    return pButton != NULL && pButton->SendMessage(BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetCheck(CWnd* pButton, BOOL bChecked)
{
    if (pButton != NULL)
        pButton->SendMessage(BM_SETCHECK, bChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Checks the other option of a pair.
void SwitchPair(CWnd* pFirst, CWnd* pSecond)
{
    // BM_SETCHECK changes just the button it is sent to, so both sides are set by hand to keep one
    // of them checked. If neither is checked, the first one is chosen.
    if (IsChecked(pFirst)) {
        SetCheck(pFirst, FALSE);
        SetCheck(pSecond, TRUE);
    } else {
        SetCheck(pFirst, TRUE);
        SetCheck(pSecond, FALSE);
    }
}

}  // namespace

BEGIN_MESSAGE_MAP(CRivolta_Form04, CDialog)
    ON_WM_CTLCOLOR()
    ON_WM_ACTIVATE()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CRivolta_Form04::CRivolta_Form04(CWnd* pParent)
    : CDialog(IDD_RIVOLTA_FORM04, pParent), m_pHelper(new CRivolta_FormHelper)
{
}

CRivolta_Form04::~CRivolta_Form04()
{
    m_pHelper->DeleteFonts();
    delete m_pHelper;
}

int CRivolta_Form04::GetStep()
{
    return g_nStep;
}

BOOL CRivolta_Form04::OnInitDialog()
{
    // Has to be set before the base call: CDialog::OnInitDialog looks at it to decide whether to
    // stretch the dialog over the whole screen.
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // The coloured buttons sit one pixel above the bottom of the screen.
    CRivolta_FormHelper::DockButtons(this, FORM04_BUTTONS, _countof(FORM04_BUTTONS));
    m_pHelper->FitToScreen(m_hWnd);

    // Fonts left from an opening that ended without the red button go first.
    m_pHelper->DeleteFonts();
    m_pHelper->SetupControls(FORM04_FONTS, FORM04_FONTS_LAST_ROW, this);

    m_pRadioSingle = GetDlgItem(IDC_F04_RADIO_SINGLE);
    m_pRadioTwoStep = GetDlgItem(IDC_F04_RADIO_TWO_STEP);
    m_pRadioAimAny = GetDlgItem(IDC_F04_RADIO_AIM_ANY);
    m_pRadioAimCentre = GetDlgItem(IDC_F04_RADIO_AIM_CENTRE);
    // The starting state is single-press reading with the first aimer option. It has to be in
    // place before ApplyAimerMode below, which looks at the second pair and so sends mode 0.
    SetCheck(m_pRadioSingle, TRUE);
    SetCheck(m_pRadioAimAny, TRUE);

    // g_nStep outlives the dialog. Without this reset, a form closed after an aiming press would
    // take the first two-step press of its next opening as the reading one.
    g_nStep = 0;
    CRivolta_FormHelper::RegisterTriggerKeys(m_hWnd);
    CRivolta_FormHelper::LoadImagerSettings();
    (void)KSVSetReadEnable(1);
    (void)KSVSetReadCheck(1);
    (void)KSVSetMultiRead(0, 0, 44);
    ApplyAimerMode();

    if (CRivolta_FormHelper::IsVariantDevice()) {
        CString caption;
        if (!caption.LoadString(IDS_F04_AIM_ANY_VARIANT))
            caption.Empty();
        SetDlgItemText(IDC_F04_RADIO_AIM_ANY, caption);
    }
    return TRUE;
}

// Sends 0 when the first option of the pair is checked and 1 otherwise. The green button does not
// call this, so a changed option reaches the imager with the next trigger press.
void CRivolta_Form04::ApplyAimerMode()
{
    (void)KSVSetAimerMode(IsChecked(m_pRadioAimAny) ? 0 : 1, 0, 0, 0, 0);
}

// Runs on the dialog's thread and blocks it until the decode ends: by a read, a failure, the
// time-out, or the trigger going up, which KSVDecode learns through the IsTriggerPressed callback.
void CRivolta_Form04::ReadCode()
{
    m_pHelper->ClearBuffers();
    // The old result goes before the read blocks the window.
    SetDlgItemText(IDC_F04_DATA, L"");
    SetDlgItemText(IDC_F04_SYMBOLOGY, L"");
    SetDlgItemText(IDC_F04_LENGTH, L"");
    ::RedrawWindow(m_hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);

    int nLength = 0;
    int nResult = KSVDecode(m_nReadTimeoutMs, m_pHelper->m_szData, m_pHelper->m_szCodeID, m_pHelper->m_szAimID,
                            m_pHelper->m_szExtra, &nLength, &CRivolta_FormHelper::IsTriggerPressed);
    if (nResult != KSV_OK)
        return;   // time-out, trigger released or failure: the fields stay empty
    m_pHelper->ShowRead(this, IDC_F04_DATA, IDC_F04_SYMBOLOGY, IDC_F04_LENGTH, nLength);
}

BOOL CRivolta_Form04::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        UINT vk = static_cast<UINT>(pMsg->wParam);
        (void)CRivolta_FormHelper::PostColorKey(this, vk, IDC_F04_RED);
    } else if (pMsg->message == WM_HOTKEY) {
        int nHotKey = static_cast<int>(pMsg->wParam);
        if (nHotKey >= 1 && nHotKey <= RIVOLTA_TRIGGER_KEY_COUNT) {
            ApplyAimerMode();
            if (IsChecked(m_pRadioSingle)) {
                // Back to 0, so that after a change to the two-step way the next press aims.
                g_nStep = 0;
                ReadCode();
            } else if (IsChecked(m_pRadioTwoStep)) {
                // Goes 0 to 1, 1 to 2 and 2 back to 1, so presses aim and read in turn, starting
                // with aim. The step moves on whether or not the read succeeds: after a time-out
                // the next press aims again.
                g_nStep = g_nStep % 2 + 1;
                if (g_nStep == STEP_AIM)
                    (void)KSVSetAimer(1);
                else if (g_nStep == STEP_READ)
                    ReadCode();
            }
        }
        // Presses that came in while the read blocked are dropped.
        CRivolta_FormHelper::DropQueuedHotKeys(m_hWnd);
    }
    return CDialog::PreTranslateMessage(pMsg);
}

BOOL CRivolta_Form04::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only a press counts, not the buttons' other notifications.
    if (HIWORD(wParam) != BN_CLICKED)
        return CDialog::OnCommand(wParam, lParam);
    switch (LOWORD(wParam)) {
    case IDC_F04_RED:
        OnOK();
        m_pHelper->DeleteFonts();
        break;
    case IDC_F04_BLUE:
        SwitchPair(m_pRadioSingle, m_pRadioTwoStep);
        break;
    case IDC_F04_GREEN:
        SwitchPair(m_pRadioAimAny, m_pRadioAimCentre);
        break;
    default:
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CRivolta_Form04::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    m_pHelper->OnFormActivate(m_hWnd, nState);
}

HBRUSH CRivolta_Form04::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    HBRUSH hBrush = NULL;
    if (m_pHelper->CtlColor(pWnd, pDC, FORM04_COLORS, FORM04_COLORS_COUNT, &hBrush))
        return hBrush;
    // Text of the controls without a row (radio buttons) on the same background.
    if (pDC != NULL)
        pDC->SetBkColor(FORM_BACK);
    return m_pHelper->Brush(FORM_BACK);
}

// m_hWnd is still valid after the base call, since MFC detaches the window only at WM_NCDESTROY.
// The aimer is put out in case the form closes between an aiming and a reading press.
void CRivolta_Form04::OnDestroy()
{
    CDialog::OnDestroy();
    (void)KSVSetAimer(0);
    CRivolta_FormHelper::UnregisterTriggerKeys(m_hWnd);
}
