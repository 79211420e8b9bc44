// The device journal read back: what a stand-in writes is what the tests and tools read.

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SimJournal.h"
#include "TestSupport.h"

using testing::ElementsAre;

namespace {

TEST(JournalArgs, TextsComeBackAsTheyWereWritten)
{
    const std::wstring tricky = L"a \"quoted\" word, a C:\\path\\n, a\ttab, CR\rLF\n\u00c4\u30c6";
    SimJournal::Args args;
    args.Num(-1).Unsigned(4294967295u).Text(tricky.c_str()).Text(NULL).Text(L"").TextA("\\\"").Num(0);
    std::vector<bool> quoted;
    EXPECT_THAT(SimJournal::SplitArgs(args.Str(), &quoted),
                ElementsAre("-1", "4294967295", TestSupport::Utf8(tricky), "NULL", "", "\\\"", "0"));
    EXPECT_THAT(quoted, ElementsAre(false, false, true, false, true, true, false));
    SimJournal::SplitArgs("\"NULL\",NULL", &quoted);
    EXPECT_THAT(quoted, ElementsAre(true, false)) << "the text NULL and an absent text";
    // Every field stays on the line: no raw tab, CR or LF in what is written.
    EXPECT_EQ(std::string::npos, args.Str().find_first_of("\t\r\n"));

    EXPECT_TRUE(SimJournal::SplitArgs("").empty());
    EXPECT_THAT(SimJournal::SplitArgs("\"\""), ElementsAre(""));
    EXPECT_THAT(SimJournal::SplitArgs("1,,2"), ElementsAre("1", "", "2"));
    EXPECT_THAT(SimJournal::SplitArgs("\"a,b\",c"), ElementsAre("a,b", "c"));
}

TEST(JournalLines, OnlyWholeJournalLinesAreRead)
{
    const std::string text =
        "10\t7\tTamrel\tTamrelPrintMoLog\t1,73,\"START\",\"[X]\",NULL,0\t1\r\n"
        "\r\n"                                                  // empty
        "11\t7\tCoreDll\tEventModify\t\t-\n"                    // LF only, no arguments
        "12\t7\tCoreDll\tEventModify\t1,3\r\n"                  // five fields
        "13\t7\tCoreDll\tEventModify\t1,3\t1\textra\r\n"        // seven fields
        "x14\t7\tCoreDll\tEventModify\t1,3\t1\r\n"              // no time
        "15\t-7\tCoreDll\tEventModify\t1,3\t1\r\n"              // no process id
        "99999999999\t7\tCoreDll\tEventModify\t1,3\t1\r\n"      // time beyond 32 bits
        "16\t7\t\tEventModify\t1,3\t1\r\n"                      // no library
        "17\t8\tDVQ\tDVQ_IOControl\t3073,0,0\t1\r\n"
        "18\t8\tDVQ\tDVQ_Close\t5";                             // still being written
    std::vector<SimJournal::Line> lines = SimJournal::ParseLines(text);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(10u, lines[0].ms);
    EXPECT_EQ(7u, lines[0].pid);
    EXPECT_EQ("Tamrel", lines[0].library);
    EXPECT_EQ("TamrelPrintMoLog", lines[0].function);
    EXPECT_EQ("1,73,\"START\",\"[X]\",NULL,0", lines[0].args);
    EXPECT_EQ("1", lines[0].result);
    EXPECT_EQ("", lines[1].args);
    EXPECT_EQ("-", lines[1].result);
    EXPECT_EQ(17u, lines[2].ms);
    EXPECT_EQ("DVQ_IOControl", lines[2].function);

    // The same text once the last line is complete.
    EXPECT_EQ(4u, SimJournal::ParseLines(text + "\t-\r\n").size());
}

// What this process records is read back from its journal file through the test
// support's reader, from the position it was made at.
TEST(JournalLines, RecordedCallsAreReadBackFromTheJournal)
{
    TestSupport::Journal journal;
    SimJournal::Record("Probe", "ProbeCall", SimJournal::Args().Num(3).Text(L"C:\\x\ty"), 1);
    SimJournal::RecordNoResult("Probe", "ProbeNothing", SimJournal::Args());
    SimJournal::Record("Other", "ProbeCall", SimJournal::Args(), std::string("0x5"));

    std::vector<TestSupport::JournalLine> lines = journal.Lines();
    ASSERT_EQ(3u, lines.size());
    for (const auto& line : lines)
        EXPECT_EQ(GetCurrentProcessId(), line.pid);
    EXPECT_THAT(TestSupport::JournalArgs(lines[0].args), ElementsAre("3", "C:\\x\ty"));
    EXPECT_EQ("1", lines[0].result);
    EXPECT_EQ("-", lines[1].result);
    EXPECT_TRUE(TestSupport::JournalArgs(lines[1].args).empty());
    EXPECT_EQ("0x5", lines[2].result);

    ASSERT_EQ(2u, journal.Lines("Probe", "").size());
    EXPECT_EQ("ProbeNothing", journal.Lines("Probe", "ProbeNothing").at(0).function);
    EXPECT_EQ("Other", journal.Lines("Other", "ProbeCall").at(0).library);
    journal.Skip();
    EXPECT_TRUE(journal.Lines().empty());
}

// A journal file of the test's own, named by TERMSIM_JOURNAL while it lives; the test
// program's journal is named again afterwards.
class OwnJournal {
public:
    explicit OwnJournal(const std::wstring& name)
        : m_saved(SimJournal::Path()),
          m_path(L"C:\\Simulator\\tests\\" + TestSupport::TestDesktop() + L"-" + name + L".journal")
    {
        DeleteFileW(m_path.c_str());
        SetEnvironmentVariableW(L"TERMSIM_JOURNAL", m_path.c_str());
    }
    ~OwnJournal()
    {
        SetEnvironmentVariableW(L"TERMSIM_JOURNAL", m_saved.c_str());
        DeleteFileW(m_path.c_str());
    }
    const std::wstring& Path() const { return m_path; }
    std::string Text() const
    {
        std::string text;
        (void)TestSupport::ReadFileBytes(m_path, &text);
        return text;
    }

private:
    std::wstring m_saved;
    std::wstring m_path;
};

std::vector<std::string> Functions(const std::string& text)
{
    std::vector<std::string> names;
    for (const SimJournal::Line& line : SimJournal::ParseLines(text))
        names.push_back(line.function);
    return names;
}

// A process keeps its journal open between lines; the lines still go where the
// environment names the journal at the time, and to the new file when a test moves the
// journal aside and puts another in its place.
TEST(JournalFile, LinesFollowTheJournalWhenItIsRenamedOrReplaced)
{
    OwnJournal first(L"first");
    SimJournal::RecordNoResult("Probe", "One", SimJournal::Args());
    std::wstring firstPath = first.Path();
    {
        OwnJournal second(L"second");
        SimJournal::RecordNoResult("Probe", "Two", SimJournal::Args());
        SimJournal::RecordNoResult("Probe", "Three", SimJournal::Args());
        EXPECT_THAT(Functions(second.Text()), ElementsAre("Two", "Three"));
    }
    SetEnvironmentVariableW(L"TERMSIM_JOURNAL", firstPath.c_str());
    SimJournal::RecordNoResult("Probe", "Four", SimJournal::Args());
    EXPECT_THAT(Functions(first.Text()), ElementsAre("One", "Four"));

    // The journal moved aside and another file in its place, as a rotation leaves it.
    std::wstring aside = firstPath + L".old";
    DeleteFileW(aside.c_str());
    ASSERT_TRUE(MoveFileW(firstPath.c_str(), aside.c_str())) << GetLastError();
    HANDLE h = CreateFileW(firstPath.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    const std::string other = "1\t1\tOther\tPlaced\t\t-\r\n2\t1\tOther\tPlaced\t\t-\r\n";
    DWORD written = 0;
    WriteFile(h, other.data(), static_cast<DWORD>(other.size()), &written, NULL);
    CloseHandle(h);
    SimJournal::RecordNoResult("Probe", "Five", SimJournal::Args());
    EXPECT_THAT(Functions(first.Text()), ElementsAre("Placed", "Placed", "Five"));
    std::string old;
    ASSERT_TRUE(TestSupport::ReadFileBytes(aside, &old));
    EXPECT_THAT(Functions(old), ElementsAre("One", "Four"));
    DeleteFileW(aside.c_str());
}

// Several processes appending at once, to the journal or, through AppendWhole, to a file
// of their own: every line whole, none lost, each process's lines in the order it wrote
// them.
void WriteAtOnceAndCheck(bool appendWhole)
{
    const int WRITERS = 4;
    const long LINES = 2000;
    OwnJournal journal(appendWhole ? L"appenders" : L"writers");
    const std::wstring target = journal.Path() + (appendWhole ? L".txt" : L"");
    DeleteFileW(target.c_str());
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring writer = self;
    writer = writer.substr(0, writer.find_last_of(L'\\') + 1) + L"journal_writer.exe";
    const std::wstring eventName = L"journal-writers-" + std::to_wstring(GetCurrentProcessId());
    HANDLE go = CreateEventW(NULL, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(static_cast<HANDLE>(NULL), go);

    std::vector<PROCESS_INFORMATION> writers;
    for (int w = 0; w < WRITERS; ++w) {
        std::wstring cmd = L"\"" + writer + L"\" " + eventName + L" w" + std::to_wstring(w) + L" " +
                           std::to_wstring(LINES) + (appendWhole ? L" \"" + target + L"\"" : L"");
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessW(writer.c_str(), &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
            << GetLastError();
        writers.push_back(pi);
    }
    SetEvent(go);
    std::map<DWORD, std::string> tagOf;
    for (PROCESS_INFORMATION& pi : writers) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 120000));
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(0u, code);
        tagOf[pi.dwProcessId] = "w" + std::to_string(tagOf.size());
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(go);

    std::string text;
    ASSERT_TRUE(TestSupport::ReadFileBytes(target, &text));
    if (appendWhole)
        DeleteFileW(target.c_str());
    std::map<std::string, long> next;
    size_t start = 0, count = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        ASSERT_NE(std::string::npos, end) << "a line without its end at byte " << start;
        SimJournal::Line line;
        ASSERT_TRUE(SimJournal::ParseLine(text.substr(start, end - start), &line))
            << "line " << count << " is torn: " << text.substr(start, end - start);
        ASSERT_EQ(1u, tagOf.count(line.pid)) << "line " << count << " of an unknown process";
        std::vector<std::string> f = SimJournal::SplitArgs(line.args);
        ASSERT_EQ(2u, f.size()) << line.args;
        long n = std::stol(f[1]);
        const std::string& tag = tagOf[line.pid];
        EXPECT_EQ(tag + ":" + std::string(static_cast<size_t>(n % 97) * 3, 'x'), f[0]) << "line " << count;
        ASSERT_EQ(next[tag], n) << "process " << tag << " out of order at line " << count;
        EXPECT_EQ(std::to_string(n), line.result);
        next[tag] = n + 1;
        ++count;
        start = end + 2;
    }
    EXPECT_EQ(static_cast<size_t>(WRITERS * LINES), count);
    for (const auto& entry : tagOf)
        EXPECT_EQ(LINES, next[entry.second]) << entry.second;
}

TEST(JournalFile, LinesOfProcessesWritingAtOnceStayWholeAndInOrder)
{
    WriteAtOnceAndCheck(false);
}

TEST(JournalFile, AppendWholeOfProcessesAtOnceLosesNoLine)
{
    WriteAtOnceAndCheck(true);
}

}  // namespace
