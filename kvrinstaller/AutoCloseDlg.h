// CAutoCloseDlg: the notice shown before the terminal resets. It closes itself with
// IDOK after five seconds; Enter closes it with IDOK at once, Escape with IDCANCEL
// (no reset).
#pragma once

#include "afxwin.h"

#include "resource.h"

class CAutoCloseDlg : public CDialog {
    DECLARE_DYNAMIC(CAutoCloseDlg)
public:
    explicit CAutoCloseDlg(CWnd* pParent = NULL);
    ~CAutoCloseDlg() override;

    enum { IDD = IDD_AUTOCLOSE };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnTimer(UINT_PTR nIDEvent);

    DECLARE_MESSAGE_MAP()

    CStatic m_stMessage;
};
