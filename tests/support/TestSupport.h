// Helpers for tests that run on the simulated terminal.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "SimJournal.h"
#include "TermSim.h"
#include "TermUi.h"

namespace TestSupport {

// \Program Files\<name>\<name>.exe, where the terminal's programs are installed.
std::wstring ProgramPath(const std::wstring& name);

// Polls the condition every few milliseconds until it holds or the time is up.
using TermUi::WaitUntil;

// The screen every test program's desktop has (TERMSIM_TEST_SCREEN, default 240x320).
TermSim::Screen TestScreen();
// The name of this test program's own desktop: "test-" and the ctest entry's name
// (TERMSIM_TEST_NAME), else the program's name.
std::wstring TestDesktop();

// One line of the device journal (the journal's own parser reads it).
using JournalLine = SimJournal::Line;

// Reads the journal from a position on; lines written later are found by a later read.
class Journal {
public:
    Journal();                               // starts at the journal's current end
    std::vector<JournalLine> Lines() const;  // every line since the start position
    std::vector<JournalLine> Lines(const std::string& library, const std::string& function) const;
    void Skip();                             // moves the start to the current end

private:
    unsigned long long m_offset;
};

// The fields of a journal line's argument list: numbers as written, texts without their
// quotes and escapes (NULL stays NULL).
std::vector<std::string> JournalArgs(const std::string& args);

// One call of the operation log (TamrelPrintMoLog) as the journal holds it.
struct MoLogCall {
    unsigned long pid = 0;
    int level = 0;
    wchar_t kind = 0;         // 'I', 'E', ...
    std::string event;
    std::string tag;
    std::string detail;       // empty when none was given
    bool hasDetail = false;   // false: the detail was NULL
    unsigned long reserved = 0;
    std::string result;
};

// The operation-log call that one journal line records; false when the line records
// none (another call, or arguments not of its form). The one reader of those lines.
bool ParseMoLogCall(const JournalLine& line, MoLogCall* call);

// The operation-log calls of the process pid (0: of every process) since the journal's
// start position.
std::vector<MoLogCall> MoLogCalls(const Journal& journal, DWORD pid = 0);
// The details of its error lines (level 4, kind 'E', event "ERROR").
std::vector<std::string> MoLogErrors(const Journal& journal, DWORD pid = 0);

// Runs a program of the terminal under the debug-output monitor on this test's desktop.
TermSim::RunResult RunMonitored(const std::wstring& commandLine, DWORD timeoutMs = 60000);

// Reads and writes one REG_DWORD of HKEY_LOCAL_MACHINE; Read gives -1 when missing.
long long ReadMachineDword(const std::wstring& key, const std::wstring& value);
bool WriteMachineDword(const std::wstring& key, const std::wstring& value, DWORD data);

// The whole content of a file (other programs may hold it open); false when it can't be
// opened.
bool ReadFileBytes(const std::wstring& path, std::string* bytes);
// The same as a value: empty when the file can't be opened.
std::string ReadWholeFile(const std::wstring& path);
// Makes the file hold exactly these bytes (created or replaced); false when it can't
// be written whole.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// The same, with a last-write time that no earlier call gave: a reader that watches the
// file's time and size (the imager's scene) sees each write as new, even of equal size.
bool WriteFileAsNew(const std::wstring& path, const std::string& bytes);

// Removes a folder and everything in it; a folder that is not there is no error.
void RemoveTree(const std::wstring& path);

// A loopback TCP port where nobody listens at the moment of asking.
unsigned FreeLoopbackPort();

// The management server that a ctest fixture (kvrserver-fixture.sh) runs on the host
// for the tests: its folder, named by the environment variable `variable` (empty when
// unset); the port it listens on, from the port file it writes there once it listens
// (0 when there is none); and the lines of its log there that contain `fragment`.
std::wstring KvrServerDir(const wchar_t* variable);
unsigned KvrServerPort(const std::wstring& dir);
std::vector<std::string> KvrServerLines(const std::wstring& dir, const std::string& fragment);

// How a modal run went, for the test to judge.
struct ModalRun {
    INT_PTR result = 0;      // what DoModal returned
    bool shown = false;      // find found the window
    bool leftOpen = false;   // the script left it open; cancel then ended it
};

// Runs a dialog modally on this thread (doModal) while the script acts on its window
// from a thread on this test's desktop, the way a user's input arrives. find waits for
// the window (NULL when it did not show); the script ends the dialog. A window it leaves
// open for timeoutMs (a failed assertion) is ended by cancel, by default IDCANCEL to it.
ModalRun RunModalWith(const std::function<INT_PTR()>& doModal, const std::function<HWND()>& find,
                      const std::function<void(HWND)>& script, DWORD timeoutMs,
                      const std::function<void(HWND)>& cancel = std::function<void(HWND)>());

// UTF-8 of a wide text, for messages and comparisons with journal fields.
std::string Utf8(const std::wstring& text);

}  // namespace TestSupport
