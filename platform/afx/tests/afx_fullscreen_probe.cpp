// Runs one full-screen dialog of the framework on the desktop it was started on (a
// process takes its screen size when it starts) and reports through the debug output
// where the dialog went, the screen's work area, and whether the shell library was
// loaded on the way.

#include "afxwin.h"

#include <cwchar>

namespace {

const UINT IDD_PLAIN = 201;

void Report(const wchar_t* what, const RECT& r)
{
    wchar_t text[128];
    _snwprintf(text, 128, L"%ls=%ld,%ld,%ld,%ld", what, r.left, r.top, r.right, r.bottom);
    text[127] = 0;
    OutputDebugStringW(text);
}

class CProbeDlg : public CDialog {
public:
    CProbeDlg() : CDialog(IDD_PLAIN) {}

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        RECT window, work;
        ::GetWindowRect(m_hWnd, &window);
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        Report(L"window", window);
        Report(L"work", work);
        OutputDebugStringW(GetModuleHandleW(L"aygshell.dll") ? L"aygshell=loaded" : L"aygshell=none");
        EndDialog(IDOK);
        return TRUE;
    }
};

class CProbeApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        CProbeDlg dlg;
        (void)dlg.DoModal();
        return FALSE;
    }
};

CProbeApp theApp;

}  // namespace
