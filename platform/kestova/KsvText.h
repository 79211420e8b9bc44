// Small text helpers of the imager's files (the settings file and the scene).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The whole text of a file in UTF-8 (with or without a byte-order mark) or UTF-16LE with
// its mark; line ends are left in. False when the file can't be read or is larger than
// cbMax bytes (*pbTooLarge then tells which).
bool KsvReadTextFile(LPCWSTR pszPath, size_t cbMax, std::wstring* pText, bool* pbTooLarge);

// The bytes of a file; false when it can't be read or is larger than cbMax bytes
// (*pbTooLarge then tells which).
bool KsvReadFileBytes(LPCWSTR pszPath, size_t cbMax, std::string* pBytes, bool* pbTooLarge);

// UTF-8 to UTF-16 and back (invalid UTF-8 becomes U+FFFD, as the system converts it).
std::wstring KsvWide(const std::string& utf8);
std::string KsvUtf8(const std::wstring& text);

// Lines without their CR/LF.
std::vector<std::wstring> KsvSplitLines(const std::wstring& text);

// The text without blanks and tabs at both ends.
std::wstring KsvTrim(const std::wstring& text);

// A decimal 32-bit number, optionally signed, with nothing else around it but blanks.
bool KsvParseInt(const std::wstring& text, int* pnValue);

// Comma-separated numbers; false when one of them is not a number.
bool KsvParseIntList(const std::wstring& text, std::vector<int>* pValues);
