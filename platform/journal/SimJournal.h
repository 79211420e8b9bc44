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

}  // namespace SimJournal
