// Form02, the multi-read form.

#include "Form02.h"

#include <Kestova.h>
#include <Tamrel.h>

#include "../resource.h"

namespace {

const COLORREF FORM_BACK = 0xC0C0C0;
const COLORREF TEXT_DARK = 0x0A0000;
const COLORREF WHITE = 0xFFFFFF;

const CONTROL_FONT_SPEC FORM02_FONTS[] = {
    {IDC_F02_TITLE, L"", 12, L"Tahoma", 1},
    {IDC_F02_LABEL_COUNT, L"", 10, L"Tahoma", 0},
    {IDC_F02_LABEL_RESULTS, L"", 10, L"Tahoma", 0},
    {IDC_F02_RESULT1, L"", 11, L"Tahoma", 0},
    {IDC_F02_RESULT2, L"", 11, L"Tahoma", 0},
    {IDC_F02_RESULT3, L"", 11, L"Tahoma", 0},
    {IDC_F02_RESULT4, L"", 11, L"Tahoma", 0},
    {IDC_F02_RESULT5, L"", 11, L"Tahoma", 0},
    {IDC_F02_COUNT, L"", 20, L"Tahoma", 0},
    {IDC_F02_RADIO_SEQUENTIAL, L"", 9, L"Tahoma", 0},
    {IDC_F02_RADIO_COMBINED, L"", 9, L"Tahoma", 0},
    {IDC_F02_RED, L"", 10, L"Tahoma", 0},
    {IDC_F02_BLUE, L"", 10, L"Tahoma", 0},
    {0, L"", 0, L"", 0},
};
// The closing zero row is counted: 13 controls and that row make 14. It has to follow each change
// to the table.
const int FORM02_FONTS_LAST_ROW = 14;

const CONTROL_COLOR_SPEC FORM02_COLORS[] = {
    {IDC_F02_TITLE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F02_RED, -1, WHITE, 0x0000FF, TRANSPARENT},
    {IDC_F02_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F02_GREEN, -1, TEXT_DARK, 0x00FF00, TRANSPARENT},
    {IDC_F02_YELLOW, -1, TEXT_DARK, 0x00FFFF, TRANSPARENT},
    {IDC_F02_LABEL_COUNT, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F02_LABEL_RESULTS, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F02_RESULT1, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F02_RESULT2, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F02_RESULT3, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F02_RESULT4, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F02_RESULT5, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F02_COUNT, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {-1, -1, 0, 0, -1},
};
// 13 coloured controls plus the closing -1 row.
const int FORM02_COLORS_COUNT = 14;

const UINT FORM02_BUTTONS[] = {IDC_F02_RED, IDC_F02_BLUE, IDC_F02_GREEN, IDC_F02_YELLOW};

// Modes handed to KSVSetMultiRead. ApplyMultiRead picks one from the radio pair, and the read
// method that PreTranslateMessage calls has to match it.
const int MULTI_READ_SEQUENTIAL = 1;
const int MULTI_READ_COMBINED = 2;
// GetPiece splits at a literal comma, so a different separator here would need the same change
// there, or ReadCombined would put the whole text into the first field.
const int SEPARATOR = 44;   // ','

// A button that was not found counts as unchecked, so callers need no test of their own.
BOOL IsChecked(CWnd* pButton)
{
    return pButton != NULL && pButton->SendMessage(BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetCheck(CWnd* pButton, BOOL bChecked)
{
    if (pButton != NULL)
        pButton->SendMessage(BM_SETCHECK, bChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace

BEGIN_MESSAGE_MAP(CRivolta_Form02, CDialog)
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
    ON_WM_ACTIVATE()
END_MESSAGE_MAP()

CRivolta_Form02::CRivolta_Form02(CWnd* pParent)
    : CDialog(IDD_RIVOLTA_FORM02, pParent), m_pHelper(new CRivolta_FormHelper)
{
}

// Frees fonts that are still there when the last opening ended without the red button, then the
// helper, which belongs to the form for its whole life.
CRivolta_Form02::~CRivolta_Form02()
{
    m_pHelper->DeleteFonts();
    delete m_pHelper;
}

// Skips nIndex commas, then copies up to the next comma or the end of the text. For "A,,B" the
// indexes 0, 1 and 2 give "A", an empty piece and "B"; at 3 the third search finds no comma and
// the result is FALSE. An empty text still has one empty piece, at index 0. *pPiece is left alone
// on FALSE.
BOOL CRivolta_Form02::GetPiece(LPCWSTR pszText, int nIndex, CString* pPiece)
{
    if (pszText == NULL || nIndex < 0)
        return FALSE;
    LPCWSTR p = pszText;
    for (int i = 0; i < nIndex; ++i) {
        p = wcschr(p, L',');
        if (p == NULL)
            return FALSE;
        ++p;
    }
    LPCWSTR pEnd = wcschr(p, L',');
    size_t nLength = pEnd != NULL ? static_cast<size_t>(pEnd - p) : wcslen(p);
    *pPiece = CString(p, static_cast<int>(nLength));
    return TRUE;
}

void CRivolta_Form02::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_F02_SPIN, m_spinCount);
}

// Runs at each opening of the same object, so the last opening's mode and count do not carry over:
// it starts again with one read per code and a count of 4.
BOOL CRivolta_Form02::OnInitDialog()
{
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // The coloured buttons sit one pixel above the bottom of the screen.
    CRivolta_FormHelper::DockButtons(this, FORM02_BUTTONS, _countof(FORM02_BUTTONS));
    m_pHelper->FitToScreen(m_hWnd);

    // Fonts left from an opening that ended without the red button go first.
    m_pHelper->DeleteFonts();
    m_pHelper->SetupControls(FORM02_FONTS, FORM02_FONTS_LAST_ROW, this);

    m_pRadioSequential = GetDlgItem(IDC_F02_RADIO_SEQUENTIAL);
    m_pRadioCombined = GetDlgItem(IDC_F02_RADIO_COMBINED);
    SetCheck(m_pRadioSequential, TRUE);
    SetCheck(m_pRadioCombined, FALSE);

    // The field and the spin control are both set to 4 so that they start in agreement. The field
    // must hold its number before ApplyMultiRead below, which reads the count from the text and
    // not from the spin control.
    SetDlgItemInt(IDC_F02_COUNT, 4, TRUE);
    m_spinCount.SetRange(2, 5);
    m_spinCount.SetPos(4);
    m_spinCount.SetBuddy(GetDlgItem(IDC_F02_COUNT));

    CRivolta_FormHelper::RegisterTriggerKeys(m_hWnd);
    CRivolta_FormHelper::LoadImagerSettings();
    (void)KSVSetReadEnable(1);
    (void)KSVSetReadCheck(1);
    // Needs the radio pair and the count set up first. With the starting values it sends mode 1,
    // count 4 and the comma.
    ApplyMultiRead();
    (void)KSVSetReadInterval(400);

    // On a variant device the second radio button gets another caption; its mode and the way it
    // reads stay the same.
    if (CRivolta_FormHelper::IsVariantDevice()) {
        CString caption;
        if (!caption.LoadString(IDS_F02_COMBINED_VARIANT))
            caption.Empty();
        SetDlgItemText(IDC_F02_RADIO_COMBINED, caption);
    }
    return TRUE;
}

// Text that is not a number gives 0, and the spin control's range of 2 to 5 is not applied here.
// The loops that use the result therefore check the number of fields themselves.
int CRivolta_Form02::GetCount()
{
    BOOL bTranslated = FALSE;
    return static_cast<int>(GetDlgItemInt(IDC_F02_COUNT, &bTranslated, TRUE));
}

void CRivolta_Form02::ApplyMultiRead()
{
    int nMode = IsChecked(m_pRadioSequential) ? MULTI_READ_SEQUENTIAL : MULTI_READ_COMBINED;
    (void)KSVSetMultiRead(nMode, GetCount(), SEPARATOR);
}

void CRivolta_Form02::BeginRead()
{
    m_pHelper->ClearBuffers();
    // Relies on the five result controls having consecutive identifiers starting at
    // IDC_F02_RESULT1. The loops that fill the fields count on the same.
    for (int i = 0; i < RIVOLTA_F02_FIELDS; ++i)
        SetDlgItemText(IDC_F02_RESULT1 + i, L"");
    // The old results go before the read blocks the window.
    ::RedrawWindow(m_hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Each successful decode fills the next field and moves i on. With a count of 3, a time-out after
// the first code leaves i at 1 while the trigger is held, so the next code still lands in the
// second field. Letting go ends the loop, and the fields already filled stay as they are.
void CRivolta_Form02::ReadSequential()
{
    BeginRead();
    // The count is read again before each attempt; a released trigger or enough codes
    // end the loop, a failure while the trigger is held tries the same code again.
    int i = 0;
    // The time-out applies to each attempt, not to the whole series, so holding the trigger can
    // keep the loop going well beyond 20 seconds.
    while (i < GetCount()) {
        int nLength = 0;
        int nResult = KSVDecode(m_nSequentialTimeoutMs, m_pHelper->m_szData, m_pHelper->m_szCodeID,
                                m_pHelper->m_szAimID, m_pHelper->m_szExtra, &nLength,
                                &CRivolta_FormHelper::IsTriggerPressed);
        if (nResult == KSV_OK) {
            // A count above 5 still reads that many codes, but only the first five have a field to
            // go into.
            if (i < RIVOLTA_F02_FIELDS) {
                // Ends the text within the buffer, so the field can't read past it however much
                // the decode wrote.
                m_pHelper->m_szData[RIVOLTA_DATA_CHARS - 1] = L'\0';
                SetDlgItemText(IDC_F02_RESULT1 + i, m_pHelper->m_szData);
                ::RedrawWindow(m_hWnd, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            }
            ++i;
        } else if (nResult == KSV_STOPPED) {
            break;
        } else if (!CRivolta_FormHelper::IsTriggerPressed()) {
            // A failure that comes back at once (the imager not ready) never asks the
            // trigger: without this the loop would hold the window for good.
            break;
        }
    }
}

// One decode brings all the codes as one text, which is split afterwards. Its time-out covers the
// whole set, and any result other than KSV_OK shows nothing, even if some codes had been seen.
void CRivolta_Form02::ReadCombined()
{
    BeginRead();
    int nLength = 0;
    int nResult = KSVDecode(m_nCombinedTimeoutMs, m_pHelper->m_szData, m_pHelper->m_szCodeID, m_pHelper->m_szAimID,
                            m_pHelper->m_szExtra, &nLength, &CRivolta_FormHelper::IsTriggerPressed);
    if (nResult != KSV_OK)
        return;   // the fields stay empty
    m_pHelper->m_szData[RIVOLTA_DATA_CHARS - 1] = L'\0';
    int nCount = GetCount();
    // With a count of 4 and the text "A,B,C", three fields are filled; the fourth piece is
    // missing, so the loop stops and the last fields stay empty from BeginRead.
    for (int i = 0; i < nCount && i < RIVOLTA_F02_FIELDS; ++i) {
        CString piece;
        if (!GetPiece(m_pHelper->m_szData, i, &piece))
            break;
        SetDlgItemText(IDC_F02_RESULT1 + i, piece);
        ::RedrawWindow(m_hWnd, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
}

// The read runs inside this call, so the window handles no other messages until it has finished.
BOOL CRivolta_Form02::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        UINT vk = static_cast<UINT>(pMsg->wParam);
        (void)CRivolta_FormHelper::PostColorKey(this, vk, IDC_F02_RED);
    } else if (pMsg->message == WM_HOTKEY) {
        int nHotKey = static_cast<int>(pMsg->wParam);
        if (nHotKey >= 1 && nHotKey <= RIVOLTA_TRIGGER_KEY_COUNT) {
            // A change of the radio pair or the count counts from this press on.
            ApplyMultiRead();
            // If neither button is checked, the press starts no read.
            if (IsChecked(m_pRadioSequential))
                ReadSequential();
            else if (IsChecked(m_pRadioCombined))
                ReadCombined();
        }
        // Presses that came in while the read blocked are dropped.
        CRivolta_FormHelper::DropQueuedHotKeys(m_hWnd);
    }
    return CDialog::PreTranslateMessage(pMsg);
}

BOOL CRivolta_Form02::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only a press counts, not the buttons' other notifications.
    if (HIWORD(wParam) != BN_CLICKED)
        return CDialog::OnCommand(wParam, lParam);
    switch (LOWORD(wParam)) {
    case IDC_F02_RED:
        // Ends the modal loop; the window is destroyed after this handler has returned, and
        // OnDestroy then gives the trigger keys back.
        OnOK();
        m_pHelper->DeleteFonts();
        break;
    case IDC_F02_BLUE:
        if (IsChecked(m_pRadioSequential)) {
            SetCheck(m_pRadioSequential, FALSE);
            SetCheck(m_pRadioCombined, TRUE);
        } else {
            // The starting mode is also the fallback when neither button is checked, so one of the
            // two is chosen after each press of the blue button.
            SetCheck(m_pRadioSequential, TRUE);
            SetCheck(m_pRadioCombined, FALSE);
        }
        break;
    default:
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CRivolta_Form02::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    m_pHelper->OnFormActivate(m_hWnd, nState);
}

HBRUSH CRivolta_Form02::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    HBRUSH hBrush = NULL;
    if (m_pHelper->CtlColor(pWnd, pDC, FORM02_COLORS, FORM02_COLORS_COUNT, &hBrush))
        return hBrush;
    // Text of the controls without a row (radio buttons) on the same background.
    if (pDC != NULL)
        pDC->SetBkColor(FORM_BACK);
    // The helper supplies the brush because Windows leaves a WM_CTLCOLOR brush to the program; a
    // new one for each message would never be freed.
    return m_pHelper->Brush(FORM_BACK);
}

void CRivolta_Form02::OnDestroy()
{
    CDialog::OnDestroy();
    // Works after the base call because MFC keeps the window handle until WM_NCDESTROY. Each
    // opening registers the keys again.
    CRivolta_FormHelper::UnregisterTriggerKeys(m_hWnd);
}
