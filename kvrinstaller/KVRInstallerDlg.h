// CKVRInstallerDlg: the installer's main settings dialog (template 102). The user sees
// the device ID code, enters the device name once, the server's IPv4 address (four
// octet fields on one frame) and port, and presses Install: the values are checked and
// saved, the terminal is kept awake, the files are downloaded and installed, and the
// terminal is reset. Cancel (and Escape) close the program, asking first when values
// were changed; Enter does nothing.
#pragma once

#include "afxwin.h"

#include "resource.h"

class CDevSystem;
class CKVREnv;

#define KVR_OCTET_COUNT 4
#define KVR_DOT_COUNT   3

// Codes of the main dialog's error boxes.
#define KVR_ERR_SAVE_SETTINGS 0x1031
#define KVR_ERR_DEVICE_INFO   0x1051
#define KVR_ERR_MISSING_INPUT 0x2011
#define KVR_ERR_PORT_RANGE    0x2012
#define KVR_ERR_NAME_LENGTH   0x2013
#define KVR_ERR_OCTET_RANGE   0x2014

class CKVRInstallerDlg : public CDialog {
public:
    explicit CKVRInstallerDlg(CWnd* pParent = NULL);
    ~CKVRInstallerDlg() override;

    enum { IDD = IDD_KVRINSTALLER_DIALOG };

    // What the download dialog takes from here: the server address and the identity.
    CKVREnv* GetSettings() const { return m_pEnv; }
    CDevSystem* GetDevSystem() const { return m_pDevSystem; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;       // Enter never closes the dialog
    void OnCancel() override;   // Escape, closing and the Cancel button
    BOOL PreTranslateMessage(MSG* pMsg) override;   // a '.' in an octet moves on

    afx_msg void OnDestroy();
    afx_msg void OnInstall();
    afx_msg void OnFrameSetFocus();
    afx_msg void OnDot1SetFocus();
    afx_msg void OnDot2SetFocus();
    afx_msg void OnDot3SetFocus();
    afx_msg void OnOctet1Change();
    afx_msg void OnOctet2Change();
    afx_msg void OnOctet3Change();
    afx_msg void OnOctet4Change();
    afx_msg void OnPortChange();
    afx_msg void OnNameChange();

    void ShowSettings();
    void SplitIPAddress();
    BOOL BuildIPAddress(LPWSTR pszBuffer, int nSize);
    BOOL IsAllInput();
    BOOL IsChanged();
    void CheckOctet(int nIndex);
    // The download dialog with its retry question; TRUE when the files were installed.
    BOOL RunDownload();

    int ShowMessage(UINT nTextID, UINT uType);
    int ShowErrorMessage(UINT nTextID, DWORD dwCode, UINT uType);

    DECLARE_MESSAGE_MAP()

    HICON m_hIcon;
    CDevSystem* m_pDevSystem;
    CKVREnv* m_pEnv;
    CEdit m_edName;
    CEdit m_edID;
    CEdit m_edPort;
    CEdit m_edFrame;
    CEdit m_edOctet[KVR_OCTET_COUNT];
    CEdit m_edDot[KVR_DOT_COUNT];
    CButton m_btInstall;
    BOOL m_bDeviceFailed;   // the device services failed at start: close without asking
};
