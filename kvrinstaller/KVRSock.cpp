// KVRSock: the client side of the KVR server's block protocol (see KVRSock.h).

#include "KVRSock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KVRInstaller.h"

static const char SRC_FILE[] = ".\\KVRSock.cpp";

// Log texts and the line numbers they carry. The numbers are fixed, not this file's
// own lines: they are part of the log format, and the readers of the terminal's
// operation log know each error by them, so they stay as they are however this file
// changes.
static const int LINE_WSASTARTUP = 71;
static const wchar_t LOG_WSASTARTUP[] = L"[%S:%d] WSAStartup(), ret(%d), err(%d)";
static const int LINE_WSACLEANUP = 108;
static const wchar_t LOG_WSACLEANUP[] = L"[%S:%d] WSACleanup(), err(%d)";
static const int LINE_SOCKET = 130;
static const wchar_t LOG_SOCKET[] = L"[%S:%d] socket(), err(%d)";
static const int LINE_RLST = 230;
static const wchar_t LOG_RLST[] = L"[%S:%d] recv prcHeader, rlst(%d)\n";
static const int LINE_TOTAL_SIZE = 290;
static const wchar_t LOG_TOTAL_SIZE[] = L"[%S:%d] total received size, size(%u/%u)\n";
static const int LINE_CLOSESOCKET = 348;
static const wchar_t LOG_CLOSESOCKET[] = L"[%S:%d] closesocket(), err(%d)";
static const int LINE_NONBLOCKING = 368;
static const wchar_t LOG_NONBLOCKING[] = L"[%S:%d] ioctlsocket(non-blocking), ret(%d), err(%d)";
static const int LINE_CONNECT = 407;
static const wchar_t LOG_CONNECT[] = L"[%S:%d] connect(ip:%S, port:%d), err(%d)";
static const int LINE_BLOCKING = 418;
static const wchar_t LOG_BLOCKING[] = L"[%S:%d] ioctlsocket(blocking), ret(%d), err(%d)";
static const int LINE_SEND = 433;
static const wchar_t LOG_SEND[] = L"[%S:%d] send(buff:%x, size:%d), ret(%d), err(%d)\n";
static const int LINE_SELECT_TIMEOUT = 464;
static const wchar_t LOG_SELECT_TIMEOUT[] = L"[%S:%d] select(), ret(%d), err(TIMEOUT), cnt(%d)";
static const int LINE_SELECT = 466;
static const wchar_t LOG_SELECT[] = L"[%S:%d] select(), ret(%d), err(%d), cnt(%d)";
static const int LINE_RECV = 476;
static const wchar_t LOG_RECV[] = L"[%S:%d] recv(buff:%x, size:%d), ret(%d), err(%d)";
static const int LINE_CHCMD = 562;
static const wchar_t LOG_CHCMD[] = L"[%S:%d] recv comHeader, chCmd(%d)";
static const int LINE_CHSTS_FIRST = 572;
static const int LINE_CHSTS_LATER = 588;
static const wchar_t LOG_CHSTS[] = L"[%S:%d] recv comHeader, chSts(%d)";
static const int LINE_CHLEN = 579;
static const wchar_t LOG_CHLEN[] = L"[%S:%d] recv comHeader, chLen(%d)";
static const int LINE_PHMGC = 602;
static const wchar_t LOG_PHMGC[] = L"[%S:%d] recv prcHeader, phMgc(0x%x)";
static const int LINE_PHFLG = 609;
static const wchar_t LOG_PHFLG[] = L"[%S:%d] recv prcHeader, phFlg(0x%x)";
static const int LINE_REQID = 638;
static const wchar_t LOG_REQID[] = L"[%S:%d] set request, reqID(%d)";
static const int LINE_CREATEFILE = 743;
static const wchar_t LOG_CREATEFILE[] = L"[%S:%d] CreateFile(%s), err(%d)";
static const int LINE_WRITEFILE = 757;
static const wchar_t LOG_WRITEFILE[] = L"[%S:%d] WriteFile(buff:%x, size:%d), err(%d)";
// The one check that the block format itself doesn't make: a reply whose blocks carry
// more data than its prcHeader announced is cut off at the first block that would pass
// phSize, so that a faulty server cannot fill the flash disk.
static const int LINE_DATA_SIZE = 190;
static const wchar_t LOG_DATA_SIZE[] = L"[%S:%d] recv data, size(%I64u/%u)\n";
// An address that ParseIPAddress can't read would go to connect as 255.255.255.255.
static const int LINE_BAD_ADDRESS = 345;
static const wchar_t LOG_BAD_ADDRESS[] = L"[%S:%d] inet_addr(ip:%S), ret(INADDR_NONE)";
// A file larger than the free space of \Temp (with what an old file of that name
// holds, which the new one replaces): needed and free bytes.
static const int LINE_TEMP_SPACE = 596;
static const wchar_t LOG_TEMP_SPACE[] = L"[%S:%d] GetDiskFreeSpaceEx(%s), size(%u/%I64u)";
static const int LINE_FREE_SPACE = 598;
static const wchar_t LOG_FREE_SPACE[] = L"[%S:%d] GetDiskFreeSpaceEx(%s), err(%d)";

static const int PROGRESS_CONNECTED = 5;
static const int PROGRESS_REQUESTED = 5;
static const double PROGRESS_DATA = 80.0;
static const int PROGRESS_REPORTED = 5;

// Buffers appear in log lines as 32-bit hexadecimal, as on the terminal.
static unsigned int LogAddress(const void* p)
{
    return static_cast<unsigned int>(reinterpret_cast<UINT_PTR>(p));
}

// Narrows a wide text into a fixed single-byte field; the rest of the field stays 0.
static void CopyNarrow(char* pField, size_t nField, size_t nMaxChars, LPCWSTR pszText)
{
    memset(pField, 0, nField);
    if (!pszText)
        return;
    size_t n = wcsnlen(pszText, nMaxChars);
    if (n > 0)
        (void)WideCharToMultiByte(CP_ACP, 0, pszText, static_cast<int>(n), pField,
                                  static_cast<int>(nMaxChars), NULL, NULL);
}

CKVRSock::CKVRSock()
    : m_bCancel(0),
      m_wFileSelect(0),
      m_wFileCount(0),
      m_wPort(0),
      m_dwModelCode(0),
      m_nBlockCount(0),
      m_dwExpected(0),
      m_ullWritten(0),
      m_dProgress(0.0),
      m_nConnectAttempts(KVR_CONNECT_ATTEMPTS),
      m_dwConnectPeriodMs(KVR_CONNECT_PERIOD_MS),
      m_dwRecvTimeoutMs(KVR_RECV_TIMEOUT_MS),
      m_nAttempts(0),
      m_pRecvBuf(NULL),
      m_nRecvHead(0),
      m_nRecvTail(0),
      m_nRecvSize(0),
      m_pPending(NULL),
      m_nPending(0),
      m_hPendingFile(INVALID_HANDLE_VALUE),
      m_bRecvTimed(FALSE),
      m_bTempReady(FALSE),
      m_bRoomKnown(FALSE),
      m_dwRoomError(0),
      m_ullRoom(0)
{
    memset(m_szServer, 0, sizeof(m_szServer));
    memset(m_szDeviceID, 0, sizeof(m_szDeviceID));
}

CKVRSock::~CKVRSock()
{
    free(m_pRecvBuf);
}

BOOL CKVRSock::SetServer(LPCWSTR pszIPAddress, UINT nPort)
{
    // Cut to 16 bits, a port out of range would name some other port (99999, the
    // settings' "not set", would become 34463). The server is cleared instead, so that
    // a download can't go to whatever was set before.
    if (nPort > 0xFFFF) {
        memset(m_szServer, 0, sizeof(m_szServer));
        m_wPort = 0;
        return FALSE;
    }
    CopyNarrow(m_szServer, sizeof(m_szServer), KVR_SERVER_CHARS - 1, pszIPAddress);
    m_wPort = static_cast<WORD>(nPort);
    return TRUE;
}

BOOL CKVRSock::SetDevice(LPCWSTR pszDeviceID, DWORD dwModelCode)
{
    CopyNarrow(m_szDeviceID, sizeof(m_szDeviceID), KVR_DEVICE_ID_CHARS, pszDeviceID);
    m_dwModelCode = dwModelCode;
    m_wFileSelect = KVR_FILE_CAB | KVR_FILE_SETUP;
    m_wFileCount = 2;
    return TRUE;
}

void CKVRSock::Cancel()
{
    m_bCancel.store(1);
}

void CKVRSock::SetTimings(int nConnectAttempts, DWORD dwConnectPeriodMs, DWORD dwRecvTimeoutMs)
{
    m_nConnectAttempts = nConnectAttempts > 0 ? nConnectAttempts : 1;
    m_dwConnectPeriodMs = dwConnectPeriodMs;
    m_dwRecvTimeoutMs = dwRecvTimeoutMs;
}

int CKVRSock::ConnectAttempts() const
{
    return m_nAttempts.load();
}

void CKVRSock::Step(IKVRProgress* pDlg, int nSteps)
{
    if (pDlg)
        pDlg->StepProgress(nSteps);
}

DWORD CKVRSock::Download(IKVRProgress* pDlg)
{
    if (pDlg)
        (void)pDlg->SetProgressRange(m_wFileCount);
    m_bCancel.store(0);

    WSADATA wsa;
    int ret = WSAStartup(MAKEWORD(2, 2), &wsa);
    if (ret != 0) {
        LogError(LOG_WSASTARTUP, SRC_FILE, LINE_WSASTARTUP, ret, WSAGetLastError());
        return KVR_ERR_STARTUP;
    }

    DWORD r = KVR_OK;
    if (m_wFileSelect & KVR_FILE_SETUP) {
        r = RequestFile(KVR_REQID_SETUP, KVR_FILE_NAME_SETUP, pDlg);
        if (r != KVR_OK)
            (void)DeleteTempFile(KVR_FILE_NAME_SETUP);
    }
    if (r == KVR_OK && (m_wFileSelect & KVR_FILE_CAB)) {
        r = RequestFile(KVR_REQID_CAB, KVR_FILE_NAME_CAB, pDlg);
        if (r != KVR_OK) {
            if (m_wFileSelect & KVR_FILE_SETUP)
                (void)DeleteTempFile(KVR_FILE_NAME_SETUP);
            (void)DeleteTempFile(KVR_FILE_NAME_CAB);
        }
    }

    if (WSACleanup() != 0)
        LogError(LOG_WSACLEANUP, SRC_FILE, LINE_WSACLEANUP, WSAGetLastError());
    return r;
}

// One file's exchange on a connection of its own: open (connect and send the request),
// receive (the blocks into the temporary file) and report (the result message).
DWORD CKVRSock::RequestFile(WORD wReqID, LPCWSTR pszFileName, IKVRProgress* pDlg)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        LogError(LOG_SOCKET, SRC_FILE, LINE_SOCKET, WSAGetLastError());
        return KVR_ERR_STARTUP;
    }
    HANDLE hFile = INVALID_HANDLE_VALUE;
    m_dwExpected = 0;
    m_nAttempts.store(0);
    m_nRecvHead = m_nRecvTail = 0;
    m_nPending = 0;
    m_bRecvTimed = FALSE;
    m_bTempReady = FALSE;
    // One buffer for the client's life: a fresh one per connection would cost the
    // system a page fault for every 4 KiB of it as the first data arrive.
    if (!m_pRecvBuf) {
        m_pRecvBuf = static_cast<BYTE*>(malloc(KVR_RECV_BUFFER));
        m_nRecvSize = KVR_RECV_BUFFER;
    }

    DWORD result = OpenExchange(s, wReqID, pDlg);
    if (result == KVR_OK) {
        BOOL bRefused = FALSE;
        LookAtTemp(pszFileName);
        result = ReceiveFile(s, pszFileName, pDlg, &hFile, &bRefused);
        // A refusal ends the exchange: no file, no result message.
        if (!bRefused) {
            DWORD dwReported = ReportResult(s, result != KVR_OK, pDlg);
            if (dwReported != KVR_OK)
                result = dwReported;
        }
    }

    if (hFile != INVALID_HANDLE_VALUE)
        (void)CloseHandle(hFile);
    if (closesocket(s) != 0)
        LogError(LOG_CLOSESOCKET, SRC_FILE, LINE_CLOSESOCKET, WSAGetLastError());
    return result;
}

// Connects and sends the request; a cancel seen while connecting is KVR_ERR_CANCEL.
DWORD CKVRSock::OpenExchange(SOCKET s, WORD wReqID, IKVRProgress* pDlg)
{
    if (!Connect(s))
        return m_bCancel.load() ? KVR_ERR_CANCEL : KVR_ERR_CONNECT;
    Step(pDlg, PROGRESS_CONNECTED);
    BYTE request[KVR_REQUEST_SIZE];
    if (!MakeRequest(request, sizeof(request), wReqID) || !SendAll(s, request, sizeof(request)))
        return KVR_ERR_SEND;
    Step(pDlg, PROGRESS_REQUESTED);
    m_nBlockCount = 0;
    // Where the socket can't hold the time-out, every wait is a select (so also for a
    // time-out of 0, which to the socket would mean none).
    DWORD dwTimeout = m_dwRecvTimeoutMs;
    m_bRecvTimed = dwTimeout > 0 && setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwTimeout),
                              sizeof(dwTimeout)) == 0;
    return KVR_OK;
}

// Receives blocks until the last one, an error or a cancel between two blocks.
// *pbRefused is set when the server refused the file in its first block. Whatever data
// wait to be written reach the file before it returns.
DWORD CKVRSock::ReceiveFile(SOCKET s, LPCWSTR pszFileName, IKVRProgress* pDlg, HANDLE* phFile, BOOL* pbRefused)
{
    DWORD result = KVR_OK;
    for (;;) {
        BOOL bLast = FALSE;
        result = ReceiveBlock(s, pszFileName, pDlg, phFile, pbRefused, &bLast);
        if (result != KVR_OK || bLast)
            break;
        if (m_bCancel.load()) {
            result = KVR_ERR_CANCEL;
            break;
        }
    }
    if (!WritePending() && result == KVR_OK)
        result = KVR_ERR_FILE;
    return result;
}

// One block, taken in place in the read-ahead buffer. Its data join those waiting to be
// written; they go to the file before the buffer takes in more, so one WriteFile writes
// what one recv brought rather than one block.
DWORD CKVRSock::ReceiveBlock(SOCKET s, LPCWSTR pszFileName, IKVRProgress* pDlg, HANDLE* phFile, BOOL* pbRefused,
                             BOOL* pbLast)
{
    KVR_COMHEADER ch;
    if (!Held(KVR_COMHEADER_SIZE) && !WritePending())
        return KVR_ERR_FILE;
    if (!RecvComHeader(s, &ch))
        return KVR_ERR_RECV;
    const BYTE* pBlock = NULL;
    if (ch.chLen != 0) {
        if (!Held(ch.chLen) && !WritePending())
            return KVR_ERR_FILE;
        if (!RecvAll(s, ch.chLen, &pBlock))
            return KVR_ERR_RECV;
    }
    DWORD result = StoreBlock(ch, pBlock, pszFileName, pDlg, phFile, pbRefused);
    *pbLast = (ch.chSts & KVR_STS_LAST) != 0;
    return result;
}

BOOL CKVRSock::Held(int nLength) const
{
    return m_nRecvTail - m_nRecvHead >= nLength;
}

// Adds a block's data to the run waiting to be written: moved down over the comHeaders
// between it and the run, which are read already, so that the run stays in one piece.
void CKVRSock::QueueData(HANDLE hFile, const BYTE* pData, int nData)
{
    BYTE* pAt = const_cast<BYTE*>(pData);
    if (m_nPending == 0) {
        m_hPendingFile = hFile;
        m_pPending = pAt;
    } else if (m_pPending + m_nPending != pAt) {
        memmove(m_pPending + m_nPending, pAt, static_cast<size_t>(nData));
    }
    m_nPending += nData;
}

// Writes the data waiting, if there are any; FALSE when the write failed.
BOOL CKVRSock::WritePending()
{
    if (m_nPending == 0)
        return TRUE;
    int nWritten = WriteTempFile(m_hPendingFile, m_pPending, m_nPending);
    m_nPending = 0;
    return nWritten >= 0;
}

// Writes a block's data to the temporary file, which its first block opens; the last
// block must bring the total to the announced size.
DWORD CKVRSock::StoreBlock(const KVR_COMHEADER& ch, const BYTE* pBlock, LPCWSTR pszFileName, IKVRProgress* pDlg,
                           HANDLE* phFile, BOOL* pbRefused)
{
    const BYTE* pData = pBlock;
    int nData = ch.chLen;
    if (ch.chSts & KVR_STS_FIRST) {
        DWORD result = BeginFile(pBlock, pszFileName, phFile, pbRefused);
        if (result != KVR_OK)
            return result;
        pData += KVR_PRCHEADER_SIZE;
        nData -= KVR_PRCHEADER_SIZE;
    }

    if (m_ullWritten + static_cast<ULONGLONG>(nData) > m_dwExpected) {
        LogError(LOG_DATA_SIZE, SRC_FILE, LINE_DATA_SIZE, m_ullWritten + static_cast<ULONGLONG>(nData),
                 static_cast<unsigned>(m_dwExpected));
        return KVR_ERR_RECV;
    }
    if (nData > 0)
        QueueData(*phFile, pData, nData);
    m_ullWritten += static_cast<ULONGLONG>(nData);
    StepData(pDlg, nData);

    if ((ch.chSts & KVR_STS_LAST) && m_ullWritten != m_dwExpected) {
        LogError(LOG_TOTAL_SIZE, SRC_FILE, LINE_TOTAL_SIZE, static_cast<unsigned>(m_ullWritten),
                 static_cast<unsigned>(m_dwExpected));
        return KVR_ERR_RECV;
    }
    return KVR_OK;
}

// The first block's prcHeader: the server's answer and the file's size. A refusal sets
// *pbRefused; an accepted file is opened in \Temp once it is known to fit.
DWORD CKVRSock::BeginFile(const BYTE* pBlock, LPCWSTR pszFileName, HANDLE* phFile, BOOL* pbRefused)
{
    KVR_PRCHEADER ph;
    if (!ParsePrcHeader(pBlock, &ph))
        return KVR_ERR_RECV;
    if (ph.rlst != KVR_RLST_OK) {
        LogError(LOG_RLST, SRC_FILE, LINE_RLST, ph.rlst);
        *pbRefused = TRUE;
        return KVR_ERR_SERVER | ph.rlst;
    }
    // A file that can't fit is refused before it takes the flash disk's last byte from
    // everything else on the terminal.
    if (!CheckTempSpace(pszFileName, ph.phSize))
        return KVR_ERR_FILE;
    *phFile = CreateTempFile(pszFileName);
    if (*phFile == INVALID_HANDLE_VALUE)
        return KVR_ERR_FILE;
    m_dwExpected = ph.phSize;
    m_ullWritten = 0;
    m_dProgress = 0.0;
    return KVR_OK;
}

// Up to PROGRESS_DATA steps over the whole file; fractions of a step carry over to the
// next block.
void CKVRSock::StepData(IKVRProgress* pDlg, int nWritten)
{
    if (m_dwExpected == 0)
        return;
    m_dProgress += nWritten * PROGRESS_DATA / static_cast<double>(m_dwExpected);
    if (m_dProgress >= 1.0) {
        int nSteps = static_cast<int>(m_dProgress);
        Step(pDlg, nSteps);
        m_dProgress -= nSteps;
    }
}

// Tells the server whether the file arrived whole.
DWORD CKVRSock::ReportResult(SOCKET s, BOOL bFailed, IKVRProgress* pDlg)
{
    BYTE msg[KVR_RESULT_SIZE];
    (void)MakeResult(msg, sizeof(msg), bFailed);
    if (!SendAll(s, msg, sizeof(msg)))
        return KVR_ERR_REPORT;
    Step(pDlg, PROGRESS_REPORTED);
    return KVR_OK;
}

// Milliseconds left of a period that began at dwStart.
static DWORD Remaining(DWORD dwStart, DWORD dwPeriod)
{
    DWORD dwSpent = GetTickCount() - dwStart;
    return dwSpent < dwPeriod ? dwPeriod - dwSpent : 0;
}

BOOL CKVRSock::Connect(SOCKET s)
{
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_wPort);
    addr.sin_addr.s_addr = ParseIPAddress(m_szServer);   // decimal octets, as typed
    if (addr.sin_addr.s_addr == INADDR_NONE) {
        LogError(LOG_BAD_ADDRESS, SRC_FILE, LINE_BAD_ADDRESS, m_szServer);
        return FALSE;
    }

    u_long mode = 1;
    int ret = ioctlsocket(s, FIONBIO, &mode);
    if (ret != 0) {
        LogError(LOG_NONBLOCKING, SRC_FILE, LINE_NONBLOCKING, ret, WSAGetLastError());
        return FALSE;
    }

    // Attempts start one period apart. Each waits for its connection for the rest of its
    // period, so that a server that answers is connected at once; a refused attempt
    // sits out the rest of its period. A cancel is seen after each failed attempt.
    BOOL bConnected = FALSE;
    int nError = 0;
    for (int i = 0; i < m_nConnectAttempts; ++i) {
        const DWORD dwStart = GetTickCount();
        m_nAttempts.store(i + 1);
        if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            bConnected = TRUE;
            break;
        }
        nError = WSAGetLastError();
        if (nError == WSAEISCONN) {
            bConnected = TRUE;
            break;
        }
        // Under way (the first call, or one still pending from an earlier attempt).
        if (nError == WSAEWOULDBLOCK || nError == WSAEALREADY || nError == WSAEINVAL) {
            if (WaitConnected(s, Remaining(dwStart, m_dwConnectPeriodMs), &nError)) {
                bConnected = TRUE;
                break;
            }
        }
        if (m_bCancel.load())
            break;
        DWORD dwRest = Remaining(dwStart, m_dwConnectPeriodMs);
        if (dwRest > 0)
            Sleep(dwRest);
    }
    if (!bConnected)
        LogError(LOG_CONNECT, SRC_FILE, LINE_CONNECT, m_szServer, m_wPort, nError);

    mode = 0;
    ret = ioctlsocket(s, FIONBIO, &mode);
    if (ret != 0) {
        LogError(LOG_BLOCKING, SRC_FILE, LINE_BLOCKING, ret, WSAGetLastError());
        return FALSE;
    }
    return bConnected;
}

// Waits up to dwWaitMs for a pending connect: TRUE once it is made. A refused or failed
// connection ends the wait at once with its error; a wait that runs out leaves the
// connect pending (the next attempt sees it as already under way).
BOOL CKVRSock::WaitConnected(SOCKET s, DWORD dwWaitMs, int* pnError)
{
    fd_set writeSet, exceptSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(s, &writeSet);
    FD_SET(s, &exceptSet);
    timeval timeout;
    timeout.tv_sec = static_cast<long>(dwWaitMs / 1000);
    timeout.tv_usec = static_cast<long>((dwWaitMs % 1000) * 1000);
    int ret = select(0, NULL, &writeSet, &exceptSet, &timeout);
    if (ret < 0) {
        *pnError = WSAGetLastError();
        return FALSE;
    }
    if (ret == 0)
        return FALSE;
    int nSoError = 0;
    int nLen = sizeof(nSoError);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nSoError), &nLen) != 0)
        nSoError = WSAGetLastError();
    if (nSoError == 0 && FD_ISSET(s, &writeSet) && !FD_ISSET(s, &exceptSet))
        return TRUE;
    *pnError = nSoError != 0 ? nSoError : WSAECONNREFUSED;
    return FALSE;
}

BOOL CKVRSock::SendAll(SOCKET s, const BYTE* pBuffer, int nLength)
{
    // One send: on a blocking socket a short count means the connection failed.
    int ret = send(s, reinterpret_cast<const char*>(pBuffer), nLength, 0);
    if (ret < nLength) {
        LogError(LOG_SEND, SRC_FILE, LINE_SEND, LogAddress(pBuffer), nLength, ret, WSAGetLastError());
        return FALSE;
    }
    return TRUE;
}

// Waits up to the receive time-out for data, with select.
BOOL CKVRSock::WaitReadable(SOCKET s)
{
    for (;;) {
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(s, &readSet);
        timeval timeout;
        timeout.tv_sec = static_cast<long>(m_dwRecvTimeoutMs / 1000);
        timeout.tv_usec = static_cast<long>((m_dwRecvTimeoutMs % 1000) * 1000);
        int ret = select(0, &readSet, NULL, NULL, &timeout);
        if (ret == 0) {
            LogError(LOG_SELECT_TIMEOUT, SRC_FILE, LINE_SELECT_TIMEOUT, ret, m_nBlockCount);
            return FALSE;
        }
        if (ret < 0) {
            LogError(LOG_SELECT, SRC_FILE, LINE_SELECT, ret, WSAGetLastError(), m_nBlockCount);
            return FALSE;
        }
        if (FD_ISSET(s, &readSet))
            return TRUE;
    }
}

// Half the buffer holds a comHeader and the largest block: what RecvAll keeps free.
static_assert(KVR_RECV_BUFFER / 2 >= KVR_COMHEADER_SIZE + KVR_MAX_BLOCK, "the read-ahead buffer is too small");

BOOL CKVRSock::RecvAll(SOCKET s, int nLength, const BYTE** ppData)
{
    if (!m_pRecvBuf)
        return FALSE;
    if (m_nRecvTail - m_nRecvHead < nLength) {
        // More must come; nothing waits to be written then (ReceiveBlock sees to that),
        // so the buffer's bytes may move. The bytes held (less than one block) move to the front when
        // less than half the buffer is free behind them, so that every recv asks for
        // a large part of the buffer and a block always fits whole.
        const int nHeld = m_nRecvTail - m_nRecvHead;
        if (nHeld == 0) {
            m_nRecvHead = m_nRecvTail = 0;
        } else if (m_nRecvSize - m_nRecvTail < m_nRecvSize / 2) {
            memmove(m_pRecvBuf, m_pRecvBuf + m_nRecvHead, static_cast<size_t>(nHeld));
            m_nRecvHead = 0;
            m_nRecvTail = nHeld;
        }
    }
    while (m_nRecvTail - m_nRecvHead < nLength) {
        // With the time-out on the socket the recv itself waits; each select would
        // cost a round trip to the system as dear as the recv.
        if (!m_bRecvTimed && !WaitReadable(s))
            return FALSE;
        // As much as the buffer has room for: recv returns what has arrived.
        char* pInto = reinterpret_cast<char*>(m_pRecvBuf + m_nRecvTail);
        const int nAsk = m_nRecvSize - m_nRecvTail;
        int ret = recv(s, pInto, nAsk, 0);
        if (ret == SOCKET_ERROR && m_bRecvTimed && WSAGetLastError() == WSAETIMEDOUT) {
            LogError(LOG_SELECT_TIMEOUT, SRC_FILE, LINE_SELECT_TIMEOUT, 0, m_nBlockCount);
            return FALSE;
        }
        if (ret <= 0) {
            LogError(LOG_RECV, SRC_FILE, LINE_RECV, LogAddress(pInto), nAsk, ret, WSAGetLastError());
            return FALSE;
        }
        m_nRecvTail += ret;
        // A recv that filled all the room left more behind: the server is ahead, and a
        // larger buffer takes more per call. It grows once, to its largest, and only
        // while much of the file is still to come: its new pages cost a fault each the
        // first time they are filled, which a file of a few megabytes would not win back.
        if (ret == nAsk && m_nRecvSize < KVR_RECV_BUFFER_MAX &&
            m_dwExpected > m_ullWritten + KVR_RECV_GROW_REST) {
            BYTE* pLarger = static_cast<BYTE*>(realloc(m_pRecvBuf, KVR_RECV_BUFFER_MAX));
            if (pLarger) {
                m_pRecvBuf = pLarger;
                m_nRecvSize = KVR_RECV_BUFFER_MAX;
            }
        }
    }
    *ppData = m_pRecvBuf + m_nRecvHead;
    m_nRecvHead += nLength;
    return TRUE;
}

BOOL CKVRSock::RecvComHeader(SOCKET s, KVR_COMHEADER* pHeader)
{
    const BYTE* raw = NULL;
    if (!RecvAll(s, KVR_COMHEADER_SIZE, &raw))
        return FALSE;
    ++m_nBlockCount;
    *pHeader = KvrGetComHeader(raw);
    return CheckComHeader(pHeader);
}

BOOL CKVRSock::CheckComHeader(const KVR_COMHEADER* pHeader)
{
    if (pHeader->chCmd != KVR_CMD) {
        LogError(LOG_CHCMD, SRC_FILE, LINE_CHCMD, pHeader->chCmd);
        return FALSE;
    }
    if (m_nBlockCount == 1) {
        if (!(pHeader->chSts & KVR_STS_FIRST)) {
            LogError(LOG_CHSTS, SRC_FILE, LINE_CHSTS_FIRST, pHeader->chSts);
            return FALSE;
        }
        if (pHeader->chLen < KVR_PRCHEADER_SIZE) {
            LogError(LOG_CHLEN, SRC_FILE, LINE_CHLEN, pHeader->chLen);
            return FALSE;
        }
    } else if (pHeader->chSts & KVR_STS_FIRST) {
        LogError(LOG_CHSTS, SRC_FILE, LINE_CHSTS_LATER, pHeader->chSts);
        return FALSE;
    }
    return TRUE;
}

BOOL CKVRSock::ParsePrcHeader(const BYTE* pData, KVR_PRCHEADER* pHeader)
{
    *pHeader = KvrGetPrcHeader(pData);
    return CheckPrcHeader(pHeader);
}

BOOL CKVRSock::CheckPrcHeader(const KVR_PRCHEADER* pHeader)
{
    if (pHeader->phMgc != KVR_MAGIC) {
        LogError(LOG_PHMGC, SRC_FILE, LINE_PHMGC, pHeader->phMgc);
        return FALSE;
    }
    if (!(pHeader->phFlg & KVR_FLG_REPLY)) {
        LogError(LOG_PHFLG, SRC_FILE, LINE_PHFLG, pHeader->phFlg);
        return FALSE;
    }
    return TRUE;
}

BOOL CKVRSock::MakeRequest(BYTE* pBuffer, int nSize, WORD wReqID)
{
    if (wReqID != KVR_REQID_CAB && wReqID != KVR_REQID_SETUP) {
        LogError(LOG_REQID, SRC_FILE, LINE_REQID, wReqID);
        return FALSE;
    }
    if (nSize < KVR_REQUEST_SIZE)
        return FALSE;
    memset(pBuffer, 0, nSize);
    // The field is zero-filled past the code, so the request carries it whole.
    KvrPutRequest(pBuffer, m_szDeviceID, m_dwModelCode, wReqID);
    return TRUE;
}

BOOL CKVRSock::MakeResult(BYTE* pBuffer, int nSize, BOOL bFailed)
{
    if (nSize < KVR_RESULT_SIZE)
        return FALSE;
    memset(pBuffer, 0, nSize);
    KvrPutResult(pBuffer, bFailed ? KVR_RLST_FAILED : KVR_RLST_OK);
    return TRUE;
}

static void TempPath(wchar_t* pszPath, size_t nChars, LPCWSTR pszFileName)
{
    (void)_snwprintf(pszPath, nChars - 1, L"%s\\%s", KVR_TEMP_DIR, pszFileName);
    pszPath[nChars - 1] = L'\0';
}

// Looks at \Temp while the server prepares its reply: whether the folder is there and,
// if so, how much room a file of that name has. Making a missing folder waits for the
// reply, which may refuse the file.
void CKVRSock::LookAtTemp(LPCWSTR pszFileName)
{
    const DWORD dwAttributes = GetFileAttributesW(KVR_TEMP_DIR);
    m_bTempReady = dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
    m_bRoomKnown = FALSE;
    if (m_bTempReady)
        LookAtRoom(pszFileName);
}

// The free space of \Temp with what an old file of the name holds, which the new one
// replaces.
void CKVRSock::LookAtRoom(LPCWSTR pszFileName)
{
    ULARGE_INTEGER freeBytes;
    m_bRoomKnown = GetDiskFreeSpaceExW(KVR_TEMP_DIR, &freeBytes, NULL, NULL);
    if (!m_bRoomKnown) {
        m_dwRoomError = GetLastError();
        return;
    }
    m_ullRoom = freeBytes.QuadPart;
    wchar_t szPath[MAX_PATH];
    TempPath(szPath, MAX_PATH, pszFileName);
    WIN32_FILE_ATTRIBUTE_DATA old;
    if (GetFileAttributesExW(szPath, GetFileExInfoStandard, &old))
        m_ullRoom += (static_cast<ULONGLONG>(old.nFileSizeHigh) << 32) | old.nFileSizeLow;
}

BOOL CKVRSock::CheckTempSpace(LPCWSTR pszFileName, DWORD dwSize)
{
    if (!m_bTempReady) {
        if (!CreateDirectoryPath(KVR_TEMP_DIR))
            return FALSE;
        m_bTempReady = TRUE;
        LookAtRoom(pszFileName);
    }
    if (!m_bRoomKnown) {
        // Not known: the writes themselves will tell.
        LogError(LOG_FREE_SPACE, SRC_FILE, LINE_FREE_SPACE, KVR_TEMP_DIR, m_dwRoomError);
        return TRUE;
    }
    if (dwSize > m_ullRoom) {
        LogError(LOG_TEMP_SPACE, SRC_FILE, LINE_TEMP_SPACE, KVR_TEMP_DIR, static_cast<unsigned>(dwSize), m_ullRoom);
        return FALSE;
    }
    return TRUE;
}

HANDLE CKVRSock::CreateTempFile(LPCWSTR pszFileName)
{
    const BOOL bReady = m_bTempReady;
    m_bTempReady = FALSE;
    if (!bReady && !CreateDirectoryPath(KVR_TEMP_DIR))
        return INVALID_HANDLE_VALUE;
    wchar_t szPath[MAX_PATH];
    TempPath(szPath, MAX_PATH, pszFileName);
    HANDLE h = CreateFileW(szPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        LogError(LOG_CREATEFILE, SRC_FILE, LINE_CREATEFILE, szPath, GetLastError());
    return h;
}

int CKVRSock::WriteTempFile(HANDLE hFile, const BYTE* pData, int nLength)
{
    DWORD dwWritten = 0;
    if (!WriteFile(hFile, pData, static_cast<DWORD>(nLength), &dwWritten, NULL)) {
        LogError(LOG_WRITEFILE, SRC_FILE, LINE_WRITEFILE, LogAddress(pData), nLength, GetLastError());
        return -1;
    }
    return static_cast<int>(dwWritten);
}

BOOL CKVRSock::DeleteTempFile(LPCWSTR pszFileName)
{
    wchar_t szPath[MAX_PATH];
    TempPath(szPath, MAX_PATH, pszFileName);
    return DeleteFileW(szPath);
}
