// AfxSocketInit: Windows Sockets 1.1 for the program's lifetime.

#include "afxsock.h"

#include <cstdlib>

namespace {
// Starts Winsock on the first successful call and registers the matching cleanup with atexit.
// Later calls see the flag and return TRUE without another WSAStartup, so the single WSACleanup at
// exit balances the one start that was kept.
bool g_socketsStarted = false;

void SocketTerm()
{
    if (g_socketsStarted) {
        WSACleanup();
        g_socketsStarted = false;
    }
}
}  // namespace

BOOL AFXAPI AfxSocketInit(WSADATA* lpwsaData)
{
    WSADATA data = {};
    if (g_socketsStarted) {
        if (lpwsaData)
            *lpwsaData = data;
        return TRUE;
    }
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return FALSE;
    if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
        WSACleanup();
        return FALSE;
    }
    if (lpwsaData)
        *lpwsaData = data;
    g_socketsStarted = true;
    atexit(SocketTerm);
    return TRUE;
}
