// keypad: presses the simulated terminal's keys from a shell, with real input, on one of
// the terminal's screens (desktops). The keys reach the window that has the focus there.
//
//   keypad [--desktop NAME] [--window CAPTION] [--timeout MS] VERB ARGS [VERB ARGS ...]
//
//   --window CAPTION    first brings that window to the front (waiting up to --timeout
//                       MS, default 5000, for it to show)
//
//   type TEXT           types the text (digits, letters, '.', ...)
//   press KEY...        presses and releases each key in turn (also: key KEY...); the
//                       list ends at the next verb (a lower-case "up" or "down" is one)
//   down KEY, up KEY    only presses, or only releases, a key (it stays down in between)
//   hold KEY[+KEY] MS   holds the keys down together for MS milliseconds
//   app N               presses application key N (1..4, or red, blue, green, yellow)
//   focus CAPTION       brings the top-level window with this caption to the front
//   names               lists the key names
//
// Verbs run in order; the first that fails ends the run with exit code 1 (2: usage).

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "Keypad.h"
#include "TermUi.h"

namespace {

DWORD g_focusWaitMs = 5000;   // --timeout

void Usage()
{
    fwprintf(stderr,
             L"usage: keypad [--desktop NAME] [--window CAPTION] [--timeout MS] VERB ARGS [VERB ARGS ...]\n"
             L"  type TEXT | press KEY... | key KEY... | down KEY | up KEY |\n"
             L"  hold KEY[+KEY...] MS | app N | focus CAPTION | names\n"
             L"keys: %ls\n",
             Keypad::KeyNames().c_str());
}

bool Fail(const std::wstring& what)
{
    fwprintf(stderr, L"keypad: %ls\n", what.c_str());
    return false;
}

bool ParseKeys(const std::wstring& names, std::vector<WORD>* vks)
{
    size_t start = 0;
    for (;;) {
        size_t plus = names.find(L'+', start);
        std::wstring name = names.substr(start, plus == std::wstring::npos ? std::wstring::npos : plus - start);
        WORD vk = 0;
        if (!Keypad::KeyByName(name, &vk))
            return Fail(L"no such key: " + name);
        vks->push_back(vk);
        if (plus == std::wstring::npos)
            return true;
        start = plus + 1;
    }
}

bool ParseCount(const std::wstring& text, DWORD* value)
{
    if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    *value = static_cast<DWORD>(wcstoul(text.c_str(), NULL, 10));
    return true;
}

int AppKeyNumber(const std::wstring& text)
{
    static const wchar_t* const COLOURS[] = {L"red", L"blue", L"green", L"yellow"};
    for (int n = 1; n <= Keypad::APP_KEY_COUNT; ++n)
        if (text == std::to_wstring(n) || _wcsicmp(text.c_str(), COLOURS[n - 1]) == 0)
            return n;
    return 0;
}

bool FocusCaption(const std::wstring& caption)
{
    HWND window = NULL;
    TermUi::WaitUntil([&]() { return (window = FindWindowW(NULL, caption.c_str())) != NULL; }, g_focusWaitMs);
    if (!window)
        return Fail(L"no window \"" + caption + L"\" on this screen");
    if (!Keypad::Focus(window, g_focusWaitMs))
        return Fail(L"\"" + caption + L"\" does not come to the front");
    return true;
}

bool IsVerb(const std::wstring& word)
{
    for (const wchar_t* verb : {L"type", L"press", L"key", L"down", L"up", L"hold", L"app", L"focus", L"names"})
        if (word == verb)
            return true;
    return false;
}

// Runs the verbs from argv[i] on; false after the first that fails.
bool RunVerbs(int argc, wchar_t** argv, int i, bool* usage)
{
    auto arg = [&](int k) -> std::wstring { return i + k < argc ? argv[i + k] : L""; };
    while (i < argc) {
        std::wstring verb = argv[i];
        if (verb == L"type" && i + 1 < argc) {
            if (!Keypad::Type(arg(1)))
                return Fail(L"typing failed");
            i += 2;
        } else if ((verb == L"press" || verb == L"key") && i + 1 < argc) {
            ++i;
            std::vector<WORD> keys;
            // The following words that name keys belong to this verb, up to the next verb
            // (verbs are lower case: "up" and "down" there are verbs, "UP" and "DOWN" keys).
            for (; i < argc; ++i) {
                WORD vk = 0;
                if ((!keys.empty() && IsVerb(argv[i])) || !Keypad::KeyByName(argv[i], &vk))
                    break;
                keys.push_back(vk);
            }
            if (keys.empty())
                return Fail(L"no such key: " + arg(0));
            for (WORD vk : keys)
                if (!Keypad::Press(vk))
                    return Fail(L"the key press was refused");
        } else if ((verb == L"down" || verb == L"up") && i + 1 < argc) {
            std::vector<WORD> keys;
            if (!ParseKeys(arg(1), &keys))
                return false;
            if (!(verb == L"down" ? Keypad::DownAll(keys) : Keypad::UpAll(keys)))
                return Fail(L"the key event was refused");
            i += 2;
        } else if (verb == L"hold" && i + 2 < argc) {
            std::vector<WORD> keys;
            DWORD ms = 0;
            if (!ParseKeys(arg(1), &keys))
                return false;
            if (!ParseCount(arg(2), &ms))
                return Fail(L"hold: not a number of milliseconds: " + arg(2));
            if (!Keypad::Hold(keys, ms))
                return Fail(L"the hold was refused");
            i += 3;
        } else if (verb == L"app" && i + 1 < argc) {
            int n = AppKeyNumber(arg(1));
            if (n == 0)
                return Fail(L"app: no such application key: " + arg(1));
            if (!Keypad::PressAppKey(n))
                return Fail(L"the key press was refused");
            i += 2;
        } else if (verb == L"focus" && i + 1 < argc) {
            if (!FocusCaption(arg(1)))
                return false;
            i += 2;
        } else if (verb == L"names") {
            wprintf(L"%ls\n", Keypad::KeyNames().c_str());
            i += 1;
        } else {
            *usage = true;
            return Fail(L"unknown verb or missing argument: " + verb);
        }
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int i = 1;
    std::wstring desktop, window;
    for (; i + 1 < argc && wcsncmp(argv[i], L"--", 2) == 0; i += 2) {
        if (wcscmp(argv[i], L"--desktop") == 0) {
            desktop = argv[i + 1];
        } else if (wcscmp(argv[i], L"--window") == 0) {
            window = argv[i + 1];
        } else if (wcscmp(argv[i], L"--timeout") != 0 || !ParseCount(argv[i + 1], &g_focusWaitMs)) {
            Usage();
            return 2;
        }
    }
    if (i >= argc) {
        Usage();
        return 2;
    }
    if (!desktop.empty()) {
        // Input goes to the desktop of the thread that sends it.
        HDESK desk = OpenDesktopW(desktop.c_str(), 0, FALSE, GENERIC_ALL);
        if (!desk || !SetThreadDesktop(desk)) {
            Fail(L"no screen (desktop) named " + desktop);
            return 1;
        }
    }
    if (!window.empty() && !FocusCaption(window))
        return 1;
    bool usage = false;
    if (RunVerbs(argc, argv, i, &usage))
        return 0;
    if (usage)
        Usage();
    return usage ? 2 : 1;
}
