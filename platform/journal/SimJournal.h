// The device journal that every stand-in of the terminal's platform writes.
//
// One line per call, UTF-8, appended to the file named by the environment variable
// TERMSIM_JOURNAL, else to \Simulator\journal.log:
//
//   <ms since boot>\t<process id>\t<library>\t<function>\t<arguments>\t<result>\r\n
//
// Arguments are comma-separated; numbers in decimal, texts in double quotes with
// backslash escapes for '"', '\\', tab, CR and LF. A result of "-" means none.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

namespace SimJournal {

// Builds the comma-separated argument field of one journal line.
class Args {
public:
    Args& Num(long long value);
    Args& Unsigned(unsigned long long value);
    Args& Handle(const void* value);       // handle or pointer value, in decimal
    Args& Text(LPCWSTR text);              // NULL is written as NULL
    Args& TextA(LPCSTR text);
    const std::string& Str() const { return m_text; }

private:
    void Next();
    std::string m_text;
};

std::string Num(long long value);
std::string Quote(LPCWSTR text);
std::string QuoteA(LPCSTR text);
std::string Utf8(LPCWSTR text);

// Appends one line. Never fails visibly: a journal that can't be written loses the line.
void Record(LPCSTR library, LPCSTR function, const Args& args, const std::string& result);
void Record(LPCSTR library, LPCSTR function, const Args& args, long long result);
void RecordNoResult(LPCSTR library, LPCSTR function, const Args& args);

// The journal file this process writes to.
std::wstring Path();

// Appends bytes to a file in one write that no other process's append overlaps, creating
// the file when it is missing. Wine appends by asking the file's size and then writing
// there, so two processes appending at once can write over each other; every process that
// appends to the file through here holds a mutex named after its full path for the write.
// False, with the last error set, when the file can't be opened or written.
bool AppendWhole(LPCWSTR path, const std::string& bytes);

// Reading the journal back (tests and the simulator's tools).

// One line of the journal.
struct Line {
    unsigned long ms = 0;
    unsigned long pid = 0;
    std::string library;
    std::string function;
    std::string args;     // as written: quoted and escaped; SplitArgs takes it apart
    std::string result;
};

// Parses one line without its line end; false when it is no journal line (not six
// fields, or a time or process id that is not a number).
bool ParseLine(const std::string& text, Line* line);

// Every whole line of a journal's text, in order. A last line without its line end is
// still being written by another process and is left out; so is any line that is not a
// journal line.
std::vector<Line> ParseLines(const std::string& text);

// The fields of an argument list: numbers as written, texts without their quotes and
// escapes, NULL as NULL. An empty list has no fields. quoted, when given, tells for each
// field whether it was a text (so the text "NULL" from an absent text).
std::vector<std::string> SplitArgs(const std::string& args, std::vector<bool>* quoted = nullptr);

}  // namespace SimJournal
