// Form01, the trigger reading form.

#include "Form01.h"

#include <Kestova.h>
#include <Tamrel.h>

#include "../resource.h"

namespace {

const COLORREF FORM_BACK = 0xC0C0C0;
// A COLORREF is laid out as 0x00BBGGRR, so this is almost black with a blue part of 10. In the
// table below, 0x0000FF is therefore red and 0xFF0000 blue.
const COLORREF TEXT_DARK = 0x0A0000;
const COLORREF WHITE = 0xFFFFFF;

const CONTROL_FONT_SPEC FORM01_FONTS[] = {
    {IDC_F01_TITLE, L"", 14, L"Tahoma", 1},
    {IDC_F01_DATA, L"", 16, L"Tahoma", 0},
    {IDC_F01_SYMBOLOGY, L"", 10, L"Tahoma", 0},
    {IDC_F01_LENGTH, L"", 10, L"Tahoma", 0},
    {IDC_F01_LABEL_DATA, L"", 10, L"Tahoma", 0},
    {IDC_F01_LABEL_SYMBOLOGY, L"", 10, L"Tahoma", 0},
    {IDC_F01_LABEL_LENGTH, L"", 10, L"Tahoma", 0},
    {IDC_F01_LABEL_INTERVAL, L"", 10, L"Tahoma", 0},
    {IDC_F01_RADIO_TIMED, L"", 9, L"Tahoma", 0},
    {IDC_F01_RADIO_HELD, L"", 9, L"Tahoma", 0},
    {IDC_F01_RED, L"", 10, L"Tahoma", 0},
    {IDC_F01_BLUE, L"", 10, L"Tahoma", 0},
    {0, L"", 0, L"", 0},
};
// Counts the closing zero row too: 12 controls and that row make 13. Adding or removing a
// control's row means changing this number as well.
const int FORM01_FONTS_LAST_ROW = 13;

const CONTROL_COLOR_SPEC FORM01_COLORS[] = {
    {IDC_F01_TITLE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F01_DATA, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F01_SYMBOLOGY, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F01_LENGTH, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F01_LABEL_DATA, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F01_LABEL_SYMBOLOGY, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F01_LABEL_LENGTH, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F01_LABEL_INTERVAL, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F01_RED, -1, WHITE, 0x0000FF, TRANSPARENT},
    {IDC_F01_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F01_GREEN, -1, TEXT_DARK, 0x00FF00, TRANSPARENT},
    {IDC_F01_YELLOW, -1, TEXT_DARK, 0x00FFFF, TRANSPARENT},
    {-1, -1, 0, 0, 0},
};
// Includes the closing -1 row, as the font count does: 12 coloured controls plus one.
const int FORM01_COLORS_COUNT = 13;

const UINT FORM01_BUTTONS[] = {IDC_F01_RED, IDC_F01_BLUE, IDC_F01_GREEN, IDC_F01_YELLOW};

}  // namespace

BEGIN_MESSAGE_MAP(CRivolta_Form01, CDialog)
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
    ON_WM_ACTIVATE()
END_MESSAGE_MAP()

CRivolta_Form01::CRivolta_Form01(CWnd* pParent)
    : CDialog(IDD_RIVOLTA_FORM01, pParent), m_pHelper(new CRivolta_FormHelper)
{
}

// The form owns the helper from construction on, across all openings. DeleteFonts also runs on the
// red button and at the next opening, so it has to cope with having nothing left to delete.
CRivolta_Form01::~CRivolta_Form01()
{
    m_pHelper->DeleteFonts();
    delete m_pHelper;
}

// From position 2 to 5 the interval halves with each step: 800, 400, 200, 100 ms. Position 1 is
// the exception with 0. A value outside 1 to 5 gets 400, the same as the middle position.
int CRivolta_Form01::IntervalForPosition(int nPos)
{
    switch (nPos) {
    case 1: return 0;
    case 2: return 800;
    case 3: return 400;
    case 4: return 200;
    case 5: return 100;
    default: return 400;
    }
}

// The base OnInitDialog gets here through UpdateData, which attaches the slider object to its
// control. The slider member can't be used before that call has returned.
void CRivolta_Form01::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_F01_INTERVAL, m_sliderInterval);
}

// The menu runs the same form object again for each opening, so everything that must start fresh
// is set here and not in the constructor: slider, radio pair, trigger keys and imager settings.
BOOL CRivolta_Form01::OnInitDialog()
{
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // The coloured buttons sit one pixel above the bottom of the screen, whatever
    // height the template and the layout gave them.
    CRivolta_FormHelper::DockButtons(this, FORM01_BUTTONS, _countof(FORM01_BUTTONS));
    m_pHelper->FitToScreen(m_hWnd);

    // Fonts left from an opening that ended without the red button go first.
    m_pHelper->DeleteFonts();
    m_pHelper->SetupControls(FORM01_FONTS, FORM01_FONTS_LAST_ROW, this);

    m_sliderInterval.SetRange(1, 5, FALSE);
    m_sliderInterval.SetTicFreq(1);
    // Position 3 makes the KSVSetReadInterval call below send 400 ms.
    m_sliderInterval.SetPos(3);

    m_pRadioTimed = GetDlgItem(IDC_F01_RADIO_TIMED);
    m_pRadioHeld = GetDlgItem(IDC_F01_RADIO_HELD);
    CheckDlgButton(IDC_F01_RADIO_TIMED, BST_CHECKED);
    CheckDlgButton(IDC_F01_RADIO_HELD, BST_UNCHECKED);

    CRivolta_FormHelper::RegisterTriggerKeys(m_hWnd);
    // The form's own imager values follow this call so that they are the last ones set. Multi-read
    // is set back to mode 0 because Form02 sets mode 1 or 2 on the same imager.
    CRivolta_FormHelper::LoadImagerSettings();
    (void)KSVSetReadEnable(1);
    (void)KSVSetReadCheck(1);
    (void)KSVSetMultiRead(0, 0, 44);
    (void)KSVSetReadInterval(IntervalForPosition(m_sliderInterval.GetPos()));
    return TRUE;
}

// Runs inside PreTranslateMessage and blocks the window's messages until KSVDecode returns. The
// time-out limits both modes; a held read also passes the trigger check as a callback, so letting
// go can end it earlier.
void CRivolta_Form01::Read(BOOL bHeld)
{
    m_pHelper->ClearBuffers();
    // The old result goes before the read blocks the window.
    SetDlgItemText(IDC_F01_DATA, L"");
    SetDlgItemText(IDC_F01_SYMBOLOGY, L"");
    SetDlgItemText(IDC_F01_LENGTH, L"");
    ::RedrawWindow(m_hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);

    int nLength = 0;
    int nResult = KSVDecode(m_nReadTimeoutMs, m_pHelper->m_szData, m_pHelper->m_szCodeID, m_pHelper->m_szAimID,
                            m_pHelper->m_szExtra, &nLength, bHeld ? &CRivolta_FormHelper::IsTriggerPressed : NULL);
    if (nResult != KSV_OK)
        return;   // time-out, trigger released or failure: the fields stay empty
    m_pHelper->ShowRead(this, IDC_F01_DATA, IDC_F01_SYMBOLOGY, IDC_F01_LENGTH, nLength);
}

// Handles the keys before the dialog does. Trigger presses arrive as WM_HOTKEY because
// OnInitDialog registered them for this window; colour keys arrive as ordinary key-downs.
BOOL CRivolta_Form01::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        UINT vk = static_cast<UINT>(pMsg->wParam);
        (void)CRivolta_FormHelper::PostColorKey(this, vk, IDC_F01_RED);
    } else if (pMsg->message == WM_HOTKEY) {
        int nHotKey = static_cast<int>(pMsg->wParam);
        // Only the identifiers 1 to RIVOLTA_TRIGGER_KEY_COUNT start a read. The slider is read
        // again at each press, so moving it takes effect at the next trigger press without a
        // handler of its own.
        if (nHotKey >= 1 && nHotKey <= RIVOLTA_TRIGGER_KEY_COUNT) {
            (void)KSVSetReadInterval(IntervalForPosition(m_sliderInterval.GetPos()));
            if (IsDlgButtonChecked(IDC_F01_RADIO_TIMED) == BST_CHECKED)
                Read(FALSE);
            else if (IsDlgButtonChecked(IDC_F01_RADIO_HELD) == BST_CHECKED)
                Read(TRUE);
        }
        // Key repeats that came in while the read blocked are dropped.
        CRivolta_FormHelper::DropQueuedHotKeys(m_hWnd);
    }
    return CDialog::PreTranslateMessage(pMsg);
}

BOOL CRivolta_Form01::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only a press counts, not the buttons' other notifications.
    if (HIWORD(wParam) != BN_CLICKED)
        return CDialog::OnCommand(wParam, lParam);
    switch (LOWORD(wParam)) {
    case IDC_F01_RED:
        // Ends the modal loop, but the window still exists until this handler has returned;
        // OnDestroy comes later.
        OnOK();
        m_pHelper->DeleteFonts();
        break;
    case IDC_F01_BLUE:
        if (IsDlgButtonChecked(IDC_F01_RADIO_TIMED) == BST_CHECKED) {
            CheckDlgButton(IDC_F01_RADIO_TIMED, BST_UNCHECKED);
            CheckDlgButton(IDC_F01_RADIO_HELD, BST_CHECKED);
        } else {
            // Also reached when neither button is checked, so the blue button always leaves
            // exactly one mode chosen.
            CheckDlgButton(IDC_F01_RADIO_TIMED, BST_CHECKED);
            CheckDlgButton(IDC_F01_RADIO_HELD, BST_UNCHECKED);
        }
        break;
    default:
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CRivolta_Form01::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    m_pHelper->OnFormActivate(m_hWnd, nState);
}

HBRUSH CRivolta_Form01::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    HBRUSH hBrush = NULL;
    if (m_pHelper->CtlColor(pWnd, pDC, FORM01_COLORS, FORM01_COLORS_COUNT, &hBrush))
        return hBrush;
    // Text of the controls without a row (radio buttons) on the same background.
    if (pDC != NULL)
        pDC->SetBkColor(FORM_BACK);
    // Windows does not delete a brush returned for WM_CTLCOLOR, so it is taken from the helper
    // instead of being created here for each message.
    return m_pHelper->Brush(FORM_BACK);
}

void CRivolta_Form01::OnDestroy()
{
    CDialog::OnDestroy();
    // The window handle is still valid during WM_DESTROY; MFC clears it only at WM_NCDESTROY. This
    // undoes the registration made in OnInitDialog, whichever way the form was closed.
    CRivolta_FormHelper::UnregisterTriggerKeys(m_hWnd);
}
