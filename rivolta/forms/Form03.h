// Form03: the image capture form. A capture thread shows the imager's live picture as a
// grey preview in the middle of the screen; a trigger press freezes it, captures a still
// of 320 x 240 and has the imager save it as "\My Documents\KSVSample.bmp"; the next
// press starts the preview again. The dialog's thread only routes keys to the thread,
// through the auto-reset events "Capture" and "Quit".
#pragma once

#include <afxwin.h>

#include "../FormHelper.h"

#define RIVOLTA_CAPTURE_FILE L"\\My Documents\\KSVSample.bmp"

class CRivolta_Form03 : public CDialog {
public:
    explicit CRivolta_Form03(CWnd* pParent = NULL);
    ~CRivolta_Form03() override;

    // The capture thread; its argument is the dialog's window. Returns 0.
    static UINT __cdecl CaptureThreadProc(LPVOID pParam);
    // Draws an 8-bit grey picture (rows top down, width even) into the window at (x, y).
    static void DrawPreviewFrame(HWND hWnd, const BYTE* pBits, int x, int y, int nWidth, int nHeight);
    static HPALETTE CreateGrayPalette();

    // Where and how large the preview is on a screen type, and the imager's reduction.
    struct PreviewGeometry {
        int x, y, nWidth, nHeight, nReduction;
    };
    static PreviewGeometry GeometryFor(int nScreenType);

    // Pictures drawn since the form last opened, and the capture thread while it runs
    // (for measuring the preview).
    static LONG FramesDrawn();
    static HANDLE CaptureThreadHandle();

protected:
    CRivolta_FormHelper* m_pHelper;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnDestroy();

    DECLARE_MESSAGE_MAP()
};
