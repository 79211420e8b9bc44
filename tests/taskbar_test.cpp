// The shell's task bar: along the bottom of every terminal screen at the terminal's
// height, found by its class, really hidden and shown again, one per desktop.

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Screenshot.h"
#include "TaskBar.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

// Runs fn on a thread of the named desktop (a desktop's windows are found from there).
void OnDesktop(const std::wstring& desktop, const std::function<void()>& fn)
{
    std::thread t([&] {
        HDESK desk = OpenDesktopW(desktop.c_str(), 0, FALSE, GENERIC_ALL);
        if (desk && SetThreadDesktop(desk))
            fn();
        else
            ADD_FAILURE() << "cannot open desktop " << Utf8(desktop);
        if (desk)
            CloseDesktop(desk);
    });
    t.join();
}

std::vector<HWND> Bars(const std::wstring& desktop)
{
    std::vector<HWND> bars;
    OnDesktop(desktop, [&] {
        for (HWND h = FindWindowExW(NULL, NULL, TermSim::TASKBAR_CLASS, NULL); h;
             h = FindWindowExW(NULL, h, TermSim::TASKBAR_CLASS, NULL))
            bars.push_back(h);
    });
    return bars;
}

// Asked on its own desktop: the answer looks at the window's desktop too.
bool Visible(const std::wstring& desktop, HWND hwnd)
{
    bool visible = false;
    OnDesktop(desktop, [&] { visible = IsWindowVisible(hwnd) != FALSE; });
    return visible;
}

// How many rows at the bottom of the screen, in the middle of its width (between the
// start button and the clock), differ from the empty desktop above them.
int BarRowsSeen(const std::wstring& desktop)
{
    TermSim::Image image;
    std::wstring error;
    if (!TermSim::CaptureDesktop(desktop, &image, &error)) {
        ADD_FAILURE() << Utf8(error);
        return -1;
    }
    int x = image.width / 2;
    uint32_t background = image.Pixel(x, image.height / 2);
    int rows = 0;
    while (rows < image.height && image.Pixel(x, image.height - 1 - rows) != background)
        ++rows;
    return rows;
}

std::wstring BesideMe(const std::wstring& file)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

std::wstring DesktopFor(TermSim::Screen screen)
{
    std::wstring desktop = TestDesktop() + L"-" + std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height);
    TermSim::SetDesktopSize(desktop, screen);
    return desktop;
}

TEST(TaskBar, AlongTheBottomAtTheTerminalsHeightOnEveryScreen)
{
    struct Case {
        TermSim::Screen screen;
        int height;   // the terminal's bar: 26 pixels, twice that on the VGA screens
    } cases[] = {{{240, 320}, 26}, {{240, 400}, 26}, {{480, 640}, 52}, {{480, 800}, 52}};
    for (const Case& c : cases) {
        std::wstring desktop = DesktopFor(c.screen);
        TermSim::TaskBar bar;
        ASSERT_TRUE(bar.Start(desktop)) << "error " << bar.Error();
        std::vector<HWND> bars = Bars(desktop);
        ASSERT_EQ(1u, bars.size()) << Utf8(desktop);
        RECT r = {};
        GetWindowRect(bars[0], &r);
        EXPECT_EQ(0, r.left);
        EXPECT_EQ(c.screen.width, r.right);
        EXPECT_EQ(c.screen.height - c.height, r.top) << Utf8(desktop);
        EXPECT_EQ(c.screen.height, r.bottom);
        EXPECT_EQ(HWND(NULL), GetParent(bars[0]));
        int seen = -1;
        EXPECT_TRUE(WaitUntil([&] { seen = BarRowsSeen(desktop); return seen == c.height; }, 5000))
            << Utf8(desktop) << ": " << seen << " rows";
    }
}

TEST(TaskBar, HiddenAndShownAgainAsProgramsDoIt)
{
    std::wstring desktop = DesktopFor({240, 320});
    TermSim::TaskBar bar;
    ASSERT_TRUE(bar.Start(desktop)) << "error " << bar.Error();
    std::vector<HWND> bars = Bars(desktop);
    ASSERT_EQ(1u, bars.size());
    int seen = -1;

    OnDesktop(desktop, [&] { ShowWindow(bars[0], SW_HIDE); });
    // Another process's window takes the order in its own time.
    EXPECT_TRUE(WaitUntil([&] { return !Visible(desktop, bars[0]); }, 5000));
    EXPECT_TRUE(WaitUntil([&] { seen = BarRowsSeen(desktop); return seen == 0; }, 5000)) << seen << " rows";

    OnDesktop(desktop, [&] { ShowWindow(bars[0], SW_SHOW); });
    EXPECT_TRUE(WaitUntil([&] { return Visible(desktop, bars[0]); }, 5000));
    EXPECT_TRUE(WaitUntil([&] { seen = BarRowsSeen(desktop); return seen == 26; }, 5000)) << seen << " rows";
}

TEST(TaskBar, OnePerDesktopAndStopEndsIt)
{
    std::wstring desktop = DesktopFor({240, 320});
    TermSim::TaskBar first, second;
    ASSERT_TRUE(first.Start(desktop)) << "error " << first.Error();
    ASSERT_TRUE(second.Start(desktop)) << "error " << second.Error();
    EXPECT_TRUE(first.IsRunning());
    EXPECT_FALSE(second.IsRunning());   // the desktop's bar serves it
    EXPECT_EQ(1u, Bars(desktop).size());

    second.Stop();
    EXPECT_EQ(1u, Bars(desktop).size());   // not its bar to end
    first.Stop();
    EXPECT_TRUE(WaitUntil([&] { return Bars(desktop).empty(); }, 5000));
}

TEST(TaskBar, AProgramThatIsNoTaskBarIsReported)
{
    TermSim::TaskBar bar;
    EXPECT_FALSE(bar.Start(DesktopFor({240, 320}), 5000, L"C:\\Windows\\no-such-taskbar.exe"));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), bar.Error());
    EXPECT_FALSE(bar.IsRunning());
}

TEST(TaskBar, TheLauncherPutsItOnTheProgramsDesktopForTheRun)
{
    // The program run is the screenshot tool taking its own screen: the bar must be on it.
    std::wstring desktop = DesktopFor({240, 320});
    std::wstring file = L"C:\\Simulator\\tests\\" + desktop + L"-termrun.bmp";
    DeleteFileW(file.c_str());
    std::wstring cmd = TermSim::QuoteArgument(BesideMe(L"termrun.exe")) + L" --taskbar --desktop " + desktop + L" " +
                       TermSim::QuoteArgument(BesideMe(L"screenshot.exe")) + L" " + TermSim::QuoteArgument(file);
    TermSim::RunOptions options;
    options.session = false;
    options.timeoutMs = 30000;
    TermSim::RunResult r = TermSim::Run(cmd, options);
    ASSERT_TRUE(r.started) << "error " << r.error;
    EXPECT_EQ(0u, r.exitCode);
    TermSim::Image image;
    ASSERT_TRUE(TermSim::ReadBmp(file, &image));
    int x = image.width / 2, rows = 0;
    uint32_t background = image.Pixel(x, image.height / 2);
    while (rows < image.height && image.Pixel(x, image.height - 1 - rows) != background)
        ++rows;
    EXPECT_EQ(26, rows);
    // Ended with the run.
    EXPECT_TRUE(WaitUntil([&] { return Bars(desktop).empty(); }, 5000));
}

}  // namespace
