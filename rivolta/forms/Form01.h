// Form01: the trigger reading form. Each trigger press reads one code and shows its
// data, the name of its symbology and its length; the slider chooses the imager's read
// interval and the radio pair whether a read runs its full time-out or only while the
// trigger is held.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "../FormHelper.h"

class CRivolta_Form01 : public CDialog {
public:
    explicit CRivolta_Form01(CWnd* pParent = NULL);
    ~CRivolta_Form01() override;

    // The read interval a slider position stands for (ms).
    static int IntervalForPosition(int nPos);

    // How long one read tries before it gives up.
    int m_nReadTimeoutMs = 3000;

protected:
    CSliderCtrl m_sliderInterval;
    CRivolta_FormHelper* m_pHelper;
    CWnd* m_pRadioTimed = NULL;
    CWnd* m_pRadioHeld = NULL;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange* pDX) override;

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnDestroy();

    // One read; bHeld: only while a trigger key is held.
    void Read(BOOL bHeld);

    DECLARE_MESSAGE_MAP()
};
