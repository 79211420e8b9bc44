// Helpers for tests that look at windows on the test's desktop the way a user would:
// message boxes read and answered, dialogs found, keys pressed.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// A message box as it was shown, and the button that answered it.
struct ShownBox {
    DWORD pid = 0;
    std::wstring caption;
    std::wstring text;
    std::vector<int> buttons;   // ids of its buttons (IDOK, IDCANCEL, ...)
    int pressed = 0;
    bool expected = true;       // false: more boxes came than answers were planned
};

// Watches this test's desktop from a thread of its own and answers every message box
// of one process (this one by default; 0 for any) as soon as it shows: with the next of
// the planned answers, and once those are used up by closing it (and marking it
// unexpected). So no box is ever left waiting, even when a test fails.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(std::vector<int> answers, DWORD pid = GetCurrentProcessId());
    ~MessageBoxAnswerer();

    // Waits until at least count boxes have been answered.
    bool WaitForBoxes(size_t count, DWORD timeoutMs) const;
    std::vector<ShownBox> Boxes() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// Runs fn on a new thread that sits on this thread's desktop (windows of another
// desktop can't be found or sent input from there).
std::thread OnDesktopThread(std::function<void()> fn);

// A visible top-level dialog ("#32770") of the process with this caption, waited for.
HWND WaitForDialog(const std::wstring& caption, DWORD pid, DWORD timeoutMs);

// Brings the window to the foreground and presses and releases a key with SendInput.
bool PressKey(HWND window, WORD vk);

// The text of a window (also of another process's window).
std::wstring WindowText(HWND hwnd);

}  // namespace TestSupport
