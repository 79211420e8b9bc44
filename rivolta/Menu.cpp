// The main menu.

#include "Menu.h"

#include <Halvern.h>
#include <Tamrel.h>

#include "resource.h"

namespace {

// A COLORREF is 0x00BBGGRR, so this is a nearly black blue. It is not 0 because the colour table
// takes 0 as no colour at all.
const COLORREF MENU_BACK = 0x0A0000;
const COLORREF WHITE = 0xFFFFFF;

const CONTROL_FONT_SPEC MENU_FONTS[] = {
    {IDC_MENU_TITLE, L"", 14, L"Tahoma", 0},
    {IDC_MENU_NUMBER1, L"", 16, L"Tahoma", 1},
    {IDC_MENU_NUMBER2, L"", 16, L"Tahoma", 1},
    {IDC_MENU_NUMBER3, L"", 16, L"Tahoma", 1},
    {IDC_MENU_NUMBER4, L"", 16, L"Tahoma", 1},
    {IDC_MENU_NUMBER5, L"", 16, L"Tahoma", 1},
    {IDC_MENU_NUMBER6, L"", 16, L"Tahoma", 1},
    {IDC_MENU_VERSION, L"", 10, L"Tahoma", 0},
    {IDC_MENU_RED, L"", 10, L"Tahoma", 0},
    {IDC_MENU_FORM1, L"", 11, L"Tahoma", 0},
    {IDC_MENU_FORM2, L"", 11, L"Tahoma", 0},
    {IDC_MENU_FORM3, L"", 11, L"Tahoma", 0},
    {IDC_MENU_FORM4, L"", 11, L"Tahoma", 0},
    {IDC_MENU_FORM5, L"", 11, L"Tahoma", 0},
    {IDC_MENU_FORM6, L"", 11, L"Tahoma", 0},
    {0, L"", 0, L"", 0},
};
// The end row has index 15 and stops SetupControls before this bound is reached, so that row must
// stay last in the table.
const int MENU_FONTS_LAST_ROW = 16;

const CONTROL_COLOR_SPEC MENU_COLORS[] = {
    {IDC_MENU_TITLE, -1, WHITE, MENU_BACK, TRANSPARENT},
    {IDC_MENU_NUMBER1, -1, 0x0A0000, WHITE, TRANSPARENT},
    {IDC_MENU_NUMBER2, -1, 0x0A0000, WHITE, TRANSPARENT},
    {IDC_MENU_NUMBER3, -1, 0x0A0000, WHITE, TRANSPARENT},
    {IDC_MENU_NUMBER4, -1, 0x0A0000, WHITE, TRANSPARENT},
    {IDC_MENU_NUMBER5, -1, 0x0A0000, WHITE, TRANSPARENT},
    {IDC_MENU_NUMBER6, -1, 0x0A0000, WHITE, TRANSPARENT},
    {IDC_MENU_VERSION, -1, WHITE, MENU_BACK, TRANSPARENT},
    {IDC_MENU_RED, -1, WHITE, 0x0000FF, TRANSPARENT},
    {IDC_MENU_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_MENU_GREEN, -1, 0x0A0000, 0x00FF00, TRANSPARENT},
    {IDC_MENU_YELLOW, -1, 0x0A0000, 0x00FFFF, TRANSPARENT},
    {IDC_MENU_FORM1, -1, WHITE, MENU_BACK, TRANSPARENT},
    {IDC_MENU_FORM2, -1, WHITE, MENU_BACK, TRANSPARENT},
    {IDC_MENU_FORM3, -1, WHITE, MENU_BACK, TRANSPARENT},
    {IDC_MENU_FORM4, -1, WHITE, MENU_BACK, TRANSPARENT},
    {IDC_MENU_FORM5, -1, WHITE, MENU_BACK, TRANSPARENT},
    {IDC_MENU_FORM6, -1, WHITE, MENU_BACK, TRANSPARENT},
    {-1, -1, 0, 0, 0},
};
// Eighteen colour rows and the end row. It has to grow with the table, or rows beyond it get no
// colours.
const int MENU_COLORS_COUNT = 19;

// The models whose cursor keys can emulate a mouse.
bool HasMouseEmulation(DWORD dwModel)
{
    return dwModel == 23 || dwModel == 24;
}

}  // namespace

// The buttons have no entries here: their commands arrive through the OnCommand override, and keys
// through PreTranslateMessage.
BEGIN_MESSAGE_MAP(CRivolta_Menu, CDialog)
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
    ON_WM_ACTIVATE()
END_MESSAGE_MAP()

CRivolta_Menu::CRivolta_Menu(CWnd* pParent)
    : CDialog(IDD_RIVOLTA_MENU, pParent),
      m_hIcon(::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_RIVOLTA))),
      m_pHelper(new CRivolta_FormHelper),
      m_bMouseSwitchedOff(0)
{
}

CRivolta_Menu::~CRivolta_Menu()
{
    // The window is gone by now: fonts still listed (the menu ended some other way than
    // by its red button) are deleted rather than leaked.
    m_pHelper->DeleteFonts();
    delete m_pHelper;
}

// Gives the form's number, not the button's: the sixth button opens form 7, and the third opens 8
// instead of 3 on variant devices. 0 means that the command belongs to no form.
int CRivolta_Menu::FormForCommand(UINT nID)
{
    switch (nID) {
    case IDC_MENU_FORM1: return 1;
    case IDC_MENU_FORM2: return 2;
    case IDC_MENU_FORM3: return CRivolta_FormHelper::IsVariantDevice() ? 8 : 3;
    case IDC_MENU_FORM4: return 4;
    case IDC_MENU_FORM5: return 5;
    case IDC_MENU_FORM6: return 7;
    default: return 0;
    }
}

// DoModal returns only when the form has closed, so the menu's handler waits here meanwhile. The
// forms are members, so opening one again runs the same object.
void CRivolta_Menu::RunForm(int nForm)
{
    switch (nForm) {
    case 1: (void)m_form01.DoModal(); break;
    case 2: (void)m_form02.DoModal(); break;
    case 3: (void)m_form03.DoModal(); break;
    case 4: (void)m_form04.DoModal(); break;
    case 5: (void)m_form05.DoModal(); break;
    case 7: (void)m_form07.DoModal(); break;
    case 8: (void)m_form08.DoModal(); break;
    default: break;   // Form06 is Form05's list; no button of the menu runs it
    }
}

// The address of the single id serves as a list of one.
void CRivolta_Menu::DockToBottom(UINT nID)
{
    CRivolta_FormHelper::DockButtons(this, &nID, 1);
}

BOOL CRivolta_Menu::OnInitDialog()
{
    // The base class acts on this flag in its own OnInitDialog, so it must be cleared before that
    // call.
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();

    // The library fills all three; only the model code is of use here.
    DWORD dwModel = 0, dwSubModel = 0, dwRevision = 0;
    (void)SysGetModelName(&dwModel, &dwSubModel, &dwRevision);
    if (HasMouseEmulation(dwModel)) {
        DWORD dwState = 0;
        if (SysGetEmulateMouseState(&dwState) == 1 && dwState == 1) {
            (void)SysSetEmulateMouseState(0);
            // Set only if the emulation was on and has been switched off here, so OnDestroy does
            // not turn it on for a user who had it off.
            m_bMouseSwitchedOff = 1;
        }
    }

    WCHAR szPath[MAX_PATH] = {};
    ::GetModuleFileNameW(NULL, szPath, MAX_PATH);
    WCHAR szVersion[TAMREL_VERSION_CHARS] = {};
    // If the version can't be read, the label keeps the template's text.
    if (TamrelGetAppVersion(szPath, szVersion) == 1) {
        CString text;
        text.Format(L"Ver. %s", szVersion);
        SetDlgItemText(IDC_MENU_VERSION, text);
    }

    (void)TamrelRecalcLayout(m_hWnd);
    // The buttons are docked after the layout pass, because the layout gives them heights of its
    // own that would undo the docking.
    DockToBottom(IDC_MENU_RED);
    DockToBottom(IDC_MENU_BLUE);
    DockToBottom(IDC_MENU_GREEN);
    DockToBottom(IDC_MENU_YELLOW);

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // This and the language and variant checks fill values shared by all forms, so they must be
    // done before the first form can open.
    CRivolta_FormHelper::DetectScreenType();
    CRivolta_FormHelper::DetectLanguage();
    CRivolta_FormHelper::HideTaskBar(TRUE);
    m_pHelper->FitToScreen(m_hWnd);
    CRivolta_FormHelper::SetUserDefineKeys(1);
    (void)SysSetFnKeyLock(1);
    CRivolta_FormHelper::CheckDeviceVariant();

    m_pHelper->ResetFontList();
    m_pHelper->SetupControls(MENU_FONTS, MENU_FONTS_LAST_ROW, this);

    // Read before any form can run and change them; OnDestroy writes these values back.
    m_nSavedBuzzerVolume = SysGetBuzzerVolume(HALVERN_SOUND_DEVICE);
    m_nSavedVibratorMute = SysGetVibratorMute(HALVERN_SOUND_DEVICE);

    // FormForCommand asks the same question for the third button, so its caption and the form it
    // opens agree.
    if (CRivolta_FormHelper::IsVariantDevice()) {
        CString caption;
        if (!caption.LoadString(IDS_MENU_FORM08))
            caption.Empty();
        SetDlgItemText(IDC_MENU_FORM3, caption);
    }
    return TRUE;
}

// Sees key-downs before the focused control does, so the shortcuts work wherever the focus is. The
// key is not swallowed: the base class still gets every message.
BOOL CRivolta_Menu::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        UINT vk = static_cast<UINT>(pMsg->wParam);
        if (!CRivolta_FormHelper::PostColorKey(this, vk, IDC_MENU_RED) && vk >= '1' && vk <= '9') {
            // Digits 1 to 9 press the menu button of that number, when there is one.
            int nID = static_cast<int>(vk) + 963;
            // The code of '1' is 49, which gives id 1012, and '9' gives 1020. The buttons' ids in
            // the resources must keep to this run for the digits to hit them.
            CWnd* pCtrl = GetDlgItem(nID);
            // A posted command would reach OnCommand even for a disabled button, so that is
            // checked here.
            if (pCtrl != NULL && pCtrl->IsWindowEnabled())
                PostMessage(WM_COMMAND, static_cast<WPARAM>(nID), 0);
        }
    }
    return CDialog::PreTranslateMessage(pMsg);
}

// Mouse presses and the commands posted for colour keys and digits all end here, so each button
// has a single path.
BOOL CRivolta_Menu::OnCommand(WPARAM wParam, LPARAM lParam)
{
    UINT nID = LOWORD(wParam);
    // Only a press counts: the buttons' other notifications (a static button's
    // double click, enabling and disabling) open nothing.
    if (HIWORD(wParam) != BN_CLICKED)
        return CDialog::OnCommand(wParam, lParam);
    if (nID == IDC_MENU_RED) {
        // OnOK only marks the dialog as ending; the window lasts until the modal loop leaves, so
        // the lines after it still run.
        CDialog::OnOK();
        // This empties the list, so the destructor's DeleteFonts has nothing left to do on this
        // path.
        m_pHelper->DeleteFonts();
    } else if (int nForm = FormForCommand(nID)) {
        RunForm(nForm);
    }
    return CDialog::OnCommand(wParam, lParam);
}

// Opening a form deactivates the menu, which gives up the coloured keys and notes the hand-over.
// When the form closes, the activation waits, takes the keys back and fits the screen.
void CRivolta_Menu::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    if (nState == WA_INACTIVE) {
        CRivolta_FormHelper::SetUserDefineKeys(0);
        m_bHandedOver = TRUE;
    } else if (nState == WA_ACTIVE) {
        // The pause lets a closing form finish its own hand-over of the keys first; the
        // menu's first activation follows no form and does not wait.
        if (m_bHandedOver)
            ::Sleep(m_dwReactivatePauseMs);
        m_bHandedOver = FALSE;
        CRivolta_FormHelper::SetUserDefineKeys(1);
        m_pHelper->FitToScreen(m_hWnd);
    } else if (nState == WA_CLICKACTIVE) {
        m_pHelper->FitToScreen(m_hWnd);
    }
}

// The returned brushes stay the helper's property and must remain valid after the return, which is
// why they come from its cache and are not made here.
HBRUSH CRivolta_Menu::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    HBRUSH hBrush = NULL;
    if (m_pHelper->CtlColor(pWnd, pDC, MENU_COLORS, MENU_COLORS_COUNT, &hBrush))
        return hBrush;
    // Text of the controls without a row (radio buttons) on the same background.
    if (pDC != NULL)
        pDC->SetBkColor(MENU_BACK);
    return m_pHelper->Brush(MENU_BACK);
}

// Undoes what OnInitDialog changed on the device, however the dialog ended. These settings belong
// to the system and not to the window, so they would otherwise outlive the program.
void CRivolta_Menu::OnDestroy()
{
    CDialog::OnDestroy();
    CRivolta_FormHelper::SetUserDefineKeys(0);
    CRivolta_FormHelper::HideTaskBar(FALSE);
    (void)SysSetFnKeyLock(0);
    (void)SysSetBuzzerVolume(HALVERN_SOUND_DEVICE, m_nSavedBuzzerVolume);
    (void)SysSetVibratorMute(HALVERN_SOUND_DEVICE, m_nSavedVibratorMute);
    if (m_bMouseSwitchedOff == 1)
        (void)SysSetEmulateMouseState(1);
}
