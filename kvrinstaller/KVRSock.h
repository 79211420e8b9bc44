// KVRSock: the installer's client of the KVR server's block protocol. It fetches
// "Setup.exe" and "KVRTools.CAB" into \Temp, one TCP connection per file, and returns
// one result code for the whole download.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "KVRWire.h"

// Result codes of a download (shown to the user as "Error: 0x%x").
#define KVR_OK              0x0000
#define KVR_ERR_STARTUP     0x1101  // WSAStartup or socket() failed
#define KVR_ERR_CONNECT     0x1102  // no connection after all attempts
#define KVR_ERR_SEND        0x1103  // the request could not be sent
#define KVR_ERR_RECV        0x1104  // receive failed or timed out, bad header, size mismatch
#define KVR_ERR_FILE        0x1105  // the temporary file could not be created or written
#define KVR_ERR_CANCEL      0x1106  // cancelled by the user
#define KVR_ERR_REPORT      0x1107  // the result message could not be sent
#define KVR_ERR_MOVE        0x1108  // moving the files out of \Temp failed (download dialog)
#define KVR_ERR_NOCLIENT    0x11FF  // the download worker found no client (download dialog)
#define KVR_ERR_SERVER      0x3000  // ORed with the server's rlst

// File selection bits.
#define KVR_FILE_CAB        0x0001  // "KVRTools.CAB", reqID 1
#define KVR_FILE_SETUP      0x0002  // "Setup.exe", reqID 2

#define KVR_FILE_NAME_CAB   L"KVRTools.CAB"
#define KVR_FILE_NAME_SETUP L"Setup.exe"
#define KVR_TEMP_DIR        L"\\Temp"

// Client-side sizes; the wire format itself is in KVRWire.h.
#define KVR_SERVER_CHARS    16      // dotted IPv4 text with its terminator
#define KVR_RECV_BUFFER     (256 * 1024)    // the read-ahead buffer at first
#define KVR_RECV_BUFFER_MAX (1024 * 1024)   // and once a server sends faster than it is read
#define KVR_RECV_GROW_REST  (8u << 20)       // with more than this of the file to come

// Durations of the slow paths. The defaults are the documented ones; tests shorten them.
#define KVR_CONNECT_ATTEMPTS   20      // connect attempts before giving up
#define KVR_CONNECT_PERIOD_MS  1000    // from the start of one attempt to the next
#define KVR_RECV_TIMEOUT_MS    8000    // every wait for data from the server

// How the download reports progress to its caller (the download dialog): the range is
// set once per download (100 positions per file), then steps are added: 5 when
// connected, 5 when the request is sent, up to 80 while data arrive, 5 when the result
// message is sent. Called on the download's own thread.
class IKVRProgress {
public:
    virtual BOOL SetProgressRange(int nFileCount) = 0;
    virtual void StepProgress(int nSteps) = 0;

protected:
    ~IKVRProgress() {}
};

class CKVRSock {
public:
    CKVRSock();
    ~CKVRSock();

    // Dotted IPv4 text (at most 15 characters) and TCP port of the server. FALSE for a
    // port above 65535 (such as the settings' "not set" 99999): nothing is stored then,
    // and a download that follows fails with KVR_ERR_CONNECT without using the network.
    BOOL SetServer(LPCWSTR pszIPAddress, UINT nPort);
    // Device ID code (at most 32 characters) and model code; selects both files.
    BOOL SetDevice(LPCWSTR pszDeviceID, DWORD dwModelCode);
    // Fetches the selected files into \Temp; KVR_OK or an error code. pDlg may be NULL.
    DWORD Download(IKVRProgress* pDlg);
    // Asks a running download to stop; safe from any thread.
    void Cancel();

    // The durations of the slow paths (KVR_CONNECT_*, KVR_RECV_TIMEOUT_MS by default).
    // A cancel is seen after each failed attempt, never inside a wait.
    void SetTimings(int nConnectAttempts, DWORD dwConnectPeriodMs, DWORD dwRecvTimeoutMs);
    // Connect attempts that the last connection made (1 when the server answered at
    // once); readable from any thread while a download runs.
    int ConnectAttempts() const;

protected:
    // One file's exchange and its steps (open, receive block by block, report).
    DWORD RequestFile(WORD wReqID, LPCWSTR pszFileName, IKVRProgress* pDlg);
    DWORD OpenExchange(SOCKET s, WORD wReqID, IKVRProgress* pDlg);
    DWORD ReceiveFile(SOCKET s, LPCWSTR pszFileName, IKVRProgress* pDlg, HANDLE* phFile, BOOL* pbRefused);
    DWORD ReceiveBlock(SOCKET s, LPCWSTR pszFileName, IKVRProgress* pDlg, HANDLE* phFile, BOOL* pbRefused,
                       BOOL* pbLast);
    DWORD StoreBlock(const KVR_COMHEADER& ch, const BYTE* pBlock, LPCWSTR pszFileName, IKVRProgress* pDlg,
                     HANDLE* phFile, BOOL* pbRefused);
    DWORD BeginFile(const BYTE* pBlock, LPCWSTR pszFileName, HANDLE* phFile, BOOL* pbRefused);
    DWORD ReportResult(SOCKET s, BOOL bFailed, IKVRProgress* pDlg);
    BOOL Connect(SOCKET s);
    BOOL WaitConnected(SOCKET s, DWORD dwWaitMs, int* pnError);
    void LookAtTemp(LPCWSTR pszFileName);
    void LookAtRoom(LPCWSTR pszFileName);
    BOOL CheckTempSpace(LPCWSTR pszFileName, DWORD dwSize);
    BOOL SendAll(SOCKET s, const BYTE* pBuffer, int nLength);
    // Receives the next nLength bytes (at most a comHeader and a block) into the read-ahead
    // buffer, where *ppData finds them in one piece until the next call.
    BOOL RecvAll(SOCKET s, int nLength, const BYTE** ppData);
    BOOL WaitReadable(SOCKET s);
    BOOL Held(int nLength) const;
    void QueueData(HANDLE hFile, const BYTE* pData, int nData);
    BOOL WritePending();
    BOOL RecvComHeader(SOCKET s, KVR_COMHEADER* pHeader);
    BOOL CheckComHeader(const KVR_COMHEADER* pHeader);
    BOOL ParsePrcHeader(const BYTE* pData, KVR_PRCHEADER* pHeader);
    BOOL CheckPrcHeader(const KVR_PRCHEADER* pHeader);
    BOOL MakeRequest(BYTE* pBuffer, int nSize, WORD wReqID);
    BOOL MakeResult(BYTE* pBuffer, int nSize, BOOL bFailed);
    HANDLE CreateTempFile(LPCWSTR pszFileName);
    int WriteTempFile(HANDLE hFile, const BYTE* pData, int nLength);
    BOOL DeleteTempFile(LPCWSTR pszFileName);

private:
    void Step(IKVRProgress* pDlg, int nSteps);
    void StepData(IKVRProgress* pDlg, int nWritten);

    std::atomic<BYTE> m_bCancel;          // set by Cancel on another thread
    WORD m_wFileSelect;                   // KVR_FILE_CAB | KVR_FILE_SETUP
    WORD m_wFileCount;
    char m_szServer[KVR_SERVER_CHARS];
    WORD m_wPort;
    char m_szDeviceID[KVR_DEVICE_ID_BYTES];
    DWORD m_dwModelCode;
    LONG m_nBlockCount;                   // comHeaders received in this connection
    DWORD m_dwExpected;                   // phSize of the file being received
    ULONGLONG m_ullWritten;               // data bytes taken for the temporary file
    double m_dProgress;                   // part of a progress step not yet shown

    int m_nConnectAttempts;
    DWORD m_dwConnectPeriodMs;
    DWORD m_dwRecvTimeoutMs;
    std::atomic<int> m_nAttempts;         // attempts of the connection under way

    // Bytes received ahead of what the protocol asked for yet: one select and recv per
    // buffer-full rather than two of each per block, and every block's data written to
    // the file from where they arrived. Lives for one connection.
    BYTE* m_pRecvBuf;
    int m_nRecvHead;
    int m_nRecvTail;
    int m_nRecvSize;
    BYTE* m_pPending;                     // data in the buffer not yet written, in one piece
    int m_nPending;
    HANDLE m_hPendingFile;
    BOOL m_bRecvTimed;                    // the socket holds the receive time-out itself
    BOOL m_bTempReady;                    // \Temp is there, for the CreateTempFile that follows
    BOOL m_bRoomKnown;                    // m_ullRoom holds the room for the file in \Temp
    DWORD m_dwRoomError;                  // or why it is not known
    ULONGLONG m_ullRoom;
};
