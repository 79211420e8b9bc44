// CDownloadDlg: the small dialog shown while the installer fetches its files (template
// 129). Opening it starts a worker thread that downloads "Setup.exe" and "KVRTools.CAB"
// into \Temp and moves them to \FlashDisk\CE\ARM; the worker closes the dialog with one
// result code (KVRSock.h), which is the dialog's modal result. Cancel (and Escape) only
// ask the transfer to stop.
#pragma once

#include "KVRSock.h"   // Windows Sockets before the framework's windows.h

#include "afxcmn.h"
#include "afxwin.h"

#include "resource.h"

class CKVRInstallerDlg;

#define KVR_INSTALL_DIR L"\\FlashDisk\\CE\\ARM"

// Sent by the worker as its last act: wParam is the result code.
#define WM_KVR_DOWNLOAD_DONE (WM_APP + 1)
// Posted by the worker when the bar's position changed and no such message waits yet.
#define WM_KVR_PROGRESS (WM_APP + 2)

class CDownloadDlg : public CDialog, public IKVRProgress {
    DECLARE_DYNAMIC(CDownloadDlg)
public:
    explicit CDownloadDlg(CKVRInstallerDlg* pParent);
    ~CDownloadDlg() override;

    enum { IDD = IDD_DOWNLOAD };

    // Progress, called on the worker: 100 positions per file.
    BOOL SetProgressRange(int nFileCount) override;
    void StepProgress(int nSteps) override;

    // Moves the received files from \Temp to \FlashDisk\CE\ARM.
    BOOL Install();

    static UINT DownloadThreadProc(LPVOID pParam);

    // How long the dialog waits for its worker when it is destroyed.
    DWORD m_dwWorkerWaitMs;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;   // the Cancel button and Escape
    void OnOK() override;       // Enter: the dialog has no OK

    afx_msg void OnDestroy();
    afx_msg LRESULT OnDownloadDone(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnProgress(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

    CKVRInstallerDlg* m_pParent;
    CProgressCtrl m_ctlProgress;
    CKVRSock* m_pSock;
    CWinThread* m_pThread;
    LONG m_nProgressPos;
    LONG m_bProgressPosted;   // a WM_KVR_PROGRESS is on its way to the dialog
};
