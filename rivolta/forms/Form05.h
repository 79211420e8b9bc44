// Form05: which symbologies the imager decodes, and how many codes it reads in ten
// seconds. The blue key opens the selection list (Form06) on the 34 symbologies and sends
// the marks to the imager; a trigger press runs the reading test, which counts the reads
// while the trigger is held, for at most the test's duration.
#pragma once

#include <afxwin.h>

#include "../FormHelper.h"
#include "Form06.h"

#define RIVOLTA_SYMBOLOGY_COUNT 34
#define RIVOLTA_SELECT_ITEMS    256

class CRivolta_Form05 : public CDialog {
public:
    explicit CRivolta_Form05(CWnd* pParent = NULL);
    ~CRivolta_Form05() override;

    // Writes the 34 names and default marks of a language's order; returns 34.
    static int FillItems(SELECT_ITEM* pItems, int nLanguage);
    // Sends each of the 34 entries' marks to the imager through its setter.
    static void ApplyItems(const SELECT_ITEM* pItems);
    // "%5d.%03d" of a time in ms.
    static CString FormatElapsed(int nMs);

    // How long the reading test reads (the last read starts at or after it), and the
    // time-out of each of its reads.
    int m_nTestDurationMs = 10000;
    int m_nReadTimeoutMs = 10000;

protected:
    CRivolta_FormHelper* m_pHelper;
    CRivolta_Form06 m_dlgSelect;
    int m_nSavedReadCheck = 0;
    SELECT_ITEM m_items[RIVOLTA_SELECT_ITEMS];
    int m_nItemCount;
    int m_nMarked;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnDestroy();

    // The list with the current language's default marks.
    void FillList();
    // One trigger press: reads while the trigger is held, for the test's duration.
    void ReadingTest();

    DECLARE_MESSAGE_MAP()
};
