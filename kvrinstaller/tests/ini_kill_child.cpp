// The writing process that ini_kill_test kills: it keeps setting values in one file the
// way the settings store does, and is ended by the test in the middle of it.
//   ini_kill_child FILE step N     sets IniKill::ROUNDS rounds; at the Nth step of a
//                                  write (see INI_STEP_*) it ends itself on the spot
//   ini_kill_child FILE open N     only opens the file for editing (finishing a set
//                                  left behind) and ends itself at its Nth step
//   ini_kill_child FILE loop EVENT sets round after round; EVENT is set once the file is
//                                  open, and the test kills the process when it likes
//   ini_kill_child FILE tear N     as step, but the first set's write over the file fails
//                                  part-way (IniKill::TornWrite); N counts the steps after
//                                  that failure
// Exit codes: IniKill::KILLED when it ended itself, 0 when it got through, 3 when a set
// failed, 2 for bad arguments.

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "IniKill.h"
#include "ini.h"

namespace {

int g_nStopAt = 0;
int g_nSteps = 0;

void StopAtStep(int)
{
    if (++g_nSteps == g_nStopAt)
        TerminateProcess(GetCurrentProcess(), IniKill::KILLED);
}

bool SetName(INIFILE* pIni, int nRound)
{
    const std::wstring name = IniKill::Name(nRound);
    return IniSetValue(pIni, IniKill::SECTION_DEVICE, IniKill::KEY_NAME, INI_TYPE_STR, name.c_str(),
                       static_cast<DWORD>(name.size())) != FALSE;
}

bool SetPort(INIFILE* pIni, int nRound)
{
    return IniSetValue(pIni, IniKill::SECTION_SERVER, IniKill::KEY_PORT, INI_TYPE_INT, &nRound, sizeof(nRound)) != FALSE;
}

bool SetRound(INIFILE* pIni, int nRound)
{
    return SetName(pIni, nRound) && SetPort(pIni, nRound);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 2;
    const wchar_t* path = argv[1];
    const std::wstring mode = argv[2];
    if (mode == L"step" || mode == L"open") {
        g_nStopAt = _wtoi(argv[3]);
        IniSetStepHook(StopAtStep);
    } else if (mode == L"tear") {
        g_nStopAt = _wtoi(argv[3]);
    } else if (mode != L"loop") {
        return 2;
    }

    INIFILE* pIni = IniOpen(path, GENERIC_READ | GENERIC_WRITE);
    if (!pIni)
        return 3;
    if (mode == L"tear") {
        IniKill::TornWrite tear(pIni, StopAtStep);
        // The torn set fails; the rounds go on as the settings store's next save would.
        for (int round = 1; round <= IniKill::ROUNDS; ++round) {
            const bool named = SetName(pIni, round);
            tear.Mend();   // the disk works again after the torn write
            if (!named && !(round == 1 && tear.Torn()))
                return 3;
            if (!SetPort(pIni, round))
                return 3;
        }
    }
    if (mode == L"loop") {
        HANDLE hReady = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
        if (!hReady)
            return 2;
        SetEvent(hReady);
        CloseHandle(hReady);
        // Bounded, so that a copy the test lost track of still ends.
        for (int round = 1; round <= IniKill::LOOP_ROUNDS; ++round) {
            if (!SetRound(pIni, round))
                return 3;
        }
    }
    if (mode == L"step") {
        for (int round = 1; round <= IniKill::ROUNDS; ++round) {
            if (!SetRound(pIni, round))
                return 3;
        }
    }
    IniClose(pIni);
    return 0;
}
