// KVRInstaller: the application, and the routines every unit of the installer shares
// (directory creation, the error log, message boxes, resource strings).
#pragma once

#include "afxwin.h"

// The installer's log tag; the same text names its single-instance mutex.
#define KVR_LOG_TAG L"[KVRInstaller]"
#define KVR_MUTEX_NAME KVR_LOG_TAG

// Codes of the start-up error boxes.
#define KVR_ERR_ALREADY_RUNNING 0x1001
#define KVR_ERR_SOCKET_INIT     0x1002

// The application: start-up guard, sockets, and the main dialog's modal run.
class CKVRInstallerApp : public CWinApp {
public:
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CKVRInstallerApp theApp;

// Creates every directory along an absolute path ("\FlashDisk\System Settings").
// TRUE when all of them exist afterwards.
BOOL CreateDirectoryPath(LPCWSTR pszPath);

// The server address as the user types it into the dialog's four octets: four dotted
// decimal numbers of one to three digits, each 0 to 255. A leading 0 is a digit like
// any other ("010" is ten, where inet_addr would read octal eight). The address in
// network byte order, or INADDR_NONE (0xFFFFFFFF) for any other text; as with inet_addr,
// 255.255.255.255 reads as INADDR_NONE too.
ULONG ParseIPAddress(LPCSTR pszText);

// One error line of the operation log. The format starts with "[%S:%d] " and the first
// two arguments are the source unit (".\KVREnv.cpp") and the line.
void LogError(LPCWSTR pszFormat, ...);

// Loads string nID of the program's own resources; nCapacity counts characters with
// the terminator.
BOOL LoadResString(UINT nID, LPWSTR pszBuffer, int nCapacity);

// Message boxes with the installer's caption (string 105) and a text from its string
// table; they return the button pressed.
int ShowMessage(HWND hOwner, UINT nTextID, UINT uType);
int ShowErrorMessage(HWND hOwner, UINT nTextID, DWORD dwCode, UINT uType);
