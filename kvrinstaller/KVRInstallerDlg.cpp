// CKVRInstallerDlg: the installer's main settings dialog.

#include "KVRInstallerDlg.h"

#include <cwchar>

#include "KVRInstaller.h"
#include "Tamrel.h"

static const int CAPTION_TEXT_CHARS = 64;
static const int VERSION_TEXT_CHARS = 32;
static const wchar_t TITLE_FORMAT[] = L"%s  Ver.%s";

BEGIN_MESSAGE_MAP(CKVRInstallerDlg, CDialog)
    ON_BN_CLICKED(IDC_BUTTON_CANCEL, &CKVRInstallerDlg::OnCancel)
END_MESSAGE_MAP()

CKVRInstallerDlg::CKVRInstallerDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

BOOL CKVRInstallerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    (void)TamrelRecalcLayout(m_hWnd);

    // "KVR Terminal Installer  Ver.5.03"
    wchar_t szCaption[CAPTION_TEXT_CHARS] = {};
    wchar_t szVersion[VERSION_TEXT_CHARS] = {};
    (void)LoadResString(IDS_APP_CAPTION, szCaption, CAPTION_TEXT_CHARS);
    (void)LoadResString(IDS_APP_VERSION, szVersion, VERSION_TEXT_CHARS);
    CString title;
    title.Format(TITLE_FORMAT, szCaption, szVersion);
    SetWindowText(title);
    return TRUE;
}

void CKVRInstallerDlg::OnOK() {}

void CKVRInstallerDlg::OnCancel()
{
    EndDialog(IDCANCEL);
}
