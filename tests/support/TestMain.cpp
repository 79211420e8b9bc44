// The main of every test program on the terminal: its own desktop (so that tests of
// different programs and screens don't steal each other's input), its own journal
// file, and a current directory on the terminal's drive.

#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "TestSupport.h"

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

    return RUN_ALL_TESTS();
}
