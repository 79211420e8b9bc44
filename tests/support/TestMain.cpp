// The main of every test program on the terminal: its own desktop (so that tests of
// different programs and screens don't steal each other's input), its own journal
// file, and a current directory on the terminal's drive. A run that tests nothing fails:
// a filter, or a part of one, that matches none of the program's tests, and a run whose
// every test skipped.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// GoogleTest's filter patterns: '*' any text, '?' one character.
bool Matches(const char* pattern, const char* text)
{
    if (*pattern == '\0')
        return *text == '\0';
    if (*pattern == '*')
        return Matches(pattern + 1, text) || (*text != '\0' && Matches(pattern, text + 1));
    return *text != '\0' && (*pattern == '?' || *pattern == *text) && Matches(pattern + 1, text + 1);
}

// The positive patterns of a filter ("A.*:B.*-C.x" gives A.* and B.*).
std::vector<std::string> PositivePatterns(const std::string& filter)
{
    std::vector<std::string> patterns;
    std::string positive = filter.substr(0, filter.find('-'));
    size_t start = 0;
    while (start <= positive.size()) {
        size_t end = positive.find(':', start);
        if (end == std::string::npos)
            end = positive.size();
        if (end > start)
            patterns.push_back(positive.substr(start, end - start));
        start = end + 1;
    }
    return patterns;
}

// Each positive pattern of the filter names at least one test of the program; prints
// those that name none.
bool EveryPatternMatches(const testing::UnitTest& unit, const std::string& filter)
{
    bool all = true;
    for (const std::string& pattern : PositivePatterns(filter)) {
        bool found = false;
        for (int i = 0; i < unit.total_test_suite_count() && !found; ++i) {
            const testing::TestSuite* suite = unit.GetTestSuite(i);
            for (int j = 0; j < suite->total_test_count() && !found; ++j) {
                const testing::TestInfo* info = suite->GetTestInfo(j);
                std::string name = std::string(info->test_suite_name()) + "." + info->name();
                found = Matches(pattern.c_str(), name.c_str());
            }
        }
        if (!found) {
            fprintf(stderr, "FAILED: the test filter's pattern \"%s\" matches none of this program's tests\n",
                    pattern.c_str());
            all = false;
        }
    }
    return all;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    testing::InitGoogleTest(&argc, argv);

    std::wstring desktop = TestSupport::TestDesktop();
    if (!TermSim::UseDesktop(desktop, TestSupport::TestScreen())) {
        fprintf(stderr, "cannot open the test desktop (error %lu)\n", GetLastError());
        return 2;
    }

    // Rooted paths ("\FlashDisk\...") name the terminal's drive.
    SetCurrentDirectoryW(L"C:\\");
    CreateDirectoryW(L"C:\\Simulator", NULL);
    CreateDirectoryW(L"C:\\Simulator\\tests", NULL);
    std::wstring journal = L"C:\\Simulator\\tests\\" + desktop + L".journal";
    DeleteFileW(journal.c_str());
    SetEnvironmentVariableW(L"TERMSIM_JOURNAL", journal.c_str());

    int rc = RUN_ALL_TESTS();
    if (GTEST_FLAG_GET(list_tests))
        return rc;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    std::string filter = GTEST_FLAG_GET(filter);
    if (!EveryPatternMatches(unit, filter))
        rc = 1;
    if (unit.test_to_run_count() == 0) {
        fprintf(stderr, "FAILED: no test ran (filter \"%s\")\n", filter.c_str());
        rc = 1;
    } else if (unit.skipped_test_count() == unit.test_to_run_count()) {
        fprintf(stderr, "FAILED: every test that ran skipped itself (%d): nothing was tested\n",
                unit.skipped_test_count());
        rc = 1;
    }
    fflush(stderr);
    return rc;
}
