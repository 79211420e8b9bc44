// The INI engine on files of its own in \Temp: what each set leaves in the file byte for
// byte, what queries return, and how the file is opened and shared.

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniTestFiles.h"
#include "ini.h"

using IniTestFiles::Exists;
using IniTestFiles::ReadBytes;
using IniTestFiles::WriteBytes;

namespace {

// Drives the engine mostly through tables: a case writes exact starting bytes to a fresh file,
// opens it, sets or queries values, and compares return values, memory and file with the expected
// bytes. While a handle is open for editing the file is read through that handle, because other
// openers are shut out; after the close it is read by its path. Markers put in buffers and sizes
// beforehand show what a failed call left alone. Further tests use the step hook to see how a set
// was written, and a second handle to see how the file is shared.
const std::string NO_FILE = "<missing>";
// Needs its length given, as the text has zero bytes and would otherwise end after the "[". The
// literal is split before the 1 because "\01" would be read as one octal escape.
const std::string UTF16_FILE("\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0" "1\0\r\0\n\0", 20);

class IniEngine : public testing::Test {
protected:
    IniEngine() : m_dir(L"ini_test") {}

    // A fresh file name for each case of a table.
    std::wstring NewFile()
    {
        // A new name for each call keeps the cases of a table apart, so a file or side file left
        // by one can't change the next.
        return m_dir.File(L"case" + std::to_wstring(++m_count) + L".ini");
    }
    // A file holding bytes (or none, for NO_FILE).
    std::wstring FileWith(const std::string& bytes)
    {
        std::wstring path = NewFile();
        // For NO_FILE only the name is made up, so the open that follows has to create the file
        // itself. An empty string is different: it makes a file of zero bytes.
        if (bytes != NO_FILE) {
            EXPECT_TRUE(WriteBytes(path, bytes));
        }
        return path;
    }

    IniTestFiles::ScratchDir m_dir;
    int m_count = 0;
};

// One call of IniSetValue with the return value it should give. The type decides which of text and
// number is passed; the other is ignored.
struct SetOp {
    const wchar_t* section;
    const wchar_t* key;
    DWORD type;
    std::wstring text;   // INI_TYPE_STR
    int number;          // INI_TYPE_INT
    DWORD count;         // characters passed with a text; 0 means its length
    BOOL result;
};

// The result and the count come last with defaults, so an ordinary row needs only names and value.
// A row gives a count to pass fewer or more characters than the text has.
SetOp Str(const wchar_t* s, const wchar_t* k, const std::wstring& v, BOOL result = TRUE, DWORD count = 0)
{
    return SetOp{s, k, INI_TYPE_STR, v, 0, count, result};
}
// Passes the integer's size as the count and always expects success; refused integer sets have a
// test of their own.
SetOp Int(const wchar_t* s, const wchar_t* k, int v)
{
    return SetOp{s, k, INI_TYPE_INT, L"", v, sizeof(int), TRUE};
}

// The sets run in order on one handle, and only the bytes after the last of them are compared, so
// a row with two sets also checks that the second works on the first one's result.
struct SetCase {
    const char* name;
    std::string before;
    std::vector<SetOp> sets;
    std::string after;
};

TEST_F(IniEngine, SetsLeaveExactlyTheseBytes)
{
    const std::string longName(40, 'n');
    // The rows follow one search: the first header that matches, then the first matching key
    // before the next header. A key that is found has its value replaced where it stands; one that
    // isn't becomes a new line directly under the header; without the section, header and key go
    // to the end. So setting N in "[S] A B [T]" gives "[S] N A B [T]". A last line without CR LF
    // gets it first, or the new header would join that line.
    const SetCase cases[] = {
        {"empty file, then a second section", "",
         {Str(L"Device", L"Name", L"abc"), Int(L"Server", L"Port", 8080)},
         "[Device]\r\nName=abc\r\n[Server]\r\nPort=8080\r\n"},
        {"missing file is created", NO_FILE, {Str(L"S", L"K", L"v")}, "[S]\r\nK=v\r\n"},
        {"file of only CR LF counts as empty", "\r\n", {Int(L"S", L"K", -5)}, "[S]\r\nK=-5\r\n"},
        {"new key goes directly under its header", "[S]\r\nA=1\r\nB=2\r\n[T]\r\nC=3\r\n",
         {Str(L"S", L"N", L"new")}, "[S]\r\nN=new\r\nA=1\r\nB=2\r\n[T]\r\nC=3\r\n"},
        {"new key in a later section", "[S]\r\nA=1\r\n[T]\r\nC=3\r\n", {Int(L"T", L"D", 4)},
         "[S]\r\nA=1\r\n[T]\r\nD=4\r\nC=3\r\n"},
        {"replacing keeps BOM, comments, blank lines, unknown keys; shorter value shortens",
         "\xEF\xBB\xBF; top\r\n\r\n[S]\r\n# note\r\nK=a long old value\r\nU=unknown\r\n\r\n[T]\r\nK=t\r\n",
         {Str(L"S", L"K", L"v")},
         "\xEF\xBB\xBF; top\r\n\r\n[S]\r\n# note\r\nK=v\r\nU=unknown\r\n\r\n[T]\r\nK=t\r\n"},
        {"longer value grows the file in place", "[S]\r\nK=1\r\nL=2\r\n", {Int(L"S", L"K", 123456789)},
         "[S]\r\nK=123456789\r\nL=2\r\n"},
        {"blanks around a value are the value's", "[S]\r\nK=x\r\n", {Str(L"S", L"K", L"  a b  ")},
         "[S]\r\nK=  a b  \r\n"},
        {"empty value", "[S]\r\nK=abc\r\n", {Str(L"S", L"K", L"")}, "[S]\r\nK=\r\n"},
        {"missing final CR LF, replace", "[S]\r\nK=1", {Str(L"S", L"K", L"2")}, "[S]\r\nK=2\r\n"},
        {"the same value again leaves the file as it was", "[S]\r\nA=1\r\nK=v\r\n",
         {Str(L"S", L"K", L"v"), Str(L"S", L"K", L"v")}, "[S]\r\nA=1\r\nK=v\r\n"},
        {"the same value again still gives the file its final CR LF", "[S]\r\nK=1", {Str(L"S", L"K", L"1")},
         "[S]\r\nK=1\r\n"},
        {"missing final CR LF, new section", "[S]\r\nK=1", {Str(L"T", L"X", L"y")},
         "[S]\r\nK=1\r\n[T]\r\nX=y\r\n"},
        {"header with a comment after the bracket matches", "[S] ; settings\r\nK=1\r\n",
         {Str(L"S", L"K", L"2"), Str(L"S", L"N", L"n")}, "[S] ; settings\r\nN=n\r\nK=2\r\n"},
        {"blank before '=' is another key", "[S]\r\nK =1\r\n", {Str(L"S", L"K", L"2")},
         "[S]\r\nK=2\r\nK =1\r\n"},
        {"key with a leading blank is never found", "[S]\r\n K=1\r\n", {Str(L"S", L"K", L"2")},
         "[S]\r\nK=2\r\n K=1\r\n"},
        {"duplicate key: the first is replaced", "[S]\r\nK=1\r\nK=2\r\n", {Str(L"S", L"K", L"3")},
         "[S]\r\nK=3\r\nK=2\r\n"},
        {"duplicate section: the first is used", "[S]\r\nA=1\r\n[S]\r\nK=2\r\n", {Str(L"S", L"K", L"3")},
         "[S]\r\nK=3\r\nA=1\r\n[S]\r\nK=2\r\n"},
        {"key before the first header is never found", "K=1\r\n[T]\r\nX=1\r\n", {Str(L"S", L"K", L"2")},
         "K=1\r\n[T]\r\nX=1\r\n[S]\r\nK=2\r\n"},
        {"key of the next section is not this section's", "[S]\r\nA=1\r\n[T]\r\nK=1\r\n", {Str(L"S", L"K", L"2")},
         "[S]\r\nK=2\r\nA=1\r\n[T]\r\nK=1\r\n"},
        {"names match in either case of ASCII letters", "[server]\r\nport=1\r\n", {Int(L"Server", L"Port", 2)},
         "[server]\r\nport=2\r\n"},
        {"UTF-16 file: names never found, single-byte lines appended", UTF16_FILE, {Str(L"S", L"K", L"2")},
         UTF16_FILE + "\r\n[S]\r\nK=2\r\n"},
        {"text ends at the count", "", {Str(L"S", L"K", L"abcdef", TRUE, 3)}, "[S]\r\nK=abc\r\n"},
        {"text ends at its terminator within the count", "", {Str(L"S", L"K", std::wstring(L"ab\0cd", 5), TRUE, 33)},
         "[S]\r\nK=ab\r\n"},
        {"a line break in a value is refused and changes nothing", "[S]\r\nK=1\r\n",
         {Str(L"S", L"K", L"x\r\n[T]", FALSE), Str(L"S", L"K", L"y\n", FALSE)}, "[S]\r\nK=1\r\n"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = FileWith(c.before);
        INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE);
        ASSERT_NE(nullptr, ini);
        for (const SetOp& op : c.sets) {
            // The number's address is taken from the table row itself, which outlives the call.
            const void* value = op.type == INI_TYPE_INT ? static_cast<const void*>(&op.number) : op.text.c_str();
            // A count may lie on either side of the text's length: 3 cuts "abcdef" to "abc", while
            // 33 for "ab", a zero and "cd" is more than there is, and the text ends at the zero.
            DWORD count = op.count ? op.count : static_cast<DWORD>(op.text.size());
            EXPECT_EQ(op.result, IniSetValue(ini, op.section, op.key, op.type, value, count));
        }
        // Each set has written the file already; closing adds nothing.
        EXPECT_EQ(c.after, ReadBytes(ini->hFile));
        // The close has to come before the file is read by its path, which the editing handle
        // would prevent.
        EXPECT_TRUE(IniClose(ini));
        EXPECT_EQ(c.after, ReadBytes(path));
    }
}

// A global, because the hook is a plain function that gets only the step and has no place for a
// pointer to the test.
std::vector<int> g_steps;
void RecordStep(int step)
{
    g_steps.push_back(step);
}

// Saving a value again that the file holds already needs no side copy: its bytes are
// written over themselves. Whenever the file holds anything else, even an earlier write
// that did not get through at the same length, the set must go the safe way.
TEST_F(IniEngine, OnlyAFileHoldingTheSameBytesIsRewrittenWithoutTheSideFile)
{
    // The bytes for the disk are written after the open, so memory and file then differ. In the
    // second row memory already says K=1 while the file says K=2: comparing lengths, or the old
    // and new content in memory, would wrongly find nothing to do. In the third the file has 8
    // bytes and memory 10, with the CR LF added.
    struct Case {
        const char* name;
        std::string before;
        std::string onDisk;   // written through the handle after opening; empty: none
        bool sideFile;
    } cases[] = {
        {"the file holds these bytes", "[S]\r\nK=1\r\n", "", false},
        {"the file holds other bytes of the same length", "[S]\r\nK=1\r\n", "[S]\r\nK=2\r\n", true},
        {"the file lacks its final CR LF", "[S]\r\nK=1", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = FileWith(c.before);
        INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE);
        ASSERT_NE(nullptr, ini);
        if (!c.onDisk.empty()) {
            DWORD written = 0;
            // The position has to go back to the start, or the bytes could land after those
            // already there. They have the same length as the old ones, so the file neither grows
            // nor keeps a rest.
            ASSERT_NE(INVALID_SET_FILE_POINTER, SetFilePointer(ini->hFile, 0, NULL, FILE_BEGIN));
            ASSERT_TRUE(WriteFile(ini->hFile, c.onDisk.data(), static_cast<DWORD>(c.onDisk.size()), &written, NULL));
        }
        // Cleared for each case and recorded only around the one set, so steps of an earlier case
        // don't count.
        g_steps.clear();
        IniSetStepHook(RecordStep);
        const int one = 1;
        EXPECT_TRUE(IniSetValue(ini, L"S", L"K", INI_TYPE_INT, &one, sizeof(one)));
        // The hook stays in place for the whole process until it is taken out, so later tests
        // would go on recording without this.
        IniSetStepHook(NULL);
        IniClose(ini);
        // The step is the evidence, since the side file is gone by the end in either case and
        // looking for it afterwards could not tell the two ways apart.
        EXPECT_EQ(c.sideFile, std::find(g_steps.begin(), g_steps.end(), INI_STEP_SIDE_COMPLETE) != g_steps.end());
        EXPECT_EQ("[S]\r\nK=1\r\n", ReadBytes(path));
        EXPECT_FALSE(Exists(path + L".new"));
    }
}

TEST_F(IniEngine, RefusedSetsChangeNeitherFileNorContent)
{
    const std::string before = "[S]\r\nK=1\r\n";
    std::wstring path = FileWith(before);
    INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    const int number = 2;
    // One character over the limit, the shortest name that has to be refused; a name of exactly
    // the limit is tested next.
    const std::wstring tooLong(INI_MAX_NAME + 1, L'x');
    // Each call spoils just one argument and leaves the others valid, so a refusal can come only
    // from that one.
    EXPECT_FALSE(IniSetValue(NULL, L"S", L"K", INI_TYPE_INT, &number, 4));
    EXPECT_FALSE(IniSetValue(ini, NULL, L"K", INI_TYPE_INT, &number, 4));
    EXPECT_FALSE(IniSetValue(ini, L"S", NULL, INI_TYPE_INT, &number, 4));
    EXPECT_FALSE(IniSetValue(ini, L"S", L"K", INI_TYPE_INT, NULL, 4));
    EXPECT_FALSE(IniSetValue(ini, L"S", L"K", 7, &number, 4));
    EXPECT_FALSE(IniSetValue(ini, tooLong.c_str(), L"K", INI_TYPE_INT, &number, 4));
    EXPECT_FALSE(IniSetValue(ini, L"S", tooLong.c_str(), INI_TYPE_INT, &number, 4));
    // Written out, this key would put a line of its own into the file, so a line break is refused
    // in names as it is in values.
    EXPECT_FALSE(IniSetValue(ini, L"S", L"K\r\nX", INI_TYPE_INT, &number, 4));
    // The content ends with CR LF already, so the size in memory equals the file's 10 bytes. It is
    // compared because a refused set must not leave a half-made change for a later set to write
    // out.
    EXPECT_EQ(before.size(), ini->cbData);
    EXPECT_EQ(before, std::string(reinterpret_cast<const char*>(ini->pData), ini->cbData));
    IniClose(ini);
    EXPECT_EQ(before, ReadBytes(path));
}

TEST_F(IniEngine, NameOfExactlyTheLimitWorks)
{
    const std::wstring longest(INI_MAX_NAME, L'k');
    std::wstring path = FileWith("");
    INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    // Asserted rather than expected, as the query below has nothing to find without it.
    ASSERT_TRUE(IniSetValue(ini, L"S", longest.c_str(), INI_TYPE_STR, L"v", 1));
    WCHAR buf[4] = {};
    DWORD size = 4;
    EXPECT_TRUE(IniQueryValue(ini, L"S", longest.c_str(), INI_TYPE_STR, buf, &size));
    EXPECT_STREQ(L"v", buf);
    IniClose(ini);
    // The full length shows that the name was written uncut, which a query with the same long name
    // might not reveal.
    EXPECT_EQ("[S]\r\n" + std::string(INI_MAX_NAME, 'k') + "=v\r\n", ReadBytes(path));
}

// One query with its expected outcome. The capacity is in characters for a text and in bytes for
// an integer, as the call takes it.
struct QueryCase {
    const char* name;
    std::string content;
    const wchar_t* section;
    const wchar_t* key;
    DWORD type;
    DWORD capacity;   // 0: no buffer is passed
    BOOL result;
    DWORD size;       // after the call; UNTOUCHED: as passed
    std::wstring text;
    int number;
};

// Passed as the size when there is no buffer, and in the size column it means that the size must
// come back as it went in. No row expects it as a real size.
const DWORD UNTOUCHED = 12345;
const std::wstring NO_TEXT = L"<untouched>";

TEST_F(IniEngine, QueriesReturnTheseValuesAndSizes)
{
    // The two names lie on either side of a buffer of 33: 32 characters and the terminator fit
    // exactly, 33 characters need 34.
    const std::string name32(32, 'a');
    const std::string name33(33, 'b');
    // The size tells the outcomes apart. A text that is found reports its length and the
    // terminator even when the buffer is too small, so a caller can try again with 34; a key that
    // isn't found leaves the size alone. An empty text with a buffer fails but reports 1, while
    // without a buffer it counts as existing. An integer reports 4 whatever its digits, and
    // reading stops at the first character that is no digit: "12ab" gives 12.
    const QueryCase cases[] = {
        {"text", "[S]\r\nK=value\r\n", L"S", L"K", INI_TYPE_STR, 33, TRUE, 6, L"value", 0},
        {"blanks kept", "[S]\r\nK= a b \r\n", L"S", L"K", INI_TYPE_STR, 33, TRUE, 6, L" a b ", 0},
        {"32 characters, capacity 33", "[S]\r\nK=" + name32 + "\r\n", L"S", L"K", INI_TYPE_STR, 33, TRUE, 33,
         std::wstring(32, L'a'), 0},
        {"33 characters, capacity 33", "[S]\r\nK=" + name33 + "\r\n", L"S", L"K", INI_TYPE_STR, 33, FALSE, 34, NO_TEXT, 0},
        {"empty text value", "[S]\r\nK=\r\n", L"S", L"K", INI_TYPE_STR, 33, FALSE, 1, NO_TEXT, 0},
        {"empty value, no buffer", "[S]\r\nK=\r\n", L"S", L"K", INI_TYPE_STR, 0, TRUE, 1, NO_TEXT, 0},
        {"empty integer value", "[S]\r\nK=\r\n", L"S", L"K", INI_TYPE_INT, 4, FALSE, 4, NO_TEXT, 0},
        {"integer, no buffer", "[S]\r\nK=1\r\n", L"S", L"K", INI_TYPE_INT, 0, TRUE, 4, NO_TEXT, 0},
        {"integer buffer too small", "[S]\r\nK=1\r\n", L"S", L"K", INI_TYPE_INT, 3, FALSE, 4, NO_TEXT, 0},
        {"digits then letters", "[S]\r\nK=12ab\r\n", L"S", L"K", INI_TYPE_INT, 4, TRUE, 4, NO_TEXT, 12},
        {"minus", "[S]\r\nK=-42\r\n", L"S", L"K", INI_TYPE_INT, 4, TRUE, 4, NO_TEXT, -42},
        {"blanks and plus", "[S]\r\nK=  +7\r\n", L"S", L"K", INI_TYPE_INT, 4, TRUE, 4, NO_TEXT, 7},
        {"letters only read 0", "[S]\r\nK=abc\r\n", L"S", L"K", INI_TYPE_INT, 4, TRUE, 4, NO_TEXT, 0},
        {"too large saturates", "[S]\r\nK=99999999999\r\n", L"S", L"K", INI_TYPE_INT, 4, TRUE, 4, NO_TEXT, INT_MAX},
        {"lowest integer", "[S]\r\nK=-2147483648\r\n", L"S", L"K", INI_TYPE_INT, 4, TRUE, 4, NO_TEXT, INT_MIN},
        {"last line without CR LF", "[S]\r\nK=v", L"S", L"K", INI_TYPE_STR, 33, TRUE, 2, L"v", 0},
        {"comment after header", "[S] # x\r\nK=v\r\n", L"S", L"K", INI_TYPE_STR, 33, TRUE, 2, L"v", 0},
        {"either case", "[s]\r\nk=v\r\n", L"S", L"K", INI_TYPE_STR, 33, TRUE, 2, L"v", 0},
        {"blank before '='", "[S]\r\nK =v\r\n", L"S", L"K", INI_TYPE_STR, 33, FALSE, UNTOUCHED, NO_TEXT, 0},
        {"leading blank", "[S]\r\n K=v\r\n", L"S", L"K", INI_TYPE_STR, 33, FALSE, UNTOUCHED, NO_TEXT, 0},
        {"longer key name shares the prefix", "[S]\r\nKey=v\r\n", L"S", L"K", INI_TYPE_STR, 33, FALSE, UNTOUCHED,
         NO_TEXT, 0},
        {"duplicate key: first wins", "[S]\r\nK=first\r\nK=second\r\n", L"S", L"K", INI_TYPE_STR, 33, TRUE, 6,
         L"first", 0},
        {"key before the first header", "K=v\r\n[S]\r\nX=1\r\n", L"S", L"K", INI_TYPE_STR, 33, FALSE, UNTOUCHED,
         NO_TEXT, 0},
        {"key of the next section", "[S]\r\nA=1\r\n[T]\r\nK=v\r\n", L"S", L"K", INI_TYPE_STR, 33, FALSE, UNTOUCHED,
         NO_TEXT, 0},
        {"missing section", "[T]\r\nK=v\r\n", L"S", L"K", INI_TYPE_STR, 33, FALSE, UNTOUCHED, NO_TEXT, 0},
        {"UTF-8 BOM skipped", "\xEF\xBB\xBF[S]\r\nK=v\r\n", L"S", L"K", INI_TYPE_STR, 33, TRUE, 2, L"v", 0},
        {"UTF-16 file has no values", UTF16_FILE, L"S", L"K", INI_TYPE_STR, 33, FALSE, UNTOUCHED, NO_TEXT, 0},
        {"unknown type", "[S]\r\nK=1\r\n", L"S", L"K", 7, 4, FALSE, UNTOUCHED, NO_TEXT, 0},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = FileWith(c.content);
        INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ);
        ASSERT_NE(nullptr, ini);
        WCHAR text[64];
        // The marker shows that a failed query left the buffer alone, with not even a terminator
        // written to it.
        wcscpy(text, NO_TEXT.c_str());
        int number = 0x5A5A5A5A;
        // An unknown type gets the text buffer, so the call is refused for its type and not for a
        // missing buffer.
        void* buffer = c.capacity == 0 ? NULL : c.type == INI_TYPE_INT ? static_cast<void*>(&number) : text;
        const DWORD initial = c.capacity == 0 ? UNTOUCHED : c.capacity;
        DWORD size = initial;
        EXPECT_EQ(c.result, IniQueryValue(ini, c.section, c.key, c.type, buffer, &size));
        // A row marked UNTOUCHED is compared with what was passed: with a capacity of 33, the size
        // must still be 33.
        EXPECT_EQ(c.size == UNTOUCHED ? initial : c.size, size);
        // Checked after failures too, where the expected text is the marker.
        if (c.type == INI_TYPE_STR) {
            EXPECT_EQ(c.text, std::wstring(text));
        } else if (c.result && buffer) {
            // Only a successful query with a buffer writes a number; in the remaining rows the
            // starting value must still be there.
            EXPECT_EQ(c.number, number);
        } else {
            EXPECT_EQ(0x5A5A5A5A, number);
        }
        IniClose(ini);
        EXPECT_EQ(c.content, ReadBytes(path));   // reading changes nothing
    }
}

TEST_F(IniEngine, UTF8FileValuesAreReadAsANSIBytes)
{
    // "é" in UTF-8 is two bytes; read in the ANSI code page they stay two characters.
    std::wstring path = FileWith("\xEF\xBB\xBF[S]\r\nK=\xC3\xA9\r\n");
    INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ);
    ASSERT_NE(nullptr, ini);
    WCHAR text[8] = {};
    DWORD size = 8;
    EXPECT_TRUE(IniQueryValue(ini, L"S", L"K", INI_TYPE_STR, text, &size));
    // Two characters and the terminator; read as UTF-8 it would be one character and a size of 2.
    EXPECT_EQ(3u, size);
    WCHAR expected[8] = {};
    // The expected text comes from the same code page the process runs in, so the test isn't tied
    // to one. The 2 makes sure that this code page does take the bytes as two characters.
    ASSERT_EQ(2, MultiByteToWideChar(CP_ACP, 0, "\xC3\xA9", 2, expected, 8));
    EXPECT_STREQ(expected, text);
    IniClose(ini);
}

TEST_F(IniEngine, QueryArgumentsThatAreMissing)
{
    std::wstring path = FileWith("[S]\r\nK=v\r\n");
    INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ);
    ASSERT_NE(nullptr, ini);
    WCHAR text[8] = {};
    DWORD size = 8;
    EXPECT_FALSE(IniQueryValue(NULL, L"S", L"K", INI_TYPE_STR, text, &size));
    EXPECT_FALSE(IniQueryValue(ini, NULL, L"K", INI_TYPE_STR, text, &size));
    EXPECT_FALSE(IniQueryValue(ini, L"S", NULL, INI_TYPE_STR, text, &size));
    // A buffer without a size is refused, as its capacity is unknown. Without either, the call
    // only asks whether the key exists, as the next two lines do.
    EXPECT_FALSE(IniQueryValue(ini, L"S", L"K", INI_TYPE_STR, text, NULL));
    EXPECT_TRUE(IniQueryValue(ini, L"S", L"K", INI_TYPE_STR, NULL, NULL));   // exists?
    EXPECT_FALSE(IniQueryValue(ini, L"S", L"X", INI_TYPE_STR, NULL, NULL));
    IniClose(ini);
}

TEST_F(IniEngine, ContentInMemoryEndsWithCRLFAndZeroBytes)
{
    // CR LF is added only where it is missing: "[S]" grows from 3 to 5 bytes, "[S]" with CR LF
    // stays at 5. The mark at the start is part of the count, so the UTF-8 one alone gives 3 + 2 =
    // 5. A mark cut short, such as its first two bytes, counts as plain content.
    const struct {
        std::string file;
        DWORD cbData;
        LONG encoding;
    } cases[] = {
        {"", 2, INI_BOM_NONE},
        {"[S]", 5, INI_BOM_NONE},
        {"[S]\r\n", 5, INI_BOM_NONE},
        {"\xEF\xBB\xBF", 5, INI_BOM_UTF8},
        {"\xEF\xBB", 4, INI_BOM_NONE},
        {"\xFF\xFE", 4, INI_BOM_UTF16LE},
        {"\xFF", 3, INI_BOM_NONE},
        {UTF16_FILE, 22, INI_BOM_UTF16LE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        std::wstring path = FileWith(c.file);
        INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ);
        ASSERT_NE(nullptr, ini);
        EXPECT_EQ(c.cbData, ini->cbData);
        EXPECT_EQ(c.encoding, ini->nEncoding);
        // The CR LF is there in every row, even for an empty file, so cbData is at least 2 and
        // these indexes stay inside the content.
        EXPECT_EQ('\r', ini->pData[ini->cbData - 2]);
        EXPECT_EQ('\n', ini->pData[ini->cbData - 1]);
        // The zero byte lies just past the content and isn't part of cbData; this reads one byte
        // beyond the counted size on purpose.
        EXPECT_EQ(0, ini->pData[ini->cbData]);
        IniClose(ini);
        EXPECT_EQ(c.file, ReadBytes(path));   // only the next set writes the CR LF
    }
}

TEST_F(IniEngine, OpeningAMissingFile)
{
    // For reading: fails and creates nothing.
    std::wstring path = NewFile();
    // The same path is opened for editing further down, so it has to be still free after this
    // failure.
    EXPECT_EQ(nullptr, IniOpen(path.c_str(), GENERIC_READ));
    EXPECT_FALSE(Exists(path));
    // In a missing folder, for editing: fails.
    EXPECT_EQ(nullptr, IniOpen((m_dir.Path() + L"\\no such folder\\x.ini").c_str(), GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(nullptr, IniOpen(NULL, GENERIC_READ));

    // For editing: an empty file, which holds content only after the first set.
    INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    EXPECT_TRUE(Exists(path));
    // Read through the handle, since the file can't be opened a second time while it is being
    // edited.
    EXPECT_EQ("", ReadBytes(ini->hFile));
    // If the attributes could not be read at all, the call would return a value with all bits set,
    // and this check would fail as well.
    EXPECT_EQ(0u, GetFileAttributesW(path.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_TRUE(IniClose(ini));
    EXPECT_EQ("", ReadBytes(path));
    // Closing nothing counts as success, so a caller may pass on the result of a failed open.
    EXPECT_TRUE(IniClose(NULL));
}

TEST_F(IniEngine, SetOnAReadOnlyHandleFailsAndLeavesTheFile)
{
    const std::string before = "[S]\r\nK=1\r\n";
    std::wstring path = FileWith(before);
    INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ);
    ASSERT_NE(nullptr, ini);
    // The value is longer than the old one, so a write that did get through would show in the
    // file's length as well as in its bytes. The 12 is the text's full length.
    EXPECT_FALSE(IniSetValue(ini, L"S", L"K", INI_TYPE_STR, L"longer value", 12));
    // The change is in memory only.
    WCHAR text[16] = {};
    DWORD size = 16;
    EXPECT_TRUE(IniQueryValue(ini, L"S", L"K", INI_TYPE_STR, text, &size));
    EXPECT_STREQ(L"longer value", text);
    IniClose(ini);
    EXPECT_EQ(before, ReadBytes(path));

    // Nothing of the failed set is left for the next open to finish.
    EXPECT_FALSE(Exists(path + L".new"));
    // An open for editing finishes a set left behind, so getting the old content here shows that
    // the failed set did not leave one.
    INIFILE* editor = IniOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ(before, std::string(reinterpret_cast<const char*>(editor->pData), editor->cbData));
    IniClose(editor);
    EXPECT_EQ(before, ReadBytes(path));
}

// Runs where the ANSI code page is the Japanese one (932); the test run that starts this
// program in a Japanese locale sets INI_TEST_ACP=932 so that a locale that did not take
// fails instead of skipping.
TEST_F(IniEngine, DoubleByteTextUnderTheJapaneseCodePage)
{
    wchar_t required[8] = {};
    // The engine converts text with the process's own code page, so the test can't choose it and
    // has to see what it was started with.
    if (GetACP() != 932) {
        // The call returns 0 when the variable isn't set, and the test is then skipped. Set to 932
        // it returns 3, its length, and the test fails.
        ASSERT_EQ(0u, GetEnvironmentVariableW(L"INI_TEST_ACP", required, 8)) << "code page " << GetACP();
        GTEST_SKIP() << "needs the Japanese code page; code page " << GetACP();
    }
    // Two katakana whose second bytes differ only as 'A' and 'a': folding those bytes
    // like letters would take one name for the other.
    const std::string upperBytes = "\x83\x41";
    const std::string lowerBytes = "\x83\x61";
    wchar_t upper[4] = {};
    wchar_t lower[4] = {};
    // The two bytes become one character. No terminator is written, as only two bytes are passed;
    // the zeroed arrays supply it, which matters because both are used as names below.
    ASSERT_EQ(1, MultiByteToWideChar(932, 0, upperBytes.data(), 2, upper, 4));
    ASSERT_EQ(1, MultiByteToWideChar(932, 0, lowerBytes.data(), 2, lower, 4));
    ASSERT_NE(upper[0], lower[0]);

    const std::string before = "[" + lowerBytes + "]\r\n" + lowerBytes + "=1\r\n";
    std::wstring path = FileWith(before);
    INIFILE* ini = IniOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    DWORD size = 0;
    // The file holds only the second name, so finding anything here would mean that second bytes
    // had been folded like letters.
    EXPECT_FALSE(IniQueryValue(ini, upper, upper, INI_TYPE_STR, NULL, &size));
    EXPECT_TRUE(IniQueryValue(ini, lower, lower, INI_TYPE_STR, NULL, &size));

    // A value of double-byte characters is stored in the code page and read back whole.
    const wchar_t value[] = L"\u30c6\u30b9\u30c8 ok";   // three katakana, a blank, "ok"
    // The count of 33 is far more than the array holds, so the engine has to stop at the
    // terminator.
    EXPECT_TRUE(IniSetValue(ini, upper, upper, INI_TYPE_STR, value, 33));
    // A section of its own is added at the end and the old lines stay, so the two names live side
    // by side in one file.
    EXPECT_EQ(before + "[" + upperBytes + "]\r\n" + upperBytes + "=\x83\x65\x83\x58\x83\x67 ok\r\n",
              ReadBytes(ini->hFile));
    wchar_t text[16] = {};
    size = 16;
    EXPECT_TRUE(IniQueryValue(ini, upper, upper, INI_TYPE_STR, text, &size));
    EXPECT_STREQ(value, text);
    // Three katakana, the blank, two letters and the terminator make 7, although the value takes 9
    // bytes in the file.
    EXPECT_EQ(7u, size);
    // Capacity counts characters, not bytes: six of them and the terminator fit in 7.
    size = 6;
    EXPECT_FALSE(IniQueryValue(ini, upper, upper, INI_TYPE_STR, text, &size));
    // The refusal reports the size needed, the same 7 that the successful call gave.
    EXPECT_EQ(7u, size);
    IniClose(ini);
}

HANDLE OpenAgain(const std::wstring& path, DWORD access, DWORD share)
{
    // Opens only what exists, so a missing file shows up as a failure and isn't created by the
    // check itself.
    return CreateFileW(path.c_str(), access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

TEST_F(IniEngine, EditingShutsOtherOpenersOutReadingLetsReadersIn)
{
    std::wstring path = FileWith("[S]\r\nK=1\r\n");
    // The second opener allows everything to others, so a refusal can come only from the sharing
    // that the engine's handle permits.
    const DWORD ALL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const struct {
        const char* name;
        DWORD iniAccess;
        DWORD otherAccess;
        bool otherOpens;
    } cases[] = {
        {"editing, other reader", GENERIC_READ | GENERIC_WRITE, GENERIC_READ, false},
        {"editing, other writer", GENERIC_READ | GENERIC_WRITE, GENERIC_WRITE, false},
        {"reading, other reader", GENERIC_READ, GENERIC_READ, true},
        {"reading, other writer", GENERIC_READ, GENERIC_WRITE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        INIFILE* ini = IniOpen(path.c_str(), c.iniAccess);
        ASSERT_NE(nullptr, ini);
        HANDLE other = OpenAgain(path, c.otherAccess, ALL_SHARING);
        if (c.otherOpens) {
            EXPECT_NE(INVALID_HANDLE_VALUE, other);
        } else {
            EXPECT_EQ(INVALID_HANDLE_VALUE, other);
            // Makes sure that the open was turned down for sharing and not for another reason,
            // such as a wrong path.
            EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        }
        // Has to be closed before the check for a free file below, which asks for the file alone
        // and would fail on this handle too.
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
        IniClose(ini);
        // Closed: free for everyone again.
        other = OpenAgain(path, GENERIC_READ | GENERIC_WRITE, 0);
        // This open shared nothing and asked for both kinds of access, so it succeeds only if
        // IniClose left no handle behind.
        EXPECT_NE(INVALID_HANDLE_VALUE, other);
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
    }
    // A file someone else has open for writing can't be opened for editing.
    HANDLE writer = OpenAgain(path, GENERIC_WRITE, ALL_SHARING);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    // The writer shares everything, so both opens fail by the engine's own choice: even for
    // reading it won't take a file that somebody may be changing.
    EXPECT_EQ(nullptr, IniOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(nullptr, IniOpen(path.c_str(), GENERIC_READ));
    CloseHandle(writer);
}

}  // namespace
