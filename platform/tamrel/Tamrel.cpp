// Tamrel.dll: layout, message boxes, the operation log, version texts and the screen
// class, for the dialog programs of the terminal.

#include "Tamrel.h"

#include <cstdio>
#include <string>
#include <vector>

#include "SimJournal.h"

using SimJournal::Args;

static const char LIBRARY[] = "Tamrel";
static const int BASE_SCREEN_WIDTH = 240;   // dialogs are laid out for this width
static const wchar_t OPERATION_LOG_DIR[] = L"\\FlashDisk\\Log";

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

// The font a dialog's children share, scaled with the layout and kept as long as the
// dialog: the dialog is subclassed so that WM_GETFONT gives the scaled font and
// WM_NCDESTROY deletes it.
static const wchar_t LAYOUT_FONT_PROP[] = L"TamrelLayoutFont";

struct LayoutFont {
    WNDPROC previous;
    HFONT original;   // the dialog's own font, owned by the dialog manager
    HFONT scaled;
};

static LRESULT CALLBACK LayoutFontProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LayoutFont* record = static_cast<LayoutFont*>(GetPropW(hwnd, LAYOUT_FONT_PROP));
    if (!record)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_GETFONT)
        return reinterpret_cast<LRESULT>(record->scaled);
    if (msg == WM_NCDESTROY) {
        WNDPROC previous = record->previous;
        RemovePropW(hwnd, LAYOUT_FONT_PROP);
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        LRESULT result = CallWindowProcW(previous, hwnd, msg, wParam, lParam);
        DeleteObject(record->scaled);
        delete record;
        return result;
    }
    return CallWindowProcW(record->previous, hwnd, msg, wParam, lParam);
}

// Gives the dialog and every child that uses the dialog's font a copy of that font
// scaled by num/den; children with fonts of their own keep them. Once per dialog: a
// second layout pass finds the scaled font already there.
static void ScaleDialogFont(HWND hDlg, int num, int den)
{
    LayoutFont* record = static_cast<LayoutFont*>(GetPropW(hDlg, LAYOUT_FONT_PROP));
    if (!record) {
        HFONT original = reinterpret_cast<HFONT>(SendMessageW(hDlg, WM_GETFONT, 0, 0));
        LOGFONTW lf;
        if (!original || GetObjectW(original, sizeof(lf), &lf) != sizeof(lf))
            return;   // no dialog font: the children draw in the system font
        lf.lfHeight = MulDiv(lf.lfHeight, num, den);
        lf.lfWidth = MulDiv(lf.lfWidth, num, den);
        HFONT scaled = CreateFontIndirectW(&lf);
        if (!scaled)
            return;
        record = new LayoutFont{NULL, original, scaled};
        if (!SetPropW(hDlg, LAYOUT_FONT_PROP, record)) {
            DeleteObject(scaled);
            delete record;
            return;
        }
        record->previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hDlg, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LayoutFontProc)));
        if (!record->previous) {
            RemovePropW(hDlg, LAYOUT_FONT_PROP);
            DeleteObject(scaled);
            delete record;
            return;
        }
    }
    for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)) == record->original)
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(record->scaled), FALSE);
    }
}

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

// A message box laid out for the terminal's screen: never wider or taller than the
// work area, its text wrapped to the width there is (and scrolled when even that is not
// enough). It is a dialog of the system's class with the text in static 0xFFFF and the
// buttons under their result ids, as the system's box is, so whatever finds and answers
// those finds and answers these.
namespace {

const int BOX_TEXT_ID = 0xFFFF;
const int BOX_ICON_ID = 20;
const int BASE_MARGIN = 6;          // pixels on a 240-pixel screen; scaled with the screen
const int BASE_ICON = 32;
const int BASE_BUTTON_MIN_WIDTH = 60;
const int BASE_BUTTON_PAD = 14;     // beside a button's text, both sides together
const int BASE_BUTTON_VPAD = 9;     // above and below a button's text together
const UINT TEXT_FORMAT = DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_EDITCONTROL;
const wchar_t SCROLL_PROP[] = L"TamrelBoxScroll";

struct BoxButton {
    int id;
    const wchar_t* text;
};

struct BoxLayout {
    BoxButton buttons[3];
    int count;
    LPCWSTR icon;          // a system icon resource, or NULL
    int defaultIndex;
    bool escapeAllowed;    // Escape and the close box answer
    int escapeResult;
};

// The styles this box shows the way the system's does; false for the rest (help
// buttons, user icons, right-to-left texts, service boxes), which go to the system box.
bool DescribeBox(UINT type, BoxLayout* box)
{
    const UINT handled = MB_TYPEMASK | MB_ICONMASK | MB_DEFMASK | MB_MODEMASK | MB_SETFOREGROUND | MB_TOPMOST |
                         MB_NOFOCUS;
    if (type & ~handled)
        return false;
    static const wchar_t OK[] = L"OK", CANCEL[] = L"Cancel", ABORT[] = L"&Abort", RETRY[] = L"&Retry",
                         IGNORE_[] = L"&Ignore", YES_[] = L"&Yes", NO_[] = L"&No", TRY_[] = L"&Try Again",
                         CONTINUE_[] = L"&Continue";
    static const struct {
        UINT type;
        int count;
        BoxButton buttons[3];
    } sets[] = {
        {MB_OK, 1, {{IDOK, OK}}},
        {MB_OKCANCEL, 2, {{IDOK, OK}, {IDCANCEL, CANCEL}}},
        {MB_ABORTRETRYIGNORE, 3, {{IDABORT, ABORT}, {IDRETRY, RETRY}, {IDIGNORE, IGNORE_}}},
        {MB_YESNOCANCEL, 3, {{IDYES, YES_}, {IDNO, NO_}, {IDCANCEL, CANCEL}}},
        {MB_YESNO, 2, {{IDYES, YES_}, {IDNO, NO_}}},
        {MB_RETRYCANCEL, 2, {{IDRETRY, RETRY}, {IDCANCEL, CANCEL}}},
        {MB_CANCELTRYCONTINUE, 3, {{IDCANCEL, CANCEL}, {IDTRYAGAIN, TRY_}, {IDCONTINUE, CONTINUE_}}},
    };
    box->count = 0;
    for (const auto& set : sets)
        if (set.type == (type & MB_TYPEMASK)) {
            box->count = set.count;
            for (int i = 0; i < set.count; ++i)
                box->buttons[i] = set.buttons[i];
        }
    if (box->count == 0)
        return false;
    switch (type & MB_ICONMASK) {
    case 0:                  box->icon = NULL; break;
    case MB_ICONHAND:        box->icon = IDI_HAND; break;
    case MB_ICONQUESTION:    box->icon = IDI_QUESTION; break;
    case MB_ICONEXCLAMATION: box->icon = IDI_EXCLAMATION; break;
    case MB_ICONASTERISK:    box->icon = IDI_ASTERISK; break;
    default: return false;
    }
    if ((type & MB_MODEMASK) == MB_MODEMASK)
        return false;
    int index = static_cast<int>((type & MB_DEFMASK) >> 8);
    box->defaultIndex = index < box->count ? index : 0;
    // As the system's box: Escape means Cancel where there is one, OK on a lone OK box,
    // and nothing where the user must choose (Yes/No, Abort/Retry/Ignore).
    box->escapeAllowed = false;
    for (int i = 0; i < box->count; ++i)
        if (box->buttons[i].id == IDCANCEL)
            box->escapeAllowed = true;
    box->escapeResult = box->escapeAllowed ? IDCANCEL : IDOK;
    if (box->count == 1 && box->buttons[0].id == IDOK)
        box->escapeAllowed = true;
    return true;
}

struct BoxState {
    const BoxLayout* layout;
    LPCWSTR text;
    UINT type;
    HWND owner;
    HFONT font = NULL;
    HICON icon = NULL;
};

int ScreenScale()
{
    int width = GetSystemMetrics(SM_CXSCREEN);
    return width >= 2 * BASE_SCREEN_WIDTH ? width / BASE_SCREEN_WIDTH : 1;
}

// The work area as the terminal's programs see it: without a visible task bar docked
// at its bottom (a work area the bar sets reaches only the bar's own process here).
RECT WorkArea()
{
    RECT work;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || IsRectEmpty(&work))
        SetRect(&work, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    HWND bar = FindWindowW(L"Quindrell", NULL);
    RECT rb;
    if (bar && IsWindowVisible(bar) && GetWindowRect(bar, &rb) && rb.bottom >= work.bottom && rb.top > work.top &&
        rb.top < work.bottom)
        work.bottom = rb.top;
    return work;
}

HFONT CreateBoxFont(int scale)
{
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof(ncm);
    LOGFONTW lf = {};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) {
        lf = ncm.lfMessageFont;
    } else {
        lf.lfHeight = -11;
        lstrcpynW(lf.lfFaceName, L"Tahoma", LF_FACESIZE);
    }
    lf.lfHeight = lf.lfHeight * scale;
    lf.lfWidth = lf.lfWidth * scale;
    return CreateFontIndirectW(&lf);
}

SIZE MeasureText(HDC dc, LPCWSTR text, int width)
{
    RECT rc = {0, 0, width, 0};
    DrawTextW(dc, text, -1, &rc, TEXT_FORMAT | DT_CALCRECT);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

// A text longer than the box can show scrolls: the static paints its text itself, moved
// up by the scroll position, and takes the arrow keys when it has the focus.
struct ScrollState {
    WNDPROC previous;
    int textHeight;
    int line;
};

void ScrollTo(HWND hwnd, int pos)
{
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(hwnd, SB_VERT, &si);
    int last = si.nMax - static_cast<int>(si.nPage) + 1;
    pos = pos < 0 ? 0 : pos > last ? last : pos;
    if (pos == si.nPos)
        return;
    si.fMask = SIF_POS;
    si.nPos = pos;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    InvalidateRect(hwnd, NULL, TRUE);
}

LRESULT CALLBACK ScrollTextProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ScrollState* s = static_cast<ScrollState*>(GetPropW(hwnd, SCROLL_PROP));
    if (!s)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    switch (msg) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | CallWindowProcW(s->previous, hwnd, msg, wParam, lParam);
    case WM_VSCROLL:
        GetScrollInfo(hwnd, SB_VERT, &si);
        switch (LOWORD(wParam)) {
        case SB_LINEUP:        ScrollTo(hwnd, si.nPos - s->line); break;
        case SB_LINEDOWN:      ScrollTo(hwnd, si.nPos + s->line); break;
        case SB_PAGEUP:        ScrollTo(hwnd, si.nPos - static_cast<int>(si.nPage)); break;
        case SB_PAGEDOWN:      ScrollTo(hwnd, si.nPos + static_cast<int>(si.nPage)); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: ScrollTo(hwnd, si.nTrackPos); break;
        case SB_TOP:           ScrollTo(hwnd, 0); break;
        case SB_BOTTOM:        ScrollTo(hwnd, si.nMax); break;
        }
        return 0;
    case WM_MOUSEWHEEL:
        GetScrollInfo(hwnd, SB_VERT, &si);
        ScrollTo(hwnd, si.nPos - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3 * s->line);
        return 0;
    case WM_KEYDOWN: {
        static const struct { WPARAM key; WORD code; } keys[] = {
            {VK_UP, SB_LINEUP}, {VK_DOWN, SB_LINEDOWN}, {VK_PRIOR, SB_PAGEUP},
            {VK_NEXT, SB_PAGEDOWN}, {VK_HOME, SB_TOP}, {VK_END, SB_BOTTOM},
        };
        for (const auto& k : keys)
            if (k.key == wParam) {
                SendMessageW(hwnd, WM_VSCROLL, k.code, 0);
                return 0;
            }
        break;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        HBRUSH brush = reinterpret_cast<HBRUSH>(
            SendMessageW(GetParent(hwnd), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
        FillRect(dc, &rc, brush ? brush : GetSysColorBrush(COLOR_3DFACE));
        GetScrollInfo(hwnd, SB_VERT, &si);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
        SetBkMode(dc, TRANSPARENT);
        int len = GetWindowTextLengthW(hwnd);
        std::wstring text(static_cast<size_t>(len) + 1, L'\0');
        GetWindowTextW(hwnd, &text[0], len + 1);
        text.resize(static_cast<size_t>(len));
        RECT area = {rc.left, rc.top - si.nPos, rc.right, rc.top - si.nPos + s->textHeight};
        DrawTextW(dc, text.c_str(), len, &area, TEXT_FORMAT & ~DT_EDITCONTROL);
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_NCDESTROY: {
        WNDPROC previous = s->previous;
        RemovePropW(hwnd, SCROLL_PROP);
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        delete s;
        return CallWindowProcW(previous, hwnd, msg, wParam, lParam);
    }
    }
    return CallWindowProcW(s->previous, hwnd, msg, wParam, lParam);
}

void MakeScrolling(HWND text, int textHeight, int visibleHeight, int line)
{
    ScrollState* s = new ScrollState{NULL, textHeight, line > 0 ? line : 1};
    if (!SetPropW(text, SCROLL_PROP, s)) {
        delete s;
        return;
    }
    s->previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(text, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ScrollTextProc)));
    if (!s->previous) {
        RemovePropW(text, SCROLL_PROP);
        delete s;
        return;
    }
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = textHeight - 1;
    si.nPage = static_cast<UINT>(visibleHeight);
    si.nPos = 0;
    SetScrollInfo(text, SB_VERT, &si, TRUE);
}

// Lays the box out in pixels once its window is there: the text's size measured in the
// box's font, everything fitted into the work area.
void LayOutBox(HWND box, BoxState* state)
{
    const BoxLayout& layout = *state->layout;
    int scale = ScreenScale();
    int margin = BASE_MARGIN * scale;
    RECT work = WorkArea();
    int workWidth = work.right - work.left, workHeight = work.bottom - work.top;

    DWORD style = static_cast<DWORD>(GetWindowLongW(box, GWL_STYLE));
    DWORD exStyle = static_cast<DWORD>(GetWindowLongW(box, GWL_EXSTYLE));
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
    int maxClientWidth = workWidth - frameWidth, maxClientHeight = workHeight - frameHeight;

    state->font = CreateBoxFont(scale);
    HDC dc = GetDC(box);
    HGDIOBJ oldFont = SelectObject(dc, state->font ? state->font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    int lineHeight = tm.tmHeight;

    int iconSize = layout.icon ? BASE_ICON * scale : 0;
    int textLeft = margin + (iconSize ? iconSize + margin : 0);
    int textMaxWidth = maxClientWidth - textLeft - margin;
    if (textMaxWidth < lineHeight)
        textMaxWidth = lineHeight;
    SIZE text = MeasureText(dc, state->text, textMaxWidth);
    if (text.cx > textMaxWidth)
        text.cx = textMaxWidth;   // an unbreakable run is cut at the box's edge
    if (text.cy < lineHeight)
        text.cy = lineHeight;

    int buttonHeight = lineHeight + BASE_BUTTON_VPAD * scale;
    int buttonWidth = BASE_BUTTON_MIN_WIDTH * scale;
    for (int i = 0; i < layout.count; ++i) {
        const BoxButton& b = layout.buttons[i];
        RECT rc = {0, 0, 0, 0};
        DrawTextW(dc, b.text, -1, &rc, DT_SINGLELINE | DT_CALCRECT);
        int w = rc.right - rc.left + BASE_BUTTON_PAD * scale;
        if (w > buttonWidth)
            buttonWidth = w;
    }
    int count = layout.count;
    int rowSpace = maxClientWidth - 2 * margin;
    if (count * buttonWidth + (count - 1) * margin > rowSpace)
        buttonWidth = (rowSpace - (count - 1) * margin) / count;
    int rowWidth = count * buttonWidth + (count - 1) * margin;

    // The caption should show whole where the screen allows.
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof(ncm);
    int captionWidth = 0;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) {
        HFONT captionFont = CreateFontIndirectW(&ncm.lfCaptionFont);
        if (captionFont) {
            HGDIOBJ before = SelectObject(dc, captionFont);
            int len = GetWindowTextLengthW(box);
            std::wstring caption(static_cast<size_t>(len) + 1, L'\0');
            GetWindowTextW(box, &caption[0], len + 1);
            SIZE cs = {0, 0};
            GetTextExtentPoint32W(dc, caption.c_str(), len, &cs);
            captionWidth = cs.cx + 2 * GetSystemMetrics(SM_CXSIZE) + 2 * margin;
            SelectObject(dc, before);
            DeleteObject(captionFont);
        }
    }
    SelectObject(dc, oldFont);
    ReleaseDC(box, dc);

    int clientWidth = textLeft + text.cx + margin;
    if (clientWidth < rowWidth + 2 * margin)
        clientWidth = rowWidth + 2 * margin;
    if (clientWidth < captionWidth)
        clientWidth = captionWidth;
    if (clientWidth > maxClientWidth)
        clientWidth = maxClientWidth;

    int bodyHeight = text.cy > iconSize ? text.cy : iconSize;
    int visibleText = text.cy;
    int maxBody = maxClientHeight - 3 * margin - buttonHeight;
    bool scrolls = bodyHeight > maxBody;
    if (scrolls) {
        bodyHeight = maxBody > lineHeight ? maxBody : lineHeight;
        visibleText = bodyHeight;
    }
    int clientHeight = margin + bodyHeight + margin + buttonHeight + margin;

    HWND textWnd = GetDlgItem(box, BOX_TEXT_ID);
    int textWidth = clientWidth - textLeft - margin;
    if (scrolls) {
        // The scroll bar takes its room from the text, which is measured again for it.
        textWidth -= GetSystemMetrics(SM_CXVSCROLL);
        HDC mdc = GetDC(box);
        HGDIOBJ f = SelectObject(mdc, state->font ? state->font : GetStockObject(DEFAULT_GUI_FONT));
        text = MeasureText(mdc, state->text, textWidth);
        SelectObject(mdc, f);
        ReleaseDC(box, mdc);
        SetWindowLongW(textWnd, GWL_STYLE, GetWindowLongW(textWnd, GWL_STYLE) | WS_VSCROLL | WS_TABSTOP);
        SetWindowPos(textWnd, NULL, textLeft, margin, clientWidth - textLeft - margin, visibleText,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        MakeScrolling(textWnd, text.cy, visibleText, lineHeight);
    } else {
        int top = margin + (bodyHeight - text.cy) / 2;
        MoveWindow(textWnd, textLeft, top, textWidth, text.cy, FALSE);
    }
    SendMessageW(textWnd, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);

    if (layout.icon) {
        HWND iconWnd = GetDlgItem(box, BOX_ICON_ID);
        state->icon = static_cast<HICON>(LoadImageW(NULL, layout.icon, IMAGE_ICON, iconSize, iconSize, 0));
        HICON shown = state->icon ? state->icon : LoadIconW(NULL, layout.icon);   // shared: not destroyed
        SendMessageW(iconWnd, STM_SETICON, reinterpret_cast<WPARAM>(shown), 0);
        MoveWindow(iconWnd, margin, margin, iconSize, iconSize, FALSE);
    }

    int x = (clientWidth - rowWidth) / 2, y = clientHeight - margin - buttonHeight;
    for (int i = 0; i < layout.count; ++i) {
        HWND button = GetDlgItem(box, layout.buttons[i].id);
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
        MoveWindow(button, x, y, buttonWidth, buttonHeight, FALSE);
        x += buttonWidth + margin;
    }

    // Over the owner where it is, else in the middle of the work area; inside the work
    // area always.
    int width = clientWidth + frameWidth, height = clientHeight + frameHeight;
    RECT around = work;
    if (state->owner && IsWindowVisible(state->owner) && !IsIconic(state->owner))
        GetWindowRect(state->owner, &around);
    int left = (around.left + around.right - width) / 2, top = (around.top + around.bottom - height) / 2;
    if (left + width > work.right)
        left = work.right - width;
    if (top + height > work.bottom)
        top = work.bottom - height;
    if (left < work.left)
        left = work.left;
    if (top < work.top)
        top = work.top;
    SetWindowPos(box, NULL, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool HasButton(const BoxLayout& layout, int id)
{
    for (int i = 0; i < layout.count; ++i)
        if (layout.buttons[i].id == id)
            return true;
    return false;
}

INT_PTR CALLBACK BoxProc(HWND box, UINT msg, WPARAM wParam, LPARAM lParam)
{
    BoxState* state = reinterpret_cast<BoxState*>(GetWindowLongPtrW(box, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        state = reinterpret_cast<BoxState*>(lParam);
        SetWindowLongPtrW(box, DWLP_USER, lParam);
        const BoxLayout& layout = *state->layout;
        HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(box, GWLP_HINSTANCE));
        if (layout.icon)
            CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, 1, 1, box,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(BOX_ICON_ID)), instance, NULL);
        CreateWindowExW(0, L"Static", state->text, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL,
                        0, 0, 1, 1, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(BOX_TEXT_ID)), instance, NULL);
        for (int i = 0; i < layout.count; ++i) {
            DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                          (i == layout.defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            CreateWindowExW(0, L"Button", layout.buttons[i].text, style, 0, 0, 1, 1, box,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.buttons[i].id)), instance, NULL);
        }
        if (!layout.escapeAllowed)
            EnableMenuItem(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
        LayOutBox(box, state);
        int defaultId = layout.buttons[layout.defaultIndex].id;
        SendMessageW(box, DM_SETDEFID, static_cast<WPARAM>(defaultId), 0);
        if (state->type & MB_ICONMASK)
            MessageBeep(state->type & MB_ICONMASK);
        if (state->type & (MB_SETFOREGROUND | MB_SYSTEMMODAL))
            SetForegroundWindow(box);
        SetFocus(GetDlgItem(box, defaultId));
        return FALSE;
    }
    case WM_COMMAND: {
        if (!state || HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        int id = LOWORD(wParam);
        if (HasButton(*state->layout, id)) {
            EndDialog(box, id);
        } else if (id == IDCANCEL && state->layout->escapeAllowed) {
            EndDialog(box, state->layout->escapeResult);
        }
        return TRUE;
    }
    }
    return FALSE;
}

// An in-memory template of the bare box: caption only, the controls come with
// WM_INITDIALOG once their sizes are known.
std::vector<WORD> BoxTemplate(LPCWSTR caption, UINT type)
{
    // The close box is greyed where Escape does not answer.
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_NOIDLEMSG;
    DWORD exStyle = WS_EX_DLGMODALFRAME;
    if (type & (MB_TOPMOST | MB_SYSTEMMODAL))
        exStyle |= WS_EX_TOPMOST;
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    DLGTEMPLATE* d = reinterpret_cast<DLGTEMPLATE*>(t.data());
    d->style = style;
    d->dwExtendedStyle = exStyle;
    d->cdit = 0;
    d->x = d->y = 0;
    d->cx = 100;
    d->cy = 50;
    t.push_back(0);   // no menu
    t.push_back(0);   // the dialog class
    for (LPCWSTR p = caption; *p; ++p)
        t.push_back(*p);
    t.push_back(0);
    return t;
}

// While a task-modal box without owner is up, the thread's other top-level windows
// take no input.
struct DisabledWindows {
    std::vector<HWND> windows;
    static BOOL CALLBACK Add(HWND hwnd, LPARAM lParam)
    {
        if (IsWindowEnabled(hwnd) && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) {
            reinterpret_cast<DisabledWindows*>(lParam)->windows.push_back(hwnd);
            EnableWindow(hwnd, FALSE);
        }
        return TRUE;
    }
    void DisableThreadWindows() { EnumThreadWindows(GetCurrentThreadId(), Add, reinterpret_cast<LPARAM>(this)); }
    ~DisabledWindows()
    {
        for (HWND h : windows)
            if (IsWindow(h))
                EnableWindow(h, TRUE);
    }
};

HMODULE ThisModule()
{
    HMODULE module = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The box, or -1 when it could not be made (the caller then shows the system's).
int ShowTerminalBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, const BoxLayout& layout)
{
    if (owner) {
        if (!IsWindow(owner))
            return -1;
        HWND root = GetAncestor(owner, GA_ROOT);
        if (root)
            owner = root;
    }
    BoxState state;
    state.layout = &layout;
    state.text = text;
    state.type = type;
    state.owner = owner;
    std::vector<WORD> t = BoxTemplate(caption, type);
    DisabledWindows disabled;
    if (!owner && (type & MB_MODEMASK) == MB_TASKMODAL)
        disabled.DisableThreadWindows();
    INT_PTR pressed = DialogBoxIndirectParamW(ThisModule(), reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), owner,
                                              BoxProc, reinterpret_cast<LPARAM>(&state));
    if (state.font)
        DeleteObject(state.font);
    if (state.icon)
        DestroyIcon(state.icon);
    return pressed > 0 ? static_cast<int>(pressed) : -1;
}

}  // namespace

extern "C" BOOL WINAPI TamrelRecalcLayout(HWND hDlg)
{
    if (!IsWindow(hDlg)) {
        SimJournal::Record(LIBRARY, "TamrelRecalcLayout", Args().Handle(hDlg), FALSE);
        return FALSE;
    }
    int width = GetSystemMetrics(SM_CXSCREEN);
    if (width > BASE_SCREEN_WIDTH) {
        for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT rc;
            GetWindowRect(child, &rc);
            MapWindowPoints(HWND_DESKTOP, hDlg, reinterpret_cast<POINT*>(&rc), 2);
            MoveWindow(child, MulDiv(rc.left, width, BASE_SCREEN_WIDTH), MulDiv(rc.top, width, BASE_SCREEN_WIDTH),
                       MulDiv(rc.right - rc.left, width, BASE_SCREEN_WIDTH),
                       MulDiv(rc.bottom - rc.top, width, BASE_SCREEN_WIDTH), FALSE);
        }
        // Text grows with its controls.
        ScaleDialogFont(hDlg, width, BASE_SCREEN_WIDTH);
        InvalidateRect(hDlg, NULL, TRUE);
    }
    SimJournal::Record(LIBRARY, "TamrelRecalcLayout", Args().Handle(hDlg), TRUE);
    return TRUE;
}

extern "C" int WINAPI TamrelMessageBox(HWND hOwner, LPCWSTR pszText, LPCWSTR pszCaption, UINT uType)
{
    BoxLayout layout;
    int pressed = -1;
    if (DescribeBox(uType, &layout))
        pressed = ShowTerminalBox(hOwner, pszText ? pszText : L"", pszCaption ? pszCaption : L"Error", uType, layout);
    if (pressed < 0)
        pressed = MessageBoxW(hOwner, pszText, pszCaption, uType);
    SimJournal::Record(LIBRARY, "TamrelMessageBox",
                       Args().Handle(hOwner).Text(pszText).Text(pszCaption).Unsigned(uType), pressed);
    return pressed;
}

// A text of one log line: CR, LF and tab as escapes so that every call stays one line,
// and the backslash itself escaped, so that a backslash and an "n" in a text never read
// as a line break.
static std::string LogText(LPCWSTR text)
{
    std::string out;
    for (char c : SimJournal::Utf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:   out += c; break;
        }
    }
    return out;
}

static HANDLE OpenLog()
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(TAMREL_OPERATION_LOG, FILE_APPEND_DATA, share, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        // The log folder is made with the first line that needs it.
        CreateDirectoryW(L"\\FlashDisk", NULL);
        CreateDirectoryW(OPERATION_LOG_DIR, NULL);
        h = CreateFileW(TAMREL_OPERATION_LOG, FILE_APPEND_DATA, share, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    return h;
}

extern "C" BOOL WINAPI TamrelPrintMoLog(int nLevel, WCHAR chKind, LPCWSTR pszEvent, LPCWSTR pszTag,
                                        LPCWSTR pszDetail, DWORD dwReserved)
{
    DWORD savedError = GetLastError();
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u.%03u\t%d\t", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, nLevel);
    std::string line = stamp;
    wchar_t kind[2] = {chKind, 0};
    line += LogText(kind) + "\t" + LogText(pszTag) + "\t" + LogText(pszEvent) + "\t" + LogText(pszDetail) + "\r\n";

    HANDLE h = OpenLog();
    BOOL ok = FALSE;
    if (h != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, NULL) && written == line.size();
        CloseHandle(h);
    }
    SimJournal::Record(LIBRARY, "TamrelPrintMoLog",
                       Args().Num(nLevel).Num(chKind).Text(pszEvent).Text(pszTag).Text(pszDetail).Unsigned(dwReserved),
                       ok);
    SetLastError(savedError);
    return ok;
}

// The version text of the first translation's FileVersion, else the fixed file version.
static bool ReadVersion(LPCWSTR path, std::wstring* version)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0)
        return false;
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(path, 0, size, &data[0]))
        return false;

    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = NULL;
    UINT len = 0;
    if (VerQueryValueW(&data[0], L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &len)
        && len >= sizeof(Translation)) {
        wchar_t query[64];
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translations[0].language,
                 translations[0].codePage);
        wchar_t* text = NULL;
        if (VerQueryValueW(&data[0], query, reinterpret_cast<void**>(&text), &len) && text && len > 0) {
            *version = text;
            return true;
        }
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    if (VerQueryValueW(&data[0], L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
        wchar_t text[64];
        swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                 HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        *version = text;
        return true;
    }
    return false;
}

extern "C" BOOL WINAPI TamrelGetAppVersion(LPCWSTR pszPath, LPWSTR pszVersion)
{
    std::wstring version;
    BOOL found = pszPath && pszVersion && ReadVersion(pszPath, &version);
    if (found)
        lstrcpynW(pszVersion, version.c_str(), TAMREL_VERSION_CHARS);
    SimJournal::Record(LIBRARY, "TamrelGetAppVersion", Args().Text(pszPath), found);
    return found;
}

extern "C" int WINAPI TamrelGetScreenResolusion(void)
{
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    int screen = TAMREL_SCREEN_QVGA;
    if (w == 480 && h == 640)
        screen = TAMREL_SCREEN_VGA;
    else if (w == 480 && h == 800)
        screen = TAMREL_SCREEN_WVGA;
    SimJournal::Record(LIBRARY, "TamrelGetScreenResolusion", Args(), screen);
    return screen;
}
