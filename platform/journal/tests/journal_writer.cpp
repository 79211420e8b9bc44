// journal_writer: one of the several processes of the journal test that append at once.
//
//   journal_writer EVENT TAG COUNT [FILE]
//
// Waits until the named event is set (so that all writers start together), then records
// COUNT lines "Probe Write" with the text TAG padded to a length that changes from line to
// line, and the line's number. With FILE, appends the same lines to FILE one by one
// through AppendWhole instead.

#include <windows.h>

#include <cwchar>
#include <string>

#include "SimJournal.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    const wchar_t* file = argc == 5 ? argv[4] : nullptr;
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
    if (go == NULL || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
        return 3;
    CloseHandle(go);
    const std::wstring tag = argv[2];
    const long count = wcstol(argv[3], nullptr, 10);
    for (long i = 0; i < count; ++i) {
        std::wstring text = tag + L":" + std::wstring(static_cast<size_t>(i % 97) * 3, L'x');
        SimJournal::Args args = SimJournal::Args().Text(text.c_str()).Num(i);
        if (!file) {
            SimJournal::Record("Probe", "Write", args, i);
            continue;
        }
        std::string line = std::to_string(GetTickCount()) + "\t" + std::to_string(GetCurrentProcessId()) +
                           "\tProbe\tWrite\t" + args.Str() + "\t" + std::to_string(i) + "\r\n";
        if (!SimJournal::AppendWhole(file, line))
            return 4;
    }
    return 0;
}
