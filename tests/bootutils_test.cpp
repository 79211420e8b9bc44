// Auroset and Vortalex, run on the test terminal under the debug-output monitor.

#include <windows.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DvqIoctl.h"
#include "TestSupport.h"

using namespace TestSupport;
using testing::ElementsAre;
using testing::StartsWith;

namespace {

const wchar_t SERVICES_COMPLETED[] = L"ServicesCompleted";
const wchar_t ARS_BEGIN[] = L"Excep@K,1,[ARS] +Activate Event\r\n";
const wchar_t ARS_END[] = L"Excep@K,1,[ARS] -Activate Event\r\n";

const wchar_t VTX_START[] = L"Excep@K,1,[VORTALEX] start\r\n";
const wchar_t VTX_ALREADY[] = L"Excep@K,1,[VORTALEX] allready run\r\n";
const wchar_t VTX_OFF[] = L"Excep@K,1,[VORTALEX] wlan off\r\n";
const wchar_t VTX_ON[] = L"Excep@K,1,[VORTALEX] wlan on\r\n";
const wchar_t VTX_RELEASE[] = L"Excep@K,1,[VORTALEX] release mutex\r\n";

const wchar_t DVQ_BUILTIN_KEY[] = L"Drivers\\BuiltIn\\DVQ";

std::vector<std::wstring> Texts(const TermSim::RunResult& r)
{
    std::vector<std::wstring> texts;
    for (const auto& line : r.lines)
        texts.push_back(line.text);
    return texts;
}

bool EventIsSet(HANDLE ev)
{
    return WaitForSingleObject(ev, 0) == WAIT_OBJECT_0;
}

TEST(Auroset, SetsAManualResetEventCreatedBeforeItAndTheEventStaysSet)
{
    Journal journal;
    HANDLE ev = CreateEventW(NULL, TRUE, FALSE, SERVICES_COMPLETED);
    ASSERT_NE(nullptr, ev);
    ASSERT_FALSE(EventIsSet(ev));

    TermSim::RunResult r = RunMonitored(ProgramPath(L"Auroset"));
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_THAT(Texts(r), ElementsAre(ARS_BEGIN, ARS_END));

    EXPECT_TRUE(EventIsSet(ev));
    // Set, not pulsed: a program that opens the event after Auroset has ended finds it
    // set as well.
    HANDLE later = OpenEventW(SYNCHRONIZE, FALSE, SERVICES_COMPLETED);
    ASSERT_NE(nullptr, later);
    EXPECT_TRUE(EventIsSet(later));
    CloseHandle(later);

    // The event was set through the CE call, with the set operation, and it worked.
    auto modify = journal.Lines("CoreDll", "EventModify");
    ASSERT_EQ(1u, modify.size());
    EXPECT_THAT(modify[0].args, testing::EndsWith(",3"));
    EXPECT_EQ("1", modify[0].result);
    CloseHandle(ev);
}

TEST(Auroset, SignalIsLostWhenNoOtherProgramHoldsTheEvent)
{
    TermSim::RunResult r = RunMonitored(ProgramPath(L"Auroset"));
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_THAT(Texts(r), ElementsAre(ARS_BEGIN, ARS_END));

    HANDLE ev = CreateEventW(NULL, TRUE, FALSE, SERVICES_COMPLETED);
    ASSERT_NE(nullptr, ev);
    EXPECT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError()) << "the event outlived Auroset";
    EXPECT_FALSE(EventIsSet(ev));
    CloseHandle(ev);
}

// A waiter that made the event as an auto-reset one, and waits on it while Auroset runs,
// is released by the one set; the signal is then used up.
TEST(Auroset, AutoResetEventOfAWaiterReleasesItsWaitOnce)
{
    HANDLE ev = CreateEventW(NULL, FALSE, FALSE, SERVICES_COMPLETED);
    ASSERT_NE(nullptr, ev);
    std::atomic<DWORD> waited{WAIT_FAILED};
    std::thread waiter([&]() { waited = WaitForSingleObject(ev, 30000); });
    TermSim::RunResult r = RunMonitored(ProgramPath(L"Auroset"));
    waiter.join();
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ(WAIT_OBJECT_0, waited.load()) << "released by Auroset, not by the time-out";
    EXPECT_FALSE(EventIsSet(ev)) << "one set, taken by the one wait";
    CloseHandle(ev);
}

// Vortalex's pause between its steps: the terminal's in the one test that keeps it, short
// ones (TERMSIM_VORTALEX_PAUSE_MS) in the others.
const DWORD VTX_PAUSE_MS = 2000;
const DWORD VTX_SHORT_PAUSE_MS = 500;

class Vortalex : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteMachineDword(DVQ_STATE_KEY, DVQ_STATE_WLAN, 1));
        UsePause(VTX_SHORT_PAUSE_MS);
    }
    void TearDown() override { SetEnvironmentVariableW(L"TERMSIM_VORTALEX_PAUSE_MS", NULL); }

    // The pause the programs this test starts take.
    static void UsePause(DWORD ms)
    {
        s_pauseMs = ms;
        SetEnvironmentVariableW(L"TERMSIM_VORTALEX_PAUSE_MS",
                                ms == VTX_PAUSE_MS ? NULL : std::to_wstring(ms).c_str());
    }
    static DWORD s_pauseMs;

    static bool MutexExists()
    {
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"VORTALEX_MUTEX");
        if (m)
            CloseHandle(m);
        return m != NULL;
    }

    static long long Radio() { return ReadMachineDword(DVQ_STATE_KEY, DVQ_STATE_WLAN); }

    // Checks the four lines of a whole cycle and the pauses between them.
    static void ExpectFullCycle(const TermSim::RunResult& r)
    {
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(0u, r.exitCode);
        ASSERT_THAT(Texts(r), ElementsAre(VTX_START, VTX_OFF, VTX_ON, VTX_RELEASE));
        for (size_t i = 1; i < r.lines.size(); ++i)
            EXPECT_GE(r.lines[i].ms - r.lines[i - 1].ms, s_pauseMs - s_pauseMs / 20) << "pause before line " << i;
    }
};
DWORD Vortalex::s_pauseMs = VTX_PAUSE_MS;

TEST_F(Vortalex, SwitchesTheRadioOffThenOnThroughTheDriver)
{
    UsePause(VTX_PAUSE_MS);
    Journal journal;
    long long atOffLine = -2, atOnLine = -2;
    TermSim::RunOptions options;
    options.monitor = true;
    options.timeoutMs = 30000;
    options.desktop = TestDesktop();
    // The program is stopped while its debug text is handed over, so the radio read
    // here is the radio at that point of the cycle.
    options.onDebugLine = [&](const TermSim::DebugLine& line) {
        if (line.text == VTX_OFF)
            atOffLine = Radio();
        if (line.text == VTX_ON)
            atOnLine = Radio();
    };
    TermSim::RunResult r = TermSim::Run(ProgramPath(L"Vortalex"), options);
    ExpectFullCycle(r);
    EXPECT_EQ(1, atOffLine);
    EXPECT_EQ(0, atOnLine) << "the radio is off between the two codes";
    EXPECT_EQ(1, Radio());

    auto io = journal.Lines("DVQ", "DVQ_IOControl");
    ASSERT_EQ(2u, io.size());
    // The code, then the input words; the argument 0 is the first word.
    EXPECT_THAT(io[0].args, StartsWith("3073,0,"));
    EXPECT_THAT(io[1].args, StartsWith("3074,0,"));
    EXPECT_EQ("1", io[0].result);
    EXPECT_EQ("1", io[1].result);
    EXPECT_GE(io[1].ms - io[0].ms, 1900u);
    EXPECT_LE(io[1].ms - io[0].ms, 3900u);

    // Each code on a device opened with no access rights and closed again.
    auto opens = journal.Lines("CoreDll", "CreateFileW");
    ASSERT_EQ(2u, opens.size());
    EXPECT_THAT(opens[0].args, StartsWith("\"DVQ1:\",0,0,3"));
    EXPECT_EQ(2u, journal.Lines("CoreDll", "CloseHandle").size());
}

TEST_F(Vortalex, SecondCopyDuringTheCycleEndsAtOnceAndLeavesTheFirstAlone)
{
    UsePause(1000);   // long enough for the second copy to start inside the cycle
    Journal journal;
    std::atomic<bool> firstReleased{false};
    TermSim::RunResult first;
    std::thread runner([&] {
        TermSim::RunOptions options;
        options.monitor = true;
        options.timeoutMs = 30000;
        options.desktop = TestDesktop();
        options.onDebugLine = [&](const TermSim::DebugLine& line) {
            if (line.text == VTX_RELEASE)
                firstReleased = true;
        };
        first = TermSim::Run(ProgramPath(L"Vortalex"), options);
    });
    bool running = WaitUntil(MutexExists, 20000);
    TermSim::RunResult second;
    if (running)
        second = RunMonitored(ProgramPath(L"Vortalex"), 20000);
    bool secondEndedFirst = !firstReleased;
    runner.join();
    ASSERT_TRUE(running) << "the first copy never created its mutex";

    ASSERT_TRUE(second.started);
    EXPECT_EQ(0u, second.exitCode);
    EXPECT_THAT(Texts(second), ElementsAre(VTX_START, VTX_ALREADY));
    EXPECT_TRUE(secondEndedFirst) << "the second copy waited for the first";

    ExpectFullCycle(first);
    EXPECT_EQ(2u, journal.Lines("DVQ", "DVQ_IOControl").size()) << "only the first copy drives the radio";
    EXPECT_FALSE(MutexExists());
}

class VortalexWithoutDriver : public Vortalex {
protected:
    void SetUp() override
    {
        Vortalex::SetUp();
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, DVQ_BUILTIN_KEY);
    }
    void TearDown() override
    {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, DVQ_BUILTIN_KEY, 0, NULL, 0, KEY_SET_VALUE,
                                                 NULL, &key, NULL));
        const wchar_t prefix[] = L"DVQ", dll[] = L"Dvq.dll";
        DWORD index = 1;
        RegSetValueExW(key, L"Prefix", 0, REG_SZ, reinterpret_cast<const BYTE*>(prefix), sizeof(prefix));
        RegSetValueExW(key, L"Dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll), sizeof(dll));
        RegSetValueExW(key, L"Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), sizeof(index));
        RegCloseKey(key);
    }
};

TEST_F(VortalexWithoutDriver, RunsTheWholeCycleAndLeavesTheRadioAsItIs)
{
    Journal journal;
    TermSim::RunResult r = RunMonitored(ProgramPath(L"Vortalex"), 30000);
    ExpectFullCycle(r);
    EXPECT_EQ(1, Radio());
    auto opens = journal.Lines("CoreDll", "CreateFileW");
    ASSERT_EQ(2u, opens.size());
    EXPECT_EQ("-1", opens[0].result);
    EXPECT_EQ("-1", opens[1].result);
    EXPECT_TRUE(journal.Lines("DVQ", "").empty());
}

}  // namespace
