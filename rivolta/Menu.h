// The main menu: the program's main window. It opens the forms, and while it is open it
// keeps the terminal in the demonstration state (task bar hidden, coloured keys sending
// the application keys, function key locked, mouse emulation off on the models that
// have it, sound settings noted), which it puts back when it is destroyed.
#pragma once

#include <afxwin.h>

#include "FormHelper.h"
#include "forms/Form01.h"
#include "forms/Form02.h"
#include "forms/Form03.h"
#include "forms/Form04.h"
#include "forms/Form05.h"
#include "forms/Form07.h"
#include "forms/Form08.h"

class CRivolta_Menu : public CDialog {
public:
    explicit CRivolta_Menu(CWnd* pParent = NULL);
    ~CRivolta_Menu() override;

    // The form a command runs: n for Form0n, 0 for none. Button 3 runs Form08 instead of
    // Form03 on a variant device.
    static int FormForCommand(UINT nID);

    // How long the menu waits after a form has closed before it takes the coloured keys
    // back (the form's own hand-over runs first).
    DWORD m_dwReactivatePauseMs = 200;

protected:
    HICON m_hIcon;
    CRivolta_FormHelper* m_pHelper;
    int m_nSavedBuzzerVolume = 0;
    int m_nSavedVibratorMute = 0;
    int m_bMouseSwitchedOff;
    BOOL m_bHandedOver = FALSE;   // deactivated since the last activation (a form ran)

    // The forms live as long as the menu; each opening runs the same object again.
    CRivolta_Form01 m_form01;
    CRivolta_Form02 m_form02;
    CRivolta_Form03 m_form03;
    CRivolta_Form04 m_form04;
    CRivolta_Form05 m_form05;
    CRivolta_Form07 m_form07;
    CRivolta_Form08 m_form08;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnInitDialog() override;

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnDestroy();

    // Runs form n modally; forms not in this build open nothing.
    void RunForm(int nForm);
    void DockToBottom(UINT nID);

    DECLARE_MESSAGE_MAP()
};
