// The system library's state on the simulated terminal: one registry key (normally
// HKLM\Software\TerminalSim\Halvern, or the key the environment names), read and
// written value by value so that every process of the terminal sees the same state.
// Also the failure overrides and the journal line of each call.
#pragma once

#include <windows.h>

#include <string>

#include "SimJournal.h"

namespace HalvernStore {

// The key under HKEY_LOCAL_MACHINE that holds the state of this process's terminal.
std::wstring KeyPath();

// How a value was found.
enum Found { MISSING, PRESENT, BROKEN };  // BROKEN: there, but of the wrong type or size

Found ReadDword(LPCWSTR name, DWORD* value);
bool WriteDword(LPCWSTR name, DWORD value);
// A text of at most maxChars - 1 characters (longer texts are cut there).
Found ReadText(LPCWSTR name, wchar_t* text, size_t maxChars);
bool WriteBinary(LPCWSTR name, const void* data, DWORD size);

// A DWORD with a default for a missing value; false when it is broken.
bool ReadDwordOr(LPCWSTR name, DWORD fallback, DWORD* value);

// The result a test or terminal asked this function to give ("Result.<function>").
bool ResultOverride(LPCSTR function, int* result);

// One journal line of library "Halvern".
void Journal(LPCSTR function, const SimJournal::Args& args, int result);
void JournalNoResult(LPCSTR function, const SimJournal::Args& args);

}  // namespace HalvernStore
