// The framework's entry point: the program supplies only its CWinApp object.

#include "afxwin.h"

extern "C" int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow)
{
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}

// Programs linked without -municode enter here; the framework works on the wide command
// line all the same.
extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR, int nCmdShow)
{
    LPWSTR cmd = GetCommandLineW();
    // Past the program name, as WinMain's own argument is.
    bool quoted = false;
    while (*cmd && (quoted || (*cmd != L' ' && *cmd != L'\t'))) {
        if (*cmd == L'"')
            quoted = !quoted;
        ++cmd;
    }
    while (*cmd == L' ' || *cmd == L'\t')
        ++cmd;
    return AfxWinMain(hInstance, hPrevInstance, cmd, nCmdShow);
}
