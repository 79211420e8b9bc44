// rivoltabench: start-up time of Rivolta against a bare dialog program of the same
// framework, and against that program with Rivolta's platform libraries loaded, on one
// simulated terminal screen.
//
//   rivoltabench [--rounds N] [--screen WxH] RIVOLTA.EXE BAREDIALOG.EXE BAREDIALOGLIBS.EXE
//
// One round starts each program once, in turn: the time runs from just before the
// process is created until its main window is on the screen, enabled, and its thread
// answers a message (it is waiting for keys); then the red key's message ends it. The
// first round only warms the caches and is not counted. Prints, as key=value, one line
// per program with the median, mean, minimum and maximum in milliseconds, then for each
// baseline the ratio of the medians and the least and greatest ratio within one round.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "AppKeys.h"
#include "RivoltaDriver.h"
#include "TermSim.h"

namespace {

const DWORD WAIT_MS = 20000;

double Now()
{
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

// Milliseconds to ready, or a negative number when the program didn't get there.
double OneStart(const std::wstring& program, const std::wstring& desktop)
{
    RivoltaDriver::StartOptions options;
    options.program = program;
    options.desktop = desktop;
    PROCESS_INFORMATION pi;
    double t0 = Now();
    if (!RivoltaDriver::Start(options, &pi))
        return -1;
    HWND hWnd = NULL;
    double t1 = -1;
    for (double limit = t0 + WAIT_MS; Now() < limit;) {
        hWnd = RivoltaDriver::WaitForWindow(pi.dwProcessId, RivoltaDriver::MENU_MARK, 0);
        DWORD_PTR r = 0;
        if (hWnd && SendMessageTimeoutW(hWnd, WM_NULL, 0, 0, SMTO_NORMAL, WAIT_MS, &r)) {
            t1 = Now();
            break;
        }
        Sleep(1);
    }
    if (hWnd)
        PostMessageW(hWnd, WM_KEYDOWN, VK_APP1, 0);
    if (!RivoltaDriver::WaitForExit(pi, WAIT_MS))
        t1 = -1;
    RivoltaDriver::Stop(&pi);
    return t1 < 0 ? -1 : t1 - t0;
}

struct Figures {
    double median, mean, min, max;
};

Figures Summary(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, sum / static_cast<double>(n), v.front(), v.back()};
}

const size_t PROGRAMS = 3;
const wchar_t* const NAMES[PROGRAMS] = {L"rivolta", L"bare", L"bare_libs"};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int rounds = 10;
    std::wstring screenText = L"240x320";
    std::vector<std::wstring> programs;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--rounds" && i + 1 < argc)
            rounds = _wtoi(argv[++i]);
        else if (a == L"--screen" && i + 1 < argc)
            screenText = argv[++i];
        else
            programs.push_back(a);
    }
    TermSim::Screen screen;
    if (programs.size() != PROGRAMS || rounds < 1 || !TermSim::ParseScreen(screenText, &screen)) {
        fwprintf(stderr,
                 L"usage: rivoltabench [--rounds N] [--screen WxH] RIVOLTA.EXE BAREDIALOG.EXE BAREDIALOGLIBS.EXE\n");
        return 2;
    }
    std::wstring desktop = L"rivolta-bench-" + screenText;
    if (!TermSim::UseDesktop(desktop, screen)) {
        fwprintf(stderr, L"rivoltabench: cannot open the desktop\n");
        return 1;
    }
    std::vector<double> times[PROGRAMS];
    for (int round = 0; round <= rounds; ++round) {
        for (size_t p = 0; p < PROGRAMS; ++p) {
            double ms = OneStart(programs[p], desktop);
            if (ms < 0) {
                fwprintf(stderr, L"rivoltabench: %ls did not come up\n", NAMES[p]);
                return 1;
            }
            if (round > 0)
                times[p].push_back(ms);
        }
    }
    Figures f[PROGRAMS];
    for (size_t p = 0; p < PROGRAMS; ++p) {
        f[p] = Summary(times[p]);
        wprintf(L"program=%ls screen=%ls rounds=%d median_ms=%.1f mean_ms=%.1f min_ms=%.1f max_ms=%.1f\n", NAMES[p],
                screenText.c_str(), rounds, f[p].median, f[p].mean, f[p].min, f[p].max);
    }
    // Rivolta against each baseline: the medians' ratio, and the spread of the ratios of
    // the starts of one round, which ran close together in time.
    const double goals[PROGRAMS] = {0, 1.25, 1.10};
    for (size_t p = 1; p < PROGRAMS; ++p) {
        std::vector<double> ratios;
        for (size_t r = 0; r < times[0].size(); ++r)
            ratios.push_back(times[0][r] / times[p][r]);
        Figures q = Summary(ratios);
        wprintf(L"ratio=rivolta/%ls median=%.2f round_median=%.2f round_min=%.2f round_max=%.2f goal=%.2f\n",
                NAMES[p], f[0].median / f[p].median, q.median, q.min, q.max, goals[p]);
    }
    return 0;
}
