// What the form tests share.

#include "formtest.h"

#include <afxwin.h>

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

bool WriteBytes(const wchar_t* path, const std::string& bytes)
{
    HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(h);
    return ok && written == bytes.size();
}

}  // namespace

void FormTestBase::SetUp()
{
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
    KSVDisconnect();
    KSVDeinit();
    DeleteFileW(SETTINGS_FILE);
    if (m_hadSettings)
        WriteBytes(SETTINGS_FILE, m_savedSettings);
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
    ASSERT_TRUE(WriteBytes(SCENE_FILE, text));
}

INT_PTR RunForm(CWnd* /*pDlg*/, const std::function<INT_PTR()>& doModal, int markId,
                const std::function<void(HWND)>& script)
{
    std::thread t = TermUi::OnDesktopThread([&] {
        DWORD pid = GetCurrentProcessId();
        HWND hWnd = RivoltaDriver::WaitForWindow(pid, markId, WAIT_MS);
        if (!hWnd) {
            ADD_FAILURE() << "the form did not show";
            return;
        }
        script(hWnd);
        if (!TermUi::WaitUntil([&] { return !IsWindow(hWnd); }, WAIT_MS)) {
            ADD_FAILURE() << "the form was left open";
            PostMessageW(hWnd, WM_COMMAND, IDCANCEL, 0);
        }
    });
    INT_PTR result = doModal();
    t.join();
    return result;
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
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(hDlg, WM_NULL, 0, 0, SMTO_NORMAL, WAIT_MS * 3, &result) != 0;
}

bool HoldTriggerUntil(HWND hDlg, const std::function<bool()>& want)
{
    if (!Keypad::Focus(hDlg))
        return false;
    bool got;
    {
        Keypad::Held trigger(Keypad::VK_TRIGGER);
        if (!trigger.Ok())
            return false;
        got = TermUi::WaitUntil(want, WAIT_MS * 3);
    }
    return WaitIdle(hDlg) && got;
}

std::wstring Text(HWND hDlg, int nID)
{
    return RivoltaDriver::ControlText(hDlg, nID);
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

}  // namespace FormTest
