// rivoltatour: a tour of Rivolta on one simulated terminal screen, for the demo.
//
//   rivoltatour --screen WxH --locale LANG --scene FILE --out FOLDER [--desktop NAME]
//
// Starts Rivolta on a desktop of that size in that language, with the scene file in
// front of the imager, and acts as a user at the keypad: the menu, digit 1 for the
// trigger reading form, the blue key for reads while the trigger is held, the trigger
// held until the code shows, the red key twice to leave. Each screen is saved as a PNG
// file in FOLDER. Exit code 0 when every step happened.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "AppKeys.h"
#include "Keypad.h"
#include "RivoltaDriver.h"
#include "cameratour.h"
#include "formstour.h"
#include "Screenshot.h"
#include "TaskBar.h"
#include "TermSim.h"
#include "TermUi.h"
#include "resource.h"

namespace {

const DWORD WAIT_MS = 15000;

bool NotEmpty(const std::wstring& s) { return !s.empty(); }

int Fail(const wchar_t* what)
{
    fwprintf(stderr, L"rivoltatour: %ls\n", what);
    return 1;
}

void Shot(const std::wstring& folder, const std::wstring& name)
{
    std::wstring path = folder + L"\\" + name + L".png";
    if (TermSim::SaveScreenshot(path))
        wprintf(L"  screenshot %ls.png\n", name.c_str());
    else
        wprintf(L"  screenshot %ls.png failed\n", name.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // The Japanese texts go out as UTF-8, whatever the console's code page.
    _setmode(_fileno(stdout), _O_U8TEXT);
    std::wstring screenText = L"240x320", locale = L"en_US.UTF-8", scene, out, desktop;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::wstring a = argv[i];
        if (a == L"--screen") screenText = argv[i + 1];
        else if (a == L"--locale") locale = argv[i + 1];
        else if (a == L"--scene") scene = argv[i + 1];
        else if (a == L"--out") out = argv[i + 1];
        else if (a == L"--desktop") desktop = argv[i + 1];
    }
    TermSim::Screen screen;
    if (!TermSim::ParseScreen(screenText, &screen) || out.empty()) {
        fwprintf(stderr, L"usage: rivoltatour --screen WxH --locale LANG --scene FILE --out FOLDER\n");
        return 2;
    }
    if (desktop.empty())
        desktop = L"rivolta-tour-" + screenText;
    if (!TermSim::UseDesktop(desktop, screen))
        return Fail(L"cannot open the desktop");
    CreateDirectoryW(out.c_str(), NULL);
    TermSim::TaskBar bar;
    if (!bar.Start(L""))
        wprintf(L"  (no task bar: error %lu)\n", bar.Error());
    HWND hBar = FindWindowW(TermSim::TASKBAR_CLASS, NULL);

    RivoltaDriver::StartOptions options;
    options.desktop = desktop;
    options.locale = locale;
    if (!scene.empty())
        options.environment.push_back(L"TERMSIM_SCENE=" + scene);
    PROCESS_INFORMATION pi;
    std::wstring error;
    Keypad::FocusWatch started;   // each change of the window in front is waited for
    if (!RivoltaDriver::Start(options, &pi, &error))
        return Fail(error.c_str());
    wprintf(L"  Rivolta started (%ls, %ls)\n", screenText.c_str(), locale.c_str());

    int rc = 0;
    HWND menu = RivoltaDriver::WaitForWindow(pi.dwProcessId, RivoltaDriver::MENU_MARK, WAIT_MS);
    if (!menu) {
        RivoltaDriver::Stop(&pi);
        return Fail(L"no menu");
    }
    started.Wait(menu, WAIT_MS);
    if (hBar)
        wprintf(L"  task bar %ls while the menu is open\n", IsWindowVisible(hBar) ? L"still shown" : L"hidden");
    wprintf(L"  menu: \"%ls\", %ls\n", RivoltaDriver::ControlText(menu, IDC_MENU_TITLE).c_str(),
            RivoltaDriver::ControlText(menu, IDC_MENU_VERSION).c_str());
    FormsTour::Settle(menu);
    Shot(out, L"menu");

    // The trigger is held below, once Form01 has the focus.
    HWND form = RivoltaDriver::PressFor(pi.dwProcessId, '1', RivoltaDriver::FORM01_MARK, WAIT_MS);
    if (!form) {
        RivoltaDriver::Stop(&pi);
        return Fail(L"digit 1 opened no Form01");
    }
    wprintf(L"  digit 1: Form01 \"%ls\"\n", RivoltaDriver::ControlText(form, IDC_F01_TITLE).c_str());
    FormsTour::Settle(form);
    Shot(out, L"form01");

    // Reads only while the trigger is held, then the trigger held until the code shows.
    Keypad::PressAppKey(Keypad::APP_BLUE);
    TermUi::WaitUntil([&] { return IsDlgButtonChecked(form, IDC_F01_RADIO_HELD) == BST_CHECKED; }, WAIT_MS);
    {
        Keypad::Held trigger(Keypad::VK_TRIGGER);
        if (!RivoltaDriver::WaitForText(form, IDC_F01_LENGTH, NotEmpty, WAIT_MS))
            rc = Fail(L"the held trigger read nothing");
    }
    wprintf(L"  trigger held: data \"%ls\", symbology \"%ls\", length %ls\n",
            RivoltaDriver::ControlText(form, IDC_F01_DATA).c_str(), RivoltaDriver::ControlText(form, IDC_F01_SYMBOLOGY).c_str(),
            RivoltaDriver::ControlText(form, IDC_F01_LENGTH).c_str());
    Shot(out, L"form01-read");

    menu = RivoltaDriver::PressFor(pi.dwProcessId, Keypad::AppKeyCode(Keypad::APP_RED), RivoltaDriver::MENU_MARK,
                                   WAIT_MS);
    if (!menu) {
        RivoltaDriver::Stop(&pi);
        return Fail(L"the red key did not go back to the menu");
    }
    TermUi::WaitForeground(menu, WAIT_MS);
    TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS);
    auto shot = [&](const std::wstring& name) { Shot(out, name); };
    if (int formsRc = FormsTour::VisitForms(pi, shot))
        rc = formsRc;
    if (int cameraRc = CameraTour::VisitForms(pi, shot, out))
        rc = cameraRc;
    Keypad::PressAppKey(Keypad::APP_RED);
    DWORD code = 0;
    if (!RivoltaDriver::WaitForExit(pi, WAIT_MS, &code)) {
        RivoltaDriver::Stop(&pi);
        return Fail(L"the red key did not end the program");
    }
    wprintf(L"  red key twice: Rivolta ended (exit code %lu)\n", code);
    if (hBar && TermUi::WaitUntil([&] { return IsWindowVisible(hBar) != FALSE; }, WAIT_MS))
        wprintf(L"  task bar shown again\n");
    CloseHandle(pi.hProcess);
    if (int variantRc = FormsTour::VariantRun(options, shot))
        rc = variantRc;
    return rc;
}
