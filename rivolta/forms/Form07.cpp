// Form07, the sound and vibration form.

#include "Form07.h"

#include <Halvern.h>
#include <Tamrel.h>

#include "../resource.h"

namespace {

// Shows the system's buzzer volume and vibrator state as two groups of options and writes the
// choice back on request. OnInitDialog looks up the five option controls and then has
// LoadSoundSettings check the matching ones. The blue and green buttons only move the check marks,
// so the controls themselves hold the pending choice and no member mirrors it. The red button
// reads them in ApplySoundSettings before the dialog closes; leaving through cancel writes
// nothing.
const COLORREF FORM_BACK = 0xC0C0C0;
const COLORREF TEXT_DARK = 0x0A0000;
const COLORREF WHITE = 0xFFFFFF;

const CONTROL_FONT_SPEC FORM07_FONTS[] = {
    {IDC_F07_TITLE, L"", 14, L"Tahoma", 1},
    {IDC_F07_LABEL_VOLUME, L"", 10, L"Tahoma", 0},
    {IDC_F07_LABEL_VIBRATOR, L"", 10, L"Tahoma", 0},
    {IDC_F07_VOLUME3, L"", 9, L"Tahoma", 0},
    {IDC_F07_VOLUME2, L"", 9, L"Tahoma", 0},
    {IDC_F07_VOLUME1, L"", 9, L"Tahoma", 0},
    {IDC_F07_VIBRATOR_ON, L"", 9, L"Tahoma", 0},
    {IDC_F07_VIBRATOR_OFF, L"", 9, L"Tahoma", 0},
    {IDC_F07_RED, L"", 10, L"Tahoma", 0},
    {IDC_F07_BLUE, L"", 10, L"Tahoma", 0},
    {IDC_F07_GREEN, L"", 10, L"Tahoma", 0},
    // The note on saving, which grows with the screen as the rest does.
    {IDC_F07_HINT, L"", 8, L"Tahoma", 0},
    {0, L"", 0, L"", 0},
};
// Twelve control rows plus the closing zero row, so it has to change with the table.
const int FORM07_FONTS_LAST_ROW = 13;

// The hint has no row here and gets the form's background from the fallback in OnCtlColor.
const CONTROL_COLOR_SPEC FORM07_COLORS[] = {
    {IDC_F07_TITLE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F07_RED, -1, WHITE, 0x0000FF, TRANSPARENT},
    {IDC_F07_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F07_GREEN, -1, TEXT_DARK, 0x00FF00, TRANSPARENT},
    {IDC_F07_YELLOW, -1, TEXT_DARK, 0x00FFFF, TRANSPARENT},
    {IDC_F07_LABEL_VOLUME, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F07_LABEL_VIBRATOR, -1, WHITE, 0x00FF00, TRANSPARENT},
    {IDC_F07_VOLUME3, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F07_VOLUME2, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F07_VOLUME1, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F07_VIBRATOR_ON, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F07_VIBRATOR_OFF, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {-1, -1, 0, 0, -1},
};
const int FORM07_COLORS_COUNT = 13;

const UINT FORM07_BUTTONS[] = {IDC_F07_RED, IDC_F07_BLUE, IDC_F07_GREEN, IDC_F07_YELLOW};

// BM_SETCHECK changes this one button and does not clear the others of its group, so callers must
// uncheck the old option themselves. A control that was not found is skipped.
void SetCheck(CWnd* pButton, BOOL bChecked)
{
    if (pButton != NULL)
        pButton->SendMessage(BM_SETCHECK, bChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// A control that was not found counts as unchecked, so the callers' else-if chains simply move on
// to the next option.
BOOL IsChecked(CWnd* pButton)
{
    return pButton != NULL && pButton->SendMessage(BM_GETCHECK, 0, 0) == BST_CHECKED;
}

}  // namespace

BEGIN_MESSAGE_MAP(CRivolta_Form07, CDialog)
    ON_WM_CTLCOLOR()
    ON_WM_ACTIVATE()
END_MESSAGE_MAP()

CRivolta_Form07::CRivolta_Form07(CWnd* pParent)
    : CDialog(IDD_RIVOLTA_FORM07, pParent), m_pHelper(new CRivolta_FormHelper)
{
}

CRivolta_Form07::~CRivolta_Form07()
{
    // The fonts are released through the helper, so this has to come before the helper itself is
    // deleted.
    m_pHelper->DeleteFonts();
    delete m_pHelper;
}

BOOL CRivolta_Form07::OnInitDialog()
{
    m_bFullScreen = FALSE;
    // The base call comes first because the steps below work on the dialog's finished controls.
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // The coloured buttons sit one pixel above the bottom of the screen.
    CRivolta_FormHelper::DockButtons(this, FORM07_BUTTONS, _countof(FORM07_BUTTONS));
    m_pHelper->FitToScreen(m_hWnd);

    // Fonts left from an opening that ended without the red button go first.
    m_pHelper->DeleteFonts();
    m_pHelper->SetupControls(FORM07_FONTS, FORM07_FONTS_LAST_ROW, this);

    // These pointers must be set before LoadSoundSettings runs: SetCheck ignores a null pointer,
    // and the form would open without showing the settings.
    m_pVolume3 = GetDlgItem(IDC_F07_VOLUME3);
    m_pVolume2 = GetDlgItem(IDC_F07_VOLUME2);
    m_pVolume1 = GetDlgItem(IDC_F07_VOLUME1);
    m_pVibratorOn = GetDlgItem(IDC_F07_VIBRATOR_ON);
    m_pVibratorOff = GetDlgItem(IDC_F07_VIBRATOR_OFF);

    LoadSoundSettings();
    return TRUE;
}

void CRivolta_Form07::LoadSoundSettings()
{
    // A value the system can't give (outside the options) leaves the options alone.
    switch (SysGetBuzzerVolume(HALVERN_SOUND_DEVICE)) {
    // The volume value matches the number in the control's name: 1 checks m_pVolume1 and clears
    // the other two.
    case 1:
        SetCheck(m_pVolume3, FALSE);
        SetCheck(m_pVolume2, FALSE);
        SetCheck(m_pVolume1, TRUE);
        break;
    case 2:
        SetCheck(m_pVolume3, FALSE);
        SetCheck(m_pVolume2, TRUE);
        SetCheck(m_pVolume1, FALSE);
        break;
    case 3:
        SetCheck(m_pVolume3, TRUE);
        SetCheck(m_pVolume2, FALSE);
        SetCheck(m_pVolume1, FALSE);
        break;
    default:
        break;
    }
    switch (SysGetVibratorMute(HALVERN_SOUND_DEVICE)) {
    // The system value is a mute flag, so its sense is reversed: 1 checks the vibrator's off
    // option, 0 its on option.
    case 1:
        SetCheck(m_pVibratorOn, FALSE);
        SetCheck(m_pVibratorOff, TRUE);
        break;
    case 0:
        SetCheck(m_pVibratorOn, TRUE);
        SetCheck(m_pVibratorOff, FALSE);
        break;
    default:
        break;
    }
}

void CRivolta_Form07::ApplySoundSettings()
{
    // Written when no volume option is checked, for example when the system's value was outside 1
    // to 3 and nothing else checked one.
    int nVolume = 2;
    if (IsChecked(m_pVolume3))
        nVolume = 3;
    else if (IsChecked(m_pVolume2))
        nVolume = 2;
    else if (IsChecked(m_pVolume1))
        nVolume = 1;
    (void)SysSetBuzzerVolume(HALVERN_SOUND_DEVICE, nVolume);

    // Mute 0 means the vibrator is on, which is also what gets written when neither option is
    // checked.
    int nMute = 0;
    if (IsChecked(m_pVibratorOn))
        nMute = 0;
    else if (IsChecked(m_pVibratorOff))
        nMute = 1;
    (void)SysSetVibratorMute(HALVERN_SOUND_DEVICE, nMute);
}

BOOL CRivolta_Form07::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        UINT vk = static_cast<UINT>(pMsg->wParam);
        (void)CRivolta_FormHelper::PostColorKey(this, vk, IDC_F07_RED);
    }
    // The message is passed on whether or not it was a colour key, so the dialog's usual keyboard
    // handling still applies.
    return CDialog::PreTranslateMessage(pMsg);
}

BOOL CRivolta_Form07::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only a press counts, not the buttons' other notifications.
    if (HIWORD(wParam) != BN_CLICKED)
        return CDialog::OnCommand(wParam, lParam);
    switch (LOWORD(wParam)) {
    case IDC_F07_RED:
        // Has to run before the form closes, since the choice exists only in the check marks of
        // the controls.
        ApplySoundSettings();
        OnOK();
        m_pHelper->DeleteFonts();
        break;
    case IDC_F07_BLUE:
        // The next volume option, round from the loudest to the softest and back.
        if (IsChecked(m_pVolume3)) {
            // One press moves one step: 3 to 2, 2 to 1, 1 to 3. The else-if chain matters, because
            // separate tests would see the option just checked and run on from 3 through 2 to 1.
            // With none checked, nothing changes.
            SetCheck(m_pVolume3, FALSE);
            SetCheck(m_pVolume2, TRUE);
        } else if (IsChecked(m_pVolume2)) {
            SetCheck(m_pVolume2, FALSE);
            SetCheck(m_pVolume1, TRUE);
        } else if (IsChecked(m_pVolume1)) {
            SetCheck(m_pVolume1, FALSE);
            SetCheck(m_pVolume3, TRUE);
        }
        break;
    case IDC_F07_GREEN:
        // Swaps the two options on screen only; the vibrator keeps its state until the red button.
        // With neither checked the press has no effect.
        if (IsChecked(m_pVibratorOn)) {
            SetCheck(m_pVibratorOn, FALSE);
            SetCheck(m_pVibratorOff, TRUE);
        } else if (IsChecked(m_pVibratorOff)) {
            SetCheck(m_pVibratorOn, TRUE);
            SetCheck(m_pVibratorOff, FALSE);
        }
        break;
    default:
        break;
    }
    // The base class handles the standard OK and cancel commands here, and both close the form
    // without ApplySoundSettings.
    return CDialog::OnCommand(wParam, lParam);
}

void CRivolta_Form07::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    m_pHelper->OnFormActivate(m_hWnd, nState);
}

HBRUSH CRivolta_Form07::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    // The base class's brush is dropped; a control with a row in the table gets the helper's brush
    // for that row.
    HBRUSH hBrush = NULL;
    if (m_pHelper->CtlColor(pWnd, pDC, FORM07_COLORS, FORM07_COLORS_COUNT, &hBrush))
        return hBrush;
    // Text of the controls without a row (radio buttons) on the same background.
    if (pDC != NULL)
        pDC->SetBkColor(FORM_BACK);
    // Also paints the dialog's own background, so controls without a row blend into it.
    return m_pHelper->Brush(FORM_BACK);
}
