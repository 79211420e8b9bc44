// ini: reads and edits small sectioned text files ("[Section]" lines and "Key=Value"
// lines, CR LF line ends, single-byte text in the ANSI code page).
//
// The whole file is held in memory while a handle is open, and every set rewrites the
// file before it returns. A set is atomic against a kill or a power loss: the new
// content goes first to a side file (the path with ".new" appended), flushed, then over
// the file, and the side file is removed last. Every IniOpen, for reading too, finishes
// a set that a side file left behind holds completely, wherever it can write the file;
// where it can't, it reads the side file's content instead. An incomplete side file is
// dropped. The last complete copy is never removed before the file is whole again.
//
// Sections and keys are found as the leading bytes of a line: no leading blanks, no
// blanks before "=", the first occurrence wins, and values are taken byte for byte up
// to the line's CR (no trimming). Names are compared without regard to the case of the
// ASCII letters A-Z (double-byte characters compare exactly), as the system's own
// profile routines do; the settings store always uses the same letters anyway.
#pragma once

#include <windows.h>

// Value types of IniQueryValue / IniSetValue.
#define INI_TYPE_STR 0   // wide text; sizes and counts in characters
#define INI_TYPE_INT 1   // signed 32-bit integer; sizes in bytes

// Byte-order mark the content starts with (kept on rewrite, skipped when searching).
#define INI_BOM_NONE    0
#define INI_BOM_UTF8    1   // EF BB BF
#define INI_BOM_UTF16LE 2   // FF FE

// Longest section or key name, in ANSI bytes.
#define INI_MAX_NAME 259

typedef struct INIFILE {
    HANDLE hFile;    // held open for the handle's whole life
    BYTE* pData;     // content; the allocation is larger than cbData, zero beyond it
    DWORD cbData;    // content bytes; the content always ends with CR LF
    LONG nEncoding;  // INI_BOM_*
    LPWSTR pszSide;  // for editing: the side file of a set, the path with ".new" appended
    BOOL bTorn;      // for editing: the file is part-written, the side file its last complete copy
} INIFILE;

// Opens a file. Without GENERIC_WRITE in dwAccess the file must exist and other readers
// may open it too; with it, the file is created when missing and nobody else can open
// it until IniClose. NULL on failure. A set that a side file left behind is finished
// first (a reader holds the file for itself for that moment, when it can).
INIFILE* IniOpen(LPCWSTR pszPath, DWORD dwAccess);

// Reads the value of pszKey in section pszSection. pdwSize holds the buffer's capacity
// (characters with the terminator for INI_TYPE_STR, bytes for INI_TYPE_INT) and receives
// the size the value needs; with no buffer the call only tells whether the key exists.
// FALSE when the key is absent (size untouched), the value is empty or the buffer too
// small (size set).
BOOL IniQueryValue(INIFILE* pIni, LPCWSTR pszSection, LPCWSTR pszKey, DWORD dwType, void* pBuffer,
                   DWORD* pdwSize);

// Sets a value and rewrites the file. For INI_TYPE_STR pValue is the text and nCount its
// length in characters (it ends earlier at a terminator); for INI_TYPE_INT pValue points
// to an int. TRUE when the file was written. A write that can't complete (a full disk)
// leaves the file as it was; the in-memory content keeps the change, and the next
// successful set writes it. Should the file fail while its old bytes are being
// overwritten, the side file stays and the next IniOpen finishes the set; the handle's
// later sets write the file directly and keep that side file until one of them has
// made the file whole.
BOOL IniSetValue(INIFILE* pIni, LPCWSTR pszSection, LPCWSTR pszKey, DWORD dwType, const void* pValue,
                 DWORD nCount);

// Frees the content and closes the file. Always TRUE; NULL is accepted.
BOOL IniClose(INIFILE* pIni);

// The steps of writing a content, in order (a step that a content doesn't need, such as
// the cut of a file that grows, is left out).
#define INI_STEP_SIDE_CREATED   1   // side file created, empty
#define INI_STEP_SIDE_CONTENT   2   // content written to it, its trailer not yet
#define INI_STEP_SIDE_COMPLETE  3   // trailer written: from here on the set survives
#define INI_STEP_SIDE_CLOSED    4   // side file flushed and closed
#define INI_STEP_FILE_TAIL      5   // the part beyond the file's old end written
#define INI_STEP_FILE_HEAD      6   // the old bytes overwritten
#define INI_STEP_FILE_CUT       7   // a shorter content: the file cut to length
#define INI_STEP_FILE_FLUSHED   8   // the file flushed
#define INI_STEP_SIDE_REMOVED   9   // side file removed: the set is done

// For tests that stop a process at a chosen step: pfnHook is called after each step of
// every set and of every set that IniOpen finishes. NULL (the default) calls nothing.
typedef void (*INI_STEP_HOOK)(int nStep);
void IniSetStepHook(INI_STEP_HOOK pfnHook);
