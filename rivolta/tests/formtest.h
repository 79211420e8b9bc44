// What the form tests share: each form runs modally on the test's thread, on the English
// templates built into the test, and is driven from a second thread the way a user's
// keys arrive (posted application keys, real trigger keys); it is read back through its
// controls, the system library's state and the journal. The system library and the
// imager keep this test program's state under keys of its own, and the imager looks at a
// scene file of its own.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace FormTest {

const DWORD WAIT_MS = 10000;
extern const wchar_t HALVERN_KEY[];
extern const wchar_t KESTOVA_KEY[];

// Fresh system library and imager state, no settings file, an empty scene, and the
// imager connected as the program holds it while its forms are open.
class FormTestBase : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string m_savedSettings;
    bool m_hadSettings = false;
};

bool SetHalvernDword(const wchar_t* name, DWORD value);
long long HalvernDword(const wchar_t* name);
bool SetKestovaDword(const wchar_t* name, DWORD value);
// Makes the device a variant one (code "PB...") or a standard one, as the menu finds it.
void SetVariantDevice(bool bVariant);

// The scene in front of the imager: lines "<symbology>\t<data>".
void SetScene(const std::string& lines);

// Runs the dialog modally while the script acts on its window from another thread. The
// script ends the dialog; one it leaves open (a failed assertion) is cancelled.
INT_PTR RunForm(const std::function<INT_PTR()>& doModal, int markId,
                const std::function<void(HWND)>& script);

template <class Dialog>
INT_PTR RunModal(Dialog& dlg, int markId, const std::function<void(HWND)>& script)
{
    return RunForm([&] { return dlg.DoModal(); }, markId, script);
}

// An application key (1 red .. 4 yellow) as the form gets it: WM_KEYDOWN of VK_APPn.
void PostAppKey(HWND hDlg, int n);
// A command as a press of the button sends it.
void PostPress(HWND hDlg, int nID);
// Waits until the dialog's thread has handled everything posted before, and what that
// posted in turn: it is idle again (a read that blocks it has ended).
bool WaitIdle(HWND hDlg);
// Holds the main trigger on the focused dialog until want() holds (or the time is up);
// then, when given, waits for the dialog to be idle and runs whileHeld with the trigger
// still down; then releases it and waits for the dialog to be idle.
bool HoldTriggerUntil(HWND hDlg, const std::function<bool()>& want,
                      const std::function<void()>& whileHeld = std::function<void()>());

// A control's text, read while its thread may be busy.
std::wstring Text(HWND hDlg, int nID);
bool Checked(HWND hDlg, int nID);
// The ids of the checked buttons among these.
std::vector<int> CheckedOf(HWND hDlg, const std::vector<int>& ids);

// "function(args)" of the journal's lines of a library since the journal's start; with
// a function name only that function's.
std::vector<std::string> Calls(const TestSupport::Journal& journal, const std::string& library,
                               const std::string& function = "");
// The results of the journal's lines of one function.
std::vector<std::string> Results(const TestSupport::Journal& journal, const std::string& library,
                                 const std::string& function);

// The imager reads since the journal's start, each as "KSVDecode(<time-out>,<callback>)":
// the callback "IsTriggerPressed" when it is the form helper's, "none" when there is
// none, else its address; ",NULL" is added when a buffer or the length pointer is missing.
std::vector<std::string> Reads(const TestSupport::Journal& journal);
std::string ReadOf(const TestSupport::JournalLine& line);
// The read that a form makes with this time-out and the trigger as its callback.
std::string HeldRead(int timeoutMs);

}  // namespace FormTest
