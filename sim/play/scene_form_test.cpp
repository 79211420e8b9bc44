// A scene set from outside with `./terminal scene` while Rivolta's trigger reading form is
// open: the next trigger press reads the new scene's code, as a person playing the
// terminal sees it.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "HostShell.h"
#include "Keypad.h"
#include "RivoltaDriver.h"
#include "TestSupport.h"

namespace {

const DWORD WAIT_MS = 15000;

std::wstring g_want;   // what the form's data field should come to show
bool ShowsWanted(const std::wstring& text) { return text == g_want; }

TEST(SceneFromOutsideInForm01, TheNextTriggerPressReadsTheSceneSetWhileTheFormIsOpen)
{
    ASSERT_FALSE(std::string(TERMSIM_HOST_BIN).empty())
        << "the host tools' folder is unset (TERMSIM_HOST_BIN): ./terminal build sets it";
    HostShell::Folder host("termsim-scene-form-test");
    ASSERT_TRUE(host.Ok());
    std::string out;
    ASSERT_TRUE(host.Scene("set QR 'BEFORE THE FORM'", &out)) << out;

    RivoltaDriver::StartOptions options;
    options.desktop = TestSupport::TestDesktop();
    options.environment.push_back(L"TERMSIM_SCENE=" + host.SceneFile());
    PROCESS_INFORMATION pi;
    std::wstring error;
    ASSERT_TRUE(RivoltaDriver::Start(options, &pi, &error));
    struct Cleanup {
        PROCESS_INFORMATION* pi;
        ~Cleanup() { RivoltaDriver::Stop(pi); }
    } cleanup{&pi};

    HWND menu = RivoltaDriver::WaitForWindow(pi.dwProcessId, RivoltaDriver::MENU_MARK, WAIT_MS);
    ASSERT_NE(nullptr, menu);
    ASSERT_TRUE(Keypad::Focus(menu));
    ASSERT_TRUE(Keypad::Press('1'));
    HWND form = RivoltaDriver::WaitForWindow(pi.dwProcessId, RivoltaDriver::FORM01_MARK, WAIT_MS);
    ASSERT_NE(nullptr, form);
    ASSERT_TRUE(Keypad::Focus(form));

    // Scene set on the host while the form is open, and what the form then shows: data,
    // symbology name.
    const struct {
        const char* scene;
        const wchar_t* data;
        const wchar_t* name;
    } cases[] = {
        {"set QR 'FIRST SCENE 1'", L"FIRST SCENE 1", L"QR"},
        {"set EAN13 4006381333931", L"4006381333931", L"EAN-13/JAN-13"},
        {"load shelf", L"SHELF-07 BIN 3", L"QR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        ASSERT_TRUE(host.Scene(c.scene, &out)) << out;
        g_want = c.data;
        {
            Keypad::Held trigger(Keypad::VK_TRIGGER);
            ASSERT_TRUE(trigger.Ok());
            EXPECT_TRUE(RivoltaDriver::WaitForText(form, 1029, ShowsWanted, WAIT_MS))
                << "the form shows " << TestSupport::Utf8(RivoltaDriver::ControlText(form, 1029));
        }
        // The form fills its fields one after another: the name may follow the data.
        EXPECT_TRUE(TermUi::WaitUntil([&] { return RivoltaDriver::ControlText(form, 1019) == c.name; }, WAIT_MS))
            << "the form names it " << TestSupport::Utf8(RivoltaDriver::ControlText(form, 1019));
        // The trigger is up before the next scene comes.
        ASSERT_TRUE(TermUi::WaitUntil([] { return GetAsyncKeyState(Keypad::VK_TRIGGER) >= 0; }, WAIT_MS));
    }
}

}  // namespace
