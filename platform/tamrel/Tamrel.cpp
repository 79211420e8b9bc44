// Tamrel.dll: the terminal maker's window base library for the dialog programs of the
// terminal. This file holds the version texts and the screen class; the layout, the
// message box and the operation log have files of their own (TamrelLayout.cpp,
// TamrelMessageBox.cpp, TamrelLog.cpp).

#include "Tamrel.h"

#include <cwchar>
#include <string>

#include "TamrelPrivate.h"

using SimJournal::Args;

// Attaches a record and a window procedure to a window, and reads version texts and the screen
// class for the exported calls. The record is stored as a window property before the procedure is
// swapped in, so the new procedure finds it from its first message. NULL means nothing stays
// attached and the record still belongs to the caller. The two exported calls journal their
// arguments and result before they return.
WNDPROC TamrelSubclass(HWND hwnd, LPCWSTR prop, void* record, WNDPROC proc)
{
    if (!SetPropW(hwnd, prop, record))
        return NULL;
    WNDPROC previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
    if (!previous)
        RemovePropW(hwnd, prop);
    return previous;
}

// Frees neither the record nor anything in it. The caller reads previous out of the record first,
// and passes the current message on to it itself.
void TamrelUnsubclass(HWND hwnd, LPCWSTR prop, WNDPROC previous)
{
    RemovePropW(hwnd, prop);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
}

// The version text of the first translation's FileVersion, else the fixed file version.
static bool ReadVersion(LPCWSTR path, std::wstring* version)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0)
        return false;
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(path, 0, size, &data[0]))
        return false;

    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = NULL;
    UINT len = 0;
    // For this block len counts bytes, so the check makes sure one whole language and code page
    // pair is there.
    if (VerQueryValueW(&data[0], L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &len)
        && len >= sizeof(Translation)) {
        wchar_t query[64];
        // Four hex digits each: language 0x0409 with code page 0x04B0 asks for
        // \StringFileInfo\040904b0\FileVersion.
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translations[0].language,
                 translations[0].codePage);
        wchar_t* text = NULL;
        // The text points into data, so it is copied out before the buffer goes.
        if (VerQueryValueW(&data[0], query, reinterpret_cast<void**>(&text), &len) && text && len > 0) {
            *version = text;
            return true;
        }
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    if (VerQueryValueW(&data[0], L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
        wchar_t text[64];
        // Each DWORD packs two parts, high word first: 0x00010002 and 0x00030004 give 1.2.3.4.
        swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                 HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        *version = text;
        return true;
    }
    return false;
}

extern "C" BOOL WINAPI TamrelGetAppVersion(LPCWSTR pszPath, LPWSTR pszVersion)
{
    std::wstring version;
    // A NULL path or buffer gives FALSE without a read; on FALSE the buffer is left as it was.
    BOOL found = pszPath && pszVersion && ReadVersion(pszPath, &version);
    if (found)
        lstrcpynW(pszVersion, version.c_str(), TAMREL_VERSION_CHARS);
    SimJournal::Record(TAMREL_JOURNAL_LIBRARY, "TamrelGetAppVersion", Args().Text(pszPath), found);
    return found;
}

extern "C" int WINAPI TamrelGetScreenResolusion(void)
{
    // Width and height must match exactly, so a 640 x 480 screen gets class 0.
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    int screen = TAMREL_SCREEN_QVGA;
    if (w == 480 && h == 640)
        screen = TAMREL_SCREEN_VGA;
    else if (w == 480 && h == 800)
        screen = TAMREL_SCREEN_WVGA;
    SimJournal::Record(TAMREL_JOURNAL_LIBRARY, "TamrelGetScreenResolusion", Args(), screen);
    return screen;
}
