// Acting on the terminal's screen as a user would: message boxes read and answered,
// dialogs waited for, keys pressed, window texts read. Shared by the tests, the demo and
// the simulator's tools; everything works on the calling thread's desktop.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace TermUi {

// Polls the condition every few milliseconds until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// A message box as it was shown, and the button that answered it.
struct ShownBox {
    DWORD pid = 0;
    std::wstring caption;
    std::wstring text;
    std::vector<int> buttons;   // ids of its buttons (IDOK, IDCANCEL, ...)
    int pressed = 0;
    bool expected = true;       // false: more boxes came than answers were planned
};

// Watches the desktop from a thread of its own and answers every message box of one
// process (this one by default; 0 for any) as soon as it shows: with the next of the
// planned answers, and once those are used up by its first button (marked unexpected).
// So no box is ever left waiting, even when a test fails.
//
// A box is recorded before its button is pressed: whoever sees the box close (a
// MessageBox call returning, a program going on) finds it in Boxes() at once.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(std::vector<int> answers, DWORD pid = GetCurrentProcessId());
    ~MessageBoxAnswerer();

    // Waits until at least count boxes have been answered: recorded, and their windows
    // gone (so the owner takes input again).
    bool WaitForBoxes(size_t count, DWORD timeoutMs) const;
    std::vector<ShownBox> Boxes() const;

    // Called on the answering thread for each box after it is recorded and before its
    // button is pressed (the box is still open then).
    void SetBeforeAnswer(std::function<void(const ShownBox&)> hook);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// Runs fn on a new thread that sits on this thread's desktop (windows of another
// desktop can't be found or sent input from there).
std::thread OnDesktopThread(std::function<void()> fn);

// A visible top-level dialog ("#32770") of the process with this caption, waited for;
// NULL when none showed in time.
HWND WaitForDialog(const std::wstring& caption, DWORD pid, DWORD timeoutMs);

// Waits until the window is the one in front on this thread's desktop (the one the
// keys go to), as a user waits to see it; it never brings the window forward itself.
bool WaitForeground(HWND window, DWORD timeoutMs);

// Brings the window to the foreground and presses and releases a key with real input
// (the keypad's Press).
bool PressKey(HWND window, WORD vk);

// The text of a window (also of another process's window).
std::wstring WindowText(HWND hwnd);

// The text of a message box (its static text control); empty when hwnd is no box.
std::wstring MessageBoxText(HWND box);

// Whether the window is a message box: a dialog with a box's text control.
bool IsMessageBox(HWND hwnd);

}  // namespace TermUi
