// Auroset: tells the terminal's other programs that the start-up services are up, by
// setting the named event "ServicesCompleted" once.

#include <windows.h>

#include "cecore.h"

static const wchar_t SERVICES_COMPLETED_EVENT[] = L"ServicesCompleted";
static const wchar_t DBG_ACTIVATE_BEGIN[] = L"Excep@K,1,[ARS] +Activate Event\r\n";
static const wchar_t DBG_ACTIVATE_END[] = L"Excep@K,1,[ARS] -Activate Event\r\n";

// None of the entry arguments is read.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // Opens the event if a waiter created it first; it then keeps its creator's mode.
    HANDLE hEvent = CreateEventW(NULL, FALSE, FALSE, SERVICES_COMPLETED_EVENT);
    OutputDebugStringW(DBG_ACTIVATE_BEGIN);
    (void)EventModify(hEvent, EVENT_SET);
    OutputDebugStringW(DBG_ACTIVATE_END);
    (void)CloseHandle(hEvent);
    return 0;
}
