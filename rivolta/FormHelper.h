// The helper every dialog of Rivolta owns: the buffers a read fills, the fonts the
// dialog creates for its controls, control set-up and colours from tables, the full-
// screen fit, the trigger and application keys, the task bar, the device variant, the
// language, the symbology names and the imager's default settings.
#pragma once

#include <afxwin.h>

#include <vector>

// One row of a dialog's control table; nID 0 ends the table.
struct CONTROL_FONT_SPEC {
    UINT nID;
    LPCWSTR pszText;    // "" keeps the template's text
    int nPointSize;     // points; 0 keeps the control's font
    LPCWSTR pszFace;
    int bBold;          // 1: weight 700
};

// One row of a dialog's colour table; nFirstID -1 ends the table. A colour of 0 leaves
// that colour as it is (so pure black can't be chosen here).
struct CONTROL_COLOR_SPEC {
    int nFirstID;
    int nLastID;        // -1: nFirstID alone
    COLORREF crText;
    COLORREF crBack;    // also the brush; 0: no background (null brush)
    int nBkMode;        // 0: leave the DC's mode
};

// Screen types (GetScreenType).
#define RIVOLTA_SCREEN_OTHER    0
#define RIVOLTA_SCREEN_480x640  1
#define RIVOLTA_SCREEN_240x400  2
#define RIVOLTA_SCREEN_480x800  3

// Language indexes (GetLanguage).
#define RIVOLTA_LANG_JAPANESE   0
#define RIVOLTA_LANG_ENGLISH_US 1
#define RIVOLTA_LANG_ENGLISH_UK 2
#define RIVOLTA_LANG_CHINESE    3

// The settings file the imager reads; a reading form sends the defaults when it is
// missing.
#define RIVOLTA_IMAGER_SETTINGS L"\\FlashDisk\\System Settings\\KSVSet.ini"

#define RIVOLTA_TRIGGER_KEY_COUNT 8
#define RIVOLTA_DATA_CHARS 4096
#define RIVOLTA_ID_CHARS   64

class CRivolta_FormHelper {
public:
    WCHAR m_szData[RIVOLTA_DATA_CHARS];
    WCHAR m_szCodeID[RIVOLTA_ID_CHARS];
    WCHAR m_szAimID[RIVOLTA_ID_CHARS];
    WCHAR m_szExtra[RIVOLTA_ID_CHARS];
    std::vector<CFont*> m_fonts;

    CRivolta_FormHelper() = default;
    // Deletes the cached brushes; the fonts belong to DeleteFonts.
    ~CRivolta_FormHelper();

    // Controls, fonts and colours.
    BOOL SetupControls(const CONTROL_FONT_SPEC* pTable, int nLastRow, CWnd* pDlg);
    BOOL SetControlFont(int nTenthsOfPoint, LPCWSTR pszFace, int bBold, CWnd* pCtrl);
    void DeleteFonts();
    // Empties the font list without deleting the fonts (a dialog does it before set-up).
    void ResetFontList();
    BOOL CtlColor(CWnd* pCtrl, CDC* pDC, const CONTROL_COLOR_SPEC* pTable, int nCount, HBRUSH* phBrush);
    // A solid brush of the colour, made once and kept until the helper goes.
    HBRUSH Brush(COLORREF cr);
    void ClearBuffers();

    // The screen.
    void FitToScreen(HWND hWnd);
    // Moves each listed control of the dialog (missing ones are skipped) so that its
    // bottom is one pixel above the bottom of the screen, whatever height the template
    // and the layout gave it; left edge and size stay.
    static void DockButtons(CWnd* pDlg, const UINT* pIDs, int nCount);
    static void DetectScreenType();
    static int GetScreenType();
    static int ScreenTypeFor(int cx, int cy);

    // Keys and the task bar.
    static void HideTaskBar(BOOL bHide);
    static void SetUserDefineKeys(int nState);
    static int RegisterTriggerKeys(HWND hWnd);
    static int UnregisterTriggerKeys(HWND hWnd);
    static int IsTriggerPressed();
    // A key-down of VK_APP1..VK_APP4 posts the dialog a command of its red, blue, green
    // or yellow button (nRedID and the three ids after it); TRUE when vk was one of them.
    static BOOL PostColorKey(CWnd* pDlg, UINT vk, UINT nRedID);
    // Drops the trigger presses that queued up while a read blocked the window.
    static void DropQueuedHotKeys(HWND hWnd);
    // What every form does on WM_ACTIVATE: the coloured keys are the form's while it is
    // active, and it fits the screen again whenever it comes forward.
    void OnFormActivate(HWND hWnd, UINT nState);
    static const UINT s_triggerKeys[RIVOLTA_TRIGGER_KEY_COUNT];

    // The device and its language.
    static int CheckDeviceVariant();
    static int IsVariantDevice();
    static int IsVariantCode(LPCWSTR pszIDCode);
    static void DetectLanguage();
    static int GetLanguage();
    // The index a language gives; nCurrent for a language outside the table.
    static int LanguageIndexFor(LANGID lang, int nCurrent);
    // What GetUserDefaultUILanguage of the core library says; FALSE when it isn't there.
    static BOOL QueryUILanguage(LANGID* pLang);

    // Symbology names and the imager's defaults.
    static LPCWSTR GetSymbologyName(WCHAR chCodeID, WCHAR chAimID);
    // Shows the read in the buffers: its data, its symbology's name and its length.
    void ShowRead(CWnd* pDlg, UINT nDataID, UINT nSymbologyID, UINT nLengthID, int nLength);
    static void SetDefaultSettings();
    // The defaults when the settings file is missing, else the file: what every reading
    // form does while it opens.
    static void LoadImagerSettings();

private:
    struct BrushEntry {
        COLORREF cr;
        HBRUSH hBrush;
    };
    std::vector<BrushEntry> m_brushes;

    CRivolta_FormHelper(const CRivolta_FormHelper&) = delete;
    CRivolta_FormHelper& operator=(const CRivolta_FormHelper&) = delete;
};
