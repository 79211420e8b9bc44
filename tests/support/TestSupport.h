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
    std::string result;
};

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

// UTF-8 of a wide text, for messages and comparisons with journal fields.
std::string Utf8(const std::wstring& text);

}  // namespace TestSupport
