// CKVRInstallerDlg: the installer's main settings dialog (template 102).
//
// For now it carries the layout and the two buttons: Cancel (and Escape) end the
// program, Enter does nothing. The settings, checks and the installation itself are
// not wired yet; Install does nothing until they are.
#pragma once

#include "afxwin.h"

#include "resource.h"

class CKVRInstallerDlg : public CDialog {
public:
    explicit CKVRInstallerDlg(CWnd* pParent = NULL);

    enum { IDD = IDD_KVRINSTALLER_DIALOG };

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;       // Enter never closes the dialog
    void OnCancel() override;   // Escape, closing and the Cancel button

    DECLARE_MESSAGE_MAP()
};
