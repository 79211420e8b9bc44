// kvrinstall: a whole installation with KVRInstaller on a terminal, done as a user does
// it, for ./terminal demo and ./terminal bench-install.
//
//   kvrinstall run [--desktop NAME] [--screen WxH] [--shots DIR] [--name TEXT]
//                  [--address A.B.C.D] PORT
//       starts KVRInstaller through the terminal's launcher, types the device name, the
//       address and the port with the keypad, presses Install, answers the question,
//       prints the progress bar as it moves, lets the reset notice run out and reports
//       the reset. With --shots, a PNG of every screen goes into DIR.
//   kvrinstall bench [--desktop NAME] PORT
//       the same with the values already saved (no typing, no question): prints the time
//       from Install pressed to the reset notice, then presses Enter on the notice.
//
// Exit code 0 when the terminal was reset after the installation.

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "KVRInstallerDriver.h"
#include "Keypad.h"
#include "Screenshot.h"
#include "TermSim.h"
#include "TermUi.h"
#include "resource.h"

using namespace TermUi;

namespace {

const DWORD WAIT_MS = 30000;
const DWORD RUN_TIMEOUT_MS = 300000;
const int IDC_NOTICE_TEXT = IDC_STATIC_MESSAGE;

struct Options {
    std::wstring desktop = L"kvrinstall";
    TermSim::Screen screen = {240, 320};
    std::wstring shots;
    std::wstring name = L"HT-01";
    std::wstring address = L"127.0.0.1";
    std::wstring port;
};

void Print(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string utf8(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], n, NULL, NULL);
    printf("%s\n", utf8.c_str());
    fflush(stdout);
}

std::wstring OneLine(std::wstring text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\r')
            continue;
        out += c == L'\n' ? L'|' : c;
    }
    return out;
}

double Now()
{
    static LARGE_INTEGER freq = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

class Shots {
public:
    explicit Shots(const Options& o) : m_options(o) {}
    void Take(const std::wstring& name)
    {
        if (m_options.shots.empty())
            return;
        std::wstring path = m_options.shots + L"\\" + std::to_wstring(++m_count) + L"-" + name + L".png";
        std::wstring error;
        if (TermSim::SaveDesktopScreenshot(m_options.desktop, path, &error))
            Print(L"  screenshot " + path);
        else
            Print(L"  no screenshot " + path + L": " + error);
    }

private:
    const Options& m_options;
    int m_count = 0;
};

// Watches the download dialog's bar and prints where it stands as it moves on.
void FollowProgress(HWND download, Shots* shots)
{
    HWND bar = GetDlgItem(download, IDC_PROGRESS_DOWNLOAD);
    DWORD_PTR high = 0;
    SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 2000, &high);
    int printed = -1, last = -1;
    bool shot = false;
    while (IsWindow(download)) {
        DWORD_PTR pos = 0;
        if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &pos))
            break;
        int p = static_cast<int>(pos);
        last = p;
        if (p / 25 != printed / 25) {
            printf("  progress %3d / %d\n", p, static_cast<int>(high));
            fflush(stdout);
            printed = p;
        }
        if (!shot && p >= 50 && shots) {
            shots->Take(L"download");
            shot = true;
        }
        Sleep(10);   // a person watching the bar
    }
    if (last >= 0)
        printf("  the dialog closed; the bar was last seen at %d\n", last);
    fflush(stdout);
}

int Run(const Options& o)
{
    if (!TermSim::UseDesktop(o.desktop, o.screen)) {
        Print(L"cannot open the desktop " + o.desktop);
        return 1;
    }
    Shots shots(o);
    MessageBoxAnswerer answerer({IDOK, IDOK}, 0);
    answerer.SetBeforeAnswer([&](const ShownBox& box) {
        Print(L"  box [" + box.caption + L"]: " + OneLine(box.text) + L"  -> " + (box.pressed == IDOK ? L"OK" : L"Cancel"));
        shots.Take(box.text.find(L"Error: 0x") != std::wstring::npos ? L"error-box" : L"question-box");
    });

    CKVRInstallerDriver installer(o.desktop, RUN_TIMEOUT_MS);
    HWND dlg = installer.WaitForMain(WAIT_MS);
    if (!dlg) {
        Print(L"KVRInstaller showed no main dialog");
        return 1;
    }
    Print(L"KVRInstaller: \"" + WindowText(dlg) + L"\", device ID code " + CKVRInstallerDriver::ItemText(dlg, IDC_EDIT_ID));
    shots.Take(L"main");

    bool typeName = IsWindowEnabled(GetDlgItem(dlg, IDC_EDIT_NAME)) != FALSE;
    if (typeName) {
        Print(L"typing the device name \"" + o.name + L"\"; Install before the rest is typed:");
        if (!CKVRInstallerDriver::WaitActive(dlg) || !Keypad::Type(o.name))
            return 1;
        if (!CKVRInstallerDriver::PressButton(dlg, IDC_BUTTON_INSTALL) || !answerer.WaitForBoxes(1, WAIT_MS))
            return 1;
        // Back to the first octet: Tab from Install around to it.
        if (!CKVRInstallerDriver::TabTo(dlg, IDC_EDIT_IP1))
            return 1;
        Print(L"typing the server's address " + o.address + L" and port " + o.port);
        if (!CKVRInstallerDriver::TypeAddress(o.address) || !Keypad::Type(o.port))
            return 1;
        WaitUntil([&]() { return CKVRInstallerDriver::ItemText(dlg, IDC_EDIT_PORT) == o.port; }, WAIT_MS);
        shots.Take(L"main-typed");
    }

    Print(L"pressing Install");
    double pressed = Now();
    if (!CKVRInstallerDriver::PressButton(dlg, IDC_BUTTON_INSTALL))
        return 1;
    HWND download = installer.WaitForDownload(WAIT_MS);
    if (download)
        FollowProgress(download, &shots);
    HWND notice = installer.WaitForNotice(WAIT_MS);
    if (!notice) {
        Print(L"no reset notice");
        return 1;
    }
    double elapsed = Now() - pressed;
    Print(L"reset notice: \"" + CKVRInstallerDriver::ItemText(notice, IDC_STATIC_MESSAGE) + L"\"");
    printf("  %.3f s from Install pressed to the notice\n", elapsed);
    fflush(stdout);
    shots.Take(L"notice");

    double shown = Now();
    if (!installer.WaitForEnd(WAIT_MS))
        return 1;
    printf("the terminal was %sreset (%.1f s after the notice showed); KVRInstaller's exit code 0x%lx\n",
           installer.Result().reset ? "" : "NOT ", Now() - shown, static_cast<unsigned long>(installer.Result().exitCode));
    return installer.Result().reset ? 0 : 1;
}

// Install pressed to the notice, with the values already saved; Enter on the notice. The
// time ends when the notice (or a message box, a failure) is first seen: the driver
// looks whenever the program's windows report a change, so the figure holds no polling.
int Bench(const Options& o)
{
    if (!TermSim::UseDesktop(o.desktop, o.screen))
        return 1;
    CKVRInstallerDriver installer(o.desktop, RUN_TIMEOUT_MS);
    HWND dlg = installer.WaitForMain(WAIT_MS);
    if (!dlg || !CKVRInstallerDriver::WaitActive(dlg))
        return 1;
    // The first key this process sends sets up its keyboard layout, some 40 ms of the
    // bench's own: done before the clock starts, so that the figure is the program's.
    (void)MapVirtualKeyW(VK_SPACE, MAPVK_VK_TO_VSC);
    double pressed = Now();
    if (!Keypad::Press(VK_SPACE))   // the focus waits on Install when the values are saved
        return 1;
    HWND shown = installer.WaitForOwnWindow(
        [](HWND h) {
            wchar_t cls[16] = {};
            GetClassNameW(h, cls, 16);
            if (!IsWindowVisible(h) || wcscmp(cls, L"#32770") != 0)
                return false;
            return IsMessageBox(h) || (GetDlgItem(h, IDC_NOTICE_TEXT) && !GetDlgItem(h, IDC_BUTTON_INSTALL));
        },
        600000);
    double elapsed = Now() - pressed;
    if (!shown || IsMessageBox(shown)) {
        Print(shown ? L"box: " + OneLine(MessageBoxText(shown)) : std::wstring(L"no reset notice"));
        return 1;
    }
    printf("install time_s=%.4f\n", elapsed);
    fflush(stdout);
    if (CKVRInstallerDriver::WaitActive(shown))
        Keypad::Press(VK_RETURN);
    installer.WaitForEnd(WAIT_MS);
    return installer.Result().reset ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    Options o;
    std::wstring cmd = argc > 1 ? argv[1] : L"";
    int i = 2;
    for (; i < argc && argv[i][0] == L'-' && argv[i][1] == L'-'; i += 2) {
        std::wstring opt = argv[i];
        if (i + 1 >= argc)
            break;
        std::wstring val = argv[i + 1];
        if (opt == L"--desktop")
            o.desktop = val;
        else if (opt == L"--screen")
            TermSim::ParseScreen(val, &o.screen);
        else if (opt == L"--shots")
            o.shots = val;
        else if (opt == L"--name")
            o.name = val;
        else if (opt == L"--address")
            o.address = val;
    }
    if (i < argc)
        o.port = argv[i];
    if (o.port.empty() || (cmd != L"run" && cmd != L"bench")) {
        fprintf(stderr, "usage: kvrinstall run|bench [--desktop NAME] [--screen WxH] [--shots DIR] "
                        "[--name TEXT] [--address A.B.C.D] PORT\n");
        return 2;
    }
    if (!o.shots.empty())
        CreateDirectoryW(o.shots.c_str(), NULL);
    return cmd == L"run" ? Run(o) : Bench(o);
}
