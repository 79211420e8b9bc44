// Form08: reading under one of the imager's five scan modes. The options choose the mode,
// which is sent before every read; the blue key steps the choice on to the next mode.
// The menu runs it on variant devices in place of the image capture form.
#pragma once

#include <afxwin.h>

#include "../FormHelper.h"

#define RIVOLTA_F08_MODES 5

class CRivolta_Form08 : public CDialog {
public:
    explicit CRivolta_Form08(CWnd* pParent = NULL);
    ~CRivolta_Form08() override;

    // The scan mode an option stands for; 256 for any other id (none checked).
    static int ScanModeForOption(UINT nID);
    // The option the blue key moves to from this one (the first from none or the last).
    static UINT NextOption(UINT nID);

    // How long one read tries before it gives up.
    int m_nReadTimeoutMs = 5000;

protected:
    CWnd* m_pOptions[RIVOLTA_F08_MODES] = {};
    CRivolta_FormHelper* m_pHelper;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnDestroy();

    // The first checked option, 0 for none.
    UINT CheckedOption();
    void ApplyScanMode();
    void SelectNextScanMode();
    void ReadCode();

    DECLARE_MESSAGE_MAP()
};
