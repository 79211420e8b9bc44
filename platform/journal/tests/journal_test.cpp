// The device journal read back: what a stand-in writes is what the tests and tools read.

#include <windows.h>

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

}  // namespace
