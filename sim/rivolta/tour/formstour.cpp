// Forms 02, 04, 07 and 08 in the demo's tour.

#include "AppKeys.h"
#include "formstour.h"

#include <cstdio>
#include <vector>

#include <HalvernState.h>
#include <KestovaState.h>

#include "Keypad.h"
#include "TermUi.h"
#include "resource.h"

namespace FormsTour {

namespace {

// The limit in milliseconds for each single wait, not for the tour: a run with several failed
// waits takes this long for each of them.
const DWORD WAIT_MS = 15000;
// The whole tree under this key is deleted before and after a variant run, so nothing that should
// outlive the run may be kept here.
const wchar_t VARIANT_HALVERN_KEY[] = L"Software\\TerminalSim\\Demo\\RivoltaVariant\\Halvern";

bool NotEmpty(const std::wstring& s) { return !s.empty(); }

// Gives back 1, so that a caller can either return it at once or note it in rc and go on.
int Fail(const wchar_t* what)
{
    fwprintf(stderr, L"rivoltatour: %ls\n", what);
    return 1;
}

// The call gives the length without the terminator when the value fits, and the size needed when
// it doesn't. So 511 characters are the longest value taken; an unset, empty or longer one (n of
// 0, or 512 and more) gives the fallback.
std::wstring StateKey(const wchar_t* variable, const wchar_t* fallback)
{
    wchar_t buf[512] = {};
    DWORD n = GetEnvironmentVariableW(variable, buf, 512);
    return n > 0 && n < 512 ? std::wstring(buf) : std::wstring(fallback);
}

// A missing value and one of another registry type both give the fallback. The wider result holds
// every DWORD without a change of sign.
long long Dword(const std::wstring& key, const wchar_t* name, long long fallback)
{
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, NULL, &value, &size) != ERROR_SUCCESS)
        return fallback;
    return value;
}

// The size goes in as bytes (2048 for 1024 characters). A value that is missing, of another type
// or too long for the buffer reads as empty, so callers can't tell these cases apart.
std::wstring Text(const std::wstring& key, const wchar_t* name)
{
    wchar_t buf[1024] = {};
    DWORD size = sizeof(buf);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, NULL, buf, &size) != ERROR_SUCCESS)
        return L"";
    return buf;
}

// Waits until the menu holds the coloured keys again and has the focus.
HWND BackToMenu(const PROCESS_INFORMATION& pi)
{
    HWND menu = RivoltaDriver::WaitForWindow(pi.dwProcessId, RivoltaDriver::MENU_MARK, WAIT_MS);
    if (!menu)
        return NULL;
    TermUi::WaitForeground(menu, WAIT_MS);
    // The meaning of the coloured keys changes with the window in use, so a key looked up before
    // this mapping is back could send the wrong code.
    TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS);
    return menu;
}


// Opens a form with its digit and waits until it has the focus (the trigger may be held
// then) and holds the coloured keys.
HWND OpenForm(const PROCESS_INFORMATION& pi, WORD digit, int markId)
{
    // The form is recognised by a control it holds, markId, and not by its title, which is a text
    // of the chosen language.
    HWND form = RivoltaDriver::PressFor(pi.dwProcessId, digit, markId, WAIT_MS);
    if (!form)
        return NULL;
    TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS);
    Settle(form);
    return form;
}

// Holds the trigger once until the field shows something.
bool ReadWithTrigger(HWND form, int fieldId)
{
    // The trigger goes down here and stays down until the function returns, so the whole wait
    // below runs with it held. The field must be empty beforehand: text left from an earlier read
    // would end the wait at once.
    Keypad::Held trigger(Keypad::VK_TRIGGER);
    return RivoltaDriver::WaitForText(form, fieldId, NotEmpty, WAIT_MS) && trigger.StillDown();
}

// The red key closes the form; the menu comes back to the front and takes the focus (each
// change of the window in front is waited for, so that a key may be held later).
bool Close(const PROCESS_INFORMATION& pi, HWND form)
{
    // The red key's code is looked up at the moment of the press, while the form's mapping holds.
    // The menu showing is not enough: the old window must also be gone before the next form is
    // opened.
    return RivoltaDriver::PressFor(pi.dwProcessId, Keypad::AppKeyCode(Keypad::APP_RED), RivoltaDriver::MENU_MARK,
                                   WAIT_MS) != NULL &&
           TermUi::WaitUntil([&] { return !IsWindow(form); }, WAIT_MS);
}

}  // namespace

void Settle(HWND form)
{
    DWORD_PTR result = 0;
    // WM_NULL does nothing in the window, but its answer comes only once the window's thread is
    // free to take messages. The time limit keeps a hung form from hanging the tour.
    SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, WAIT_MS, &result);
    // Painted now, not when its thread next finds its queue empty.
    RedrawWindow(form, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, WAIT_MS, &result);
}

// A form that doesn't open or close ends the visit at once, since the next digit needs the menu. A
// read that fails is only noted in rc, and the remaining forms are still shown.
int VisitForms(const PROCESS_INFORMATION& pi, const ShotFn& shot)
{
    int rc = 0;
    // Both keys are looked up as the environment names them, so that the values printed below come
    // from the state in use and not from a default key beside it.
    const std::wstring halvernKey = StateKey(HALVERN_STATE_KEY_VARIABLE, HALVERN_STATE_KEY);
    const std::wstring kestovaKey = StateKey(KESTOVA_STATE_KEY_VARIABLE, KESTOVA_STATE_KEY);

    // Form02: four codes with one press, read one after the other.
    HWND form = OpenForm(pi, '2', IDC_F02_SPIN);
    if (!form)
        return Fail(L"digit 2 opened no Form02");
    wprintf(L"  digit 2: Form02 \"%ls\"\n", RivoltaDriver::ControlText(form, IDC_F02_TITLE).c_str());
    shot(L"form02");
    // The fields fill in order, so text in the fourth stands for all four reads.
    if (!ReadWithTrigger(form, IDC_F02_RESULT4))
        rc = Fail(L"Form02 read fewer than four codes");
    wprintf(L"  trigger held: %ls | %ls | %ls | %ls\n", RivoltaDriver::ControlText(form, IDC_F02_RESULT1).c_str(),
            RivoltaDriver::ControlText(form, IDC_F02_RESULT2).c_str(), RivoltaDriver::ControlText(form, IDC_F02_RESULT3).c_str(),
            RivoltaDriver::ControlText(form, IDC_F02_RESULT4).c_str());
    Settle(form);
    shot(L"form02-read");
    if (!Close(pi, form) || !BackToMenu(pi))
        return Fail(L"the red key did not leave Form02");

    // Form04: the two-step way, aimer first, then the read.
    form = OpenForm(pi, '4', IDC_F04_RADIO_SINGLE);
    if (!form)
        return Fail(L"digit 4 opened no Form04");
    wprintf(L"  digit 4: Form04 \"%ls\"\n", RivoltaDriver::ControlText(form, 1058).c_str());
    Keypad::PressAppKey(Keypad::APP_BLUE);
    // The two-step mode must be chosen before the trigger moves, or the press below would act
    // under the mode the form opened with.
    TermUi::WaitUntil([&] { return IsDlgButtonChecked(form, IDC_F04_RADIO_TWO_STEP) == BST_CHECKED; }, WAIT_MS);
    // A short press, not a held one: it only starts the aimer. The read comes from the second
    // press, made by ReadWithTrigger.
    Keypad::Press(Keypad::VK_TRIGGER);
    // The aimer is seen in the options the imager's state holds in the registry, which are polled
    // until they show it lit.
    TermUi::WaitUntil([&] { return Text(kestovaKey, KESTOVA_SHOW_OPTIONS).find(L"Aimer=1") != std::wstring::npos; },
                      WAIT_MS);
    wprintf(L"  blue key, trigger: aiming; the imager holds %ls\n", Text(kestovaKey, KESTOVA_SHOW_OPTIONS).c_str());
    Settle(form);
    shot(L"form04-aiming");
    if (!ReadWithTrigger(form, IDC_F04_LENGTH))
        rc = Fail(L"Form04's second press read nothing");
    wprintf(L"  trigger again: data \"%ls\", symbology \"%ls\", length %ls\n",
            RivoltaDriver::ControlText(form, IDC_F04_DATA).c_str(), RivoltaDriver::ControlText(form, IDC_F04_SYMBOLOGY).c_str(),
            RivoltaDriver::ControlText(form, IDC_F04_LENGTH).c_str());
    Settle(form);
    shot(L"form04-read");
    if (!Close(pi, form) || !BackToMenu(pi))
        return Fail(L"the red key did not leave Form04");

    // Form07: the buzzer one step softer, the vibrator switched, saved by the red key.
    form = OpenForm(pi, '6', IDC_F07_VOLUME3);
    if (!form)
        return Fail(L"digit 6 opened no Form07");
    // The 2 and 0 are printed when the state holds no such value yet.
    wprintf(L"  digit 6: Form07 \"%ls\": buzzer volume %lld, vibrator mute %lld\n",
            RivoltaDriver::ControlText(form, IDC_F07_TITLE).c_str(), Dword(halvernKey, HALVERN_BUZZER_VOLUME, 2),
            Dword(halvernKey, HALVERN_VIBRATOR_MUTE, 0));
    shot(L"form07");
    Keypad::PressAppKey(Keypad::APP_BLUE);
    Keypad::PressAppKey(Keypad::APP_GREEN);
    // Only the later key's effect is waited for; the softer volume shows in the values printed
    // after the form has closed.
    TermUi::WaitUntil([&] { return IsDlgButtonChecked(form, IDC_F07_VIBRATOR_OFF) == BST_CHECKED; }, WAIT_MS);
    Settle(form);
    shot(L"form07-changed");
    if (!Close(pi, form) || !BackToMenu(pi))
        return Fail(L"the red key did not leave Form07");
    wprintf(L"  blue, green, red: saved; buzzer volume %lld, vibrator mute %lld while Rivolta runs\n",
            Dword(halvernKey, HALVERN_BUZZER_VOLUME, 2), Dword(halvernKey, HALVERN_VIBRATOR_MUTE, 0));
    return rc;
}

// The options come by value, so the variable added below stays out of the caller's copy. After the
// setup there is no early return: each failure sets rc and falls through to the cleanup at the
// end. With no menu, for example, form stays NULL, both form branches are skipped, and the wait
// for the exit, Stop and the cleanup still run.
int VariantRun(RivoltaDriver::StartOptions options, const ShotFn& shot)
{
    // The program and the keypad both find the system library's state under this key.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, VARIANT_HALVERN_KEY);
    // An array and not a pointer, so that sizeof gives the bytes of the text with its terminator,
    // as REG_SZ wants: 12 characters and the terminator make 26 bytes.
    const wchar_t code[] = L"PA01A0000001";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, VARIANT_HALVERN_KEY, HALVERN_DEVICE_ID_CODE, REG_SZ, code, sizeof(code));
    // Set twice: here for this process, and in the options for the program to be started. Both
    // must name the same key, or keypad and program would work on different states.
    SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, VARIANT_HALVERN_KEY);
    options.environment.push_back(std::wstring(HALVERN_STATE_KEY_VARIABLE) + L"=" + VARIANT_HALVERN_KEY);

    int rc = 0;
    PROCESS_INFORMATION pi;
    std::wstring error;
    // Made before the start, so that a change of focus during the program's first moments is not
    // missed.
    Keypad::FocusWatch started;   // each change of the window in front is waited for
    if (!RivoltaDriver::Start(options, &pi, &error)) {
        rc = Fail(error.c_str());
    } else {
        wprintf(L"  Rivolta started again on a variant device (%ls)\n", code);
        HWND menu = RivoltaDriver::WaitForWindow(pi.dwProcessId, RivoltaDriver::MENU_MARK, WAIT_MS);
        // NULL here stands for no window, no focus in time, or a menu that could not be found
        // again; all three are reported as one failure.
        menu = menu && started.Wait(menu, WAIT_MS) ? BackToMenu(pi) : NULL;
        HWND form = NULL;
        if (!menu) {
            rc = Fail(L"no menu on the variant device");
        } else {
            wprintf(L"  menu button 3: \"%ls\"\n", RivoltaDriver::ControlText(menu, IDC_MENU_FORM3).c_str());
            Settle(menu);
            shot(L"menu-variant");
            form = OpenForm(pi, '3', IDC_F08_MODE_STANDARD);
        }
        // A missing menu has been reported above, so only a form that failed to open from a menu
        // that was there counts here.
        if (menu && !form) {
            rc = Fail(L"digit 3 opened no Form08");
        } else if (form) {
            wprintf(L"  digit 3: Form08 \"%ls\"\n", RivoltaDriver::ControlText(form, IDC_F08_TITLE).c_str());
            shot(L"form08");
            // The glossy labels' mode, then a read.
            Keypad::PressAppKey(Keypad::APP_BLUE);
            TermUi::WaitUntil([&] { return IsDlgButtonChecked(form, IDC_F08_MODE_GLOSSY) == BST_CHECKED; }, WAIT_MS);
            if (!ReadWithTrigger(form, IDC_F08_LENGTH))
                rc = Fail(L"Form08 read nothing");
            wprintf(L"  blue key, trigger held: data \"%ls\", symbology \"%ls\", length %ls\n",
                    RivoltaDriver::ControlText(form, IDC_F08_DATA).c_str(), RivoltaDriver::ControlText(form, IDC_F08_SYMBOLOGY).c_str(),
                    RivoltaDriver::ControlText(form, IDC_F08_LENGTH).c_str());
            Settle(form);
            shot(L"form08-read");
            // The second red key, which ends the program, is pressed only from the menu. If the
            // form did not close, it is left out and the wait below runs to its limit.
            if (!Close(pi, form) || !(menu = BackToMenu(pi)))
                rc = Fail(L"the red key did not leave Form08");
            else
                Keypad::PressAppKey(Keypad::APP_RED);
        }
        // Reached on every path after a successful start, so an earlier failure may be followed by
        // this message too. Stop comes after it in either case.
        if (!RivoltaDriver::WaitForExit(pi, WAIT_MS))
            rc = Fail(L"the variant run did not end");
        RivoltaDriver::Stop(&pi);
    }
    // NULL removes the variable, so later lookups in this process find the default key again. This
    // also runs when the program could not be started.
    SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, NULL);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, VARIANT_HALVERN_KEY);
    return rc;
}

}  // namespace FormsTour
