// Forms 02, 04, 07 and 08 end to end: the real program on the simulated terminal, a user
// at the keypad opening each form by its digit, reading a code of the scene with the
// trigger (or changing the sound settings), leaving with the red key, and the menu taking
// the keys back. The user waits for each window to come to the front but never brings one
// forward, and presses each key once: a key that is lost fails. The system library and the imager keep this test's state under keys of
// its own, which the program and the keypad both honour.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <HalvernState.h>
#include <KestovaState.h>

#include "AppKeys.h"
#include "Keypad.h"
#include "RivoltaDriver.h"
#include "TestSupport.h"
#include "TermUi.h"
#include "resource.h"

using namespace TestSupport;

namespace {

const DWORD WAIT_MS = 15000;
const wchar_t HALVERN_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_forms_e2e\\Halvern";
const wchar_t KESTOVA_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_forms_e2e\\Kestova";
const wchar_t SCENE_FILE[] = L"C:\\Temp\\rivolta_forms_e2e_scene.txt";
const char SCENE[] =
    "# four labels on a parcel, the QR code under the aimer\n"
    "QR\tPARCEL-0042\n"
    "Code128\tLOT-77\n"
    "EAN13\t4901234567894\n"
    "Code39\tDOCK 5\n";

bool NotEmpty(const std::wstring& s) { return !s.empty(); }

// One form's visit: its digit, a control that marks it, and what the user does there.
struct Visit {
    const char* name;
    WORD digit;
    int markId;
    std::function<void(HWND)> act;
};

class FormsEndToEnd : public testing::Test {
protected:
    PROCESS_INFORMATION m_pi = {};

    void SetUp() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, HALVERN_KEY);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, KESTOVA_KEY);
        HANDLE h = CreateFileW(SCENE_FILE, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD written = 0;
        WriteFile(h, SCENE, sizeof(SCENE) - 1, &written, NULL);
        CloseHandle(h);
    }
    void TearDown() override
    {
        RivoltaDriver::Stop(&m_pi);
        DeleteFileW(SCENE_FILE);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
        SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, NULL);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, NULL);
    }

    static void SetDeviceCode(const wchar_t* code)
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_KEY, HALVERN_DEVICE_ID_CODE, REG_SZ, code,
                                                 static_cast<DWORD>((wcslen(code) + 1) * sizeof(wchar_t))));
    }

    // Starts the program, visits each form from the menu and leaves the program with the
    // red key.
    void Tour(const std::vector<Visit>& visits)
    {
        RivoltaDriver::StartOptions options;
        options.desktop = TestDesktop();
        options.environment.push_back(std::wstring(L"TERMSIM_SCENE=") + SCENE_FILE);
        std::wstring error;
        Keypad::FocusWatch started;   // each change of the window in front is waited for
        ASSERT_TRUE(started.Ok());
        ASSERT_TRUE(RivoltaDriver::Start(options, &m_pi, &error)) << Utf8(error);
        HWND menu = RivoltaDriver::WaitForWindow(m_pi.dwProcessId, RivoltaDriver::MENU_MARK, WAIT_MS);
        ASSERT_NE(nullptr, menu);
        ASSERT_TRUE(started.Wait(menu, WAIT_MS)) << "the menu comes to the front";
        for (const Visit& v : visits) {
            SCOPED_TRACE(v.name);
            // The menu holds the coloured keys again (a moment after a form closed).
            ASSERT_TRUE(TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS));
            HWND form = RivoltaDriver::PressFor(m_pi.dwProcessId, v.digit, v.markId, WAIT_MS);
            ASSERT_NE(nullptr, form) << "the digit opens the form, in front";
            ASSERT_TRUE(TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS));
            v.act(form);
            menu = RivoltaDriver::PressFor(m_pi.dwProcessId, Keypad::AppKeyCode(Keypad::APP_RED),
                                           RivoltaDriver::MENU_MARK, WAIT_MS);
            ASSERT_NE(nullptr, menu) << "the red key goes back to the menu, in front";
            EXPECT_TRUE(TermUi::WaitUntil([&] { return !IsWindow(form); }, WAIT_MS)) << "the red key closes the form";
        }
        ASSERT_TRUE(TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS));
        ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_RED));
        ASSERT_TRUE(RivoltaDriver::WaitForExit(m_pi, WAIT_MS)) << "the red key ends the program";
    }
};

// Holds the trigger once until the control shows something; the trigger stays down all
// the while.
void ReadWithTrigger(HWND form, int fieldId)
{
    Keypad::Held trigger(Keypad::VK_TRIGGER);
    ASSERT_TRUE(trigger.Ok());
    EXPECT_TRUE(RivoltaDriver::WaitForText(form, fieldId, NotEmpty, WAIT_MS)) << "the held trigger reads";
    EXPECT_TRUE(trigger.StillDown()) << "the trigger was let go while held";
}

}  // namespace

TEST_F(FormsEndToEnd, MultiReadAimAndReadAndSoundOnAStandardDevice)
{
    std::vector<std::wstring> multi;
    std::wstring aimed, aimedName, aimedLength;
    long long volumeWhileOpen = -1;
    std::vector<Visit> visits = {
        {"Form02", '2', IDC_F02_SPIN,
         [&](HWND form) {
             // One read per code, four codes.
             ReadWithTrigger(form, IDC_F02_RESULT4);
             for (int id = IDC_F02_RESULT1; id <= IDC_F02_RESULT5; ++id)
                 multi.push_back(RivoltaDriver::ControlText(form, id));
         }},
        {"Form04", '4', IDC_F04_RADIO_SINGLE,
         [&](HWND form) {
             ReadWithTrigger(form, IDC_F04_LENGTH);
             aimed = RivoltaDriver::ControlText(form, IDC_F04_DATA);
             aimedName = RivoltaDriver::ControlText(form, IDC_F04_SYMBOLOGY);
             aimedLength = RivoltaDriver::ControlText(form, IDC_F04_LENGTH);
         }},
        {"Form07", '6', IDC_F07_VOLUME3,
         [&](HWND form) {
             // Volume 2 (medium) to 1 (soft), then saved by the red key.
             ASSERT_TRUE(TermUi::WaitUntil([&] { return IsDlgButtonChecked(form, IDC_F07_VOLUME2) == BST_CHECKED; }, WAIT_MS));
             ASSERT_TRUE(Keypad::PressAppKey(Keypad::APP_BLUE));
             ASSERT_TRUE(TermUi::WaitUntil([&] { return IsDlgButtonChecked(form, IDC_F07_VOLUME1) == BST_CHECKED; }, WAIT_MS));
         }},
        {"Form07 again", '6', IDC_F07_VOLUME3,
         [&](HWND form) {
             volumeWhileOpen = ReadMachineDword(HALVERN_KEY, HALVERN_BUZZER_VOLUME);
             EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(form, IDC_F07_VOLUME1)) << "it opens with what was saved";
         }},
    };
    Tour(visits);
    EXPECT_EQ((std::vector<std::wstring>{L"PARCEL-0042", L"LOT-77", L"4901234567894", L"DOCK 5", L""}), multi);
    EXPECT_EQ(L"PARCEL-0042", aimed);
    EXPECT_EQ(L"QR", aimedName);
    EXPECT_EQ(L"11", aimedLength);
    EXPECT_EQ(1, volumeWhileOpen) << "the saved volume holds while the program runs";
    EXPECT_EQ(2, ReadMachineDword(HALVERN_KEY, HALVERN_BUZZER_VOLUME)) << "and is put back when it ends";
}

TEST_F(FormsEndToEnd, DigitThreeReadsUnderAScanModeOnAVariantDevice)
{
    SetDeviceCode(L"PC0000000003");
    std::wstring data, name;
    std::vector<Visit> visits = {
        {"Form08", '3', IDC_F08_MODE_STANDARD,
         [&](HWND form) {
             ReadWithTrigger(form, IDC_F08_LENGTH);
             data = RivoltaDriver::ControlText(form, IDC_F08_DATA);
             name = RivoltaDriver::ControlText(form, IDC_F08_SYMBOLOGY);
         }},
    };
    Tour(visits);
    EXPECT_EQ(L"PARCEL-0042", data);
    EXPECT_EQ(L"QR", name);
}
