// Form07: the buzzer volume and the vibrator. The two option groups show the system's
// settings when the form opens; the blue and green keys change the choice on screen and
// the red key writes both back and closes the form.
#pragma once

#include <afxwin.h>

#include "../FormHelper.h"

class CRivolta_Form07 : public CDialog {
public:
    explicit CRivolta_Form07(CWnd* pParent = NULL);
    ~CRivolta_Form07() override;

protected:
    CRivolta_FormHelper* m_pHelper;
    CWnd* m_pVolume3 = NULL;
    CWnd* m_pVolume2 = NULL;
    CWnd* m_pVolume1 = NULL;
    CWnd* m_pVibratorOn = NULL;
    CWnd* m_pVibratorOff = NULL;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);

    // Checks the options that match the system's settings.
    void LoadSoundSettings();
    // Writes the checked options to the system, volume first.
    void ApplySoundSettings();

    DECLARE_MESSAGE_MAP()
};
