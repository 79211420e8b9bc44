// The tests' names for acting on the screen as a user: the simulator's own helpers
// (TermUi) and its keypad, under the names the tests use.
#pragma once

#include "Keypad.h"
#include "TermUi.h"

namespace TestSupport {

using TermUi::MessageBoxAnswerer;
using TermUi::MessageBoxText;
using TermUi::OnDesktopThread;
using TermUi::PressKey;
using TermUi::ShownBox;
using TermUi::WaitForDialog;
using TermUi::WaitUntil;
using TermUi::WindowText;

}  // namespace TestSupport
