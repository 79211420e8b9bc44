// journal_writer: one of the several processes of the journal test that append at once.
//
//   journal_writer EVENT TAG COUNT
//
// Waits until the named event is set (so that all writers start together), then records
// COUNT lines "Probe Write" with the text TAG padded to a length that changes from line to
// line, and the line's number.

#include <windows.h>

#include <cwchar>
#include <string>

#include "SimJournal.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 2;
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
    if (go == NULL || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
        return 3;
    CloseHandle(go);
    const std::wstring tag = argv[2];
    const long count = wcstol(argv[3], nullptr, 10);
    for (long i = 0; i < count; ++i) {
        std::wstring text = tag + L":" + std::wstring(static_cast<size_t>(i % 97) * 3, L'x');
        SimJournal::Record("Probe", "Write", SimJournal::Args().Text(text.c_str()).Num(i), i);
    }
    return 0;
}
