// Form06, the selection list.

#include "Form06.h"

#include <Tamrel.h>

#include "../resource.h"

namespace {

// Runs a modal list in which the user marks and unmarks entries that the caller lends for the
// length of one SelectItems call. SelectItems stores the pointer and count, OnInitDialog fills one
// row per entry in array order, and from then on a row's index is also its index in the array.
// Double-clicks and the blue and green buttons change the row's text and the entry's flag
// together, so nothing has to be copied back at the end. The red button and cancel count the flags
// into m_nResult, which SelectItems returns after DoModal.
const COLORREF FORM_BACK = 0xC0C0C0;
const COLORREF TEXT_DARK = 0x0A0000;
const COLORREF WHITE = 0xFFFFFF;

const CONTROL_FONT_SPEC FORM06_FONTS[] = {
    {IDC_F06_TITLE, L"", 14, L"Tahoma", 1},
    {IDC_F06_LIST, L"", 12, L"Tahoma", 0},
    {IDC_F06_LABEL_BLUE, L"", 10, L"Tahoma", 0},
    {IDC_F06_LABEL_GREEN, L"", 10, L"Tahoma", 0},
    {IDC_F06_RED, L"", 10, L"Tahoma", 0},
    {IDC_F06_BLUE, L"", 10, L"Tahoma", 0},
    {IDC_F06_GREEN, L"", 10, L"Tahoma", 0},
    {0, L"", 0, L"", 0},
};
// Seven control rows plus the closing zero row, so it has to change with the table.
const int FORM06_FONTS_LAST_ROW = 8;

// A COLORREF keeps blue in its high byte and red in its low one: 0x0000FF is red, 0xFF0000 is
// blue.
const CONTROL_COLOR_SPEC FORM06_COLORS[] = {
    {IDC_F06_TITLE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F06_RED, -1, WHITE, 0x0000FF, TRANSPARENT},
    {IDC_F06_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F06_GREEN, -1, TEXT_DARK, 0x00FF00, TRANSPARENT},
    {IDC_F06_YELLOW, -1, TEXT_DARK, 0x00FFFF, TRANSPARENT},
    {IDC_F06_LABEL_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F06_LABEL_GREEN, -1, WHITE, 0x00FF00, TRANSPARENT},
    {-1, -1, 0, 0, 0},
};
const int FORM06_COLORS_COUNT = 8;

const UINT FORM06_BUTTONS[] = {IDC_F06_RED, IDC_F06_BLUE, IDC_F06_GREEN, IDC_F06_YELLOW};

// A string of the current resource module; empty when it is missing.
CString ResourceString(UINT nID)
{
    CString text;
    if (!text.LoadString(nID))
        text.Empty();
    return text;
}

}  // namespace

BEGIN_MESSAGE_MAP(CRivolta_Form06, CDialog)
    ON_WM_CTLCOLOR()
    ON_WM_ACTIVATE()
    ON_NOTIFY(NM_DBLCLK, IDC_F06_LIST, &CRivolta_Form06::OnDblclkList)
END_MESSAGE_MAP()

CRivolta_Form06::CRivolta_Form06(CWnd* pParent)
    : CDialog(IDD_RIVOLTA_FORM06, pParent), m_pHelper(new CRivolta_FormHelper)
{
}

CRivolta_Form06::~CRivolta_Form06()
{
    m_pHelper->DeleteFonts();
    delete m_pHelper;
}

void CRivolta_Form06::ColumnWidths(int nScreenType, int* pnMark, int* pnName)
{
    // On a 480-pixel-wide screen the columns take 160 + 280 = 440 pixels, twice the 80 + 140 = 220
    // used on other types.
    BOOL bWide = nScreenType == RIVOLTA_SCREEN_480x640 || nScreenType == RIVOLTA_SCREEN_480x800;
    *pnMark = bWide ? 160 : 80;
    *pnName = bWide ? 280 : 140;
}

int CRivolta_Form06::SelectItems(SELECT_ITEM* pItems, int nCount)
{
    m_pItems = pItems;
    // A null array or a negative count becomes an empty list, so the loops over m_nCount never
    // touch m_pItems then.
    m_nCount = (pItems != NULL && nCount > 0) ? nCount : 0;
    // Cleared first, so a dialog that fails to open returns 0 and not the count of an earlier
    // call.
    m_nResult = 0;
    (void)DoModal();
    m_pItems = NULL;
    return m_nResult;
}

void CRivolta_Form06::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    // Ties m_list to the list control; the base OnInitDialog gets here through UpdateData, so
    // m_list is usable only after that call.
    DDX_Control(pDX, IDC_F06_LIST, m_list);
}

BOOL CRivolta_Form06::OnInitDialog()
{
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // The coloured buttons sit one pixel above the bottom of the screen.
    CRivolta_FormHelper::DockButtons(this, FORM06_BUTTONS, _countof(FORM06_BUTTONS));
    m_pHelper->FitToScreen(m_hWnd);
    int nScreenType = CRivolta_FormHelper::GetScreenType();

    // Fonts left from an opening that ended without the red button go first.
    m_pHelper->DeleteFonts();
    m_pHelper->SetupControls(FORM06_FONTS, FORM06_FONTS_LAST_ROW, this);

    int cxMark = 0, cxName = 0;
    ColumnWidths(nScreenType, &cxMark, &cxName);
    m_list.InsertColumn(0, ResourceString(IDS_F06_HEAD_MARK), LVCFMT_LEFT, cxMark);
    m_list.InsertColumn(1, ResourceString(IDS_F06_HEAD_NAME), LVCFMT_LEFT, cxName);
    m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    // Columns can be neither clicked nor resized.
    HWND hHeader = reinterpret_cast<HWND>(m_list.SendMessage(LVM_GETHEADER, 0, 0));
    if (hHeader != NULL)
        ::EnableWindow(hHeader, FALSE);

    for (int i = 0; i < m_nCount; ++i) {
        // Rows are inserted at the index of their entry, and OnDblclkList and MarkAll depend on
        // that match; a sorted list would change the wrong entries.
        m_list.InsertItem(i, m_pItems[i].nFlag != 0 ? RIVOLTA_SELECT_MARK : L"");
        m_list.SetItemText(i, 1, m_pItems[i].pszName != NULL ? m_pItems[i].pszName : L"");
    }
    return TRUE;
}

BOOL CRivolta_Form06::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        UINT vk = static_cast<UINT>(pMsg->wParam);
        (void)CRivolta_FormHelper::PostColorKey(this, vk, IDC_F06_RED);
    }
    // The key goes on to the normal dialog handling even after a colour key was recognised, which
    // keeps Escape and the list's own keys working.
    return CDialog::PreTranslateMessage(pMsg);
}

void CRivolta_Form06::OnDblclkList(NMHDR* pNMHDR, LRESULT* pResult)
{
    (void)pNMHDR;
    *pResult = 0;
    int nRow = m_list.GetSelectionMark();
    // The selection mark is -1 when no row has been chosen, and the upper bound keeps the index
    // inside the caller's array.
    if (nRow < 0 || nRow >= m_nCount)
        return;
    // What the row shows decides, not the entry's old flag.
    if (m_list.GetItemText(nRow, 0) == RIVOLTA_SELECT_MARK) {
        m_list.SetItemText(nRow, 0, L"");
        m_pItems[nRow].nFlag = 0;
    } else {
        m_list.SetItemText(nRow, 0, RIVOLTA_SELECT_MARK);
        m_pItems[nRow].nFlag = 1;
    }
}

void CRivolta_Form06::MarkAll(BOOL bMark)
{
    for (int i = 0; i < m_nCount; ++i) {
        m_list.SetItemText(i, 0, bMark ? RIVOLTA_SELECT_MARK : L"");
        m_pItems[i].nFlag = bMark ? 1 : 0;
    }
}

int CRivolta_Form06::CountMarked() const
{
    int nMarked = 0;
    for (int i = 0; i < m_nCount; ++i) {
        // Any non-zero flag counts once: flags 1, 0 and 2 give 2.
        if (m_pItems[i].nFlag != 0)
            ++nMarked;
    }
    return nMarked;
}

BOOL CRivolta_Form06::OnCommand(WPARAM wParam, LPARAM lParam)
{
    UINT nID = LOWORD(wParam);
    // The dialog's own cancel (Escape) ends it too; the marks are already the caller's.
    if (nID == IDCANCEL)
        m_nResult = CountMarked();
    // Only a press counts, not the buttons' other notifications.
    if (HIWORD(wParam) != BN_CLICKED)
        return CDialog::OnCommand(wParam, lParam);
    switch (nID) {
    case IDC_F06_RED:
        // The count is taken before the dialog ends. With nothing marked the user gets a message,
        // but the dialog still closes and SelectItems returns 0.
        m_nResult = CountMarked();
        if (m_nResult == 0) {
            CString text = ResourceString(IDS_F06_NONE_TEXT);
            CString caption = ResourceString(IDS_F06_NONE_CAPTION);
            (void)TamrelMessageBox(m_hWnd, text, caption, 0);
        }
        // OnOK only asks the modal loop to end, so the window still exists for the steps after it.
        OnOK();
        m_pHelper->DeleteFonts();
        break;
    case IDC_F06_BLUE:
        MarkAll(TRUE);
        break;
    case IDC_F06_GREEN:
        MarkAll(FALSE);
        break;
    default:
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CRivolta_Form06::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    m_pHelper->OnFormActivate(m_hWnd, nState);
}

HBRUSH CRivolta_Form06::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    HBRUSH hBrush = NULL;
    if (m_pHelper->CtlColor(pWnd, pDC, FORM06_COLORS, FORM06_COLORS_COUNT, &hBrush))
        return hBrush;
    if (pDC != NULL)
        pDC->SetBkColor(FORM_BACK);
    // Reached for the dialog's own background and for controls without a row in the colour table.
    return m_pHelper->Brush(FORM_BACK);
}
