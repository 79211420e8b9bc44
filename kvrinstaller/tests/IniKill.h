// What ini_kill_child writes and ini_kill_test expects: a settings file whose device name
// and port change round by round, each round two sets (the name, then the port).
#pragma once

#include <windows.h>

#include <string>

#include "ini.h"

namespace IniKill {

const int KILLED = 77;          // exit code of a child that ended itself at its step
const int ROUNDS = 4;           // rounds of the "step" child: names grow, stay, shrink
const int LOOP_ROUNDS = 20000;  // the "loop" child gives up after these

const wchar_t SECTION_DEVICE[] = L"Device";
const wchar_t KEY_NAME[] = L"Name";
const wchar_t SECTION_SERVER[] = L"Server";
const wchar_t KEY_PORT[] = L"Port";

// The name of a round: its length changes from round to round, so that sets make the
// file longer and shorter.
inline std::wstring Name(int nRound)
{
    return std::wstring(1 + (nRound * 7) % 23, static_cast<wchar_t>(L'a' + nRound % 26));
}

// The whole file for a name and a port; comment lines before and after, and a key
// between, which every set must keep.
inline std::string Content(const std::wstring& name, int nPort)
{
    return "; settings of a test terminal\r\n[Device]\r\nName=" + std::string(name.begin(), name.end()) +
           "\r\n[Server]\r\nIPAddress=10.0.0.1\r\nPort=" + std::to_string(nPort) + "\r\n; end\r\n";
}

// The file after the first nSets sets (0: the file the test starts with).
inline std::string StateAfter(int nSets)
{
    const int round = (nSets + 1) / 2;
    return Content(Name(round), nSets % 2 == 0 ? round : round - 1);
}

// A write over the file that fails part-way, as a flash disk that fails in the middle
// of a write leaves it: at the first step of the next write over the file (its part
// beyond the old end, or its old bytes, written), the handle's file is swapped for a
// copy of it that can only read, so the rest of that write fails. Mend() gives the
// handle its file back. Every step after the tear goes on to pfnAfter. It installs
// itself as the engine's step hook; one at a time.
class TornWrite {
public:
    TornWrite(INIFILE* pIni, INI_STEP_HOOK pfnAfter) : m_pIni(pIni), m_pfnAfter(pfnAfter)
    {
        s_pCurrent = this;
        IniSetStepHook(Hook);
    }
    ~TornWrite()
    {
        Mend();
        IniSetStepHook(NULL);
        s_pCurrent = nullptr;
    }
    bool Torn() const { return m_bTorn; }
    void Mend()
    {
        if (m_hWritable) {
            CloseHandle(m_pIni->hFile);
            m_pIni->hFile = m_hWritable;
            m_hWritable = NULL;
        }
    }

private:
    static void Hook(int nStep)
    {
        TornWrite* self = s_pCurrent;
        if (!self->m_bTorn) {
            if (nStep == INI_STEP_FILE_TAIL || nStep == INI_STEP_FILE_HEAD) {
                HANDLE hReadOnly = NULL;
                if (DuplicateHandle(GetCurrentProcess(), self->m_pIni->hFile, GetCurrentProcess(), &hReadOnly,
                                    GENERIC_READ, FALSE, 0)) {
                    self->m_hWritable = self->m_pIni->hFile;
                    self->m_pIni->hFile = hReadOnly;
                    self->m_bTorn = true;
                }
            }
            return;
        }
        if (self->m_pfnAfter)
            self->m_pfnAfter(nStep);
    }

    inline static TornWrite* s_pCurrent = nullptr;
    INIFILE* m_pIni;
    INI_STEP_HOOK m_pfnAfter;
    HANDLE m_hWritable = NULL;
    bool m_bTorn = false;
};

}  // namespace IniKill
