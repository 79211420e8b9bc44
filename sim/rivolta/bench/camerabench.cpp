// camerabench: how the capture form's preview and the symbology form's reading test keep
// up with the imager (./terminal bench-preview, ./terminal bench-readtest).
//
//   camerabench preview  --screen WxH [--seconds N] [--fps N]
//   camerabench readtest [--read-ms N]...
//
// preview: Form03 runs for N seconds (default 20) while the imager delivers frames at a
// fixed rate (default 30 a second); then a bare loop fetches the same frames for as long
// and draws nothing. Prints the frames delivered and drawn and the CPU time of the
// capture thread beside the bare loop's.
// readtest: for each read time (default 20 and 100 ms), Form05's ten-second test with the
// trigger held, and then, with the same options, a bare loop of reads for as long: the
// count the form shows against the most reads the imager delivered.
// The forms run in this process on the English templates, the imager's state under a key
// of the benchmark's own. Exit code 0 when every run finished.

#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <Kestova.h>
#include <KestovaState.h>

#include "AppKeys.h"
#include "FormHelper.h"
#include "Keypad.h"
#include "RivoltaDriver.h"
#include "TermSim.h"
#include "TermUi.h"
#include "forms/Form03.h"
#include "forms/Form05.h"
#include "resource.h"

namespace {

const wchar_t STATE_KEY[] = L"Software\\TerminalSim\\Bench\\camerabench\\Kestova";
const wchar_t SCENE_FILE[] = L"C:\\Temp\\camerabench_scene.txt";
const DWORD WAIT_MS = 15000;

void SetDword(const wchar_t* name, DWORD value)
{
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, STATE_KEY, name, REG_DWORD, &value, sizeof(value));
}

double CpuMs(HANDLE hThread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(hThread, &created, &exited, &kernel, &user))
        return -1;
    auto ms = [](const FILETIME& f) {
        return static_cast<double>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

// Runs the dialog modally while the script acts on it from another thread of this desktop.
template <class Dialog>
void RunModal(Dialog& dlg, int markId, const std::function<void(HWND)>& script)
{
    std::thread t = TermUi::OnDesktopThread([&] {
        HWND hWnd = RivoltaDriver::WaitForWindow(GetCurrentProcessId(), markId, WAIT_MS);
        if (hWnd)
            script(hWnd);
        else
            fprintf(stderr, "camerabench: the form did not show\n");
        if (!TermUi::WaitUntil([&] { return !IsWindow(hWnd); }, WAIT_MS))
            PostMessageW(hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    dlg.DoModal();
    t.join();
}

int Preview(int seconds, int fps)
{
    SetDword(KESTOVA_PREVIEW_FPS, static_cast<DWORD>(fps));
    CRivolta_FormHelper::DetectScreenType();
    CRivolta_Form03::PreviewGeometry g = CRivolta_Form03::GeometryFor(CRivolta_FormHelper::GetScreenType());
    // The imager's frame clock ticks in whole milliseconds.
    double periodMs = static_cast<double>(1000 / fps);

    // The form: counted from its first picture on, for the whole time.
    LONG drawn = 0;
    double formCpu = 0, formWall = 0;
    CRivolta_Form03 form;
    RunModal(form, IDC_F03_FILE, [&](HWND hForm) {
        TermUi::WaitUntil([] { return CRivolta_Form03::FramesDrawn() > 0; }, WAIT_MS);
        HANDLE hThread = CRivolta_Form03::CaptureThreadHandle();
        LONG drawn0 = CRivolta_Form03::FramesDrawn();
        double cpu0 = CpuMs(hThread);
        ULONGLONG t0 = GetTickCount64();
        Sleep(static_cast<DWORD>(seconds) * 1000);   // the measured time itself
        drawn = CRivolta_Form03::FramesDrawn() - drawn0;
        formCpu = CpuMs(hThread) - cpu0;
        formWall = static_cast<double>(GetTickCount64() - t0);
        PostMessageW(hForm, WM_KEYDOWN, VK_APP1, 0);
    });
    double delivered = formWall / periodMs;

    // The bare loop: the same frames fetched for as long, nothing drawn.
    std::vector<BYTE> frame(static_cast<size_t>(g.nWidth) * g.nHeight);
    KSVStartPreview(0, 0, KSV_SENSOR_WIDTH, KSV_SENSOR_HEIGHT, g.nReduction, 2);
    int fetched = 0, size = 0;
    KSVGetPreviewImage(frame.data(), &size);
    double cpu0 = CpuMs(GetCurrentThread());
    ULONGLONG t0 = GetTickCount64();
    while (GetTickCount64() - t0 < static_cast<ULONGLONG>(seconds) * 1000)
        fetched += KSVGetPreviewImage(frame.data(), &size) == KSV_OK;
    double bareCpu = CpuMs(GetCurrentThread()) - cpu0;
    double bareWall = static_cast<double>(GetTickCount64() - t0);
    KSVStopPreview();

    printf("preview %dx%d at %d frames/s over %.1f s:\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
           fps, formWall / 1000.0);
    printf("  Form03:    %ld frames drawn of %.0f delivered (%.1f %%), capture thread CPU %.0f ms (%.2f %% of a core)\n",
           drawn, delivered, 100.0 * drawn / delivered, formCpu, 100.0 * formCpu / formWall);
    printf("  bare loop: %d frames fetched of %.0f delivered (%.1f %%), CPU %.0f ms (%.2f %% of a core)\n", fetched,
           bareWall / periodMs, 100.0 * fetched / (bareWall / periodMs), bareCpu, 100.0 * bareCpu / bareWall);
    printf("  form CPU / bare CPU: %.2fx (goal at most 1.5x); frames drawn: %.1f %% (goal at least 99 %%)\n",
           bareCpu > 0 ? (formCpu / formWall) / (bareCpu / bareWall) : 0.0, 100.0 * drawn / delivered);
    return 0;
}

// Form05's ten-second test with the trigger held: the count it shows, or -1.
int FormCount()
{
    CRivolta_Form05 form;
    std::wstring count, time;
    Keypad::FocusWatch watch;   // the trigger is held once the form has the focus
    RunModal(form, IDC_F05_COUNT, [&](HWND hForm) {
        if (watch.Wait(hForm, WAIT_MS)) {
            Keypad::Held trigger(Keypad::VK_TRIGGER);
            if (!RivoltaDriver::WaitForText(hForm, IDC_F05_TIME, [](const std::wstring& t) { return t == L"10.000"; },
                                            30000) ||
                !trigger.StillDown())
                fprintf(stderr, "camerabench: the ten-second test did not run with the trigger held\n");
        }
        count = RivoltaDriver::ControlText(hForm, IDC_F05_COUNT);
        time = RivoltaDriver::ControlText(hForm, IDC_F05_TIME);
        PostMessageW(hForm, WM_KEYDOWN, VK_APP1, 0);
    });
    return time == L"10.000" ? _wtoi(count.c_str()) : -1;
}

// The most reads the imager delivers in ten seconds with the options the form set: the
// same loop, nothing shown.
int BareCount()
{
    static WCHAR data[4096], codeID[64], aimID[64], extra[64];
    int most = 0, elapsed = 0;
    DWORD start = GetTickCount();
    do {
        elapsed = static_cast<int>(GetTickCount() - start);
        int length = 0;
        most += KSVDecode(10000, data, codeID, aimID, extra, &length, [] { return 1; }) == KSV_OK;
    } while (elapsed < 10000);
    return most;
}

int ReadTest(const std::vector<int>& readTimes)
{
    int rc = 0;
    for (int readMs : readTimes) {
        SetDword(KESTOVA_READ_TIME_MS, static_cast<DWORD>(readMs));
        // A first run sets the form's options (and gives back the read check when it
        // closes: the bare loop takes the form's 0 again); the bare loop, then the form
        // measured.
        FormCount();
        KSVSetReadCheck(0);
        int most = BareCount();
        int n = FormCount();
        if (n < 0) {
            fprintf(stderr, "camerabench: the reading test with %d ms reads did not finish\n", readMs);
            rc = 1;
            continue;
        }
        // Reads are spaced by the form's read interval (100 ms) or one look, whichever is
        // longer; the read that starts at ten seconds counts too.
        int bound = 10000 / (readMs > 100 ? readMs : 100) + 1;
        printf("reading test, %3d ms a read: the form counted %d, the imager delivered at most %d in the same time"
               " (%.1f %%, goal at least 99 %%); the interval allows at most %d (the form %.1f %%)\n",
               readMs, n, most, most ? 100.0 * n / most : 0.0, bound, 100.0 * n / bound);
    }
    return rc;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: camerabench preview --screen WxH [--seconds N] [--fps N] | readtest [--read-ms N]...\n");
        return 2;
    }
    std::wstring mode = argv[1];
    std::wstring screenText = L"240x320";
    int seconds = 20, fps = 30;
    std::vector<int> readTimes;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::wstring a = argv[i];
        if (a == L"--screen") screenText = argv[i + 1];
        else if (a == L"--seconds") seconds = _wtoi(argv[i + 1]);
        else if (a == L"--fps") fps = _wtoi(argv[i + 1]);
        else if (a == L"--read-ms") readTimes.push_back(_wtoi(argv[i + 1]));
    }
    if (readTimes.empty())
        readTimes = {20, 100};
    TermSim::Screen screen;
    if (!TermSim::ParseScreen(screenText, &screen) || seconds < 1 || fps < 1 || fps > 60) {
        fprintf(stderr, "camerabench: bad arguments\n");
        return 2;
    }
    if (!TermSim::UseDesktop(L"camerabench-" + screenText, screen)) {
        fprintf(stderr, "camerabench: cannot open the desktop\n");
        return 1;
    }
    SetCurrentDirectoryW(L"C:\\");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, STATE_KEY);
    SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, STATE_KEY);
    // A scene of codes on the desk, which the imager draws; Codabar and EAN-13 read under
    // the symbology form's defaults in every language.
    HANDLE h = CreateFileW(SCENE_FILE, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    const char scene[] = "Codabar\tA40156B\nEAN13\t4901234567894\nQR\tBENCH\n";
    DWORD written = 0;
    WriteFile(h, scene, sizeof(scene) - 1, &written, NULL);
    CloseHandle(h);
    SetEnvironmentVariableW(KESTOVA_SCENE_VARIABLE, SCENE_FILE);
    // The measured calls' journal lines go to a file of the benchmark's own, thrown away.
    SetEnvironmentVariableW(L"TERMSIM_JOURNAL", L"C:\\Temp\\camerabench.journal");
    KSVInit();
    KSVConnect();
    int rc = mode == L"preview" ? Preview(seconds, fps) : mode == L"readtest" ? ReadTest(readTimes) : 2;
    KSVDisconnect();
    KSVDeinit();
    DeleteFileW(SCENE_FILE);
    DeleteFileW(L"C:\\Temp\\camerabench.journal");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, STATE_KEY);
    return rc;
}
