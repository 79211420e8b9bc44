// Rivolta end to end on the simulated terminal: the real program, the shell's task bar,
// the imager looking at a scene, and a user at the keypad, who waits for what the
// program shows but never brings a window forward. The system library and the imager
// keep this test's state under keys of their own, which the program and the keypad both
// honour, so that tests that change the terminal's state may run beside it.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <HalvernState.h>
#include <KestovaState.h>

#include "AppKeys.h"
#include "Keypad.h"
#include "RivoltaDriver.h"
#include "TaskBar.h"
#include "TestSupport.h"
#include "TermUi.h"
#include "resource.h"

using namespace TestSupport;

namespace {

const DWORD WAIT_MS = 15000;
const wchar_t HALVERN_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_e2e\\Halvern";
const wchar_t KESTOVA_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_e2e\\Kestova";
const wchar_t SCENE_FILE[] = L"C:\\Temp\\rivolta_e2e_scene.txt";
const char SCENE[] = "# a QR code under the aimer, a label beside it\nQR\tE2E-QR-DATA 42\nCode128\tOTHER-1\n";

bool NotEmpty(const std::wstring& s) { return !s.empty(); }

std::vector<std::string> LogEvents(const Journal& journal, DWORD pid)
{
    std::vector<std::string> events;
    for (const MoLogCall& call : MoLogCalls(journal, pid))
        events.push_back(call.event);
    return events;
}

}  // namespace

// The test's own state keys for the run, named in the environment the program inherits.
class RivoltaEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, HALVERN_KEY);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, KESTOVA_KEY);
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, NULL);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, NULL);
    }
};

TEST_F(RivoltaEndToEnd, TheTriggerReadsTheScenesQRCodeAndTheRedKeyLeaves)
{
    HANDLE h = CreateFileW(SCENE_FILE, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    WriteFile(h, SCENE, sizeof(SCENE) - 1, &written, NULL);
    CloseHandle(h);

    TermSim::TaskBar bar;
    ASSERT_TRUE(bar.Start(L"")) << "error " << bar.Error();
    HWND hBar = FindWindowW(L"Quindrell", NULL);
    ASSERT_NE(nullptr, hBar);
    EXPECT_TRUE(IsWindowVisible(hBar));

    Journal journal;
    RivoltaDriver::StartOptions options;
    options.desktop = TestDesktop();
    options.environment.push_back(std::wstring(L"TERMSIM_SCENE=") + SCENE_FILE);
    PROCESS_INFORMATION pi;
    std::wstring error;
    Keypad::FocusWatch started;   // each change of the window in front is waited for
    ASSERT_TRUE(started.Ok());
    ASSERT_TRUE(RivoltaDriver::Start(options, &pi, &error)) << Utf8(error);

    struct Cleanup {
        PROCESS_INFORMATION* pi;
        ~Cleanup() { RivoltaDriver::Stop(pi); DeleteFileW(SCENE_FILE); }
    } cleanup{&pi};

    HWND menu = RivoltaDriver::WaitForWindow(pi.dwProcessId, RivoltaDriver::MENU_MARK, WAIT_MS);
    ASSERT_NE(nullptr, menu) << "the menu shows";
    EXPECT_TRUE(TermUi::WaitUntil([&] { return !IsWindowVisible(hBar); }, WAIT_MS)) << "the task bar hides";
    ASSERT_TRUE(started.Wait(menu, WAIT_MS)) << "the menu is in front";

    // The trigger is held once Form01 has the focus.
    HWND form = RivoltaDriver::PressFor(pi.dwProcessId, '1', RivoltaDriver::FORM01_MARK, WAIT_MS);
    ASSERT_NE(nullptr, form) << "digit 1 opens Form01, in front";
    {
        Keypad::Held trigger(Keypad::VK_TRIGGER);
        ASSERT_TRUE(trigger.Ok());
        EXPECT_TRUE(RivoltaDriver::WaitForText(form, IDC_F01_LENGTH, NotEmpty, WAIT_MS)) << "the held trigger reads";
        EXPECT_TRUE(trigger.StillDown()) << "the trigger was let go while held";
    }
    EXPECT_EQ(L"E2E-QR-DATA 42", RivoltaDriver::ControlText(form, IDC_F01_DATA));
    EXPECT_EQ(L"QR", RivoltaDriver::ControlText(form, IDC_F01_SYMBOLOGY));
    EXPECT_EQ(L"14", RivoltaDriver::ControlText(form, IDC_F01_LENGTH));

    // The red key is VK_APP1 while the program holds the user-define keys.
    EXPECT_EQ(VK_APP1, Keypad::AppKeyCode(Keypad::APP_RED));
    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_RED));
    ASSERT_TRUE(TermUi::WaitUntil([&] { return !IsWindow(form); }, WAIT_MS)) << "red closes the form";
    menu = RivoltaDriver::WaitForWindow(pi.dwProcessId, RivoltaDriver::MENU_MARK, WAIT_MS);
    ASSERT_NE(nullptr, menu);
    ASSERT_TRUE(TermUi::WaitForeground(menu, WAIT_MS)) << "the menu is in front again";
    // The menu takes the keys back a moment after the form has closed.
    ASSERT_TRUE(TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS));
    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_RED));
    DWORD code = 0;
    ASSERT_TRUE(RivoltaDriver::WaitForExit(pi, WAIT_MS, &code)) << "red ends the program";

    EXPECT_TRUE(TermUi::WaitUntil([&] { return IsWindowVisible(hBar) != FALSE; }, WAIT_MS)) << "the task bar is back";
    EXPECT_NE(VK_APP1, Keypad::AppKeyCode(Keypad::APP_RED)) << "the coloured keys are the terminal's again";
    EXPECT_EQ((std::vector<std::string>{"START", "END"}), LogEvents(journal, pi.dwProcessId));
}
