// The form helper: control set-up from tables, colours, the screen, the device's keys,
// variant and language, symbology names and the imager's default settings.

#include "FormHelper.h"

#include <AppKeys.h>
#include <Halvern.h>
#include <Kestova.h>
#include <Tamrel.h>

#include <cstring>

namespace {

// Set once by the menu when it opens, read by every form afterwards.
int g_nScreenType = RIVOLTA_SCREEN_OTHER;
// Japanese is the starting value and also the fallback, because DetectLanguage passes it on as the
// index to keep when the system's language has no row.
int g_nLanguage = RIVOLTA_LANG_JAPANESE;
// Holds 0 or 1 once CheckDeviceVariant has run. Until then it says 0, so code that asks earlier
// treats the unit as an ordinary device.
int g_nVariant = 0;

const WCHAR TASK_BAR_CLASS[] = L"Quindrell";

// Device ID codes of the variant devices begin with one of these.
const WCHAR* const VARIANT_PREFIXES[] = {L"PA", L"PB", L"PC", L"PD", L"PE", L"PF", L"PG", L"PH"};

// The whole LANGID is compared, sublanguage included: 0x0809 finds its row, but another English
// such as 0x0C09 finds none.
struct LanguageRow {
    LANGID lang;
    int nIndex;
};
const LanguageRow LANGUAGES[] = {
    {0x0411, RIVOLTA_LANG_JAPANESE},
    {0x0409, RIVOLTA_LANG_ENGLISH_US},
    {0x0809, RIVOLTA_LANG_ENGLISH_UK},
    {0x0804, RIVOLTA_LANG_CHINESE},
};

// Both characters are needed to tell rows apart, since neighbours share an AIM character: 'C'
// stands in the rows of Code128 and EAN 128, and 'X' in all the postal rows.
struct SymbologyRow {
    WCHAR chCodeID;
    WCHAR chAimID;
    LPCWSTR pszName;
};
// Checked in this order; the first row whose two characters both match names it.
const SymbologyRow SYMBOLOGIES[] = {
    {L'A', L'X', L"Australian Postal(4 state)"},
    {L'z', L'z', L"Aztec"},
    {L'Z', L'z', L"AztecMesa"},
    {L'B', L'X', L"British Postal(4 state)"},
    {L'C', L'X', L"Canadian Postal(4 state)"},
    {L'a', L'F', L"Codabar(NW-7)"},
    {L'q', L'O', L"Codablock F"},
    {L'h', L'H', L"Code11"},
    {L'j', L'C', L"Code128"},
    {L'<', L'X', L"Code32"},
    {L'b', L'A', L"Code39"},
    {L'l', L'T', L"Code49"},
    {L'i', L'G', L"Code93"},
    {L'y', L'e', L"GS1-Databar/Composite"},
    {L'w', L'd', L"DataMatrix"},
    {L'K', L'X', L"Dutch Postal"},
    {L'I', L'C', L"EAN 128"},
    {L'd', L'E', L"EAN-13/JAN-13"},
    {L'D', L'E', L"EAN-8/JAN-8"},
    {L'f', L'R', L"IATA"},
    {L'e', L'I', L"ITF(Interleaved 2 of 5)"},
    {L'J', L'X', L"Japanese Postal"},
    {L'x', L'U', L"Maxicode"},
    {L'R', L'L', L"MicroPDF"},
    {L'g', L'M', L"MSI"},
    {L'r', L'L', L"PDF417"},
    {L'L', L'X', L"Planet Code"},
    {L'P', L'X', L"Postnet"},
    {L'O', L'o', L"OCR"},
    {L's', L'Q', L"QR"},
    {L'T', L'L', L"TLC39"},
    {L'c', L'E', L"UPC-A"},
    {L'E', L'E', L"UPC-E"},
    {L'H', L'X', L"Chinese Sensible Code (Han Xin)"},
};

}  // namespace

// Hot-key ids 1 to 8 are these keys, in this order.
const UINT CRivolta_FormHelper::s_triggerKeys[RIVOLTA_TRIGGER_KEY_COUNT] = {
    0x87, 0x84, 0x83, 0x82, 0xEA, 0xE9, 0xE6, 0xEB,
};

// Windows that were handed one of these brushes by CtlColor must have finished painting, as the
// handles die here.
CRivolta_FormHelper::~CRivolta_FormHelper()
{
    for (BrushEntry& entry : m_brushes)
        ::DeleteObject(entry.hBrush);
}

// ---------------------------------------------------------------------------
// Controls, fonts and colours
// ---------------------------------------------------------------------------

BOOL CRivolta_FormHelper::SetupControls(const CONTROL_FONT_SPEC* pTable, int nLastRow, CWnd* pDlg)
{
    // Fonts are given in points and doubled where the screen has twice the pixels.
    int nRes = TamrelGetScreenResolusion();
    // CreatePointFont counts in tenths of a point, so a row of 14 points becomes 140, or 280 on
    // the two larger screens.
    int nScale = (nRes == TAMREL_SCREEN_VGA || nRes == TAMREL_SCREEN_WVGA) ? 20 : 10;
    // nLastRow is an index that is itself included, not a count. A row with nID 0 ends the walk
    // earlier.
    for (int i = 0; i <= nLastRow && pTable[i].nID != 0; ++i) {
        const CONTROL_FONT_SPEC& row = pTable[i];
        CWnd* pCtrl = pDlg->GetDlgItem(static_cast<int>(row.nID));
        // A control that the dialog lacks is passed over, and the rows after it still apply.
        if (pCtrl == NULL)
            continue;
        if (row.pszText != NULL && row.pszText[0] != L'\0')
            pCtrl->SetWindowText(row.pszText);
        int nSize = row.nPointSize * nScale;
        if (nSize != 0)
            SetControlFont(nSize, row.pszFace, row.bBold, pCtrl);
    }
    return TRUE;
}

// Makes the font in two steps, first for the height and then with weight and character set. TRUE
// comes back on failure as well, so the result does not tell whether the control got the font.
BOOL CRivolta_FormHelper::SetControlFont(int nTenthsOfPoint, LPCWSTR pszFace, int bBold, CWnd* pCtrl)
{
    // This font only serves to turn the point size into the logical height that LOGFONT wants; its
    // destructor frees it on return.
    CFont temp;
    if (!temp.CreatePointFont(nTenthsOfPoint, pszFace, NULL))
        return TRUE;   // the control keeps its font
    LOGFONTW lf = {};
    temp.GetLogFont(&lf);
    // Only the value 1 makes the text bold. Any other value keeps the weight that CreatePointFont
    // chose.
    if (bBold == 1)
        lf.lfWeight = FW_BOLD;
    // The texts are Unicode: any character set, so that Japanese finds its glyphs.
    lf.lfCharSet = DEFAULT_CHARSET;
    // The font lives on the heap because WM_SETFONT hands over just the handle: the control
    // neither copies nor frees it, so the CFont has to outlast the control's painting.
    CFont* pFont = new CFont;
    if (!pFont->CreateFontIndirect(&lf)) {
        delete pFont;
        return TRUE;
    }
    // Listed before the control is looked at, so a font made with a NULL pCtrl is still freed by
    // DeleteFonts.
    m_fonts.push_back(pFont);
    if (pCtrl != NULL)
        pCtrl->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(pFont->GetSafeHandle()), TRUE);
    return TRUE;
}

// The controls keep bare handles to these fonts, so this belongs at the end of a dialog's life,
// when they no longer need to draw.
void CRivolta_FormHelper::DeleteFonts()
{
    for (CFont* pFont : m_fonts) {
        if (pFont != NULL) {
            pFont->DeleteObject();
            delete pFont;
        }
    }
    // The swap leaves the list empty and gives its memory back, so a second call finds nothing to
    // delete twice.
    std::vector<CFont*>().swap(m_fonts);
}

// The list is the only owner of its fonts. If it isn't empty, DeleteFonts has to come first, or
// nobody can free them any more.
void CRivolta_FormHelper::ResetFontList()
{
    std::vector<CFont*>().swap(m_fonts);
}

// Colour messages come with every repaint and the receiver does not delete the brush it gets, so
// one brush per colour is kept instead of a new one each time.
HBRUSH CRivolta_FormHelper::Brush(COLORREF cr)
{
    for (const BrushEntry& entry : m_brushes) {
        if (entry.cr == cr)
            return entry.hBrush;
    }
    HBRUSH hBrush = ::CreateSolidBrush(cr);
    // A failed creation is not cached, so the next request for the colour tries again.
    if (hBrush != NULL)
        m_brushes.push_back({cr, hBrush});
    return hBrush;
}

// The first matching row decides and later ones are not looked at. When FALSE is returned, the DC
// and *phBrush are untouched, so the caller can apply its own default.
BOOL CRivolta_FormHelper::CtlColor(CWnd* pCtrl, CDC* pDC, const CONTROL_COLOR_SPEC* pTable, int nCount,
                                   HBRUSH* phBrush)
{
    if (pCtrl == NULL || pTable == NULL)
        return FALSE;
    int nID = pCtrl->GetDlgCtrlID();
    for (int i = 0; i < nCount && pTable[i].nFirstID != -1; ++i) {
        const CONTROL_COLOR_SPEC& row = pTable[i];
        // A range includes both ends: a row from 100 to 105 takes 100 and 105 as well, while 100
        // with -1 takes 100 alone.
        bool match = (row.nLastID == -1) ? (nID == row.nFirstID) : (nID >= row.nFirstID && nID <= row.nLastID);
        if (!match)
            continue;
        if (pDC != NULL) {
            if (row.crBack != 0)
                pDC->SetBkColor(row.crBack);
            if (row.nBkMode != 0)
                pDC->SetBkMode(row.nBkMode);
            if (row.crText != 0)
                pDC->SetTextColor(row.crText);
        }
        // The null brush is a stock object that needs no deleting, so it stays out of the brush
        // cache.
        if (phBrush != NULL)
            *phBrush = (row.crBack != 0) ? Brush(row.crBack) : static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
        return TRUE;
    }
    return FALSE;
}

// The buffers have no initialisers of their own. Sizeof covers each one whole only because they
// are arrays; it would give a pointer's size if they were ever allocated instead.
void CRivolta_FormHelper::ClearBuffers()
{
    memset(m_szData, 0, sizeof(m_szData));
    memset(m_szCodeID, 0, sizeof(m_szCodeID));
    memset(m_szAimID, 0, sizeof(m_szAimID));
    memset(m_szExtra, 0, sizeof(m_szExtra));
}

// ---------------------------------------------------------------------------
// The screen
// ---------------------------------------------------------------------------

void CRivolta_FormHelper::FitToScreen(HWND hWnd)
{
    ::MoveWindow(hWnd, 0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), TRUE);
}

void CRivolta_FormHelper::DockButtons(CWnd* pDlg, const UINT* pIDs, int nCount)
{
    int cyScreen = ::GetSystemMetrics(SM_CYSCREEN);
    for (int i = 0; i < nCount; ++i) {
        CWnd* pButton = pDlg->GetDlgItem(static_cast<int>(pIDs[i]));
        if (pButton == NULL)
            continue;
        RECT rc;
        pButton->GetWindowRect(&rc);
        POINT pt = {rc.left, rc.top};
        // GetWindowRect answers in screen coordinates, but MoveWindow places a child in its
        // parent's client area, so the left edge has to be converted.
        pDlg->ScreenToClient(&pt);
        int nHeight = rc.bottom - rc.top;
        // On a screen 400 high, a button 30 high gets its top at 369 and its bottom at 399. This
        // is a client coordinate, so it matches the screen only while the client area starts at
        // the screen's top. Nothing is repainted here.
        pButton->MoveWindow(pt.x, cyScreen - nHeight - 1, rc.right - rc.left, nHeight, FALSE);
    }
}

// Only these exact portrait sizes count; the same screen turned, 800 by 480, gives
// RIVOLTA_SCREEN_OTHER.
int CRivolta_FormHelper::ScreenTypeFor(int cx, int cy)
{
    if (cx == 240 && cy == 400)
        return RIVOLTA_SCREEN_240x400;
    if (cx == 480 && cy == 800)
        return RIVOLTA_SCREEN_480x800;
    if (cx == 480 && cy == 640)
        return RIVOLTA_SCREEN_480x640;
    return RIVOLTA_SCREEN_OTHER;
}

void CRivolta_FormHelper::DetectScreenType()
{
    g_nScreenType = ScreenTypeFor(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
}

// Reports what DetectScreenType last stored and does not measure again, so a later change of the
// screen goes unnoticed.
int CRivolta_FormHelper::GetScreenType()
{
    return g_nScreenType;
}

// ---------------------------------------------------------------------------
// Keys and the task bar
// ---------------------------------------------------------------------------

void CRivolta_FormHelper::HideTaskBar(BOOL bHide)
{
    // The window is looked up by class on each call, so no handle can go stale; without such a
    // window nothing happens.
    HWND hTaskBar = ::FindWindowW(TASK_BAR_CLASS, NULL);
    if (hTaskBar == NULL)
        return;
    ::ShowWindow(hTaskBar, bHide ? SW_HIDE : SW_SHOW);
}

// The definitions are written before the state is switched on. Any state other than 1 is merely
// passed on and leaves the definitions alone.
void CRivolta_FormHelper::SetUserDefineKeys(int nState)
{
    if (nState == 1) {
        // The coloured keys 20..23 send VK_APP1..VK_APP4; the rest of each definition
        // stays the factory's.
        for (int nKey = HALVERN_USER_KEY_FIRST; nKey <= HALVERN_USER_KEY_LAST; ++nKey) {
            // Zeroed first, so that a query that fills nothing leaves zeros rather than garbage in
            // the fields written back below.
            HALVERN_KEY_DEF def = {};
            (void)SysGetDefaultKey(nKey, &def);
            // Key 20 gives VK_APP1 and key 22 gives VK_APP3. PostColorKey counts on the same
            // order.
            def.dwVirtualKey = static_cast<DWORD>(VK_APP1 + (nKey - HALVERN_USER_KEY_FIRST));
            (void)SysSetNormalUserDefineKey(nKey, &def);
        }
    }
    (void)SysSetUserDefineKeyState(nState);
}

// The id is the index plus one, so a WM_HOTKEY with id 3 means s_triggerKeys[2]. A key that can't
// be registered is skipped silently, and the result is 0 either way.
int CRivolta_FormHelper::RegisterTriggerKeys(HWND hWnd)
{
    for (int i = 0; i < RIVOLTA_TRIGGER_KEY_COUNT; ++i)
        (void)::RegisterHotKey(hWnd, i + 1, 0, s_triggerKeys[i]);
    return 0;
}

// Needs the same window that was given to RegisterTriggerKeys, since a hot key belongs to the
// window and id it was registered with.
int CRivolta_FormHelper::UnregisterTriggerKeys(HWND hWnd)
{
    for (int i = 0; i < RIVOLTA_TRIGGER_KEY_COUNT; ++i)
        (void)::UnregisterHotKey(hWnd, i + 1);
    return 0;
}

int CRivolta_FormHelper::IsTriggerPressed()
{
    for (UINT vk : s_triggerKeys) {
        // The top bit of the SHORT result says that the key is down now, which makes the value
        // negative.
        if (::GetAsyncKeyState(static_cast<int>(vk)) < 0)
            return 1;
    }
    return 0;
}

// The four button ids must be consecutive: VK_APP3 posts nRedID + 2. The high word of the posted
// value stays 0, which is BN_CLICKED, so a handler sees an ordinary press.
BOOL CRivolta_FormHelper::PostColorKey(CWnd* pDlg, UINT vk, UINT nRedID)
{
    if (vk < VK_APP1 || vk > VK_APP4)
        return FALSE;
    // Posted: the command runs after the key's own message is done with.
    pDlg->PostMessage(WM_COMMAND, nRedID + (vk - VK_APP1), 0);
    return TRUE;
}

void CRivolta_FormHelper::DropQueuedHotKeys(HWND hWnd)
{
    MSG msg;
    // The removal happens in the condition itself. The filter names WM_HOTKEY at both ends, so
    // other messages stay queued.
    while (::PeekMessageW(&msg, hWnd, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) {
    }
}

// Activation by a click only fits the window again; the key definitions change on the other two
// states alone.
void CRivolta_FormHelper::OnFormActivate(HWND hWnd, UINT nState)
{
    if (nState == WA_INACTIVE) {
        SetUserDefineKeys(0);
    } else if (nState == WA_ACTIVE) {
        SetUserDefineKeys(1);
        FitToScreen(hWnd);
    } else if (nState == WA_CLICKACTIVE) {
        FitToScreen(hWnd);
    }
}

// ---------------------------------------------------------------------------
// The device and its language
// ---------------------------------------------------------------------------

int CRivolta_FormHelper::IsVariantCode(LPCWSTR pszIDCode)
{
    if (pszIDCode == NULL)
        return 0;
    for (LPCWSTR pszPrefix : VARIANT_PREFIXES) {
        // The comparison stops at the first difference, so an empty code is never read past its
        // terminator. "PA12" matches, "P" alone does not.
        if (pszIDCode[0] == pszPrefix[0] && pszIDCode[0] != L'\0' && pszIDCode[1] == pszPrefix[1])
            return 1;
    }
    return 0;
}

// Has to run before anything that asks IsVariantDevice, such as SetDefaultSettings.
int CRivolta_FormHelper::CheckDeviceVariant()
{
    // Zeroed, so that a call that writes nothing leaves an empty code, which counts as no variant.
    WCHAR szCode[HALVERN_ID_CODE_CHARS] = {};
    (void)SysGetDeviceIDCode(szCode);
    szCode[HALVERN_ID_CODE_CHARS - 1] = L'\0';
    g_nVariant = IsVariantCode(szCode);
    return g_nVariant;
}

int CRivolta_FormHelper::IsVariantDevice()
{
    return g_nVariant;
}

BOOL CRivolta_FormHelper::QueryUILanguage(LANGID* pLang)
{
    typedef LANGID(WINAPI * PFN_GETUILANGUAGE)(void);
    // The function is looked up at run time, so the program can still start on a system whose core
    // library does not export it. When FALSE is returned, *pLang is unchanged.
    HMODULE hCore = ::LoadLibraryW(L"CoreDll.dll");
    if (hCore == NULL)
        return FALSE;
    BOOL bFound = FALSE;
    PFN_GETUILANGUAGE pfn = reinterpret_cast<PFN_GETUILANGUAGE>(::GetProcAddress(hCore, "GetUserDefaultUILanguage"));
    if (pfn != NULL) {
        *pLang = static_cast<LANGID>(pfn() & 0xFFFF);
        bFound = TRUE;
    }
    ::FreeLibrary(hCore);
    return bFound;
}

int CRivolta_FormHelper::LanguageIndexFor(LANGID lang, int nCurrent)
{
    for (const LanguageRow& row : LANGUAGES) {
        if (row.lang == lang)
            return row.nIndex;
    }
    return nCurrent;
}

void CRivolta_FormHelper::DetectLanguage()
{
    LANGID lang = 0;
    if (QueryUILanguage(&lang))
        g_nLanguage = LanguageIndexFor(lang, g_nLanguage);
}

int CRivolta_FormHelper::GetLanguage()
{
    return g_nLanguage;
}

// ---------------------------------------------------------------------------
// Symbology names and the imager's defaults
// ---------------------------------------------------------------------------

LPCWSTR CRivolta_FormHelper::GetSymbologyName(WCHAR chCodeID, WCHAR chAimID)
{
    for (const SymbologyRow& row : SYMBOLOGIES) {
        if (row.chCodeID == chCodeID && row.chAimID == chAimID)
            return row.pszName;
    }
    // An empty string rather than NULL, so ShowRead can pass the result straight to the control.
    return L"";
}

// Only the first character of each id buffer picks the name. The length shown is the caller's
// nLength and is not measured from the text.
void CRivolta_FormHelper::ShowRead(CWnd* pDlg, UINT nDataID, UINT nSymbologyID, UINT nLengthID, int nLength)
{
    m_szData[RIVOLTA_DATA_CHARS - 1] = L'\0';   // the imager may have filled the buffer
    pDlg->SetDlgItemText(static_cast<int>(nDataID), m_szData);
    pDlg->SetDlgItemText(static_cast<int>(nSymbologyID), GetSymbologyName(m_szCodeID[0], m_szAimID[0]));
    pDlg->SetDlgItemInt(static_cast<int>(nLengthID), static_cast<UINT>(nLength), TRUE);
}

// CheckDeviceVariant must have run, or nOn is 1 on variant devices too.
void CRivolta_FormHelper::SetDefaultSettings()
{
    // Every symbology on except TLC39 (and, on variant devices, Code49 and Han Xin);
    // Aztec is left as the imager holds it. The setters' results don't matter here.
    int nOn = IsVariantDevice() ? 0 : 1;
    (void)KSVSetCode11(1, 4, 80, 1);
    (void)KSVSetCode128(1, 0, 80);
    (void)KSVSetCode32(1);
    (void)KSVSetCode39(1, 2, 48, 0, 0, 0, 0);
    (void)KSVSetCode49(nOn, 1, 81);
    (void)KSVSetCode93(1, 0, 80);
    (void)KSVSetGS1DatabarComposite(1, 1, 2435, 0);
    (void)KSVSetDataMatrix(1, 1, 1500);
    (void)KSVSetDutchPostal(1);
    (void)KSVSetEAN13(1, 1, 0, 0, 1, 1);
    (void)KSVSetEAN8(1, 1, 0, 0, 1, 1);
    (void)KSVSetHanXin(nOn, 1, 3750);
    (void)KSVSetIATA(1, 4, 80);
    (void)KSVSetITF(1, 4, 80, 0, 0);
    (void)KSVSetISBT(1);
    (void)KSVSetMaxicode(1, 1, 150, 0);
    (void)KSVSetMicroPDF(1, 1, 2750);
    (void)KSVSetMSI(1, 4, 48, 0);
    (void)KSVSetPDF417(1, 1, 2750);
    (void)KSVSetPlanetCode(1, 0);
    (void)KSVSetPostnet(1, 0);
    (void)KSVSetQR(1, 1, 3500);
    (void)KSVSetRSS(1, 1, 80);
    (void)KSVSetTLC39(0);
    (void)KSVSetUPCA(1, 1, 0, 0, 1, 1, 1);
    (void)KSVSetUPCE(1, 1, 0, 0, 1, 1, 1, 0);
    (void)KSVSetAztecMesa(1, 1, 1, 1, 1, 1);
    (void)KSVSetJapanesePostal(1);
    (void)KSVSetCodabar(1, 2, 60, 0, 0, 0);
    (void)KSVSetAustralianPostal(1);
    (void)KSVSetBritishPostal(1);
    (void)KSVSetCanadianPostal(1);
    (void)KSVSetCodablockF(1, 0, 2048);
}

void CRivolta_FormHelper::LoadImagerSettings()
{
    // Any failure to read the attributes counts as a missing file and brings in the defaults.
    if (::GetFileAttributesW(RIVOLTA_IMAGER_SETTINGS) == INVALID_FILE_ATTRIBUTES)
        SetDefaultSettings();
    else
        (void)KSVLoadSettings(RIVOLTA_IMAGER_SETTINGS);
}
