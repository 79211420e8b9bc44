// Tamrel.dll's layout: a dialog drawn for the 240-pixel screen scaled to the screen it
// is on, its children moved and its font grown with them (TamrelRecalcLayout).

#include "Tamrel.h"

#include "CeScreen.h"
#include "TamrelPrivate.h"

using SimJournal::Args;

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
        TamrelUnsubclass(hwnd, LAYOUT_FONT_PROP, previous);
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
        record->previous = TamrelSubclass(hDlg, LAYOUT_FONT_PROP, record, LayoutFontProc);
        if (!record->previous) {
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

extern "C" BOOL WINAPI TamrelRecalcLayout(HWND hDlg)
{
    if (!IsWindow(hDlg)) {
        SimJournal::Record(TAMREL_JOURNAL_LIBRARY, "TamrelRecalcLayout", Args().Handle(hDlg), FALSE);
        return FALSE;
    }
    int width = GetSystemMetrics(SM_CXSCREEN);
    if (width > CE_BASE_SCREEN_WIDTH) {
        for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT rc;
            GetWindowRect(child, &rc);
            MapWindowPoints(HWND_DESKTOP, hDlg, reinterpret_cast<POINT*>(&rc), 2);
            MoveWindow(child, MulDiv(rc.left, width, CE_BASE_SCREEN_WIDTH), MulDiv(rc.top, width, CE_BASE_SCREEN_WIDTH),
                       MulDiv(rc.right - rc.left, width, CE_BASE_SCREEN_WIDTH),
                       MulDiv(rc.bottom - rc.top, width, CE_BASE_SCREEN_WIDTH), FALSE);
        }
        // Text grows with its controls.
        ScaleDialogFont(hDlg, width, CE_BASE_SCREEN_WIDTH);
        InvalidateRect(hDlg, NULL, TRUE);
    }
    SimJournal::Record(TAMREL_JOURNAL_LIBRARY, "TamrelRecalcLayout", Args().Handle(hDlg), TRUE);
    return TRUE;
}
