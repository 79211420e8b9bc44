// What ini_kill_child writes and ini_kill_test expects: a settings file whose device name
// and port change round by round, each round two sets (the name, then the port).
#pragma once

#include <string>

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

}  // namespace IniKill
