// Forms 03, 05 and 06 end to end: the real program on the simulated terminal and a user
// at the keypad. Digit 3 shows the live picture, the trigger captures and saves it and
// brings the preview back; digit 5, the blue key opens the symbology list, the list's
// keys clear and mark everything, the trigger held runs the reading test. Application key
// 1 leaves each form and the program. The user waits for each window to come to the
// front but never brings one forward, and presses each key once. The system library and the imager keep this test's
// state under keys of its own, which the program and the keypad both honour.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <HalvernState.h>
#include <KestovaState.h>

#include "AppKeys.h"
#include "Keypad.h"
#include "RivoltaDriver.h"
#include "Screenshot.h"
#include "TestSupport.h"
#include "TermUi.h"
#include "resource.h"

using namespace TestSupport;

namespace {

const DWORD WAIT_MS = 15000;
const wchar_t HALVERN_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_camera_e2e\\Halvern";
const wchar_t KESTOVA_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_camera_e2e\\Kestova";
const wchar_t SCENE_FILE[] = L"C:\\Temp\\rivolta_camera_e2e_scene.txt";
const wchar_t PICTURE_FILE[] = L"C:\\Temp\\rivolta_camera_e2e.pgm";
const wchar_t CAPTURE_FILE[] = L"C:\\My Documents\\KSVSample.bmp";
const char SCENE[] = "picture\trivolta_camera_e2e.pgm\nCodabar\tA40156B\n";
const int PICTURE_GREY = 100;


bool WriteBytes(const wchar_t* path, const std::string& bytes)
{
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(h);
    return written == bytes.size();
}

size_t CountOf(const Journal& journal, const std::string& function, DWORD pid, const std::string& result = "")
{
    size_t n = 0;
    for (const JournalLine& line : journal.Lines("Kestova", function))
        n += line.pid == pid && (result.empty() || line.result == result);
    return n;
}

class CameraEndToEnd : public testing::Test {
protected:
    PROCESS_INFORMATION m_pi = {};
    std::unique_ptr<Keypad::FocusWatch> m_started;   // made before the program starts

    void SetUp() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, HALVERN_KEY);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, KESTOVA_KEY);
        // Quick looks and a 30 frames a second preview.
        ASSERT_TRUE(WriteMachineDword(KESTOVA_KEY, KESTOVA_READ_TIME_MS, 5));
        ASSERT_TRUE(WriteMachineDword(KESTOVA_KEY, KESTOVA_PREVIEW_FPS, 30));
        ASSERT_TRUE(WriteBytes(SCENE_FILE, SCENE));
        std::string pgm = "P5\n64 48\n255\n" + std::string(64 * 48, static_cast<char>(PICTURE_GREY));
        ASSERT_TRUE(WriteBytes(PICTURE_FILE, pgm));
        DeleteFileW(CAPTURE_FILE);
        RivoltaDriver::StartOptions options;
        options.desktop = TestDesktop();
        options.environment.push_back(std::wstring(L"TERMSIM_SCENE=") + SCENE_FILE);
        std::wstring error;
        m_started.reset(new Keypad::FocusWatch());   // each change of the window in front is waited for
        ASSERT_TRUE(m_started->Ok());
        ASSERT_TRUE(RivoltaDriver::Start(options, &m_pi, &error)) << Utf8(error);
    }
    void TearDown() override
    {
        RivoltaDriver::Stop(&m_pi);
        DeleteFileW(SCENE_FILE);
        DeleteFileW(PICTURE_FILE);
        DeleteFileW(CAPTURE_FILE);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, NULL);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, NULL);
    }

    // The menu once the program has started, in front with the focus, holding the coloured
    // keys.
    HWND Started()
    {
        HWND hWnd = RivoltaDriver::WaitForWindow(m_pi.dwProcessId, RivoltaDriver::MENU_MARK, WAIT_MS);
        return hWnd && m_started->Wait(hWnd, WAIT_MS) && HoldsColouredKeys() ? hWnd : NULL;
    }

    // The window with this control that the key brings forward, in front with the focus,
    // once the program holds the coloured keys.
    HWND PressFor(WORD vk, int markId)
    {
        HWND hWnd = RivoltaDriver::PressFor(m_pi.dwProcessId, vk, markId, WAIT_MS);
        return hWnd && HoldsColouredKeys() ? hWnd : NULL;
    }

    static bool HoldsColouredKeys()
    {
        return TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS);
    }

    // The red key closes the window and brings back the one with this control.
    bool Leave(HWND hWnd, int backMarkId)
    {
        return PressFor(Keypad::AppKeyCode(Keypad::APP_RED), backMarkId) != NULL &&
               TermUi::WaitUntil([&] { return !IsWindow(hWnd); }, WAIT_MS);
    }
};

}  // namespace

TEST_F(CameraEndToEnd, DigitThreePreviewsCapturesAndResumesThenRedLeaves)
{
    Journal journal;
    DWORD pid = m_pi.dwProcessId;
    ASSERT_NE(nullptr, Started()) << "the menu";
    HWND form = PressFor('3', IDC_F03_FILE);
    ASSERT_NE(nullptr, form) << "digit 3 opens the capture form";
    ASSERT_TRUE(TermUi::WaitUntil([&] { return CountOf(journal, "KSVGetPreviewImage", pid, "0") >= 5; }, WAIT_MS));
    // The picture is on the screen: the scene's grey in the preview's middle (240 x 320:
    // 160 x 120 at 40, 40).
    bool shown = TermUi::WaitUntil(
        [&] {
            TermSim::Image screen;
            return TermSim::CaptureScreen(&screen) && screen.width == 240 &&
                   screen.Pixel(120, 100) == (PICTURE_GREY * 0x010101u);
        },
        WAIT_MS);
    EXPECT_TRUE(shown) << "the live picture shows";

    ASSERT_TRUE(Keypad::Press(Keypad::VK_TRIGGER));
    ASSERT_TRUE(TermUi::WaitUntil([&] { return CountOf(journal, "KSVSaveImage", pid, "0") == 1; }, WAIT_MS));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(CAPTURE_FILE)) << "the still is saved";
    ASSERT_TRUE(Keypad::Press(Keypad::VK_TRIGGER));
    ASSERT_TRUE(TermUi::WaitUntil([&] { return CountOf(journal, "KSVStartPreview", pid) == 2; }, WAIT_MS))
        << "the second press starts the preview again";
    ASSERT_TRUE(Leave(form, RivoltaDriver::MENU_MARK)) << "the red key goes back to the menu";
    EXPECT_EQ(2u, CountOf(journal, "KSVStopPreview", pid)) << "at the capture and when the form closed";
    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_RED));
    EXPECT_TRUE(RivoltaDriver::WaitForExit(m_pi, WAIT_MS)) << "the red key ends the program";
}

TEST_F(CameraEndToEnd, DigitFiveSelectsSymbologiesAndRunsTheReadingTest)
{
    Journal journal;
    DWORD pid = m_pi.dwProcessId;
    ASSERT_NE(nullptr, Started()) << "the menu";
    HWND form = PressFor('5', IDC_F05_COUNT);
    ASSERT_NE(nullptr, form) << "digit 5 opens the symbology test";
    EXPECT_EQ(L"Codes read in 10 seconds", RivoltaDriver::ControlText(form, IDC_F05_LABEL_COUNT));

    // The list: green clears every mark, blue marks them all, red applies them.
    HWND list = PressFor(Keypad::AppKeyCode(Keypad::APP_BLUE), IDC_F06_LIST);
    ASSERT_NE(nullptr, list) << "blue opens the symbology list";
    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_GREEN));
    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_BLUE));
    EXPECT_FALSE(IsWindowEnabled(form)) << "the form waits while its list is open";
    size_t setters = journal.Lines("Kestova", "KSVSetTLC39").size();
    // The list was the form's: the form is in front again, not the menu, and takes the keys.
    ASSERT_TRUE(Leave(list, IDC_F05_COUNT)) << "the form is in front again; in front: "
                                            << (GetForegroundWindow() == form ? "the form" : "another window");
    EXPECT_TRUE(IsWindowEnabled(form));
    ASSERT_TRUE(TermUi::WaitUntil([&] { return journal.Lines("Kestova", "KSVSetTLC39").size() > setters; }, WAIT_MS));
    EXPECT_EQ("1", JournalArgs(journal.Lines("Kestova", "KSVSetTLC39").back().args)[0]) << "every symbology on";

    {
        Keypad::Held trigger(Keypad::VK_TRIGGER);
        ASSERT_TRUE(trigger.Ok());
        EXPECT_TRUE(RivoltaDriver::WaitForText(form, IDC_F05_COUNT, [](const std::wstring& n) { return n == L"3"; },
                                               WAIT_MS))
            << "the held trigger counts the reads";
        EXPECT_TRUE(trigger.StillDown()) << "the trigger was let go while held";
    }
    ASSERT_TRUE(TermUi::WaitUntil([&] { return CountOf(journal, "KSVDecode", pid, "20") >= 1; }, WAIT_MS))
        << "releasing the trigger ends the test";
    EXPECT_EQ(L"A40156B", RivoltaDriver::ControlText(form, IDC_F05_DATA));
    EXPECT_EQ(L"Codabar(NW-7)", RivoltaDriver::ControlText(form, IDC_F05_SYMBOLOGY));
    EXPECT_NE(L"10.000", RivoltaDriver::ControlText(form, IDC_F05_TIME)) << "ended before the ten seconds";
    ASSERT_TRUE(Leave(form, RivoltaDriver::MENU_MARK)) << "the red key goes back to the menu";
    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_RED));
    EXPECT_TRUE(RivoltaDriver::WaitForExit(m_pi, WAIT_MS));
}

// Red with nothing marked: the list's box says the default symbologies are used. Answered
// with Enter, the box closes the list, and the form is in front again and takes the keys.
TEST_F(CameraEndToEnd, RedWithNothingMarkedIsToldAndTheFormHasTheKeysAfterTheBox)
{
    ASSERT_NE(nullptr, Started()) << "the menu";
    HWND form = PressFor('5', IDC_F05_COUNT);
    ASSERT_NE(nullptr, form) << "digit 5 opens the symbology test";
    HWND list = PressFor(Keypad::AppKeyCode(Keypad::APP_BLUE), IDC_F06_LIST);
    ASSERT_NE(nullptr, list) << "blue opens the symbology list";
    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_GREEN)) << "nothing marked";
    HWND box = NULL;
    {
        Keypad::FocusWatch watch;
        ASSERT_TRUE(watch.Ok() && Keypad::PressAppKey(Keypad::APP_RED));
        box = TermUi::WaitForDialog(L"Symbologies", m_pi.dwProcessId, WAIT_MS);
        ASSERT_NE(nullptr, box) << "the box over the list";
        ASSERT_TRUE(watch.Wait(box, WAIT_MS)) << "the box is in front";
    }
    EXPECT_EQ(L"No symbology is marked.\nThe default symbologies are used.", TermUi::MessageBoxText(box));
    ASSERT_EQ(form, PressFor(VK_RETURN, IDC_F05_COUNT))
        << "after the box the form is in front; in front: "
        << (GetForegroundWindow() == list ? "the list" : IsWindow(GetForegroundWindow()) ? "another window" : "none");
    EXPECT_TRUE(TermUi::WaitUntil([&] { return !IsWindow(list); }, WAIT_MS));
    ASSERT_TRUE(Leave(form, RivoltaDriver::MENU_MARK)) << "the form takes the red key";
    ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_RED));
    EXPECT_TRUE(RivoltaDriver::WaitForExit(m_pi, WAIT_MS));
}
