/*
 * Reads whole files into memory, converts between UTF-8 and UTF-16, and cuts text into lines and
 * numbers. KsvReadTextFile builds on KsvReadFileBytes and picks the encoding from the first bytes;
 * its text can then go through KsvSplitLines, KsvTrim and the number parsers. The functions share
 * no state, and those that can fail return false.
 */
#include "KsvText.h"

#include <climits>

// When the file is too large, *pBytes still holds what was read up to that point, so its content
// counts only after true.
bool KsvReadFileBytes(LPCWSTR pszPath, size_t cbMax, std::string* pBytes, bool* pbTooLarge)
{
    std::string& bytes = *pBytes;
    bytes.clear();
    // Set before the file is opened, so a file that can't be opened reports false here and is told
    // apart from one that is too large.
    if (pbTooLarge)
        *pbTooLarge = false;
    // All three share modes let the file be read while another process has it open for writing or
    // is replacing it.
    HANDLE h = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buf[16384];
    DWORD got = 0;
    bool ok = true;
    // At the end of the file ReadFile succeeds with 0 bytes, which is what ends the loop.
    while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got > 0) {
        bytes.append(buf, got);
        // A file of exactly cbMax bytes passes. With cbMax 20000 and a file of 40000 bytes, the
        // total is 16384 and then 32768, so the third block is not read.
        if (bytes.size() > cbMax) {
            if (pbTooLarge)
                *pbTooLarge = true;
            ok = false;
            break;
        }
    }
    CloseHandle(h);
    return ok;
}

std::wstring KsvWide(const std::string& utf8)
{
    // The system call fails on a length of 0, so empty text is answered first; the other direction
    // does the same.
    if (utf8.empty())
        return std::wstring();
    int len = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), NULL, 0);
    if (len <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], len);
    return out;
}

std::string KsvUtf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int len = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    if (len <= 0)
        return std::string();
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], len, NULL, NULL);
    return out;
}

bool KsvReadTextFile(LPCWSTR pszPath, size_t cbMax, std::wstring* pText, bool* pbTooLarge)
{
    pText->clear();
    std::string bytes;
    if (!KsvReadFileBytes(pszPath, cbMax, &bytes, pbTooLarge))
        return false;

    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        size_t count = (bytes.size() - 2) / 2;
        pText->resize(count);
        for (size_t i = 0; i < count; ++i)
            (*pText)[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                               (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        return true;
    }
    size_t start = 0;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;
    // An empty file, or one with just its mark, is valid empty text. The conversion below would
    // fail on its zero length and turn it into an error.
    if (bytes.size() == start)
        return true;
    int len = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, static_cast<int>(bytes.size() - start), NULL, 0);
    if (len <= 0)
        return false;
    pText->resize(static_cast<size_t>(len));
    MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, static_cast<int>(bytes.size() - start), &(*pText)[0], len);
    return true;
}

std::vector<std::wstring> KsvSplitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Empty lines are kept, but a final line end adds none: "a\r\n\r\nb\n" gives "a", "" and "b".
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::wstring KsvTrim(const std::wstring& text)
{
    size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return std::wstring();
    size_t last = text.find_last_not_of(L" \t");
    return text.substr(first, last - first + 1);
}

bool KsvParseInt(const std::wstring& text, int* pnValue)
{
    std::wstring t = KsvTrim(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == L'-' || t[i] == L'+')) {
        negative = t[i] == L'-';
        ++i;
    }
    if (i == t.size())
        return false;
    long long value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < L'0' || t[i] > L'9')
            return false;
        value = value * 10 + (t[i] - L'0');
        // The bound is one above INT_MAX so that the digits of -2147483648 get through; the range
        // check after the sign refuses +2147483648. Stopping here also keeps value far from
        // overflowing, however many digits follow.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return false;
    *pnValue = static_cast<int>(value);
    return true;
}

// An empty piece is not a number, so "", "1,,2" and "1,2," all fail. After a failure *pValues
// holds the numbers before the bad one.
bool KsvParseIntList(const std::wstring& text, std::vector<int>* pValues)
{
    pValues->clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(L',', start);
        int value = 0;
        if (!KsvParseInt(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start), &value))
            return false;
        pValues->push_back(value);
        if (comma == std::wstring::npos)
            return true;
        start = comma + 1;
    }
}
