// The terminal's keypad: presses, holds and releases its keys and types text with real
// input (SendInput), the way the hardware would, on the calling thread's desktop. The
// keys go to the window that has the keyboard focus there, as a person's would.
//
// One implementation serves the tests (in-process), the demo and the command line
// (keypad.exe).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Keypad {

// The trigger keys, in the order the programs register them as hot keys 1 to 8; the
// first is the main trigger.
const int TRIGGER_KEY_COUNT = 8;
extern const WORD TRIGGER_KEYS[TRIGGER_KEY_COUNT];
const WORD VK_TRIGGER = 0x87;

// The coloured application keys, by their place 1 to 4 (red, blue, green, yellow): the
// system library's user-define keys 20 to 23.
const int APP_KEY_COUNT = 4;
enum AppKey { APP_RED = 1, APP_BLUE = 2, APP_GREEN = 3, APP_YELLOW = 4 };

// Single key events. Extended keys (arrows) are flagged as a keyboard flags them.
bool Down(WORD vk);
bool Up(WORD vk);
bool Press(WORD vk);                                   // down, then up

// Several keys: all go down in the given order, and come up in the reverse order.
bool DownAll(const std::vector<WORD>& vks);
bool UpAll(const std::vector<WORD>& vks);

// Holds the keys down for ms milliseconds (the hold is the point: a trigger held for a
// read), then releases them. Several keys are held together.
bool Hold(WORD vk, DWORD ms);
bool Hold(const std::vector<WORD>& vks, DWORD ms);

// Keys held for as long as the object lives, for a test that holds the trigger until
// something happens. Release() lets them go early; the destructor releases what is left.
class Held {
public:
    explicit Held(std::vector<WORD> vks);
    explicit Held(WORD vk) : Held(std::vector<WORD>{vk}) {}
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    bool Ok() const { return m_ok; }   // every key went down
    // Every key is still down on this screen: none was let go behind the holder's back
    // (see FocusWatch).
    bool StillDown() const;
    bool Release();

private:
    std::vector<WORD> m_vks;
    bool m_ok;
};

// Types the text one character at a time as the keys that make it: digits, letters
// (with Shift for capitals), '.', space and the other characters of the keyboard
// layout; "\n" or "\r" is Enter, "\t" Tab, "\b" Backspace. A character no key makes is
// sent as a Unicode character event.
bool Type(const std::wstring& text);

// The virtual key an application key sends right now: while the system library's
// user-define key state is on and the key has a definition whose first field is a
// virtual key, that key (VK_APP1.. once a program has defined them so); otherwise its
// default key. n is 1 to 4; 0 for any other n. The state is read where the library keeps
// it for this process: under TERMSIM_HALVERN_KEY when that is set, else the terminal's.
WORD AppKeyCode(int n);
bool PressAppKey(int n);
bool DownAppKey(int n);   // the code is read once, at the press
bool UpAppKey(int n);     // releases what DownAppKey(n) pressed

// Under Wine every top-level window is an X window of its own, and the window a program
// activates takes the X keyboard focus. When the program's thread reads that focus
// change, Wine lines the screen's key state up with the X server's, which knows nothing
// of keys sent with SendInput: a key held down before that moment is let go. A key is
// therefore held only once the window in front has taken the X focus, and FocusWatch
// tells when that is. Made before the action that brings a window forward (the key that
// opens a form, the answer that closes a box), it holds a marker key that no program of
// the terminal uses (F13); the line-up lets go of the marker, and Wait sees it. It never
// moves the focus itself. Make it while the screen is settled: each earlier change of the
// window in front waited for with a watch of its own (the start of a program too), as a
// line-up still to come from an earlier change would let go of the marker early.
const WORD VK_FOCUS_MARKER = VK_F13;
class FocusWatch {
public:
    FocusWatch();
    ~FocusWatch();   // the marker comes up if it is still down
    FocusWatch(const FocusWatch&) = delete;
    FocusWatch& operator=(const FocusWatch&) = delete;

    bool Ok() const { return m_down; }   // the marker went down
    // Waits until the window is in front and the X focus has come to it (the marker was
    // let go while it was in front); false when that did not happen in time.
    bool Wait(HWND window, DWORD timeoutMs);

private:
    bool m_down;
};

// Brings a top-level window to the foreground and waits until it is (at most timeoutMs),
// so that the keys that follow reach it; when it came forward now, also until its thread
// has had a few turns of its message loop (briefly, if that thread is busy).
bool Focus(HWND window, DWORD timeoutMs = 2000);

// The key a name stands for on the command line and in scripts: "0".."9", "A".."Z",
// ".", ENTER, ESCAPE (ESC), TAB, BACKSPACE (BACK), SPACE, UP, DOWN, LEFT, RIGHT,
// TRIGGER (the main trigger), TRIGGER1..TRIGGER8 (in the hot keys' order),
// APP1..APP4 or RED, BLUE, GREEN, YELLOW (resolved as AppKeyCode does at the time of
// the call), and any key as a number: 0x87, 135. Case does not matter. False for an
// unknown name.
bool KeyByName(const std::wstring& name, WORD* vk);

// The names KeyByName knows, for a usage text.
std::wstring KeyNames();

}  // namespace Keypad
