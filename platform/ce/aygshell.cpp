// aygshell.dll: the shell library's initialisation (export 9). On the simulated terminal
// the shell (the task bar, sim/taskbar) runs on its own, so there is nothing to set up
// for the caller: the call is recorded in the device journal and succeeds.

#include <windows.h>

#include "SimJournal.h"

extern "C" BOOL WINAPI ShellInit(void)
{
    SimJournal::Record("AYGSHELL", "ShellInit", SimJournal::Args(), TRUE);
    return TRUE;
}
