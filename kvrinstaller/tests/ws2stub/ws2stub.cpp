// A Windows Sockets library for tests only: every call fails as on a terminal whose
// sockets are not available. Put beside a copy of a program and selected with
// WINEDLLOVERRIDES="ws2_32=n", it lets a test see the program's start-up refuse to run.

#include <winsock2.h>
#include <windows.h>

extern "C" int WINAPI StubWSAStartup(WORD, LPWSADATA data)
{
    if (data)
        ZeroMemory(data, sizeof(*data));
    return WSASYSNOTREADY;
}

// Everything else: not started.
extern "C" INT_PTR WINAPI StubNotInitialised()
{
    SetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
}
