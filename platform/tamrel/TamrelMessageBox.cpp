// Tamrel.dll's message box: the system box's buttons and results, laid out to fit the
// terminal's screen (TamrelMessageBox).

#include "Tamrel.h"

#include <string>
#include <vector>

#include "CeScreen.h"
#include "TamrelPrivate.h"

using SimJournal::Args;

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

// A scroll bar's command (SB_LINEUP, ...): lines are one text line each.
void OnScrollCommand(HWND hwnd, WORD code, int line)
{
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(hwnd, SB_VERT, &si);
    switch (code) {
    case SB_LINEUP:        ScrollTo(hwnd, si.nPos - line); break;
    case SB_LINEDOWN:      ScrollTo(hwnd, si.nPos + line); break;
    case SB_PAGEUP:        ScrollTo(hwnd, si.nPos - static_cast<int>(si.nPage)); break;
    case SB_PAGEDOWN:      ScrollTo(hwnd, si.nPos + static_cast<int>(si.nPage)); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: ScrollTo(hwnd, si.nTrackPos); break;
    case SB_TOP:           ScrollTo(hwnd, 0); break;
    case SB_BOTTOM:        ScrollTo(hwnd, si.nMax); break;
    }
}

// The static's text drawn moved up by the scroll position, on the dialog's background.
void PaintScrolledText(HWND hwnd, int textHeight)
{
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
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
    RECT area = {rc.left, rc.top - si.nPos, rc.right, rc.top - si.nPos + textHeight};
    DrawTextW(dc, text.c_str(), len, &area, TEXT_FORMAT & ~DT_EDITCONTROL);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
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
        OnScrollCommand(hwnd, LOWORD(wParam), s->line);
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
    case WM_PAINT:
        PaintScrolledText(hwnd, s->textHeight);
        return 0;
    case WM_NCDESTROY: {
        WNDPROC previous = s->previous;
        TamrelUnsubclass(hwnd, SCROLL_PROP, previous);
        delete s;
        return CallWindowProcW(previous, hwnd, msg, wParam, lParam);
    }
    }
    return CallWindowProcW(s->previous, hwnd, msg, wParam, lParam);
}

void MakeScrolling(HWND text, int textHeight, int visibleHeight, int line)
{
    ScrollState* s = new ScrollState{NULL, textHeight, line > 0 ? line : 1};
    s->previous = TamrelSubclass(text, SCROLL_PROP, s, ScrollTextProc);
    if (!s->previous) {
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

// The sizes the box is laid out with, in pixels: what the screen gives and what the
// text, the icon and the buttons need.
struct BoxMetrics {
    int scale, margin;
    RECT work;
    int frameWidth, frameHeight;        // the caption and borders around the client area
    int maxClientWidth, maxClientHeight;
    int lineHeight, iconSize, textLeft;
    SIZE text;                          // the text as wrapped to the width there is
    int buttonWidth, buttonHeight, rowWidth;
    int captionWidth;                   // 0 when the caption font is not known
};

// The widest button text, padded, at least the minimum width; narrower when the row
// would not fit the work area.
void MeasureButtons(HDC dc, const BoxLayout& layout, BoxMetrics* m)
{
    m->buttonHeight = m->lineHeight + BASE_BUTTON_VPAD * m->scale;
    m->buttonWidth = BASE_BUTTON_MIN_WIDTH * m->scale;
    for (int i = 0; i < layout.count; ++i) {
        RECT rc = {0, 0, 0, 0};
        DrawTextW(dc, layout.buttons[i].text, -1, &rc, DT_SINGLELINE | DT_CALCRECT);
        int w = rc.right - rc.left + BASE_BUTTON_PAD * m->scale;
        if (w > m->buttonWidth)
            m->buttonWidth = w;
    }
    int count = layout.count;
    int rowSpace = m->maxClientWidth - 2 * m->margin;
    if (count * m->buttonWidth + (count - 1) * m->margin > rowSpace)
        m->buttonWidth = (rowSpace - (count - 1) * m->margin) / count;
    m->rowWidth = count * m->buttonWidth + (count - 1) * m->margin;
}

// The width the caption needs to show whole, where the screen allows.
int CaptionWidth(HWND box, HDC dc, int margin)
{
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof(ncm);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0))
        return 0;
    HFONT captionFont = CreateFontIndirectW(&ncm.lfCaptionFont);
    if (!captionFont)
        return 0;
    HGDIOBJ before = SelectObject(dc, captionFont);
    int len = GetWindowTextLengthW(box);
    std::wstring caption(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(box, &caption[0], len + 1);
    SIZE cs = {0, 0};
    GetTextExtentPoint32W(dc, caption.c_str(), len, &cs);
    SelectObject(dc, before);
    DeleteObject(captionFont);
    return cs.cx + 2 * GetSystemMetrics(SM_CXSIZE) + 2 * margin;
}

// Measures everything in the box's font (made here, kept in the state) against the
// work area.
BoxMetrics MeasureBox(HWND box, BoxState* state)
{
    const BoxLayout& layout = *state->layout;
    BoxMetrics m = {};
    m.scale = CeScreenScaleNow();
    m.margin = BASE_MARGIN * m.scale;
    m.work = CeWorkArea();

    DWORD style = static_cast<DWORD>(GetWindowLongW(box, GWL_STYLE));
    DWORD exStyle = static_cast<DWORD>(GetWindowLongW(box, GWL_EXSTYLE));
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    m.frameWidth = frame.right - frame.left;
    m.frameHeight = frame.bottom - frame.top;
    m.maxClientWidth = m.work.right - m.work.left - m.frameWidth;
    m.maxClientHeight = m.work.bottom - m.work.top - m.frameHeight;

    state->font = CreateBoxFont(m.scale);
    HDC dc = GetDC(box);
    HGDIOBJ oldFont = SelectObject(dc, state->font ? state->font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    m.lineHeight = tm.tmHeight;

    m.iconSize = layout.icon ? BASE_ICON * m.scale : 0;
    m.textLeft = m.margin + (m.iconSize ? m.iconSize + m.margin : 0);
    int textMaxWidth = m.maxClientWidth - m.textLeft - m.margin;
    if (textMaxWidth < m.lineHeight)
        textMaxWidth = m.lineHeight;
    m.text = MeasureText(dc, state->text, textMaxWidth);
    if (m.text.cx > textMaxWidth)
        m.text.cx = textMaxWidth;   // an unbreakable run is cut at the box's edge
    if (m.text.cy < m.lineHeight)
        m.text.cy = m.lineHeight;

    MeasureButtons(dc, layout, &m);
    m.captionWidth = CaptionWidth(box, dc, m.margin);
    SelectObject(dc, oldFont);
    ReleaseDC(box, dc);
    return m;
}

// Puts the text beside the icon, in the middle of the body; a text taller than the body
// scrolls, measured again for the room its scroll bar takes.
void PlaceText(HWND box, BoxState* state, const BoxMetrics& m, int clientWidth, int bodyHeight, bool scrolls)
{
    HWND textWnd = GetDlgItem(box, BOX_TEXT_ID);
    int textWidth = clientWidth - m.textLeft - m.margin;
    if (scrolls) {
        textWidth -= GetSystemMetrics(SM_CXVSCROLL);
        HDC mdc = GetDC(box);
        HGDIOBJ f = SelectObject(mdc, state->font ? state->font : GetStockObject(DEFAULT_GUI_FONT));
        SIZE text = MeasureText(mdc, state->text, textWidth);
        SelectObject(mdc, f);
        ReleaseDC(box, mdc);
        SetWindowLongW(textWnd, GWL_STYLE, GetWindowLongW(textWnd, GWL_STYLE) | WS_VSCROLL | WS_TABSTOP);
        SetWindowPos(textWnd, NULL, m.textLeft, m.margin, clientWidth - m.textLeft - m.margin, bodyHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        MakeScrolling(textWnd, text.cy, bodyHeight, m.lineHeight);
    } else {
        int top = m.margin + (bodyHeight - m.text.cy) / 2;
        MoveWindow(textWnd, m.textLeft, top, textWidth, m.text.cy, FALSE);
    }
    SendMessageW(textWnd, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
}

void PlaceIcon(HWND box, BoxState* state, const BoxMetrics& m)
{
    LPCWSTR icon = state->layout->icon;
    HWND iconWnd = GetDlgItem(box, BOX_ICON_ID);
    state->icon = static_cast<HICON>(LoadImageW(NULL, icon, IMAGE_ICON, m.iconSize, m.iconSize, 0));
    HICON shown = state->icon ? state->icon : LoadIconW(NULL, icon);   // shared: not destroyed
    SendMessageW(iconWnd, STM_SETICON, reinterpret_cast<WPARAM>(shown), 0);
    MoveWindow(iconWnd, m.margin, m.margin, m.iconSize, m.iconSize, FALSE);
}

// The buttons in one row, centred, at the bottom of the client area.
void PlaceButtons(HWND box, BoxState* state, const BoxMetrics& m, int clientWidth, int clientHeight)
{
    const BoxLayout& layout = *state->layout;
    int x = (clientWidth - m.rowWidth) / 2, y = clientHeight - m.margin - m.buttonHeight;
    for (int i = 0; i < layout.count; ++i) {
        HWND button = GetDlgItem(box, layout.buttons[i].id);
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
        MoveWindow(button, x, y, m.buttonWidth, m.buttonHeight, FALSE);
        x += m.buttonWidth + m.margin;
    }
}

// Over the owner where it is, else in the middle of the work area; inside the work area
// always.
void PlaceBox(HWND box, HWND owner, const RECT& work, int width, int height)
{
    RECT around = work;
    if (owner && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &around);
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

// Lays the box out in pixels once its window is there: the text's size measured in the
// box's font, everything fitted into the work area.
void LayOutBox(HWND box, BoxState* state)
{
    BoxMetrics m = MeasureBox(box, state);
    int clientWidth = m.textLeft + m.text.cx + m.margin;
    if (clientWidth < m.rowWidth + 2 * m.margin)
        clientWidth = m.rowWidth + 2 * m.margin;
    if (clientWidth < m.captionWidth)
        clientWidth = m.captionWidth;
    if (clientWidth > m.maxClientWidth)
        clientWidth = m.maxClientWidth;

    int bodyHeight = m.text.cy > m.iconSize ? m.text.cy : m.iconSize;
    int maxBody = m.maxClientHeight - 3 * m.margin - m.buttonHeight;
    bool scrolls = bodyHeight > maxBody;
    if (scrolls)
        bodyHeight = maxBody > m.lineHeight ? maxBody : m.lineHeight;
    int clientHeight = m.margin + bodyHeight + m.margin + m.buttonHeight + m.margin;

    PlaceText(box, state, m, clientWidth, bodyHeight, scrolls);
    if (state->layout->icon)
        PlaceIcon(box, state, m);
    PlaceButtons(box, state, m, clientWidth, clientHeight);
    PlaceBox(box, state->owner, m.work, clientWidth + m.frameWidth, clientHeight + m.frameHeight);
}

bool HasButton(const BoxLayout& layout, int id)
{
    for (int i = 0; i < layout.count; ++i)
        if (layout.buttons[i].id == id)
            return true;
    return false;
}

// The box's controls, made once their texts are known, then laid out; the default
// button has the focus.
void InitBox(HWND box, BoxState* state)
{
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
}

INT_PTR CALLBACK BoxProc(HWND box, UINT msg, WPARAM wParam, LPARAM lParam)
{
    BoxState* state = reinterpret_cast<BoxState*>(GetWindowLongPtrW(box, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG:
        state = reinterpret_cast<BoxState*>(lParam);
        SetWindowLongPtrW(box, DWLP_USER, lParam);
        InitBox(box, state);
        return FALSE;   // the focus is set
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

extern "C" int WINAPI TamrelMessageBox(HWND hOwner, LPCWSTR pszText, LPCWSTR pszCaption, UINT uType)
{
    BoxLayout layout;
    int pressed = -1;
    if (DescribeBox(uType, &layout))
        pressed = ShowTerminalBox(hOwner, pszText ? pszText : L"", pszCaption ? pszCaption : L"Error", uType, layout);
    if (pressed < 0)
        pressed = MessageBoxW(hOwner, pszText, pszCaption, uType);
    SimJournal::Record(TAMREL_JOURNAL_LIBRARY, "TamrelMessageBox",
                       Args().Handle(hOwner).Text(pszText).Text(pszCaption).Unsigned(uType), pressed);
    return pressed;
}
