// Sets that survive a kill: a child process (ini_kill_child) sets values in a file and is
// ended in the middle, at every step of a write in turn and at moments of the test's
// choosing. Afterwards the file reads exactly as before a set or exactly as after it,
// never a mix, and the next open and set work.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "IniKill.h"
#include "IniTestFiles.h"
#include "ini.h"

using IniTestFiles::Exists;
using IniTestFiles::ReadBytes;
using IniTestFiles::WriteBytes;

namespace {

std::wstring ChildPath()
{
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring dir(self);
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"ini_kill_child.exe";
}

// Runs the child; a handle to its process, or NULL.
HANDLE StartChild(const std::wstring& file, const std::wstring& mode, const std::wstring& arg)
{
    std::wstring cmd = L"\"" + ChildPath() + L"\" \"" + file + L"\" " + mode + L" " + arg;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// The exit code once the child has ended (STILL_ACTIVE if it did not within 30 s).
DWORD Finish(HANDLE hProcess)
{
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(hProcess, &code);
    else
        TerminateProcess(hProcess, 1);
    CloseHandle(hProcess);
    return code;
}

std::string Content(const INIFILE* ini)
{
    return std::string(reinterpret_cast<const char*>(ini->pData), ini->cbData);
}

// Which set and which step each step of the child's run is: the same sets done here,
// counted through the step hook.
std::vector<std::pair<int, int>>* g_pSteps = nullptr;
int g_nSet = 0;

void RecordStep(int nStep)
{
    g_pSteps->push_back(std::make_pair(g_nSet, nStep));
}

class IniKillTest : public testing::Test {
protected:
    IniKillTest() : m_dir(L"ini_kill") {}

    void Seed()
    {
        DeleteFileW(Side().c_str());
        ASSERT_TRUE(WriteBytes(m_file, IniKill::StateAfter(0)));
    }
    std::wstring Side() const { return m_file + L".new"; }

    std::vector<std::pair<int, int>> StepsOfTheChildsRun()
    {
        std::vector<std::pair<int, int>> steps;
        Seed();
        INIFILE* ini = IniOpen(m_file.c_str(), GENERIC_READ | GENERIC_WRITE);
        EXPECT_NE(nullptr, ini);
        if (!ini)
            return steps;
        g_pSteps = &steps;
        g_nSet = 0;
        IniSetStepHook(RecordStep);
        for (int round = 1; round <= IniKill::ROUNDS; ++round) {
            const std::wstring name = IniKill::Name(round);
            ++g_nSet;
            EXPECT_TRUE(IniSetValue(ini, IniKill::SECTION_DEVICE, IniKill::KEY_NAME, INI_TYPE_STR, name.c_str(),
                                    static_cast<DWORD>(name.size())));
            ++g_nSet;
            EXPECT_TRUE(IniSetValue(ini, IniKill::SECTION_SERVER, IniKill::KEY_PORT, INI_TYPE_INT, &round,
                                    sizeof(round)));
        }
        IniSetStepHook(NULL);
        IniClose(ini);
        EXPECT_EQ(IniKill::StateAfter(2 * IniKill::ROUNDS), ReadBytes(m_file));
        return steps;
    }

    // After a kill: a reader sees `expected` (when asked to look), an editor too, and
    // finds it in the file with no side file left; a set then works.
    void ExpectRecovered(const std::string& expected, bool readFirst)
    {
        if (readFirst) {
            INIFILE* reader = IniOpen(m_file.c_str(), GENERIC_READ);
            ASSERT_NE(nullptr, reader);
            EXPECT_EQ(expected, Content(reader));
            IniClose(reader);
        }
        INIFILE* ini = IniOpen(m_file.c_str(), GENERIC_READ | GENERIC_WRITE);
        ASSERT_NE(nullptr, ini);
        EXPECT_EQ(expected, Content(ini));
        EXPECT_EQ(expected, ReadBytes(ini->hFile)) << "the file itself holds the content again";
        EXPECT_FALSE(Exists(Side()));

        const int port = 4242;
        EXPECT_TRUE(IniSetValue(ini, IniKill::SECTION_SERVER, IniKill::KEY_PORT, INI_TYPE_INT, &port, sizeof(port)));
        IniClose(ini);
        const size_t at = expected.find("Port=");
        ASSERT_NE(std::string::npos, at);
        const std::string after = expected.substr(0, at) + "Port=4242" + expected.substr(expected.find('\r', at));
        EXPECT_EQ(after, ReadBytes(m_file));
        EXPECT_FALSE(Exists(Side()));
    }

    IniTestFiles::ScratchDir m_dir;
    std::wstring m_file = m_dir.File(L"KVREnv.ini");
};

TEST_F(IniKillTest, KilledAtEveryStepOfASetTheFileReadsAllOldOrAllNew)
{
    const std::vector<std::pair<int, int>> steps = StepsOfTheChildsRun();
    ASSERT_FALSE(steps.empty());
    // Every step kind occurs: sets that make the file longer, keep it and shorten it.
    for (int kind = INI_STEP_SIDE_CREATED; kind <= INI_STEP_SIDE_REMOVED; ++kind) {
        bool seen = false;
        for (const auto& s : steps)
            seen = seen || s.second == kind;
        EXPECT_TRUE(seen) << "step " << kind;
    }

    for (size_t n = 1; n <= steps.size(); ++n) {
        const int set = steps[n - 1].first;
        const int step = steps[n - 1].second;
        SCOPED_TRACE("killed at step " + std::to_string(step) + " of set " + std::to_string(set));
        Seed();
        HANDLE child = StartChild(m_file, L"step", std::to_wstring(n));
        ASSERT_NE(nullptr, child);
        ASSERT_EQ(static_cast<DWORD>(IniKill::KILLED), Finish(child));

        // Once the side file is complete the set has happened, whatever the file holds.
        const std::string expected = IniKill::StateAfter(step >= INI_STEP_SIDE_COMPLETE ? set : set - 1);
        if (step == INI_STEP_FILE_TAIL || step == INI_STEP_FILE_HEAD) {
            // The file is a mix of both now; an open that finishes the set is killed
            // too, at its first step, and the next open still finds the new content.
            HANDLE opener = StartChild(m_file, L"open", L"1");
            ASSERT_NE(nullptr, opener);
            ASSERT_EQ(static_cast<DWORD>(IniKill::KILLED), Finish(opener));
        }
        ExpectRecovered(expected, n % 2 == 1);
        if (HasFatalFailure())
            return;
    }
}

// A kill while the file itself is being overwritten leaves it part old, part new, with
// the complete new content in the side file. A reader (as the settings store reads)
// finishes the set itself where it can write the file; where it can't, it reads the
// side file's content and leaves both for the next opener that can.
TEST_F(IniKillTest, AReaderFinishesASetCutShortInTheFileWhereItCanWriteIt)
{
    const std::vector<std::pair<int, int>> steps = StepsOfTheChildsRun();
    // A file that can't be written for the moment: another program reads it. (A read-only
    // attribute would do on the terminal, but the tests run as root, whom Wine lets write.)
    const struct {
        const char* name;
        bool otherReader;
    } cases[] = {{"nothing in the way", false}, {"another reader holds the file", true}};
    int checked = 0;
    for (size_t n = 1; n <= steps.size(); ++n) {
        const int set = steps[n - 1].first;
        const int step = steps[n - 1].second;
        if (step != INI_STEP_FILE_TAIL && step != INI_STEP_FILE_HEAD)
            continue;
        const std::string expected = IniKill::StateAfter(set);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", killed at step " + std::to_string(step) + " of set " +
                         std::to_string(set));
            Seed();
            HANDLE child = StartChild(m_file, L"step", std::to_wstring(n));
            ASSERT_NE(nullptr, child);
            ASSERT_EQ(static_cast<DWORD>(IniKill::KILLED), Finish(child));
            ASSERT_TRUE(Exists(Side()));
            const std::string left = ReadBytes(m_file);

            HANDLE other = INVALID_HANDLE_VALUE;
            if (c.otherReader) {
                other = CreateFileW(m_file.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
                ASSERT_NE(INVALID_HANDLE_VALUE, other);
            }
            INIFILE* reader = IniOpen(m_file.c_str(), GENERIC_READ);
            ASSERT_NE(nullptr, reader);
            EXPECT_EQ(expected, Content(reader));
            IniClose(reader);
            if (other != INVALID_HANDLE_VALUE)
                CloseHandle(other);

            if (!c.otherReader) {
                EXPECT_EQ(expected, ReadBytes(m_file)) << "the reader made the file whole";
                EXPECT_FALSE(Exists(Side()));
            } else {
                EXPECT_EQ(left, ReadBytes(m_file)) << "a reader that can't write leaves the file";
                EXPECT_TRUE(Exists(Side())) << "and the side file, for the next opener";
                // Once nothing is in the way, the next reader finishes it.
                reader = IniOpen(m_file.c_str(), GENERIC_READ);
                ASSERT_NE(nullptr, reader);
                EXPECT_EQ(expected, Content(reader));
                IniClose(reader);
                EXPECT_EQ(expected, ReadBytes(m_file));
                EXPECT_FALSE(Exists(Side()));
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no kill in the middle of the file";
}

// The file's own write fails part-way (a failing flash disk) after the side file was
// complete: that side file is then the only whole copy of the settings. The handle's
// next sets must never give it up before the file is whole again, not when one of them
// is killed, nor when it fails itself (IniFullDisk has that case).
TEST_F(IniKillTest, AfterAFailedWriteOverTheFileItsCompleteCopySurvivesTheNextSetsBeingKilled)
{
    // The child's run, here: the first set torn, then every set of the rounds.
    std::vector<std::pair<int, int>> steps;
    Seed();
    INIFILE* ini = IniOpen(m_file.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    g_pSteps = &steps;
    g_nSet = 0;
    {
        IniKill::TornWrite tear(ini, RecordStep);   // the steps after the tear
        for (int round = 1; round <= IniKill::ROUNDS; ++round) {
            const std::wstring name = IniKill::Name(round);
            ++g_nSet;
            const BOOL named = IniSetValue(ini, IniKill::SECTION_DEVICE, IniKill::KEY_NAME, INI_TYPE_STR, name.c_str(),
                                           static_cast<DWORD>(name.size()));
            tear.Mend();
            if (round == 1) {
                ASSERT_TRUE(tear.Torn());
                EXPECT_FALSE(named);
                EXPECT_NE(IniKill::StateAfter(1), ReadBytes(m_file)) << "the file is part-written";
                EXPECT_NE(IniKill::StateAfter(0), ReadBytes(m_file)) << "the file is part-written";
                EXPECT_TRUE(Exists(Side())) << "the complete copy stays";
            } else {
                EXPECT_TRUE(named);
            }
            ++g_nSet;
            EXPECT_TRUE(IniSetValue(ini, IniKill::SECTION_SERVER, IniKill::KEY_PORT, INI_TYPE_INT, &round,
                                    sizeof(round)));
        }
    }
    IniClose(ini);
    EXPECT_EQ(IniKill::StateAfter(2 * IniKill::ROUNDS), ReadBytes(m_file));
    EXPECT_FALSE(Exists(Side()));
    ASSERT_FALSE(steps.empty());

    for (size_t n = 1; n <= steps.size(); ++n) {
        const int set = steps[n - 1].first;
        const int step = steps[n - 1].second;
        SCOPED_TRACE("killed at step " + std::to_string(step) + " of set " + std::to_string(set));
        Seed();
        HANDLE child = StartChild(m_file, L"tear", std::to_wstring(n));
        ASSERT_NE(nullptr, child);
        ASSERT_EQ(static_cast<DWORD>(IniKill::KILLED), Finish(child));

        INIFILE* reader = IniOpen(m_file.c_str(), GENERIC_READ);
        ASSERT_NE(nullptr, reader);
        const std::string read = Content(reader);
        IniClose(reader);
        // As before the set or as after it; a set whose last step was reached is done.
        if (step == INI_STEP_SIDE_REMOVED)
            EXPECT_EQ(IniKill::StateAfter(set), read);
        else
            EXPECT_TRUE(read == IniKill::StateAfter(set - 1) || read == IniKill::StateAfter(set)) << read;
        ExpectRecovered(read, false);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(IniKillTest, KilledAtMomentsOfTheTestsChoosingTheFileReadsAsBetweenTwoSets)
{
    const std::wstring eventName = L"ini_kill_ready_" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(NULL, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(nullptr, ready);
    for (int i = 0; i < 24; ++i) {
        // Delays spread over a few sets' time, in different phases of a set.
        const DWORD delay = static_cast<DWORD>((i * 7) % 29);
        SCOPED_TRACE("killed " + std::to_string(delay) + " ms after the open");
        Seed();
        ResetEvent(ready);
        HANDLE child = StartChild(m_file, L"loop", eventName);
        ASSERT_NE(nullptr, child);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 30000));
        Sleep(delay);   // the moment of the kill, not a wait for anything
        TerminateProcess(child, 9);
        ASSERT_NE(static_cast<DWORD>(STILL_ACTIVE), Finish(child));

        // The port tells the round; the name is that round's or already the next one's.
        INIFILE* reader = IniOpen(m_file.c_str(), GENERIC_READ);
        ASSERT_NE(nullptr, reader);
        int port = -1;
        DWORD size = sizeof(port);
        EXPECT_TRUE(IniQueryValue(reader, IniKill::SECTION_SERVER, IniKill::KEY_PORT, INI_TYPE_INT, &port, &size));
        const std::string read = Content(reader);
        IniClose(reader);
        ASSERT_GE(port, 0) << read;
        const std::string between = IniKill::StateAfter(2 * port), nameSet = IniKill::StateAfter(2 * port + 1);
        ASSERT_TRUE(read == between || read == nameSet) << read;
        ExpectRecovered(read, false);
        if (HasFatalFailure())
            break;
    }
    CloseHandle(ready);
}

}  // namespace
