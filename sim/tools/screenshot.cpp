// screenshot: the simulated terminal's screen as a PNG file.
//
//   screenshot [--desktop NAME] FILE.png   (a name ending in .bmp gives a 32-bit BMP)
//
// Without --desktop it takes the screen of the desktop it was started on; with it, the
// screen of the named desktop (a terminal's screen started by termrun), by starting
// itself there. Exit code 0 when the file was written.

#include <windows.h>

#include <cstdio>
#include <string>

#include "Screenshot.h"

int wmain(int argc, wchar_t** argv)
{
    std::wstring desktop, file;
    bool bad = false;
    for (int i = 1; i < argc && !bad; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--desktop" && i + 1 < argc)
            desktop = argv[++i];
        else if (file.empty() && !arg.empty() && arg[0] != L'-')
            file = arg;
        else
            bad = true;
    }
    if (bad || file.empty()) {
        fwprintf(stderr, L"usage: screenshot [--desktop NAME] FILE.png\n");
        return 2;
    }
    if (!desktop.empty()) {
        std::wstring error;
        if (!TermSim::SaveDesktopScreenshot(desktop, file, &error)) {
            fwprintf(stderr, L"screenshot: %ls\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (!TermSim::SaveScreenshot(file)) {
        fwprintf(stderr, L"screenshot: cannot capture the screen into %ls (error %lu)\n", file.c_str(), GetLastError());
        return 1;
    }
    return 0;
}
