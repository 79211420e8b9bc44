// Our MFC-compatible subset: Windows Sockets start-up.
#pragma once

#include <winsock2.h>

#include "afxwin.h"

// Starts Windows Sockets 1.1 for the program (cleaned up when it ends). FALSE when the
// sockets are not available. lpwsaData, when given, receives the start-up details.
BOOL AFXAPI AfxSocketInit(WSADATA* lpwsaData = NULL);
