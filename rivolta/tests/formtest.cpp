// What the form tests share.

#include "formtest.h"

#include <afxwin.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <HalvernState.h>
#include <Kestova.h>
#include <KestovaState.h>

#include "FormHelper.h"
#include "Keypad.h"
#include "RivoltaDriver.h"
#include "TermUi.h"

using namespace TestSupport;

namespace FormTest {

const wchar_t HALVERN_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_forms\\Halvern";
const wchar_t KESTOVA_KEY[] = L"Software\\TerminalSim\\Tests\\rivolta_forms\\Kestova";

namespace {

const wchar_t SCENE_FILE[] = L"C:\\Temp\\rivolta_forms_scene.txt";
const wchar_t SETTINGS_FILE[] = L"C:\\FlashDisk\\System Settings\\KSVSet.ini";

// The dialogs run on the test's main thread; this hook sees each message that thread
// takes from its queue, so that a waiter knows when a posted probe came out.
const UINT WM_FORMTEST_PROBE = WM_APP + 0x3F0;
std::atomic<LONG> g_probeSeen(0);
std::atomic<LONG> g_probeSent(0);
std::atomic<LONG> g_hotKeysSeen(0);
HHOOK g_hProbeHook = NULL;

LRESULT CALLBACK ProbeHook(int nCode, WPARAM wParam, LPARAM lParam)
{
    if (nCode >= 0 && wParam == PM_REMOVE) {
        const MSG* pMsg = reinterpret_cast<const MSG*>(lParam);
        if (pMsg->message == WM_FORMTEST_PROBE)
            g_probeSeen = static_cast<LONG>(pMsg->wParam);
        else if (pMsg->message == WM_HOTKEY)
            ++g_hotKeysSeen;
    }
    return CallNextHookEx(g_hProbeHook, nCode, wParam, lParam);
}

}  // namespace

void FormTestBase::SetUp()
{
    g_hProbeHook = SetWindowsHookExW(WH_GETMESSAGE, ProbeHook, NULL, GetCurrentThreadId());
    ASSERT_NE(nullptr, g_hProbeHook);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
    SetEnvironmentVariableW(HALVERN_STATE_KEY_VARIABLE, HALVERN_KEY);
    SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, KESTOVA_KEY);
    SetEnvironmentVariableW(KESTOVA_SCENE_VARIABLE, SCENE_FILE);
    SetScene("");
    m_hadSettings = ReadFileBytes(SETTINGS_FILE, &m_savedSettings);
    DeleteFileW(SETTINGS_FILE);
    SetVariantDevice(false);
    // A fresh imager (factory settings) for every test.
    KSVInit();
    KSVConnect();
}

void FormTestBase::TearDown()
{
    if (g_hProbeHook)
        UnhookWindowsHookEx(g_hProbeHook);
    g_hProbeHook = NULL;
    KSVDisconnect();
    KSVDeinit();
    DeleteFileW(SETTINGS_FILE);
    if (m_hadSettings)
        TestSupport::WriteFileBytes(SETTINGS_FILE, m_savedSettings);
    DeleteFileW(SCENE_FILE);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, HALVERN_KEY);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, KESTOVA_KEY);
}

bool SetHalvernDword(const wchar_t* name, DWORD value)
{
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_KEY, name, REG_DWORD, &value, sizeof(value)) == ERROR_SUCCESS;
}

long long HalvernDword(const wchar_t* name)
{
    return ReadMachineDword(HALVERN_KEY, name);
}

bool SetKestovaDword(const wchar_t* name, DWORD value)
{
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, KESTOVA_KEY, name, REG_DWORD, &value, sizeof(value)) == ERROR_SUCCESS;
}

void SetVariantDevice(bool bVariant)
{
    const wchar_t* code = bVariant ? L"PB0000000007" : L"TS01A0000001";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, HALVERN_KEY, HALVERN_DEVICE_ID_CODE, REG_SZ, code,
                    static_cast<DWORD>((wcslen(code) + 1) * sizeof(wchar_t)));
    CRivolta_FormHelper::CheckDeviceVariant();
}

void SetScene(const std::string& lines)
{
    static int generation = 0;
    // The size differs every time, so that a change within the file clock's resolution
    // is still seen.
    std::string text = lines + "\n" + std::string(static_cast<size_t>(++generation % 50), '#') + "\n";
    ASSERT_TRUE(TestSupport::WriteFileBytes(SCENE_FILE, text));
}

INT_PTR RunForm(const std::function<INT_PTR()>& doModal, int markId,
                const std::function<void(HWND)>& script)
{
    TestSupport::ModalRun run = TestSupport::RunModalWith(
        doModal, [&] { return RivoltaDriver::WaitForWindow(GetCurrentProcessId(), markId, WAIT_MS); }, script,
        WAIT_MS);
    if (!run.shown)
        ADD_FAILURE() << "the form did not show";
    if (run.leftOpen)
        ADD_FAILURE() << "the form was left open";
    return run.result;
}

void PostAppKey(HWND hDlg, int n)
{
    PostMessageW(hDlg, WM_KEYDOWN, static_cast<WPARAM>(0xC0 + n), 0);
}

void PostPress(HWND hDlg, int nID)
{
    PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(nID, BN_CLICKED), 0);
}

bool WaitIdle(HWND hDlg)
{
    // Twice: what the first round's messages post (a key's command) is handled in the
    // second. A probe taken from the queue, then a sent message answered, means the
    // thread has finished with the probe and with everything posted before it.
    for (int round = 0; round < 2; ++round) {
        LONG n = ++g_probeSent;
        if (!PostMessageW(hDlg, WM_FORMTEST_PROBE, static_cast<WPARAM>(n), 0))
            return false;
        if (!TermUi::WaitUntil([&] { return g_probeSeen >= n; }, WAIT_MS * 3))
            return false;
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(hDlg, WM_NULL, 0, 0, SMTO_NORMAL, WAIT_MS * 3, &result))
            return false;
    }
    return true;
}

bool HoldTriggerUntil(HWND hDlg, const std::function<bool()>& want, const std::function<void()>& whileHeld)
{
    // Focus changes (a button clicked, the window activated) make Wine bring its key
    // state in line with the X server's, which lets go of keys held by SendInput: the
    // dialog's thread handles those first, then the trigger goes down.
    if (!Keypad::Focus(hDlg) || !WaitIdle(hDlg))
        return false;
    bool got;
    {
        LONG before = g_hotKeysSeen;
        Keypad::Held trigger(Keypad::VK_TRIGGER);
        if (!trigger.Ok())
            return false;
        // The key's hot key rides on an X key grab, which Wine now and then misses
        // right after a focus change; the key is held all the same, so the press is
        // given as the hot key it should have made.
        if (!TermUi::WaitUntil([&] { return g_hotKeysSeen > before; }, 1500)) {
            fprintf(stderr, "formtest: no hot key from the trigger; posting it\n");
            PostMessageW(hDlg, WM_HOTKEY, 1, MAKELPARAM(0, Keypad::VK_TRIGGER));
        }
        got = TermUi::WaitUntil(want, WAIT_MS * 3);
        if (got && whileHeld) {
            if (!WaitIdle(hDlg))
                return false;
            whileHeld();
        }
    }
    return WaitIdle(hDlg) && got;
}

std::wstring Text(HWND hDlg, int nID)
{
    // Read without a message: the dialog's thread may be blocked in a read.
    HWND hCtrl = GetDlgItem(hDlg, nID);
    if (hCtrl == NULL)
        return std::wstring();
    // An edit control keeps its text itself: ask it (it answers once its thread is free).
    wchar_t cls[16] = {};
    GetClassNameW(hCtrl, cls, 16);
    if (_wcsicmp(cls, L"Edit") == 0)
        return RivoltaDriver::ControlText(hDlg, nID);
    wchar_t text[4096] = {};
    InternalGetWindowText(hCtrl, text, 4096);
    return text;
}

bool Checked(HWND hDlg, int nID)
{
    return SendDlgItemMessageW(hDlg, nID, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::vector<int> CheckedOf(HWND hDlg, const std::vector<int>& ids)
{
    std::vector<int> checked;
    for (int id : ids)
        if (Checked(hDlg, id))
            checked.push_back(id);
    return checked;
}

std::vector<std::string> Calls(const Journal& journal, const std::string& library, const std::string& function)
{
    std::vector<std::string> calls;
    for (const JournalLine& line : journal.Lines(library, function))
        calls.push_back(line.function + "(" + line.args + ")");
    return calls;
}

std::vector<std::string> Results(const Journal& journal, const std::string& library, const std::string& function)
{
    std::vector<std::string> results;
    for (const JournalLine& line : journal.Lines(library, function))
        results.push_back(line.result);
    return results;
}

std::string ReadOf(const JournalLine& line)
{
    std::vector<std::string> args = JournalArgs(line.args);
    if (args.size() != 7)
        return "KSVDecode(" + line.args + ")";
    const std::string trigger =
        std::to_string(static_cast<long long>(reinterpret_cast<INT_PTR>(&CRivolta_FormHelper::IsTriggerPressed)));
    std::string read = "KSVDecode(" + args[0] + ",";
    read += args[6] == trigger ? "IsTriggerPressed" : args[6] == "0" ? "none" : args[6];
    // The four buffers and the length.
    for (size_t i = 1; i <= 5; ++i)
        if (args[i] == "0")
            return read + ",NULL)";
    return read + ")";
}

std::vector<std::string> Reads(const Journal& journal)
{
    std::vector<std::string> reads;
    for (const JournalLine& line : journal.Lines("Kestova", "KSVDecode"))
        reads.push_back(ReadOf(line));
    return reads;
}

std::string HeldRead(int timeoutMs)
{
    return "KSVDecode(" + std::to_string(timeoutMs) + ",IsTriggerPressed)";
}

}  // namespace FormTest
