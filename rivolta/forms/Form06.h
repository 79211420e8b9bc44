// Form06: the selection list. It shows the entries a caller lends it, a mark column and a
// name column; a double-click marks or unmarks one entry, the blue and green keys mark or
// clear them all, and the red key finishes and reports how many are marked. The marks
// are written into the caller's entries at once.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "../FormHelper.h"

// One entry lent to the selection list: the mark (non-zero = marked) and the name, which
// the caller owns and keeps alive while the list is open.
struct SELECT_ITEM {
    int nFlag;
    LPCWSTR pszName;
};

// The text of a marked entry's mark column.
#define RIVOLTA_SELECT_MARK L"\x25CB"

class CRivolta_Form06 : public CDialog {
public:
    explicit CRivolta_Form06(CWnd* pParent = NULL);
    ~CRivolta_Form06() override;

    // Shows the list of nCount entries and returns the number marked when the user
    // finished (also when the dialog ended some other way).
    int SelectItems(SELECT_ITEM* pItems, int nCount);

    // The list's column widths on a screen type.
    static void ColumnWidths(int nScreenType, int* pnMark, int* pnName);

protected:
    CRivolta_FormHelper* m_pHelper;
    CListCtrl m_list;
    SELECT_ITEM* m_pItems = NULL;
    int m_nCount = 0;
    int m_nResult = 0;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnDblclkList(NMHDR* pNMHDR, LRESULT* pResult);

    // Marks (or clears) every entry and its row.
    void MarkAll(BOOL bMark);
    int CountMarked() const;

    DECLARE_MESSAGE_MAP()
};
