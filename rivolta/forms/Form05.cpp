// Form05, the symbology selection and reading test form.

#include "Form05.h"

#include <Kestova.h>
#include <Tamrel.h>

#include "../resource.h"

namespace {

const COLORREF FORM_BACK = 0xC0C0C0;
const COLORREF TEXT_DARK = 0x0A0000;
const COLORREF WHITE = 0xFFFFFF;

const CONTROL_FONT_SPEC FORM05_FONTS[] = {
    {IDC_F05_TITLE, L"", 14, L"Tahoma", 1},
    {IDC_F05_TIME, L"", 10, L"Tahoma", 0},
    {IDC_F05_LABEL_COUNT, L"", 10, L"Tahoma", 0},
    {IDC_F05_COUNT, L"", 36, L"Tahoma", 0},
    {IDC_F05_LABEL_UNIT, L"", 12, L"Tahoma", 0},
    {IDC_F05_DATA, L"", 11, L"Tahoma", 0},
    {IDC_F05_SYMBOLOGY, L"", 10, L"Tahoma", 0},
    {IDC_F05_LENGTH, L"", 10, L"Tahoma", 0},
    {IDC_F05_LABEL_DATA, L"", 10, L"Tahoma", 0},
    {IDC_F05_LABEL_SYMBOLOGY, L"", 10, L"Tahoma", 0},
    {IDC_F05_LABEL_BLUE, L"", 10, L"Tahoma", 0},
    {IDC_F05_LABEL_LENGTH, L"", 10, L"Tahoma", 0},
    {IDC_F05_RED, L"", 10, L"Tahoma", 0},
    {IDC_F05_BLUE, L"", 10, L"Tahoma", 0},
    {0, L"", 0, L"", 0},
};
const int FORM05_FONTS_LAST_ROW = 15;

const CONTROL_COLOR_SPEC FORM05_COLORS[] = {
    {IDC_F05_TITLE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F05_TIME, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F05_LABEL_COUNT, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F05_COUNT, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F05_LABEL_UNIT, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F05_SYMBOLOGY, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F05_LENGTH, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {IDC_F05_LABEL_DATA, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F05_LABEL_SYMBOLOGY, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F05_LABEL_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F05_LABEL_LENGTH, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F05_RED, -1, WHITE, 0x0000FF, TRANSPARENT},
    {IDC_F05_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F05_GREEN, -1, TEXT_DARK, 0x00FF00, TRANSPARENT},
    {IDC_F05_YELLOW, -1, TEXT_DARK, 0x00FFFF, TRANSPARENT},
    {IDC_F05_DATA, -1, TEXT_DARK, WHITE, TRANSPARENT},
    {-1, -1, 0, 0, 0},
};
const int FORM05_COLORS_COUNT = 17;

const UINT FORM05_BUTTONS[] = {IDC_F05_RED, IDC_F05_BLUE, IDC_F05_GREEN, IDC_F05_YELLOW};

// The names the list shows; the same texts the symbology field shows after a read.
const WCHAR NAME_CODE39[] = L"Code39";
const WCHAR NAME_CODABAR[] = L"Codabar(NW-7)";
const WCHAR NAME_EAN8[] = L"EAN-8/JAN-8";
const WCHAR NAME_EAN13[] = L"EAN-13/JAN-13";
const WCHAR NAME_UPCA[] = L"UPC-A";
const WCHAR NAME_UPCE[] = L"UPC-E";
const WCHAR NAME_QR[] = L"QR";
const WCHAR NAME_CODE93[] = L"Code93";
const WCHAR NAME_PDF417[] = L"PDF417";
const WCHAR NAME_DATAMATRIX[] = L"DataMatrix";
const WCHAR NAME_HANXIN[] = L"Chinese Sensible Code (Han Xin)";

struct ListRow {
    LPCWSTR pszName;
    int nMark;
};

// Entries 0 to 10 of each order; 11 to 33 are the same in both and unmarked.
const ListRow HEAD_JAPANESE[] = {
    {NAME_CODE39, 1}, {NAME_CODABAR, 1}, {NAME_EAN8, 1},   {NAME_EAN13, 1},      {NAME_UPCA, 1},   {NAME_UPCE, 1},
    {NAME_QR, 1},     {NAME_CODE93, 0},  {NAME_PDF417, 0}, {NAME_DATAMATRIX, 0}, {NAME_HANXIN, 0},
};
// Differs from the Japanese order in its marks as well as its sequence: Code39 and QR start off
// here, while PDF417, DataMatrix and Han Xin start on. It has to stay as long as HEAD_JAPANESE,
// because FillItems uses this table's length for both.
const ListRow HEAD_OTHER[] = {
    {NAME_CODE39, 0}, {NAME_CODABAR, 1},     {NAME_EAN8, 1},   {NAME_EAN13, 1}, {NAME_UPCA, 1},     {NAME_UPCE, 1},
    {NAME_PDF417, 1}, {NAME_DATAMATRIX, 1}, {NAME_HANXIN, 1}, {NAME_QR, 0},    {NAME_CODE93, 0},
};
// Follows either head. Each text has to equal a name in SETTERS letter for letter, since
// ApplyItems finds the setter by comparing names; a text without a match would be listed but never
// sent.
const LPCWSTR TAIL[] = {
    L"Australian Postal(4 state)", L"Aztec", L"AztecMesa", L"British Postal(4 state)", L"Canadian Postal(4 state)",
    L"Codablock F", L"Code11", L"Code128", L"Code32", L"Code49", L"GS1-Databar/Composite", L"Dutch Postal", L"IATA",
    L"ITF(Interleaved 2 of 5)", L"ISBT", L"Japanese Postal", L"Maxicode", L"MicroPDF", L"MSI", L"Planet Code",
    L"Postnet", L"RSS", L"TLC39",
};
// 11 head names and 23 tail names. The check measures the Japanese head; ApplyItems walks exactly
// RIVOLTA_SYMBOLOGY_COUNT entries, so the tables and that number have to agree.
static_assert(sizeof(HEAD_JAPANESE) / sizeof(HEAD_JAPANESE[0]) + sizeof(TAIL) / sizeof(TAIL[0]) ==
                  RIVOLTA_SYMBOLOGY_COUNT,
              "34 symbologies");

// The setter of each name, with the numbers this form sends after the enable flag.
struct SetterRow {
    LPCWSTR pszName;
    // Takes 1 to enable and 0 to disable. The lambdas in the table capture nothing, which is what
    // lets them convert to a plain function pointer.
    void (*pfnSet)(int e);
};
// Row order does not matter, as the search goes by name. The AztecMesa setter takes six values,
// and all of them follow the single mark.
const SetterRow SETTERS[] = {
    {NAME_CODE39, [](int e) { (void)KSVSetCode39(e, 2, 48, 0, 0, 0, 0); }},
    {NAME_CODABAR, [](int e) { (void)KSVSetCodabar(e, 2, 60, 0, 0, 0); }},
    {NAME_EAN8, [](int e) { (void)KSVSetEAN8(e, 0, 0, 0, 0, 0); }},
    {NAME_EAN13, [](int e) { (void)KSVSetEAN13(e, 0, 0, 0, 0, 0); }},
    {NAME_UPCA, [](int e) { (void)KSVSetUPCA(e, 0, 0, 0, 0, 0, 1); }},
    {NAME_UPCE, [](int e) { (void)KSVSetUPCE(e, 0, 0, 0, 0, 0, 0, 0); }},
    {NAME_QR, [](int e) { (void)KSVSetQR(e, 1, 3500); }},
    {NAME_CODE93, [](int e) { (void)KSVSetCode93(e, 0, 80); }},
    {NAME_PDF417, [](int e) { (void)KSVSetPDF417(e, 1, 2750); }},
    {NAME_DATAMATRIX, [](int e) { (void)KSVSetDataMatrix(e, 1, 1500); }},
    {NAME_HANXIN, [](int e) { (void)KSVSetHanXin(e, 1, 6000); }},
    {L"Australian Postal(4 state)", [](int e) { (void)KSVSetAustralianPostal(e); }},
    {L"Aztec", [](int e) { (void)KSVSetAztec(e, 1, 3750); }},
    {L"AztecMesa", [](int e) { (void)KSVSetAztecMesa(e, e, e, e, e, e); }},
    {L"British Postal(4 state)", [](int e) { (void)KSVSetBritishPostal(e); }},
    {L"Canadian Postal(4 state)", [](int e) { (void)KSVSetCanadianPostal(e); }},
    {L"Codablock F", [](int e) { (void)KSVSetCodablockF(e, 0, 2048); }},
    {L"Code11", [](int e) { (void)KSVSetCode11(e, 4, 80, 1); }},
    {L"Code128", [](int e) { (void)KSVSetCode128(e, 0, 80); }},
    {L"Code32", [](int e) { (void)KSVSetCode32(e); }},
    {L"Code49", [](int e) { (void)KSVSetCode49(e, 1, 81); }},
    {L"GS1-Databar/Composite", [](int e) { (void)KSVSetGS1DatabarComposite(e, 1, 2435, 0); }},
    {L"Dutch Postal", [](int e) { (void)KSVSetDutchPostal(e); }},
    {L"IATA", [](int e) { (void)KSVSetIATA(e, 4, 80); }},
    {L"ITF(Interleaved 2 of 5)", [](int e) { (void)KSVSetITF(e, 4, 80, 0, 0); }},
    {L"ISBT", [](int e) { (void)KSVSetISBT(e); }},
    {L"Japanese Postal", [](int e) { (void)KSVSetJapanesePostal(e); }},
    {L"Maxicode", [](int e) { (void)KSVSetMaxicode(e, 1, 150, 0); }},
    {L"MicroPDF", [](int e) { (void)KSVSetMicroPDF(e, 1, 2750); }},
    {L"MSI", [](int e) { (void)KSVSetMSI(e, 4, 48, 0); }},
    {L"Planet Code", [](int e) { (void)KSVSetPlanetCode(e, 0); }},
    {L"Postnet", [](int e) { (void)KSVSetPostnet(e, 0); }},
    {L"RSS", [](int e) { (void)KSVSetRSS(e, 1, 80); }},
    {L"TLC39", [](int e) { (void)KSVSetTLC39(e); }},
};

CString ResourceString(UINT nID)
{
    CString text;
    if (!text.LoadString(nID))
        text.Empty();
    return text;
}

}  // namespace

// Keys, trigger presses and button clicks are not in the map because they go through the virtual
// PreTranslateMessage and OnCommand.
BEGIN_MESSAGE_MAP(CRivolta_Form05, CDialog)
    ON_WM_CTLCOLOR()
    ON_WM_ACTIVATE()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CRivolta_Form05::CRivolta_Form05(CWnd* pParent)
    : CDialog(IDD_RIVOLTA_FORM05, pParent),
      m_pHelper(new CRivolta_FormHelper),
      m_dlgSelect(NULL),
      m_items(),
      m_nItemCount(0),
      m_nMarked(0)
{
}

CRivolta_Form05::~CRivolta_Form05()
{
    m_pHelper->DeleteFonts();
    delete m_pHelper;
}

// pItems needs room for 34 entries. The head fills 0 to 10 and n carries on at 11 for the tail.
// The names point at constant strings, so they must not be freed and stay valid after the form
// closes. A language other than Japanese gets the second order.
int CRivolta_Form05::FillItems(SELECT_ITEM* pItems, int nLanguage)
{
    const ListRow* pHead = (nLanguage == RIVOLTA_LANG_JAPANESE) ? HEAD_JAPANESE : HEAD_OTHER;
    int n = 0;
    for (int i = 0; i < static_cast<int>(sizeof(HEAD_OTHER) / sizeof(HEAD_OTHER[0])); ++i, ++n) {
        pItems[n].nFlag = pHead[i].nMark;
        pItems[n].pszName = pHead[i].pszName;
    }
    for (LPCWSTR pszName : TAIL) {
        pItems[n].nFlag = 0;
        pItems[n].pszName = pszName;
        ++n;
    }
    return n;
}

// Sends the unmarked entries too, with 0, so a symbology switched on by an earlier choice is
// switched off again. It reads a fixed 34 entries and takes no count, so an array with fewer names
// needs NULL in the rest.
void CRivolta_Form05::ApplyItems(const SELECT_ITEM* pItems)
{
    for (int i = 0; i < RIVOLTA_SYMBOLOGY_COUNT; ++i) {
        if (pItems[i].pszName == NULL)
            continue;
        int e = pItems[i].nFlag != 0 ? 1 : 0;
        for (const SetterRow& row : SETTERS) {
            // Compared as text, since the tail names in the two tables are separate literals that
            // need not share an address.
            if (wcscmp(row.pszName, pItems[i].pszName) == 0) {
                row.pfnSet(e);
                break;
            }
        }
    }
}

CString CRivolta_Form05::FormatElapsed(int nMs)
{
    CString text;
    // The seconds take five places so that the decimal point keeps its column as the time grows:
    // 9075 ms gives 9.075 with four spaces before it.
    text.Format(L"%5d.%03d", nMs / 1000, nMs % 1000);
    return text;
}

void CRivolta_Form05::FillList()
{
    m_nItemCount = 0;
    m_nItemCount = FillItems(m_items, CRivolta_FormHelper::GetLanguage());
}

BOOL CRivolta_Form05::OnInitDialog()
{
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // The coloured buttons sit one pixel above the bottom of the screen.
    CRivolta_FormHelper::DockButtons(this, FORM05_BUTTONS, _countof(FORM05_BUTTONS));
    m_pHelper->FitToScreen(m_hWnd);

    // Fonts left from an opening that ended without the red button go first.
    m_pHelper->DeleteFonts();
    m_pHelper->SetupControls(FORM05_FONTS, FORM05_FONTS_LAST_ROW, this);
    SetDlgItemText(IDC_F05_LABEL_COUNT, ResourceString(IDS_F05_COUNT_LABEL));

    // Runs at each opening, so marks from an earlier one do not carry over. It has to come before
    // ApplyItems below, which would otherwise send the old marks or, the first time, find NULL
    // names and send nothing.
    FillList();
    CRivolta_FormHelper::RegisterTriggerKeys(m_hWnd);
    // This form always takes the file, never the program's defaults.
    (void)KSVLoadSettings(RIVOLTA_IMAGER_SETTINGS);
    (void)KSVSetReadEnable(1);
    (void)KSVSetReadMode(2);
    (void)KSVGetReadCheck(&m_nSavedReadCheck);
    (void)KSVSetReadCheck(0);
    // Comes after the file is loaded, so that the marks have the last word over whatever the file
    // sets. The read check was saved above before it was set to 0; in the reverse order OnDestroy
    // would put back 0.
    ApplyItems(m_items);
    (void)KSVSetMultiRead(0, 0, 44);
    (void)KSVSetReadInterval(100);

    if (CRivolta_FormHelper::IsVariantDevice())
        SetDlgItemText(IDC_F05_TITLE, ResourceString(IDS_F05_VARIANT_TITLE));
    return TRUE;
}

// Blocks the dialog's thread for the whole test, so no paint message is dispatched meanwhile. That
// is why RedrawWindow is called here and after each read: without it the count and time would not
// be seen moving.
void CRivolta_Form05::ReadingTest()
{
    m_pHelper->ClearBuffers();
    SetDlgItemText(IDC_F05_DATA, L"");
    SetDlgItemText(IDC_F05_SYMBOLOGY, L"");
    SetDlgItemText(IDC_F05_LENGTH, L"");
    SetDlgItemText(IDC_F05_COUNT, L"");
    SetDlgItemText(IDC_F05_TIME, L"");
    ::RedrawWindow(m_hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);

    // Tick counts are subtracted as unsigned numbers, so the difference holds when the counter
    // wraps: from 0xFFFFFF00 to 0x00000100 it gives 0x200, which is 512 ms.
    DWORD dwStart = ::GetTickCount();
    int nCount = 0;
    int nElapsed = 0;
    do {
        // The time shown is when this read started.
        nElapsed = static_cast<int>(::GetTickCount() - dwStart);
        int nLength = 0;
        int nResult = KSVDecode(m_nReadTimeoutMs, m_pHelper->m_szData, m_pHelper->m_szCodeID, m_pHelper->m_szAimID,
                                m_pHelper->m_szExtra, &nLength, &CRivolta_FormHelper::IsTriggerPressed);
        // Tested before any field is touched, so the count and the last result stay too. If the
        // trigger goes up during the first read, the time stays empty, as it was cleared above.
        if (nResult == KSV_STOPPED)
            return;   // the trigger is up: the time keeps what it shows
        // A time-out or failure adds nothing to the count, but the loop goes on and the time is
        // still updated.
        if (nResult == KSV_OK) {
            ++nCount;
            m_pHelper->ShowRead(this, IDC_F05_DATA, IDC_F05_SYMBOLOGY, IDC_F05_LENGTH, nLength);
            SetDlgItemInt(IDC_F05_COUNT, static_cast<UINT>(nCount), TRUE);
        }
        // nElapsed is this read's start, and the loop condition below looks at that, not at the
        // time now. With a duration of 10000, a read begun at 9990 is followed by one more, while
        // one begun at 10020 is the last and still counts.
        SetDlgItemText(IDC_F05_TIME, FormatElapsed(nElapsed));
        ::RedrawWindow(m_hWnd, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
    } while (nElapsed < m_nTestDurationMs);

    CString end;
    // The last read starts at or a little after the duration, so the exact figure replaces its
    // time: 10.020 becomes 10.000. A test ended by releasing the trigger does not get here.
    end.Format(L"%d.%03d", m_nTestDurationMs / 1000, m_nTestDurationMs % 1000);
    SetDlgItemText(IDC_F05_TIME, end);
}

BOOL CRivolta_Form05::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        UINT vk = static_cast<UINT>(pMsg->wParam);
        (void)CRivolta_FormHelper::PostColorKey(this, vk, IDC_F05_RED);
    } else if (pMsg->message == WM_HOTKEY) {
        int nHotKey = static_cast<int>(pMsg->wParam);
        if (nHotKey >= 1 && nHotKey <= RIVOLTA_TRIGGER_KEY_COUNT)
            ReadingTest();
        // Key repeats that came in while the test blocked are dropped.
        CRivolta_FormHelper::DropQueuedHotKeys(m_hWnd);
    }
    return CDialog::PreTranslateMessage(pMsg);
}

BOOL CRivolta_Form05::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only a press counts, not the buttons' other notifications.
    if (HIWORD(wParam) != BN_CLICKED)
        return CDialog::OnCommand(wParam, lParam);
    switch (LOWORD(wParam)) {
    case IDC_F05_RED:
        OnOK();
        m_pHelper->DeleteFonts();
        break;
    case IDC_F05_BLUE:
        m_nMarked = m_dlgSelect.SelectItems(m_items, m_nItemCount);
        // Nothing marked: the language's defaults come back.
        if (m_nMarked == 0)
            FillList();
        // Sent in both cases, so the imager follows m_items whether the marks were chosen or
        // restored.
        ApplyItems(m_items);
        break;
    default:
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CRivolta_Form05::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    m_pHelper->OnFormActivate(m_hWnd, nState);
}

HBRUSH CRivolta_Form05::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    HBRUSH hBrush = NULL;
    if (m_pHelper->CtlColor(pWnd, pDC, FORM05_COLORS, FORM05_COLORS_COUNT, &hBrush))
        return hBrush;
    if (pDC != NULL)
        pDC->SetBkColor(FORM_BACK);
    return m_pHelper->Brush(FORM_BACK);
}

// The window handle outlasts the base call, so the trigger keys can still be unregistered with it.
// m_nSavedReadCheck holds the value from before OnInitDialog set the read check to 0.
void CRivolta_Form05::OnDestroy()
{
    CDialog::OnDestroy();
    CRivolta_FormHelper::UnregisterTriggerKeys(m_hWnd);
    (void)KSVSetReadCheck(m_nSavedReadCheck);
}
