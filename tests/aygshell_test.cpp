// The shell library's initialisation: export 9 only, each call in the device journal.

#include <windows.h>

#include <gtest/gtest.h>

#include "AygShell.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

TEST(AygShell, ExportNineOnlyByNumber)
{
    HMODULE h = LoadLibraryW(L"aygshell.dll");
    ASSERT_TRUE(h != NULL);
    EXPECT_TRUE(GetProcAddress(h, MAKEINTRESOURCEA(AYGSHELL_INIT_ORDINAL)) != NULL);
    EXPECT_TRUE(GetProcAddress(h, "ShellInit") == NULL);
    EXPECT_TRUE(GetProcAddress(h, MAKEINTRESOURCEA(1)) == NULL);
    FreeLibrary(h);
}

TEST(AygShell, EachCallSucceedsAndWritesItsJournalLine)
{
    Journal journal;
    // Once as a program bound by number at run time calls it, once through the import library.
    HMODULE h = LoadLibraryW(L"aygshell.dll");
    ASSERT_TRUE(h != NULL);
    typedef BOOL(WINAPI * PFN_INIT)(void);
    PFN_INIT byNumber = reinterpret_cast<PFN_INIT>(GetProcAddress(h, MAKEINTRESOURCEA(AYGSHELL_INIT_ORDINAL)));
    ASSERT_TRUE(byNumber != NULL);
    EXPECT_EQ(TRUE, byNumber());
    EXPECT_EQ(TRUE, ShellInit());
    FreeLibrary(h);

    std::vector<JournalLine> lines = journal.Lines("AYGSHELL", "ShellInit");
    ASSERT_EQ(2u, lines.size());
    for (const JournalLine& line : lines) {
        EXPECT_EQ(GetCurrentProcessId(), line.pid);
        EXPECT_EQ("", line.args);
        EXPECT_EQ("1", line.result);
    }
    EXPECT_EQ(2u, journal.Lines().size());   // nothing else was journaled for it
}

}  // namespace
