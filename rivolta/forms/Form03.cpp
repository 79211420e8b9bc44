// Form03, the image capture form.

#include "Form03.h"

#include <Kestova.h>
#include <Tamrel.h>

#include "../resource.h"

namespace {

const COLORREF FORM_BACK = 0xC0C0C0;
const COLORREF TEXT_DARK = 0x0A0000;
const COLORREF WHITE = 0xFFFFFF;

const CONTROL_FONT_SPEC FORM03_FONTS[] = {
    {IDC_F03_TITLE, L"", 14, L"Tahoma", 1},
    {IDC_F03_HINT_CAPTURE, L"", 10, L"Tahoma", 0},
    {IDC_F03_HINT_RESUME, L"", 10, L"Tahoma", 0},
    {IDC_F03_LABEL_FILE, L"", 10, L"Tahoma", 0},
    {IDC_F03_FILE, L"", 10, L"Tahoma", 0},
    {IDC_F03_RED, L"", 10, L"Tahoma", 0},
    {IDC_F03_BLUE, L"", 10, L"Tahoma", 0},
    {0, L"", 0, L"", 0},
};
const int FORM03_FONTS_LAST_ROW = 8;

const CONTROL_COLOR_SPEC FORM03_COLORS[] = {
    {IDC_F03_TITLE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F03_RED, -1, WHITE, 0x0000FF, TRANSPARENT},
    {IDC_F03_BLUE, -1, WHITE, 0xFF0000, TRANSPARENT},
    {IDC_F03_GREEN, -1, TEXT_DARK, 0x00FF00, TRANSPARENT},
    {IDC_F03_YELLOW, -1, TEXT_DARK, 0x00FFFF, TRANSPARENT},
    {IDC_F03_HINT_CAPTURE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F03_HINT_RESUME, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F03_LABEL_FILE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {IDC_F03_FILE, -1, TEXT_DARK, FORM_BACK, TRANSPARENT},
    {-1, -1, 0, 0, 0},
};
const int FORM03_COLORS_COUNT = 10;

const UINT FORM03_BUTTONS[] = {IDC_F03_RED, IDC_F03_BLUE, IDC_F03_GREEN, IDC_F03_YELLOW};

const int STILL_WIDTH = 320;
const int STILL_HEIGHT = 240;
const int STILL_BYTES = STILL_WIDTH * STILL_HEIGHT;
const DWORD POLL_MS = 2;

// Shared by the form and its capture thread; there is one such form in the program.
int g_nScreenType = RIVOLTA_SCREEN_OTHER;   // written before the thread starts
volatile LONG g_nCaptureToggle = 0;         // odd: capture and freeze; even: preview
CWinThread* g_pCaptureThread = NULL;
HPALETTE g_hGrayPalette = NULL;
HANDLE g_hEvents[2] = {NULL, NULL};         // "Capture", "Quit"
volatile LONG g_nFramesDrawn = 0;

const int EVENT_CAPTURE = 0;
const int EVENT_QUIT = 1;

bool IsCaptureKey(UINT vk)
{
    switch (vk) {
    case 0x83: case 0x84: case 0x87: case 0xE6: case 0xE9: case 0xEA:
        return true;
    default:
        return false;   // the trigger keys 0x82 and 0xEB do nothing here
    }
}

// The grey picture's header and colour table: entry i is grey i.
struct GreyBitmapInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};

}  // namespace

BEGIN_MESSAGE_MAP(CRivolta_Form03, CDialog)
    ON_WM_CTLCOLOR()
    ON_WM_ACTIVATE()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CRivolta_Form03::CRivolta_Form03(CWnd* pParent)
    : CDialog(IDD_RIVOLTA_FORM03, pParent), m_pHelper(new CRivolta_FormHelper)
{
}

CRivolta_Form03::~CRivolta_Form03()
{
    m_pHelper->DeleteFonts();
    delete m_pHelper;
}

CRivolta_Form03::PreviewGeometry CRivolta_Form03::GeometryFor(int nScreenType)
{
    if (nScreenType == RIVOLTA_SCREEN_480x640 || nScreenType == RIVOLTA_SCREEN_480x800)
        return {80, 80, 320, 240, 2};
    return {40, 40, 160, 120, 4};
}

LONG CRivolta_Form03::FramesDrawn()
{
    return g_nFramesDrawn;
}

HANDLE CRivolta_Form03::CaptureThreadHandle()
{
    return g_pCaptureThread != NULL ? g_pCaptureThread->m_hThread : NULL;
}

HPALETTE CRivolta_Form03::CreateGrayPalette()
{
    // Built in a zero-filled block: the header's 4 bytes and 256 entries of 4 bytes.
    const SIZE_T cbBlock = sizeof(WORD) * 2 + 256 * sizeof(PALETTEENTRY);
    LOGPALETTE* pPalette = static_cast<LOGPALETTE*>(::VirtualAlloc(NULL, cbBlock, MEM_COMMIT, PAGE_READWRITE));
    if (pPalette == NULL)
        return NULL;
    pPalette->palVersion = 0x300;
    pPalette->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        pPalette->palPalEntry[i].peRed = static_cast<BYTE>(i);
        pPalette->palPalEntry[i].peGreen = static_cast<BYTE>(i);
        pPalette->palPalEntry[i].peBlue = static_cast<BYTE>(i);
        pPalette->palPalEntry[i].peFlags = 0;
    }
    HPALETTE hPalette = ::CreatePalette(pPalette);
    ::VirtualFree(pPalette, 0, MEM_RELEASE);
    return hPalette;
}

void CRivolta_Form03::DrawPreviewFrame(HWND hWnd, const BYTE* pBits, int x, int y, int nWidth, int nHeight)
{
    HDC hdc = ::GetDC(hWnd);
    if (hdc == NULL)
        return;
    HPALETTE hOldPalette = NULL;
    if (g_hGrayPalette != NULL) {
        hOldPalette = ::SelectPalette(hdc, g_hGrayPalette, FALSE);
        ::RealizePalette(hdc);
    }
    // An 8-bit device-dependent bitmap can't be selected into a context of a deeper
    // screen, so the picture goes to the window as a device-independent one with the
    // same grey colour table, which any depth shows.
    GreyBitmapInfo info = {};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = nWidth;
    info.header.biHeight = -nHeight;   // rows top down
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
        info.colors[i].rgbRed = static_cast<BYTE>(i);
        info.colors[i].rgbGreen = static_cast<BYTE>(i);
        info.colors[i].rgbBlue = static_cast<BYTE>(i);
    }
    // Rows of an 8-bit picture are padded to four bytes: the widths drawn here (160, 320)
    // are multiples of four, so the imager's rows are already laid out so.
    int nLines = ::SetDIBitsToDevice(hdc, x, y, static_cast<DWORD>(nWidth), static_cast<DWORD>(nHeight), 0, 0, 0,
                                     static_cast<UINT>(nHeight), pBits, reinterpret_cast<BITMAPINFO*>(&info),
                                     DIB_RGB_COLORS);
    if (nLines > 0)
        ::InterlockedIncrement(&g_nFramesDrawn);
    if (hOldPalette != NULL)
        ::SelectPalette(hdc, hOldPalette, FALSE);
    ::ReleaseDC(hWnd, hdc);
}

UINT __cdecl CRivolta_Form03::CaptureThreadProc(LPVOID pParam)
{
    HWND hWnd = static_cast<HWND>(pParam);
    PreviewGeometry geometry = GeometryFor(g_nScreenType);

    SIZE_T cbPreview = static_cast<SIZE_T>(geometry.nWidth) * static_cast<SIZE_T>(geometry.nHeight);
    BYTE* pPreview = static_cast<BYTE*>(::VirtualAlloc(NULL, cbPreview, MEM_COMMIT, PAGE_READWRITE));
    BYTE* pStill = static_cast<BYTE*>(::VirtualAlloc(NULL, STILL_BYTES, MEM_COMMIT, PAGE_READWRITE));
    if (pPreview == NULL || pStill == NULL) {
        // Without its buffers the form shows no picture; it still closes as usual.
        if (pStill != NULL)
            ::VirtualFree(pStill, 0, MEM_RELEASE);
        if (pPreview != NULL)
            ::VirtualFree(pPreview, 0, MEM_RELEASE);
        return 0;
    }
    g_hGrayPalette = CreateGrayPalette();

    (void)KSVStartPreview(0, 0, KSV_SENSOR_WIDTH, KSV_SENSOR_HEIGHT, geometry.nReduction, 2);
    for (;;) {
        DWORD dwWait = ::WaitForMultipleObjects(2, g_hEvents, FALSE, POLL_MS);
        if (dwWait == WAIT_OBJECT_0 + EVENT_QUIT)
            break;
        if (dwWait == WAIT_OBJECT_0 + EVENT_CAPTURE) {
            if (g_nCaptureToggle % 2 == 1) {
                // Frozen: the last preview picture stays on the screen.
                (void)KSVStopPreview();
                int nSize = 0;
                if (KSVCaptureImage(pStill, &nSize, 0, 0, KSV_SENSOR_WIDTH, KSV_SENSOR_HEIGHT, 2, 2, 200) == KSV_OK)
                    (void)KSVSaveImage(RIVOLTA_CAPTURE_FILE, pStill, nSize, STILL_WIDTH, STILL_HEIGHT, 0);
            } else {
                (void)KSVStartPreview(0, 0, KSV_SENSOR_WIDTH, KSV_SENSOR_HEIGHT, geometry.nReduction, 2);
                ::ResetEvent(g_hEvents[EVENT_CAPTURE]);
            }
            continue;
        }
        int nFrameSize = 0;
        if (KSVGetPreviewImage(pPreview, &nFrameSize) == KSV_OK)
            DrawPreviewFrame(hWnd, pPreview, geometry.x, geometry.y, geometry.nWidth, geometry.nHeight);
    }
    (void)KSVStopPreview();
    ::VirtualFree(pStill, 0, MEM_RELEASE);
    ::VirtualFree(pPreview, 0, MEM_RELEASE);
    if (g_hGrayPalette != NULL) {
        ::DeleteObject(g_hGrayPalette);
        g_hGrayPalette = NULL;
    }
    return 0;
}

BOOL CRivolta_Form03::OnInitDialog()
{
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // The coloured buttons sit one pixel above the bottom of the screen.
    CRivolta_FormHelper::DockButtons(this, FORM03_BUTTONS, _countof(FORM03_BUTTONS));
    g_nScreenType = CRivolta_FormHelper::GetScreenType();
    m_pHelper->FitToScreen(m_hWnd);

    // Fonts left from an opening that ended without the red button go first.
    m_pHelper->DeleteFonts();
    m_pHelper->SetupControls(FORM03_FONTS, FORM03_FONTS_LAST_ROW, this);

    ::InterlockedExchange(&g_nCaptureToggle, 0);
    ::InterlockedExchange(&g_nFramesDrawn, 0);
    g_hEvents[EVENT_CAPTURE] = ::CreateEventW(NULL, FALSE, FALSE, L"Capture");
    g_hEvents[EVENT_QUIT] = ::CreateEventW(NULL, FALSE, FALSE, L"Quit");
    // Started suspended so that the handle stays valid until OnDestroy has waited on it.
    g_pCaptureThread = AfxBeginThread(&CRivolta_Form03::CaptureThreadProc, m_hWnd, THREAD_PRIORITY_NORMAL, 0,
                                      CREATE_SUSPENDED);
    if (g_pCaptureThread != NULL) {
        g_pCaptureThread->m_bAutoDelete = FALSE;
        g_pCaptureThread->ResumeThread();
    }
    return TRUE;
}

BOOL CRivolta_Form03::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN) {
        UINT vk = static_cast<UINT>(pMsg->wParam);
        if (IsCaptureKey(vk)) {
            // Every key-down counts, auto-repeats too; presses the thread has not seen
            // yet collapse into one signal and it acts on the toggle's value then.
            ::InterlockedExchange(&g_nCaptureToggle, (g_nCaptureToggle % 2) + 1);
            if (g_hEvents[EVENT_CAPTURE] != NULL)
                ::SetEvent(g_hEvents[EVENT_CAPTURE]);
        } else {
            (void)CRivolta_FormHelper::PostColorKey(this, vk, IDC_F03_RED);
        }
    }
    return CDialog::PreTranslateMessage(pMsg);
}

BOOL CRivolta_Form03::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only a press counts, not the buttons' other notifications.
    if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_F03_RED) {
        OnOK();
        m_pHelper->DeleteFonts();
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CRivolta_Form03::OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
{
    CDialog::OnActivate(nState, pWndOther, bMinimized);
    m_pHelper->OnFormActivate(m_hWnd, nState);
}

HBRUSH CRivolta_Form03::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    HBRUSH hBrush = NULL;
    if (m_pHelper->CtlColor(pWnd, pDC, FORM03_COLORS, FORM03_COLORS_COUNT, &hBrush))
        return hBrush;
    if (pDC != NULL)
        pDC->SetBkColor(FORM_BACK);
    return m_pHelper->Brush(FORM_BACK);
}

void CRivolta_Form03::OnDestroy()
{
    CDialog::OnDestroy();
    if (g_hEvents[EVENT_QUIT] != NULL)
        ::SetEvent(g_hEvents[EVENT_QUIT]);
    if (g_pCaptureThread != NULL) {
        ::WaitForSingleObject(g_pCaptureThread->m_hThread, INFINITE);
        delete g_pCaptureThread;   // closes the thread's handle
        g_pCaptureThread = NULL;
    }
    for (int i = EVENT_QUIT; i >= EVENT_CAPTURE; --i) {
        if (g_hEvents[i] != NULL) {
            ::CloseHandle(g_hEvents[i]);
            g_hEvents[i] = NULL;
        }
    }
}
