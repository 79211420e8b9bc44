// Helpers for tests that run on the simulated terminal.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "TermSim.h"
#include "TermUi.h"

namespace TestSupport {

// \Program Files\<name>\<name>.exe, where the terminal's programs are installed.
std::wstring ProgramPath(const std::wstring& name);

// Polls the condition every few milliseconds until it holds or the time is up.
using TermUi::WaitUntil;

// The screen every test program's desktop has (TERMSIM_TEST_SCREEN, default 240x320).
TermSim::Screen TestScreen();
// The name of this test program's own desktop.
std::wstring TestDesktop();

// One line of the device journal.
struct JournalLine {
    unsigned long ms = 0;
    unsigned long pid = 0;
    std::string library;
    std::string function;
    std::string args;
    std::string result;
};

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
