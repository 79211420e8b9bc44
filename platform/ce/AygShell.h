// The CE shell library's initialisation, which a program calls once at start-up. It is
// exported by number only (9); linking the import library binds it by that number.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AYGSHELL_INIT_ORDINAL 9

__declspec(dllimport) BOOL WINAPI ShellInit(void);

#ifdef __cplusplus
}
#endif
