// The installer's shared routines in-process: directory creation, the server address
// reader, the error log and the message boxes with their error codes.

#include "KVRInstaller.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UiSupport.h"
#include "resource.h"

using namespace TestSupport;

namespace {

const wchar_t CAPTION[] = L"KVR Terminal Installer";
const std::wstring BLANK_LINE(31, L' ');

// The detail texts of the error lines this process logged since the journal was opened.
std::vector<std::string> ErrorDetails(const Journal& journal)
{
    std::vector<std::string> details;
    for (const MoLogCall& call : MoLogCalls(journal, GetCurrentProcessId()))
        if (call.level == 4 && call.kind == L'E' && call.event == "ERROR" && call.tag == "[KVRInstaller]")
            details.push_back(call.detail);
    return details;
}

bool IsDirectory(const std::wstring& path)
{
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A folder of this test under \Temp, removed with everything in it afterwards.
class CreateDirectoryPathTest : public testing::Test {
protected:
    std::wstring m_root = L"\\Temp\\kvrreport-" + std::to_wstring(GetCurrentProcessId());
    void SetUp() override { RemoveTree(m_root); }
    void TearDown() override { RemoveTree(m_root); }
};

}  // namespace

TEST_F(CreateDirectoryPathTest, CreatesMissingParentsFirstAndTakesATrailingBackslash)
{
    struct Case {
        std::wstring path;
        std::vector<std::wstring> made;
    } cases[] = {
        {m_root + L"\\a\\b c\\d", {m_root, m_root + L"\\a", m_root + L"\\a\\b c", m_root + L"\\a\\b c\\d"}},
        {m_root + L"\\e\\", {m_root + L"\\e"}},
        {L"\\", {}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        Journal journal;
        EXPECT_TRUE(CreateDirectoryPath(c.path.c_str())) << Utf8(c.path);
        for (const std::wstring& dir : c.made)
            EXPECT_TRUE(IsDirectory(dir)) << Utf8(dir);
        EXPECT_THAT(ErrorDetails(journal), testing::IsEmpty());
    }
    EXPECT_TRUE(CreateDirectoryPath(NULL));
}

TEST_F(CreateDirectoryPathTest, AllPresentCreatesNothing)
{
    ASSERT_TRUE(CreateDirectoryPath((m_root + L"\\x\\y").c_str()));
    FILETIME before = {}, after = {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    GetFileAttributesExW((m_root + L"\\x").c_str(), GetFileExInfoStandard, &data);
    before = data.ftCreationTime;
    Journal journal;
    EXPECT_TRUE(CreateDirectoryPath((m_root + L"\\x\\y").c_str()));
    GetFileAttributesExW((m_root + L"\\x").c_str(), GetFileExInfoStandard, &data);
    after = data.ftCreationTime;
    EXPECT_EQ(0, CompareFileTime(&before, &after));
    EXPECT_TRUE(IsDirectory(m_root + L"\\x\\y"));
    EXPECT_THAT(ErrorDetails(journal), testing::IsEmpty());
}

TEST_F(CreateDirectoryPathTest, AFileInTheWayFailsWithoutALogLine)
{
    ASSERT_TRUE(CreateDirectoryPath(m_root.c_str()));
    HANDLE f = CreateFileW((m_root + L"\\System Settings").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    CloseHandle(f);
    Journal journal;
    EXPECT_FALSE(CreateDirectoryPath((m_root + L"\\System Settings").c_str()));
    EXPECT_FALSE(CreateDirectoryPath((m_root + L"\\System Settings\\deeper").c_str()));
    EXPECT_THAT(ErrorDetails(journal), testing::IsEmpty());
}

TEST_F(CreateDirectoryPathTest, ACreationFailureLogsThePartialPathAndTheError)
{
    Journal journal;
    std::wstring bad = m_root + L"\\ok\\bad|name";
    EXPECT_FALSE(CreateDirectoryPath((bad + L"\\never").c_str()));
    EXPECT_TRUE(IsDirectory(m_root + L"\\ok"));
    EXPECT_FALSE(IsDirectory(bad + L"\\never"));
    std::vector<std::string> details = ErrorDetails(journal);
    ASSERT_EQ(1u, details.size());
    std::smatch m;
    std::regex form(R"(\[\.\\KVRInstaller\.cpp:(\d+)\] CreateDirectory\((.*)\), err\((\d+)\))");
    ASSERT_TRUE(std::regex_match(details[0], m, form)) << details[0];
    EXPECT_EQ(Utf8(bad), m[2].str()) << "the path up to the piece that failed";
    EXPECT_NE("0", m[3].str());
}

// Paths are built in a buffer of MAX_PATH characters: the longest that fits (259
// characters and the terminator) is made, a longer one must not be made cut short and
// reported as done.
TEST_F(CreateDirectoryPathTest, APathTooLongForItsBufferCreatesNothing)
{
    // m_root\aaaa...\bbbb...: pieces well under the file-name limit.
    auto PathOf = [&](size_t length) {
        std::wstring path = m_root;
        while (path.size() < length)
            path += L"\\" + std::wstring(length - path.size() - 1 < 60 ? length - path.size() - 1 : 60, L'd');
        return path;
    };
    struct { size_t length; bool accepted; } cases[] = {{258, true}, {259, true}, {260, false}, {261, false}, {400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        RemoveTree(m_root);
        const std::wstring path = PathOf(c.length);
        ASSERT_EQ(c.length, path.size());
        Journal journal;
        const BOOL made = CreateDirectoryPath(path.c_str());
        const DWORD error = GetLastError();
        EXPECT_EQ(c.accepted ? TRUE : FALSE, made);
        EXPECT_EQ(c.accepted, IsDirectory(path));
        if (!c.accepted) {
            EXPECT_FALSE(IsDirectory(m_root)) << "not even the first directory is made";
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), error);
        }
        EXPECT_THAT(ErrorDetails(journal), testing::IsEmpty());
    }
}

// Paths are built from the root down: one that does not start with a backslash must not
// lose its first character and be made as another directory ("abc\sub" as "\bc\sub").
TEST_F(CreateDirectoryPathTest, ARelativePathIsRefusedAndCreatesNothing)
{
    const std::wstring name = L"kvrreport-rel-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring paths[] = {name + L"\\sub", name, L"." + name + L"\\sub", L"C:" + m_root + L"\\c"};
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(Utf8(path));
        Journal journal;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CreateDirectoryPath(path.c_str()));
        EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_PATHNAME), GetLastError());
        // Neither where the path points (from the current directory) nor the root's
        // folder of the name without its first character.
        const std::wstring cut = L"\\" + path.substr(1);
        EXPECT_FALSE(IsDirectory(path));
        EXPECT_FALSE(IsDirectory(cut.substr(0, cut.find(L'\\', 1))));
        EXPECT_FALSE(IsDirectory(m_root));
        EXPECT_THAT(ErrorDetails(journal), testing::IsEmpty());
        RemoveTree(path);
        RemoveTree(cut.substr(0, cut.find(L'\\', 1)));
        RemoveTree(name);
    }
}

// The address text as the user types it: each octet a decimal number, leading zeros and
// all; anything else is no address.
TEST(ParseIPAddress, DottedDecimalOctetsOfUpToThreeDigits)
{
    const ULONG NONE = 0xFFFFFFFF;
    auto Address = [](BYTE a, BYTE b, BYTE c, BYTE d) {
        const BYTE bytes[4] = {a, b, c, d};   // the order on the wire
        ULONG address = 0;
        memcpy(&address, bytes, sizeof(address));
        return address;
    };
    const struct {
        const char* text;
        ULONG address;
    } cases[] = {
        {"192.168.0.10", Address(192, 168, 0, 10)},
        {"127.0.0.010", Address(127, 0, 0, 10)},
        {"127.000.000.009", Address(127, 0, 0, 9)},
        {"010.08.0.1", Address(10, 8, 0, 1)},
        {"0.0.0.0", 0},
        {"255.255.255.254", Address(255, 255, 255, 254)},
        {"255.255.255.255", NONE},   // as inet_addr: indistinguishable from "no address"
        {"1.2.3.256", NONE},
        {"1.2.3.0256", NONE},
        {"1.2.3", NONE},
        {"1.2.3.4.5", NONE},
        {"1..2.3.4", NONE},
        {"1.2.3.4.", NONE},
        {".1.2.3.4", NONE},
        {" 1.2.3.4", NONE},
        {"+1.2.3.4", NONE},
        {"1.2.3.4x", NONE},
        {"0x7f.0.0.1", NONE},
        {"2130706433", NONE},        // inet_addr's one-piece form
        {"", NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.address, ParseIPAddress(c.text));
    }
    EXPECT_EQ(NONE, ParseIPAddress(NULL));
}

TEST(LogError, TextOver255CharactersIsCut)
{
    Journal journal;
    std::wstring longText(300, L'x');
    LogError(L"[%S:%d] Step(%s)", ".\\KVREnv.cpp", 12, longText.c_str());
    LogError(L"[%S:%d] Step(%s), ret(%d)", ".\\KVREnv.cpp", 34, L"short", -1);
    std::vector<std::string> details = ErrorDetails(journal);
    ASSERT_EQ(2u, details.size());
    EXPECT_EQ(255u, details[0].size());
    EXPECT_EQ("[.\\KVREnv.cpp:12] Step(" + std::string(255 - 23, 'x'), details[0]);
    EXPECT_EQ("[.\\KVREnv.cpp:34] Step(short), ret(-1)", details[1]);
}

TEST(ShowErrorMessage, TextBlankLineAndCodeInLowerCaseHex)
{
    struct Case {
        UINT textId;
        DWORD code;
        const wchar_t* text;
        const wchar_t* codeText;
    } cases[] = {
        {IDS_ERR_ALREADY_RUNNING, 0x1001, L"This application is already running.", L"1001"},
        {IDS_ERR_SERVER_REPLY, 0x11FF, L"The KVR server replied with an error.", L"11ff"},
        {IDS_ERR_SOCKETS_INIT, 0x1102, L"Windows sockets initialization failed.", L"1102"},
        {IDS_ERR_MOVE_FILES, 0x3000A, L"Moving the downloaded files was failed.", L"3000a"},
        {999, 0x2011, L"", L"2011"},   // no such string: empty text, code line kept
    };
    for (const Case& c : cases) {
        MessageBoxAnswerer answerer({IDOK});
        EXPECT_EQ(IDOK, ShowErrorMessage(NULL, c.textId, c.code, MB_ICONERROR));
        std::vector<ShownBox> boxes = answerer.Boxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(CAPTION, boxes[0].caption);
        EXPECT_EQ(std::wstring(c.text) + L"\n" + BLANK_LINE + L"\nError: 0x" + c.codeText, boxes[0].text);
    }
}

TEST(ShowMessage, QuestionReturnsTheButtonPressed)
{
    for (int answer : {IDOK, IDCANCEL}) {
        MessageBoxAnswerer answerer({answer});
        EXPECT_EQ(answer, ShowMessage(NULL, IDS_CONFIRM_CLOSE, MB_OKCANCEL | MB_ICONQUESTION));
        std::vector<ShownBox> boxes = answerer.Boxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(CAPTION, boxes[0].caption);
        EXPECT_EQ(L"This application is closed without saving the changed value.\r\nIs it all right ?", boxes[0].text);
        EXPECT_THAT(boxes[0].buttons, testing::UnorderedElementsAre(IDOK, IDCANCEL));
    }
}

// Strings that can't be had leave the caption and the text empty; the box still shows,
// with its buttons, and an error box keeps its code line.
TEST(ShowErrorMessage, WithoutTheProgramsStringsTheBoxShowsEmptyWithItsCode)
{
    // The program's own module, as a module without the installer's string table.
    HINSTANCE saved = afxCurrentInstanceHandle;
    afxCurrentInstanceHandle = GetModuleHandleW(L"Tamrel.dll");
    ASSERT_NE(nullptr, afxCurrentInstanceHandle);
    MessageBoxAnswerer answerer({IDOK, IDCANCEL});
    int error = ShowErrorMessage(NULL, IDS_ERR_ALREADY_RUNNING, 0x1001, MB_ICONERROR);
    int question = ShowMessage(NULL, IDS_CONFIRM_CLOSE, MB_OKCANCEL | MB_ICONQUESTION);
    afxCurrentInstanceHandle = saved;

    EXPECT_EQ(IDOK, error);
    EXPECT_EQ(IDCANCEL, question);
    std::vector<ShownBox> boxes = answerer.Boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(L"", boxes[0].caption);
    EXPECT_EQ(L"\n" + BLANK_LINE + L"\nError: 0x1001", boxes[0].text);
    EXPECT_EQ(L"", boxes[1].caption);
    EXPECT_EQ(L"", boxes[1].text);
    EXPECT_THAT(boxes[1].buttons, testing::UnorderedElementsAre(IDOK, IDCANCEL));
}

TEST(LoadResString, CopiesCutsAndRefusesBadBuffers)
{
    wchar_t buf[64] = {};
    EXPECT_TRUE(LoadResString(IDS_APP_VERSION, buf, 64));
    EXPECT_STREQ(L"5.03", buf);
    EXPECT_TRUE(LoadResString(IDS_APP_CAPTION, buf, 4));
    EXPECT_STREQ(L"KVR", buf);
    EXPECT_FALSE(LoadResString(999, buf, 64));
    EXPECT_FALSE(LoadResString(IDS_APP_CAPTION, buf, 0));
    EXPECT_FALSE(LoadResString(IDS_APP_CAPTION, NULL, 64));
}
