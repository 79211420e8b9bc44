// camerabench: how the capture form's preview and the symbology form's reading test keep
// up with the imager (./terminal bench-preview, ./terminal bench-readtest).
//
//   camerabench preview  --screen WxH [--seconds N] [--fps N]
//   camerabench readtest [--read-ms N]... [--rounds N]
//
// preview: Form03 runs for N seconds (default 20) while the imager delivers frames at a
// fixed rate (default 30 a second); then a bare loop fetches the same frames for as long
// and draws nothing. Prints the frames delivered and drawn and the CPU time of the
// capture thread beside the bare loop's.
// readtest: for each read time (default 20 and 100 ms) and round (default 5), a bare loop
// of reads for ten seconds with the options Form05 sets, then the form's ten-second test
// with the trigger held; both counts against the bound the options and the read time
// allow, one key=value line a round and one with medians, minimum and maximum.
// The forms run in this process on the English templates, the imager's state under a key
// of the benchmark's own. Exit code 0 when every run finished.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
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

double ProcessCpuMs()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    auto ms = [](const FILETIME& f) {
        return static_cast<double>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

// The X server draws what the form paints, in a process of its own: its CPU time as
// Linux counts it (utime + stime in /proc/PID/stat, through Wine's Z: drive), in ms;
// -1 when it can't be read (no --xserver-pid, or an X server of another machine).
struct XServer {
    DWORD pid = 0;
    int ticksPerSecond = 100;
    double CpuMs() const
    {
        if (pid == 0 || ticksPerSecond <= 0)
            return -1;
        wchar_t path[64];
        swprintf(path, 64, L"Z:\\proc\\%lu\\stat", static_cast<unsigned long>(pid));
        HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE)
            return -1;
        char text[1024] = {};
        DWORD got = 0;
        BOOL ok = ReadFile(h, text, sizeof(text) - 1, &got, NULL);
        CloseHandle(h);
        const char* p = ok ? strrchr(text, ')') : NULL;
        if (!p)
            return -1;
        // After the name: state, then fields 4 to 13; utime and stime are 14 and 15.
        unsigned long long utime = 0, stime = 0;
        if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
            return -1;
        return static_cast<double>(utime + stime) * 1000.0 / ticksPerSecond;
    }
};

int Preview(int seconds, int fps, const XServer& xserver)
{
    SetDword(KESTOVA_PREVIEW_FPS, static_cast<DWORD>(fps));
    CRivolta_FormHelper::DetectScreenType();
    CRivolta_Form03::PreviewGeometry g = CRivolta_Form03::GeometryFor(CRivolta_FormHelper::GetScreenType());
    // The imager's frame clock ticks in whole milliseconds.
    double periodMs = static_cast<double>(1000 / fps);

    // The form: counted from its first picture on, for the whole time.
    LONG drawn = 0;
    double formCpu = 0, formWall = 0, formProcessCpu = 0, formX = -1;
    CRivolta_Form03 form;
    RunModal(form, IDC_F03_FILE, [&](HWND hForm) {
        TermUi::WaitUntil([] { return CRivolta_Form03::FramesDrawn() > 0; }, WAIT_MS);
        HANDLE hThread = CRivolta_Form03::CaptureThreadHandle();
        LONG drawn0 = CRivolta_Form03::FramesDrawn();
        double cpu0 = CpuMs(hThread), process0 = ProcessCpuMs(), x0 = xserver.CpuMs();
        ULONGLONG t0 = GetTickCount64();
        Sleep(static_cast<DWORD>(seconds) * 1000);   // the measured time itself
        drawn = CRivolta_Form03::FramesDrawn() - drawn0;
        formCpu = CpuMs(hThread) - cpu0;
        formProcessCpu = ProcessCpuMs() - process0;
        double x1 = xserver.CpuMs();
        formX = x0 >= 0 && x1 >= 0 ? x1 - x0 : -1;
        formWall = static_cast<double>(GetTickCount64() - t0);
        PostMessageW(hForm, WM_KEYDOWN, VK_APP1, 0);
    });
    double delivered = formWall / periodMs;

    // The bare loop: the same frames fetched for as long, nothing drawn.
    std::vector<BYTE> frame(static_cast<size_t>(g.nWidth) * g.nHeight);
    KSVStartPreview(0, 0, KSV_SENSOR_WIDTH, KSV_SENSOR_HEIGHT, g.nReduction, 2);
    int fetched = 0, size = 0;
    KSVGetPreviewImage(frame.data(), &size);
    double cpu0 = CpuMs(GetCurrentThread()), bareX0 = xserver.CpuMs();
    ULONGLONG t0 = GetTickCount64();
    while (GetTickCount64() - t0 < static_cast<ULONGLONG>(seconds) * 1000)
        fetched += KSVGetPreviewImage(frame.data(), &size) == KSV_OK;
    double bareCpu = CpuMs(GetCurrentThread()) - cpu0;
    double bareX1 = xserver.CpuMs();
    double bareX = bareX0 >= 0 && bareX1 >= 0 ? bareX1 - bareX0 : -1;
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
    // The same in one line of fields, with the drawing's cost outside the capture thread:
    // the whole process (its window thread paints) and the X server. The Wine server and
    // the screen-keeping helper are not counted.
    printf("preview screen=%dx%d fps=%d seconds=%.1f drawn_pct=%.1f capture_thread_cpu_ms=%.0f "
           "process_cpu_ms=%.0f bare_cpu_ms=%.0f", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), fps,
           formWall / 1000.0, 100.0 * drawn / delivered, formCpu, formProcessCpu, bareCpu);
    if (formX >= 0 && bareX >= 0) {
        const double bareAll = (bareCpu + bareX) / bareWall;
        printf(" xserver_cpu_ms=%.0f bare_xserver_cpu_ms=%.0f cpu_with_xserver_per_bare=%.2f\n", formX, bareX,
               bareAll > 0 ? ((formProcessCpu + formX) / formWall) / bareAll : 0.0);
    } else {
        printf(" xserver=not_counted\n");
    }
    return 0;
}

const int TEST_MS = 10000;  // Form05's test time

// What the imager shows it holds (its "Show.Options" text), for the bound below.
std::wstring ShownOptions()
{
    wchar_t buf[512] = L"";
    DWORD size = sizeof(buf);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, STATE_KEY, KESTOVA_SHOW_OPTIONS, RRF_RT_REG_SZ, NULL, buf, &size) !=
        ERROR_SUCCESS)
        return L"";
    return buf;
}

// One number of the shown options ("ReadInterval=100"), or -1.
int ShownOption(const std::wstring& options, const std::wstring& name)
{
    size_t at = (L" " + options).find(L" " + name + L"=");
    if (at == std::wstring::npos)
        return -1;
    return _wtoi(options.c_str() + at + name.size() + 1);
}

// The most reads a loop like the form's can count in the test time: a read that starts
// before the time is up is made and counted, the first read needs its looks (read check
// + 1, each the read time), and every further one its looks again or, in read mode 2,
// the read interval after the read before, whichever is longer. Read mode 1 spaces only
// the same code, and the scene has several: no interval then. -1 when the options are
// not known.
int ReadBound(int readMs, const std::wstring& options)
{
    int mode = ShownOption(options, L"ReadMode"), check = ShownOption(options, L"ReadCheck");
    int interval = ShownOption(options, L"ReadInterval");
    if (mode < 0 || check < 0 || interval < 0)
        return -1;
    int first = (check + 1) * readMs;
    int period = mode == 2 && interval > first ? interval : first;
    // Reads start at 0, at first, at first + period, ...; the one after each read that
    // started in time is made too.
    return 2 + (TEST_MS > first ? (TEST_MS - first + period - 1) / period : 0);
}

// Form05's ten-second test with the trigger held: the count it shows, or -1; *pOptions
// gets what the imager held while the form was open.
int FormCount(std::wstring* pOptions)
{
    CRivolta_Form05 form;
    std::wstring count, time;
    Keypad::FocusWatch watch;   // the trigger is held once the form has the focus
    RunModal(form, IDC_F05_COUNT, [&](HWND hForm) {
        *pOptions = ShownOptions();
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

// The form's loop with nothing shown: what the imager delivers to a caller that asks
// again at once.
int BareCount()
{
    static WCHAR data[4096], codeID[64], aimID[64], extra[64];
    int count = 0, elapsed = 0;
    DWORD start = GetTickCount();
    do {
        elapsed = static_cast<int>(GetTickCount() - start);
        int length = 0;
        count += KSVDecode(10000, data, codeID, aimID, extra, &length, [] { return 1; }) == KSV_OK;
    } while (elapsed < TEST_MS);
    return count;
}

struct Spread {
    double median, min, max;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

void PrintSpread(const char* name, const std::vector<double>& v, const char* format)
{
    Spread s = SpreadOf(v);
    std::string f = std::string(" %s_median=") + format + " %s_min=" + format + " %s_max=" + format;
    printf(f.c_str(), name, s.median, name, s.min, name, s.max);
}

int ReadTest(const std::vector<int>& readTimes, int rounds)
{
    const double GOAL = 0.99;
    int rc = 0;
    for (int readMs : readTimes) {
        SetDword(KESTOVA_READ_TIME_MS, static_cast<DWORD>(readMs));
        // A first run sets the form's options; the form gives back the read check when it
        // closes, so the bare loop takes the form's 0 again.
        std::wstring formOptions;
        FormCount(&formOptions);
        int bound = ReadBound(readMs, formOptions);
        if (bound < 0) {
            fprintf(stderr, "camerabench: the imager's options are not shown\n");
            return 1;
        }
        std::vector<double> forms, bares, formRatio, bareRatio;
        for (int round = 1; round <= rounds; ++round) {
            KSVSetReadCheck(0);
            if (ShownOptions() != formOptions) {
                fprintf(stderr, "camerabench: the bare loop's options are not the form's\n");
                return 1;
            }
            int bare = BareCount();
            std::wstring options;
            int form = FormCount(&options);
            if (form < 0 || options != formOptions) {
                fprintf(stderr, "camerabench: the reading test with %d ms reads did not finish\n", readMs);
                rc = 1;
                continue;
            }
            printf("readtest read_ms=%d round=%d bound=%d form=%d bare=%d form_per_bound=%.3f bare_per_bound=%.3f\n",
                   readMs, round, bound, form, bare, static_cast<double>(form) / bound,
                   static_cast<double>(bare) / bound);
            fflush(stdout);
            forms.push_back(form);
            bares.push_back(bare);
            formRatio.push_back(static_cast<double>(form) / bound);
            bareRatio.push_back(static_cast<double>(bare) / bound);
        }
        if (forms.empty())
            continue;
        printf("readtest read_ms=%d interval_ms=%d read_mode=%d read_check=%d test_ms=%d bound=%d rounds=%d", readMs,
               ShownOption(formOptions, L"ReadInterval"), ShownOption(formOptions, L"ReadMode"),
               ShownOption(formOptions, L"ReadCheck"), TEST_MS, bound, static_cast<int>(forms.size()));
        PrintSpread("form", forms, "%.1f");
        PrintSpread("bare", bares, "%.1f");
        PrintSpread("form_per_bound", formRatio, "%.3f");
        PrintSpread("bare_per_bound", bareRatio, "%.3f");
        printf(" goal_form_per_bound=%.2f goal_met=%s\n", GOAL, SpreadOf(formRatio).median >= GOAL ? "yes" : "no");
        fflush(stdout);
    }
    return rc;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: camerabench preview --screen WxH [--seconds N] [--fps N] [--xserver-pid PID --clock-ticks HZ] | readtest [--read-ms N]... [--rounds N]\n");
        return 2;
    }
    std::wstring mode = argv[1];
    std::wstring screenText = L"240x320";
    int seconds = 20, fps = 30, rounds = 5;
    XServer xserver;
    std::vector<int> readTimes;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::wstring a = argv[i];
        if (a == L"--screen") screenText = argv[i + 1];
        else if (a == L"--seconds") seconds = _wtoi(argv[i + 1]);
        else if (a == L"--fps") fps = _wtoi(argv[i + 1]);
        else if (a == L"--read-ms") readTimes.push_back(_wtoi(argv[i + 1]));
        else if (a == L"--rounds") rounds = _wtoi(argv[i + 1]);
        else if (a == L"--xserver-pid") xserver.pid = static_cast<DWORD>(_wtoi(argv[i + 1]));
        else if (a == L"--clock-ticks") xserver.ticksPerSecond = _wtoi(argv[i + 1]);
    }
    if (readTimes.empty())
        readTimes = {20, 100};
    TermSim::Screen screen;
    if (!TermSim::ParseScreen(screenText, &screen) || seconds < 1 || fps < 1 || fps > 60 || rounds < 1) {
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
    int rc = mode == L"preview" ? Preview(seconds, fps, xserver) : mode == L"readtest" ? ReadTest(readTimes, rounds) : 2;
    KSVDisconnect();
    KSVDeinit();
    DeleteFileW(SCENE_FILE);
    DeleteFileW(L"C:\\Temp\\camerabench.journal");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, STATE_KEY);
    return rc;
}
