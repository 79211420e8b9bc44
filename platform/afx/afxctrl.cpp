// The standard and common controls: thin wrappers over their messages.

#include "afxcmn.h"

// Turns member calls on the Win32 edit, button, list and similar controls into window messages,
// with SEND supplying the object's own m_hWnd, so a window must be attached before use. No control
// state is kept on this side: getters ask the control again and see whatever the user has changed
// since. SendMessageW returns only once the control has handled the message, which is why local
// structures and buffers can be passed by pointer. Several messages pack two numbers into one
// parameter; those numbers are cut to 16 bits, and the order of the halves differs between
// controls.
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

#define SEND(msg, w, l) ::SendMessageW(m_hWnd, (msg), (WPARAM)(w), (LPARAM)(l))

// ---- CStatic
HICON CStatic::SetIcon(HICON hIcon) { return reinterpret_cast<HICON>(SEND(STM_SETICON, hIcon, 0)); }
HICON CStatic::GetIcon() const { return reinterpret_cast<HICON>(SEND(STM_GETICON, 0, 0)); }
// Returns the bitmap that was set before, or NULL. The control does not delete that one, so
// whoever created it still has to.
HBITMAP CStatic::SetBitmap(HBITMAP hBitmap) { return reinterpret_cast<HBITMAP>(SEND(STM_SETIMAGE, IMAGE_BITMAP, hBitmap)); }
HBITMAP CStatic::GetBitmap() const { return reinterpret_cast<HBITMAP>(SEND(STM_GETIMAGE, IMAGE_BITMAP, 0)); }

// ---- CButton
int CButton::GetCheck() const { return static_cast<int>(SEND(BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int nCheck) { SEND(BM_SETCHECK, nCheck, 0); }
// A mix of bits, not a single value: the check state sits in the low bits, beside flags for pushed
// and focused. Mask it before comparing, or use GetCheck.
UINT CButton::GetState() const { return static_cast<UINT>(SEND(BM_GETSTATE, 0, 0)); }
void CButton::SetState(BOOL bHighlight) { SEND(BM_SETSTATE, bHighlight, 0); }
// Taken from the window style, not from a message. The low byte holds the button kind together
// with flags such as BS_LEFTTEXT, BS_ICON and BS_BITMAP, so mask with BS_TYPEMASK to compare kinds
// alone.
UINT CButton::GetButtonStyle() const { return static_cast<UINT>(GetStyle() & 0xFF); }
void CButton::SetButtonStyle(UINT nStyle, BOOL bRedraw) { SEND(BM_SETSTYLE, nStyle, bRedraw); }
HICON CButton::SetIcon(HICON hIcon) { return reinterpret_cast<HICON>(SEND(BM_SETIMAGE, IMAGE_ICON, hIcon)); }
HBITMAP CButton::SetBitmap(HBITMAP hBitmap) { return reinterpret_cast<HBITMAP>(SEND(BM_SETIMAGE, IMAGE_BITMAP, hBitmap)); }

// ---- CEdit
void CEdit::SetLimitText(UINT nMax) { SEND(EM_LIMITTEXT, nMax, 0); }
UINT CEdit::GetLimitText() const { return static_cast<UINT>(SEND(EM_GETLIMITTEXT, 0, 0)); }
// The left margin travels in the low word and the right one in the high word, in pixels: margins 4
// and 6 are sent as 0x00060004. GetMargins returns the same packing.
void CEdit::SetMargins(UINT nLeft, UINT nRight) { SEND(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(nLeft, nRight)); }
DWORD CEdit::GetMargins() const { return static_cast<DWORD>(SEND(EM_GETMARGINS, 0, 0)); }
// Start in the low word, end in the high word, so this form only serves positions up to 65535. The
// overload with two references has no such limit.
DWORD CEdit::GetSel() const { return static_cast<DWORD>(SEND(EM_GETSEL, 0, 0)); }
void CEdit::GetSel(int& nStartChar, int& nEndChar) const
{
    DWORD start = 0, end = 0;
    // Passing addresses makes the control write both positions as full 32-bit values instead of
    // packing them into the result. The end is the position after the last selected character, so
    // equal values mean a bare caret.
    SEND(EM_GETSEL, &start, &end);
    nStartChar = static_cast<int>(start);
    nEndChar = static_cast<int>(end);
}
// The range 0 to -1 selects all the text, and a start of -1 removes the selection.
void CEdit::SetSel(int nStartChar, int nEndChar, BOOL bNoScroll)
{
    SEND(EM_SETSEL, nStartChar, nEndChar);
    // EM_SETSEL moves the selection without scrolling, so the caret has to be brought into view by
    // a message of its own.
    if (!bNoScroll)
        SEND(EM_SCROLLCARET, 0, 0);
}
// With nothing selected, the text is inserted at the caret. bCanUndo decides whether Undo can take
// the replacement back.
void CEdit::ReplaceSel(LPCWSTR lpszNewText, BOOL bCanUndo) { SEND(EM_REPLACESEL, bCanUndo, lpszNewText); }
BOOL CEdit::SetReadOnly(BOOL bReadOnly) { return static_cast<BOOL>(SEND(EM_SETREADONLY, bReadOnly, 0)); }
int CEdit::GetLineCount() const { return static_cast<int>(SEND(EM_GETLINECOUNT, 0, 0)); }
BOOL CEdit::GetModify() const { return static_cast<BOOL>(SEND(EM_GETMODIFY, 0, 0)); }
void CEdit::SetModify(BOOL bModified) { SEND(EM_SETMODIFY, bModified, 0); }
void CEdit::Clear() { SEND(WM_CLEAR, 0, 0); }
void CEdit::Copy() { SEND(WM_COPY, 0, 0); }
void CEdit::Cut() { SEND(WM_CUT, 0, 0); }
void CEdit::Paste() { SEND(WM_PASTE, 0, 0); }
BOOL CEdit::Undo() { return static_cast<BOOL>(SEND(EM_UNDO, 0, 0)); }

// ---- CSliderCtrl
int CSliderCtrl::GetRangeMin() const { return static_cast<int>(SEND(TBM_GETRANGEMIN, 0, 0)); }
int CSliderCtrl::GetRangeMax() const { return static_cast<int>(SEND(TBM_GETRANGEMAX, 0, 0)); }
void CSliderCtrl::GetRange(int& nMin, int& nMax) const
{
    nMin = GetRangeMin();
    nMax = GetRangeMax();
}
void CSliderCtrl::SetRangeMin(int nMin, BOOL bRedraw) { SEND(TBM_SETRANGEMIN, bRedraw, nMin); }
void CSliderCtrl::SetRangeMax(int nMax, BOOL bRedraw) { SEND(TBM_SETRANGEMAX, bRedraw, nMax); }
void CSliderCtrl::SetRange(int nMin, int nMax, BOOL bRedraw)
{
    // The lower end is set without a repaint so that the slider is drawn at most once, when the
    // upper end follows. Two messages are used because the combined TBM_SETRANGE would cut both
    // ends to 16 bits.
    SetRangeMin(nMin, FALSE);
    SetRangeMax(nMax, bRedraw);
}
int CSliderCtrl::GetPos() const { return static_cast<int>(SEND(TBM_GETPOS, 0, 0)); }
// TRUE moves the thumb on screen at once. The control brings a position outside the range back to
// the nearest end.
void CSliderCtrl::SetPos(int nPos) { SEND(TBM_SETPOS, TRUE, nPos); }
int CSliderCtrl::GetLineSize() const { return static_cast<int>(SEND(TBM_GETLINESIZE, 0, 0)); }
int CSliderCtrl::SetLineSize(int nSize) { return static_cast<int>(SEND(TBM_SETLINESIZE, 0, nSize)); }
int CSliderCtrl::GetPageSize() const { return static_cast<int>(SEND(TBM_GETPAGESIZE, 0, 0)); }
int CSliderCtrl::SetPageSize(int nSize) { return static_cast<int>(SEND(TBM_SETPAGESIZE, 0, nSize)); }
// Takes effect only on a slider created with TBS_AUTOTICKS; other sliders get their marks one by
// one through SetTic.
void CSliderCtrl::SetTicFreq(int nFreq) { SEND(TBM_SETTICFREQ, nFreq, 0); }
BOOL CSliderCtrl::SetTic(int nTic) { return static_cast<BOOL>(SEND(TBM_SETTIC, 0, nTic)); }
void CSliderCtrl::ClearTics(BOOL bRedraw) { SEND(TBM_CLEARTICS, bRedraw, 0); }

// ---- CSpinButtonCtrl
void CSpinButtonCtrl::SetRange(short nLower, short nUpper) { SEND(UDM_SETRANGE, 0, MAKELPARAM(nUpper, nLower)); }
void CSpinButtonCtrl::SetRange32(int nLower, int nUpper) { SEND(UDM_SETRANGE32, nLower, nUpper); }
void CSpinButtonCtrl::GetRange(int& nLower, int& nUpper) const
{
    DWORD r = static_cast<DWORD>(SEND(UDM_GETRANGE, 0, 0));
    // The cast to short restores the sign: a lower limit of -5 arrives as the word 0xFFFB, which
    // would read as 65531 without it.
    nLower = static_cast<short>(HIWORD(r));
    nUpper = static_cast<short>(LOWORD(r));
}
void CSpinButtonCtrl::GetRange32(int& nLower, int& nUpper) const { SEND(UDM_GETRANGE32, &nLower, &nUpper); }
// The raw answer: the position is in the low word, and a nonzero high word reports an error, such
// as buddy text that is not a valid number.
int CSpinButtonCtrl::GetPos() const { return static_cast<int>(SEND(UDM_GETPOS, 0, 0)); }
// Returns the previous position, sign-extended from 16 bits. Positions beyond a short need
// SetPos32.
int CSpinButtonCtrl::SetPos(int nPos) { return static_cast<short>(SEND(UDM_SETPOS, 0, MAKELPARAM(nPos, 0))); }
// The flag is set to TRUE when the position could not be read. NULL may be passed by callers that
// do not need to know.
int CSpinButtonCtrl::GetPos32(BOOL* lpbError) const { return static_cast<int>(SEND(UDM_GETPOS32, 0, lpbError)); }
int CSpinButtonCtrl::SetPos32(int nPos) { return static_cast<int>(SEND(UDM_SETPOS32, 0, nPos)); }
CWnd* CSpinButtonCtrl::SetBuddy(CWnd* pWndBuddy)
{
    // A null pWndBuddy is passed on as a null handle, and the control answers with its previous
    // buddy.
    return CWnd::FromHandle(reinterpret_cast<HWND>(SEND(UDM_SETBUDDY, pWndBuddy ? pWndBuddy->m_hWnd : NULL, 0)));
}
CWnd* CSpinButtonCtrl::GetBuddy() const { return CWnd::FromHandle(reinterpret_cast<HWND>(SEND(UDM_GETBUDDY, 0, 0))); }
int CSpinButtonCtrl::SetBase(int nBase) { return static_cast<int>(SEND(UDM_SETBASE, nBase, 0)); }
UINT CSpinButtonCtrl::GetBase() const { return static_cast<UINT>(SEND(UDM_GETBASE, 0, 0)); }

// ---- CListCtrl
int CListCtrl::InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem)
{
    LVCOLUMNW col = {};
    // The control reads only the fields named in mask. A width or subitem left at -1 therefore
    // stays out of the mask and is left to the control, instead of being taken as a real value.
    col.mask = LVCF_TEXT | LVCF_FMT;
    col.fmt = nFormat;
    col.pszText = const_cast<LPWSTR>(lpszColumnHeading);
    if (nWidth != -1) {
        col.mask |= LVCF_WIDTH;
        col.cx = nWidth;
    }
    if (nSubItem != -1) {
        col.mask |= LVCF_SUBITEM;
        col.iSubItem = nSubItem;
    }
    return static_cast<int>(SEND(LVM_INSERTCOLUMNW, nCol, &col));
}
BOOL CListCtrl::DeleteColumn(int nCol) { return static_cast<BOOL>(SEND(LVM_DELETECOLUMN, nCol, 0)); }
// The width is sent in the low word only, so the special value LVSCW_AUTOSIZE (-1) goes out as
// 0xFFFF.
BOOL CListCtrl::SetColumnWidth(int nCol, int cx) { return static_cast<BOOL>(SEND(LVM_SETCOLUMNWIDTH, nCol, MAKELPARAM(cx, 0))); }
int CListCtrl::GetColumnWidth(int nCol) const { return static_cast<int>(SEND(LVM_GETCOLUMNWIDTH, nCol, 0)); }
int CListCtrl::InsertItem(int nItem, LPCWSTR lpszItem)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    // iSubItem stays zero from the initializer, as the control requires when inserting. In a
    // sorted list the returned index can differ from nItem, so use the result for later calls.
    return InsertItem(&item);
}
int CListCtrl::InsertItem(const LVITEMW* pItem) { return static_cast<int>(SEND(LVM_INSERTITEMW, 0, pItem)); }
BOOL CListCtrl::DeleteItem(int nItem) { return static_cast<BOOL>(SEND(LVM_DELETEITEM, nItem, 0)); }
BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(SEND(LVM_DELETEALLITEMS, 0, 0)); }
int CListCtrl::GetItemCount() const { return static_cast<int>(SEND(LVM_GETITEMCOUNT, 0, 0)); }
BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCWSTR lpszText)
{
    LVITEMW item = {};
    // The row goes in wParam here, so iItem and mask are not filled in. Subitem 0 is the item's
    // own label.
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPWSTR>(lpszText);
    return static_cast<BOOL>(SEND(LVM_SETITEMTEXTW, nItem, &item));
}
CString CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    // The control copies at most the buffer; grow until the text fits.
    for (int size = 256;; size *= 2) {
        CString text;
        LVITEMW item = {};
        item.iSubItem = nSubItem;
        item.cchTextMax = size;
        item.pszText = text.GetBuffer(size);
        int len = static_cast<int>(SEND(LVM_GETITEMTEXTW, nItem, &item));
        text.ReleaseBuffer(len);
        // A result of size - 1 may be a cut text, so it is read again with twice the room: 255
        // characters in the first buffer of 256 lead to a second pass with 512. The last pass, at
        // 65536, returns whatever it got, which ends the loop.
        if (len < size - 1 || size >= 65536)
            return text;
    }
}
// Fills the caller's buffer in one attempt; nLen counts the terminator, so longer text is cut to
// nLen - 1 characters.
int CListCtrl::GetItemText(int nItem, int nSubItem, LPWSTR lpszText, int nLen) const
{
    LVITEMW item = {};
    item.iSubItem = nSubItem;
    item.cchTextMax = nLen;
    item.pszText = lpszText;
    return static_cast<int>(SEND(LVM_GETITEMTEXTW, nItem, &item));
}
BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData)
{
    LVITEMW item = {};
    // The value belongs to the whole row, so iSubItem stays 0. LVIF_PARAM alone in the mask leaves
    // text, image and state untouched.
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    item.lParam = static_cast<LPARAM>(dwData);
    return static_cast<BOOL>(SEND(LVM_SETITEMW, 0, &item));
}
DWORD_PTR CListCtrl::GetItemData(int nItem) const
{
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    SEND(LVM_GETITEMW, 0, &item);
    // If the row does not exist, the zero from the initializer comes back, which looks the same as
    // a stored 0.
    return static_cast<DWORD_PTR>(item.lParam);
}
// Only the bits in nMask change. An nItem of -1 addresses all rows: state 0 with mask
// LVIS_SELECTED clears the whole selection.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask)
{
    LVITEMW item = {};
    item.state = nState;
    item.stateMask = nMask;
    return static_cast<BOOL>(SEND(LVM_SETITEMSTATE, nItem, &item));
}
UINT CListCtrl::GetItemState(int nItem, UINT nMask) const { return static_cast<UINT>(SEND(LVM_GETITEMSTATE, nItem, nMask)); }
// The search starts after nItem, so -1 includes the first row; -1 as a result ends it. Passing
// each result back with LVNI_SELECTED walks the selected rows.
int CListCtrl::GetNextItem(int nItem, int nFlags) const { return static_cast<int>(SEND(LVM_GETNEXTITEM, nItem, MAKELPARAM(nFlags, 0))); }
int CListCtrl::GetSelectionMark() const { return static_cast<int>(SEND(LVM_GETSELECTIONMARK, 0, 0)); }
int CListCtrl::SetSelectionMark(int iIndex) { return static_cast<int>(SEND(LVM_SETSELECTIONMARK, 0, iIndex)); }
UINT CListCtrl::GetSelectedCount() const { return static_cast<UINT>(SEND(LVM_GETSELECTEDCOUNT, 0, 0)); }
BOOL CListCtrl::EnsureVisible(int nItem, BOOL bPartialOK) { return static_cast<BOOL>(SEND(LVM_ENSUREVISIBLE, nItem, bPartialOK)); }
int CListCtrl::GetTopIndex() const { return static_cast<int>(SEND(LVM_GETTOPINDEX, 0, 0)); }
int CListCtrl::GetCountPerPage() const { return static_cast<int>(SEND(LVM_GETCOUNTPERPAGE, 0, 0)); }
// The zero mask makes dwNewStyle replace the whole set of extended styles. To add one, combine it
// with GetExtendedStyle first.
DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) { return static_cast<DWORD>(SEND(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, dwNewStyle)); }
DWORD CListCtrl::GetExtendedStyle() const { return static_cast<DWORD>(SEND(LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0)); }
BOOL CListCtrl::SetBkColor(COLORREF cr) { return static_cast<BOOL>(SEND(LVM_SETBKCOLOR, 0, cr)); }
BOOL CListCtrl::SetTextColor(COLORREF cr) { return static_cast<BOOL>(SEND(LVM_SETTEXTCOLOR, 0, cr)); }
BOOL CListCtrl::SetTextBkColor(COLORREF cr) { return static_cast<BOOL>(SEND(LVM_SETTEXTBKCOLOR, 0, cr)); }
BOOL CListCtrl::RedrawItems(int nFirst, int nLast) { return static_cast<BOOL>(SEND(LVM_REDRAWITEMS, nFirst, nLast)); }

// ---- CProgressCtrl
void CProgressCtrl::SetRange(short nLower, short nUpper) { SEND(PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper)); }
void CProgressCtrl::SetRange32(int nLower, int nUpper) { SEND(PBM_SETRANGE32, nLower, nUpper); }
void CProgressCtrl::GetRange(int& nLower, int& nUpper) const
{
    PBRANGE range = {};
    // With a structure given, both limits come back in full 32 bits and the FALSE only affects the
    // return value, which is not used.
    SEND(PBM_GETRANGE, FALSE, &range);
    nLower = range.iLow;
    nUpper = range.iHigh;
}
int CProgressCtrl::GetPos() const { return static_cast<int>(SEND(PBM_GETPOS, 0, 0)); }
// Returns the position before the change, as OffsetPos and StepIt also do.
int CProgressCtrl::SetPos(int nPos) { return static_cast<int>(SEND(PBM_SETPOS, nPos, 0)); }
int CProgressCtrl::OffsetPos(int nPos) { return static_cast<int>(SEND(PBM_DELTAPOS, nPos, 0)); }
int CProgressCtrl::SetStep(int nStep) { return static_cast<int>(SEND(PBM_SETSTEP, nStep, 0)); }
// Moves by the amount given to SetStep, and starts over from the lower limit once the upper one is
// passed.
int CProgressCtrl::StepIt() { return static_cast<int>(SEND(PBM_STEPIT, 0, 0)); }
