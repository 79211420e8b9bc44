// termtext: what the window in front on one of the terminal's screens shows, for the
// host's tests of the page (a person reads the screen; a test reads the controls' texts).
//
//   termtext --desktop NAME      the foreground window's caption, then "ID<TAB>TEXT" for
//                                each of its controls, UTF-8
//
// Exit code 0; 1 when the screen has no such desktop or nothing is in front.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring TextOf(HWND hwnd)
{
    wchar_t buf[1024] = {};
    GetWindowTextW(hwnd, buf, 1024);
    return buf;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 || std::wstring(argv[1]) != L"--desktop") {
        std::fputs("usage: termtext --desktop NAME\n", stderr);
        return 2;
    }
    HDESK desk = OpenDesktopW(argv[2], 0, FALSE, GENERIC_ALL);
    if (!desk || !SetThreadDesktop(desk)) {
        std::fputs("termtext: no such screen (desktop)\n", stderr);
        return 1;
    }
    HWND front = GetForegroundWindow();
    if (!front) {
        std::fputs("termtext: no window in front\n", stderr);
        return 1;
    }
    std::string out = Utf8(TextOf(front)) + "\n";
    for (HWND c = GetWindow(front, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out += std::to_string(GetDlgCtrlID(c)) + "\t" + Utf8(TextOf(c)) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
