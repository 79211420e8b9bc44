/*
 * Finds dialogs by polling the windows of the calling thread's desktop, and answers message boxes
 * from a background thread. That thread records each new box, runs the hook, posts the button's
 * click and later marks the box closed, which is what WaitForBoxes waits for. The thread and its
 * owner share one State: the lock guards the records and the hook, and an atomic flag ends the
 * loop. The timed waits all rest on WaitUntil.
 */
#include "TermUi.h"

#include <atomic>
#include <mutex>
#include <map>
#include <set>

#include "Keypad.h"

namespace TermUi {

namespace {

const int MSGBOX_TEXT_ID = 0xFFFF;   // the static control that holds a box's text
const DWORD WATCH_INTERVAL_MS = 10;  // how often the answerer looks for new boxes

std::wstring ClassOf(HWND hwnd)
{
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    return cls;
}

DWORD ProcessOf(HWND hwnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

// Walks the top-level windows of the system dialog class, each search going on after the window
// found before. Hidden dialogs are included, so callers test visibility themselves.
std::vector<HWND> TopLevelDialogs()
{
    std::vector<HWND> found;
    for (HWND h = FindWindowExW(NULL, NULL, L"#32770", NULL); h; h = FindWindowExW(NULL, h, L"#32770", NULL))
        found.push_back(h);
    return found;
}

ShownBox ReadBox(HWND box, DWORD pid)
{
    ShownBox shown;
    shown.pid = pid;
    shown.caption = WindowText(box);
    shown.text = MessageBoxText(box);
    // Buttons are listed in the order of the child windows, and hidden ones are left out. The
    // first entry matters: it becomes the answer when none was given.
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (ClassOf(c) == L"Button" && IsWindowVisible(c))
            shown.buttons.push_back(GetDlgCtrlID(c));
    return shown;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// once more after the last sleep. INFINITE has no special meaning here; it is just a very long
// time.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    ULONGLONG start = GetTickCount64();
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() - start >= timeoutMs)
            return false;
        Sleep(5);
    }
}

std::wstring WindowText(HWND hwnd)
{
    wchar_t buf[1024] = {};
    GetWindowTextW(hwnd, buf, 1024);
    return buf;
}

// Other dialogs share the message box's window class, so the text control is what tells them
// apart.
bool IsMessageBox(HWND hwnd)
{
    HWND text = GetDlgItem(hwnd, MSGBOX_TEXT_ID);
    return text && ClassOf(text) == L"Static";
}

std::wstring MessageBoxText(HWND box)
{
    return IsMessageBox(box) ? WindowText(GetDlgItem(box, MSGBOX_TEXT_ID)) : std::wstring();
}

struct MessageBoxAnswerer::State {
    std::mutex lock;
    std::vector<int> answers;
    std::vector<ShownBox> boxes;
    // Runs parallel to boxes: both grow together under the lock, so one index serves both.
    std::vector<bool> closed;   // per box: its window has gone
    std::function<void(const ShownBox&)> beforeAnswer;
    std::atomic<bool> stop{false};
    // 0 accepts boxes of any process. It is set before the thread starts and not changed later, so
    // it is read without the lock.
    DWORD pid = 0;
};

MessageBoxAnswerer::MessageBoxAnswerer(std::vector<int> answers, DWORD pid) : m_state(std::make_shared<State>())
{
    m_state->answers = std::move(answers);
    m_state->pid = pid;
    // The thread holds its own reference to the state and does not capture this.
    std::shared_ptr<State> state = m_state;
    m_thread = OnDesktopThread([state]() {
        std::map<HWND, size_t> answered;  // open boxes already recorded, by their index
        size_t next = 0;
        while (!state->stop) {
            for (HWND box : TopLevelDialogs()) {
                // The click is only posted, so an answered box may still be open on the next
                // round; the map keeps it from being answered twice.
                if (answered.count(box) || !IsWindowVisible(box) || !IsMessageBox(box))
                    continue;
                DWORD pid = ProcessOf(box);
                if (state->pid != 0 && pid != state->pid)
                    continue;
                ShownBox shown = ReadBox(box, pid);
                std::function<void(const ShownBox&)> hook;
                {
                    // Recorded before the button is pressed: the box's owner may go on
                    // (and a test read Boxes()) the moment the click arrives.
                    std::lock_guard<std::mutex> guard(state->lock);
                    // Answers are used up in order. With two answers and three boxes, the third is
                    // marked unexpected and gets its first visible button, or IDCANCEL if it has
                    // none.
                    if (next < state->answers.size()) {
                        shown.pressed = state->answers[next++];
                    } else {
                        shown.expected = false;
                        shown.pressed = shown.buttons.empty() ? IDCANCEL : shown.buttons.front();
                    }
                    // The size before the push is the index the new entry gets, 0 for the first
                    // box.
                    answered[box] = state->boxes.size();
                    state->boxes.push_back(shown);
                    state->closed.push_back(false);
                    hook = state->beforeAnswer;
                }
                // Called on a copy and outside the lock, so the hook may itself call Boxes() or
                // SetBeforeAnswer() without a deadlock.
                if (hook)
                    hook(shown);
                // As the button's click reaches the box.
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(shown.pressed, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(box, shown.pressed)));
            }
            // Boxes that have gone are answered; forgetting them lets a reused handle be
            // seen afresh.
            for (auto it = answered.begin(); it != answered.end();) {
                if (IsWindow(it->first)) {
                    ++it;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> guard(state->lock);
                    state->closed[it->second] = true;
                }
                it = answered.erase(it);
            }
            Sleep(WATCH_INTERVAL_MS);
        }
    });
}

MessageBoxAnswerer::~MessageBoxAnswerer()
{
    // The flag must be set before the join, or the loop would not end. The join waits for the
    // current round, including a hook that is still running.
    m_state->stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void MessageBoxAnswerer::SetBeforeAnswer(std::function<void(const ShownBox&)> hook)
{
    // A box whose hook was already copied still runs the old one.
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->beforeAnswer = std::move(hook);
}

bool MessageBoxAnswerer::WaitForBoxes(size_t count, DWORD timeoutMs) const
{
    // Answered means closed: until then the box's owner is still disabled, and a press
    // on it would be lost.
    return WaitUntil(
        [&]() {
            std::lock_guard<std::mutex> guard(m_state->lock);
            if (m_state->boxes.size() < count)
                return false;
            // Only the first count boxes matter: with count 2, a third box still open does not
            // delay the result. The size check above keeps the index in range.
            for (size_t i = 0; i < count; ++i)
                if (!m_state->closed[i])
                    return false;
            return true;
        },
        timeoutMs);
}

std::vector<ShownBox> MessageBoxAnswerer::Boxes() const
{
    // The caller gets a copy, so the thread can go on adding boxes meanwhile. Boxes still open are
    // in it too.
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->boxes;
}

std::thread OnDesktopThread(std::function<void()> fn)
{
    // Read here, on the creating thread, since inside the new thread the call would give that
    // thread's own desktop. The switch comes before fn because a thread that owns windows cannot
    // change its desktop.
    HDESK desk = GetThreadDesktop(GetCurrentThreadId());
    return std::thread([desk, fn]() {
        SetThreadDesktop(desk);
        fn();
    });
}

// The caption must match exactly, and a pid of 0 is no wildcard here, unlike in the answerer. NULL
// means that the time ran out.
HWND WaitForDialog(const std::wstring& caption, DWORD pid, DWORD timeoutMs)
{
    HWND found = NULL;
    WaitUntil(
        [&]() {
            for (HWND h : TopLevelDialogs())
                if (IsWindowVisible(h) && ProcessOf(h) == pid && WindowText(h) == caption) {
                    found = h;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

// Only waits and does not bring the window forward; a handle that is no window fails at once.
bool WaitForeground(HWND window, DWORD timeoutMs)
{
    return IsWindow(window) && WaitUntil([&]() { return GetForegroundWindow() == window; }, timeoutMs);
}

bool PressKey(HWND window, WORD vk)
{
    // The key goes to whatever has the focus, not to a given window, so nothing is pressed when
    // Focus fails.
    return Keypad::Focus(window) && Keypad::Press(vk);
}

}  // namespace TermUi
