// kvrdemo: the installer's parts shown on a terminal, for ./terminal demo.
//
//   kvrdemo startup               KVRInstaller starts, a second copy is refused (its box
//                                 read and answered as a user would), Cancel ends the first
//   kvrdemo download PORT ID MODEL
//                                 the protocol client fetches both files from the
//                                 management server on 127.0.0.1:PORT into \Temp

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "KVRSock.h"
#include "SimJournal.h"
#include "TermSim.h"
#include "TermUi.h"
#include "resource.h"

using namespace TermUi;

namespace {

const wchar_t MAIN_TITLE[] = L"KVR Terminal Installer  Ver.5.03";
// Limits each wait on its own (the dialog, the box, a process ending), so a whole run may take
// several times this long.
const DWORD WAIT_MS = 15000;
const TermSim::Screen SCREEN = {240, 320};

const wchar_t INSTALLER_PATH[] = L"\\Program Files\\KVRInstaller\\KVRInstaller.exe";

void Print(const std::wstring& text)
{
    printf("%s\n", SimJournal::Utf8(text.c_str()).c_str());
    fflush(stdout);
}

// One line of a box's text as it reads on the screen.
std::wstring OneLine(std::wstring text)
{
    // Each character is replaced separately, so a CR LF pair reads as two bars: "a\r\nb" becomes
    // "a||b".
    for (wchar_t& c : text)
        if (c == L'\n' || c == L'\r')
            c = L'|';
    return text;
}

// On success the caller owns pi->hProcess, which EndedWith closes; the thread handle is closed
// here. On failure there is nothing to close.
bool Start(const std::wstring& desktop, PROCESS_INFORMATION* pi)
{
    std::wstring name = desktop;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.lpDesktop = &name[0];
    // CreateProcessW may write into its command line, so it gets a writable string. With no
    // application name given, the space in "Program Files" makes the quoting necessary.
    std::wstring cmd = TermSim::QuoteArgument(INSTALLER_PATH);
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, pi))
        return false;
    CloseHandle(pi->hThread);
    return true;
}

// Returns the exit code and closes the process handle, so call it once per started process. A
// process still running after WAIT_MS is terminated, and the result then stays STILL_ACTIVE (259),
// not the 1 given to TerminateProcess.
DWORD EndedWith(const PROCESS_INFORMATION& pi)
{
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, WAIT_MS) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    return code;
}

int Startup()
{
    const std::wstring desktop = L"kvrdemo";
    if (!TermSim::UseDesktop(desktop, SCREEN)) {
        Print(L"cannot open the demo's screen");
        return 1;
    }
    PROCESS_INFORMATION first = {}, second = {};
    if (!Start(desktop, &first)) {
        Print(L"KVRInstaller is not installed on this terminal");
        return 1;
    }
    HWND dlg = WaitForDialog(MAIN_TITLE, first.dwProcessId, WAIT_MS);
    if (!dlg) {
        Print(L"KVRInstaller showed no main dialog");
        // Also ends the installer, which would otherwise stay on the demo's desktop.
        EndedWith(first);
        return 1;
    }
    Print(L"KVRInstaller runs: \"" + WindowText(dlg) + L"\"");

    int rc = 0;
    {
        // Created before the second copy starts, so that its box finds an answerer already
        // waiting. The block ends the answerer before Cancel is pressed on the first copy.
        MessageBoxAnswerer answerer({IDOK}, 0);
        if (Start(desktop, &second)) {
            Print(L"a second copy starts");
            bool shown = answerer.WaitForBoxes(1, WAIT_MS);
            DWORD code = EndedWith(second);
            for (const ShownBox& box : answerer.Boxes())
                Print(L"  its box [" + box.caption + L"]: " + OneLine(box.text) + L"  -> OK");
            Print(L"  it ended with exit code " + std::to_wstring(code));
            if (!shown)
                rc = 1;
        }
    }
    Print(L"the first copy is still there: " + std::wstring(IsWindow(dlg) ? L"yes" : L"no"));

    // Posted, not sent, so this call does not wait for the installer to handle it. The parameters
    // are those of a real click: control ID in the low word, BN_CLICKED in the high word, the
    // button's handle in LPARAM.
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_BUTTON_CANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDC_BUTTON_CANCEL)));
    Print(L"Cancel pressed; KVRInstaller ended with exit code " + std::to_wstring(EndedWith(first)));
    return rc;
}

// Prints the progress bar's position as the download moves it: a line each time it
// passes a quarter of a file.
class ProgressPrinter : public IKVRProgress {
public:
    BOOL SetProgressRange(int nCount) override
    {
        // Each counted file stands for 100 positions: a count of 2 gives a range of 200.
        m_range = nCount * 100;
        return TRUE;
    }
    void StepProgress(int nSteps) override
    {
        int before = m_position;
        m_position += nSteps;
        // Integer division finds the crossing: 24 to 30 goes from quarter 0 to 1 and prints, 30 to
        // 49 stays in 1 and prints nothing. A step over several quarters prints one line.
        if (m_position / 25 != before / 25)
            printf("  progress %3d / %d\n", m_position, m_range);
        fflush(stdout);
    }
    int Position() const { return m_position; }

private:
    int m_range = 0;
    int m_position = 0;
};

unsigned long long SizeOf(const wchar_t* path)
{
    // A result of 0 means an empty file or one whose attributes cannot be read, such as a missing
    // one.
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &a))
        return 0;
    return (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

int Download(UINT port, LPCWSTR idCode, DWORD model)
{
    CKVRSock sock;
    sock.SetServer(L"127.0.0.1", port);
    sock.SetDevice(idCode, model);
    ProgressPrinter progress;
    DWORD result = sock.Download(&progress);
    wchar_t text[64];
    _snwprintf(text, 64, L"result 0x%lx", static_cast<unsigned long>(result));
    // _snwprintf leaves out the terminator when the text fills the buffer.
    text[63] = 0;
    Print(text);
    printf("  progress ends at %d of 200; copying each file to \\FlashDisk\\CE\\ARM adds its last 5\n", progress.Position());
    for (LPCWSTR path : {L"\\Temp\\Setup.exe", L"\\Temp\\KVRTools.CAB"})
        Print(std::wstring(L"  ") + path + L": " + std::to_wstring(SizeOf(path)) + L" bytes");
    return result == KVR_OK ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring cmd = argc > 1 ? argv[1] : L"";
    if (cmd == L"startup")
        return Startup();
    // Base 0 lets MODEL be decimal or hexadecimal (23 or 0x17); PORT is read as decimal only.
    if (cmd == L"download" && argc > 4)
        return Download(static_cast<UINT>(_wtoi(argv[2])), argv[3], static_cast<DWORD>(wcstoul(argv[4], NULL, 0)));
    fprintf(stderr, "usage: kvrdemo startup | download PORT IDCODE MODEL\n");
    return 2;
}
