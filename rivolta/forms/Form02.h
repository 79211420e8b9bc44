// Form02: the multi-read form. One trigger press gathers 2 to 5 codes, either one read
// per code or one read whose data holds every code separated by commas; each code's
// text goes into a field of its own.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "../FormHelper.h"

#define RIVOLTA_F02_FIELDS 5

class CRivolta_Form02 : public CDialog {
public:
    explicit CRivolta_Form02(CWnd* pParent = NULL);
    ~CRivolta_Form02() override;

    // The i-th piece (from 0) of a comma-separated text into *pPiece; FALSE when the text
    // has no such piece. An empty piece between two commas is a piece.
    static BOOL GetPiece(LPCWSTR pszText, int nIndex, CString* pPiece);

    // How long one read of a code (one read per code) and the read of all codes try.
    int m_nSequentialTimeoutMs = 20000;
    int m_nCombinedTimeoutMs = 5000;

protected:
    CWnd* m_pRadioSequential = NULL;
    CWnd* m_pRadioCombined = NULL;
    CSpinButtonCtrl m_spinCount;
    CRivolta_FormHelper* m_pHelper;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange* pDX) override;

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnDestroy();

    // The number of codes in the edit field, as the user left it.
    int GetCount();
    // The multi-read setting of the radio pair and the count.
    void ApplyMultiRead();
    // Clears the buffers and the five fields before a read blocks the window.
    void BeginRead();
    void ReadSequential();
    void ReadCombined();

    DECLARE_MESSAGE_MAP()
};
