// Form04: aiming and reading. In the single-press way every trigger press reads; in the
// two-step way the first press lights the aimer so that the user can point the terminal,
// and the next press reads. The second pair of options chooses the aimer mode sent to
// the imager before each press.
#pragma once

#include <afxwin.h>

#include "../FormHelper.h"

class CRivolta_Form04 : public CDialog {
public:
    explicit CRivolta_Form04(CWnd* pParent = NULL);
    ~CRivolta_Form04() override;

    // The step of the two-step way, for the whole program: 0 before any press (and after a
    // single-press read), then 1 (aim) and 2 (read) in turn.
    static int GetStep();

    // How long one read tries before it gives up.
    int m_nReadTimeoutMs = 5000;

protected:
    CWnd* m_pRadioSingle = NULL;
    CWnd* m_pRadioTwoStep = NULL;
    CWnd* m_pRadioAimAny = NULL;
    CWnd* m_pRadioAimCentre = NULL;
    CRivolta_FormHelper* m_pHelper;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnDestroy();

    // Sends the aimer mode of the second option pair.
    void ApplyAimerMode();
    // One read and its display.
    void ReadCode();

    DECLARE_MESSAGE_MAP()
};
