// The reset notice in-process: it closes itself with IDOK after five seconds, Enter
// closes it with IDOK at once and Escape with IDCANCEL; without a timer it ends at once
// with IDCANCEL, so that no reset follows.

#include "AutoCloseDlg.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ImportFault.h"
#include "KVRInstaller.h"
#include "TestSupport.h"
#include "UiSupport.h"
#include "resource.h"

using namespace TestSupport;

namespace {

const wchar_t CAPTION[] = L"KVR Terminal Installer";

// Waits for the notice, notes its text, then (when given) presses a key on it.
struct NoticeWatcher {
    std::wstring text;
    std::thread thread;
    explicit NoticeWatcher(WORD vk)
    {
        thread = OnDesktopThread([this, vk]() {
            HWND dlg = WaitForDialog(CAPTION, GetCurrentProcessId(), 30000);   // a loaded machine may take seconds to show it
            if (!dlg)
                return;
            text = WindowText(GetDlgItem(dlg, IDC_STATIC_MESSAGE));
            if (vk)
                PressKey(dlg, vk);
        });
    }
    void Join()
    {
        if (thread.joinable())
            thread.join();
    }
    ~NoticeWatcher() { Join(); }
};

// The system's timers, refused.
extern "C" void* __imp_SetTimer;
UINT_PTR WINAPI RefuseSetTimer(HWND, UINT_PTR, UINT, TIMERPROC)
{
    return 0;
}

}  // namespace

TEST(AutoCloseDlg, ClosesItselfWithOkAfterFiveSeconds)
{
    INT_PTR result;
    ULONGLONG elapsed;
    {
        NoticeWatcher watcher(0);
        CAutoCloseDlg dlg;
        ULONGLONG start = GetTickCount64();
        result = dlg.DoModal();
        elapsed = GetTickCount64() - start;
        watcher.Join();
        EXPECT_EQ(L"It resets after 5 seconds.", watcher.text);
    }
    EXPECT_EQ(IDOK, result);
    EXPECT_GE(elapsed, 4500u) << "closed too early";
    EXPECT_LE(elapsed, 15000u);
}

TEST(AutoCloseDlg, EnterClosesAtOnceWithOkAndEscapeWithCancel)
{
    struct Case {
        WORD key;
        INT_PTR result;
    } cases[] = {{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}};
    for (const Case& c : cases) {
        NoticeWatcher watcher(c.key);
        CAutoCloseDlg dlg;
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(c.result, dlg.DoModal()) << "key " << c.key;
        EXPECT_LT(GetTickCount64() - start, 4000u) << "the key closed it, not the timer";
        // The framework's dialog, under its own run-time class name.
        EXPECT_STREQ("CAutoCloseDlg", dlg.GetRuntimeClass()->m_lpszClassName);
        EXPECT_TRUE(dlg.IsKindOf(RUNTIME_CLASS(CDialog)));
    }
}

TEST(AutoCloseDlg, WithoutString113TheTemplateTextStays)
{
    // The program's own module without a string table; templates still come from the
    // resource module.
    HINSTANCE saved = afxCurrentInstanceHandle;
    HINSTANCE resources = AfxGetResourceHandle();
    AfxSetResourceHandle(resources);
    afxCurrentInstanceHandle = GetModuleHandleW(L"Tamrel.dll");
    ASSERT_NE(nullptr, afxCurrentInstanceHandle);
    {
        NoticeWatcher watcher(VK_RETURN);
        CAutoCloseDlg dlg;
        EXPECT_EQ(IDOK, dlg.DoModal());
        watcher.Join();
        EXPECT_EQ(L"Message", watcher.text);
    }
    afxCurrentInstanceHandle = saved;
    AfxSetResourceHandle(NULL);
}

TEST(AutoCloseDlg, WithoutATimerItEndsAtOnceAsCancelledAndLogsWhy)
{
    Journal journal;
    std::atomic<bool> ended{false};
    bool shown = false;
    INT_PTR result;
    {
        // A notice that shows would wait for a key: OK ends it, so that the test ends and
        // its result tells.
        std::thread user = OnDesktopThread([&] {
            HWND dlg = NULL;
            WaitUntil([&] { return ended || (dlg = WaitForDialog(CAPTION, GetCurrentProcessId(), 0)) != NULL; }, 30000);
            if (dlg && !ended) {
                shown = true;
                PostMessageW(dlg, WM_COMMAND, IDOK, 0);
            }
        });
        ImportFault noTimer(&__imp_SetTimer, reinterpret_cast<void*>(&RefuseSetTimer));
        EXPECT_TRUE(noTimer.Ok());
        CAutoCloseDlg dlg;
        result = dlg.DoModal();
        ended = true;
        user.join();
    }
    EXPECT_EQ(IDCANCEL, result) << "no countdown, no reset";
    EXPECT_FALSE(shown) << "ended before it showed";
    EXPECT_EQ(std::vector<std::string>{"[.\\AutoCloseDlg.cpp:102] SetTimer(id:1, timeout:5000)"}, MoLogErrors(journal));
}
