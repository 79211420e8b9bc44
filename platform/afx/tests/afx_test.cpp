// The MFC-compatible subset in-process: what a dialog class written against the
// framework relies on.

#include "afxcmn.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TaskBar.h"
#include "TestSupport.h"
#include "UiSupport.h"

using namespace TestSupport;

namespace {

// These ids have to match the dialog templates in the resources; a wrong template id makes DoModal
// return -1.
const UINT IDD_ROUTING = 200;
const UINT IDD_PLAIN = 201;
const int IDC_A = 1001, IDC_B = 1002, IDC_EDIT = 1003, IDC_LIST = 1004, IDC_STATIC_S = 1005, IDC_EDIT2 = 1006;
// Taken from the application's private range, so no standard control sends or handles it and the
// counts come only from the tests.
const UINT WM_PROBE = WM_APP + 5;

// An edit that counts the probe messages that reach its window procedure.
class CCountingEdit : public CEdit {
public:
    // Never reset, so the count carries over when the same dialog object is run twice.
    int m_nProbes = 0;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_PROBE)
            ++m_nProbes;
        // The probe is counted and still passed on, so the edit behaves as an ordinary one.
        return CEdit::WindowProc(message, wParam, lParam);
    }
};

// A dialog whose base map handles button A and the edit's notifications.
class CBaseDlg : public CDialog {
    // Gives the class its own run-time record. CRoutingDlg has none and reports this one.
    DECLARE_DYNAMIC(CBaseDlg)
public:
    explicit CBaseDlg(UINT nID = IDD_ROUTING, CWnd* pParent = NULL) : CDialog(nID, pParent) {}
    std::vector<std::string> m_calls;
    // Called inside OnInitDialog, before the modal loop starts. Anything that needs a running loop
    // has to be posted, put on a timer or done from another thread.
    std::function<void(CBaseDlg*)> m_onInit;   // the test's steps, run once the dialog is up

    afx_msg void OnA() { m_calls.push_back("base A"); }
    afx_msg void OnB() { m_calls.push_back("base B"); }

protected:
    BOOL OnInitDialog() override
    {
        // Must come first: it runs the data exchange that binds m_edit and m_list, which the steps
        // below use.
        CDialog::OnInitDialog();
        if (m_onInit)
            m_onInit(this);
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNAMIC(CBaseDlg, CDialog)
BEGIN_MESSAGE_MAP(CBaseDlg, CDialog)
    ON_BN_CLICKED(IDC_A, &CBaseDlg::OnA)
    ON_BN_CLICKED(IDC_B, &CBaseDlg::OnB)
END_MESSAGE_MAP()

class CRoutingDlg : public CBaseDlg {
public:
    CCountingEdit m_edit;
    CListCtrl m_list;
    CString m_text;
    int m_number = 0;
    // Off by default, so the exchange only binds the two controls. Tests of text and numbers turn
    // it on before DoModal.
    bool m_exchangeText = false;
    CBrush m_brush{RGB(1, 2, 3)};
    // 0xFFFF is no CTLCOLOR or WA value, so a handler that never ran can't pass for one that did.
    // The same holds for m_activateState.
    UINT m_lastCtlColor = 0xFFFF;
    CWnd* m_lastCtlColorWnd = NULL;
    UINT m_activateState = 0xFFFF;
    int m_destroyed = 0;
    std::vector<UINT_PTR> m_timers;
    bool m_swallowProbe = false;
    std::vector<HWND> m_probesSeen;
    bool m_commandSwallowB = false;

    // OnB isn't virtual. It wins because the lookup starts in the derived class's map and stops at
    // the first match there.
    afx_msg void OnB() { m_calls.push_back("derived B"); }   // replaces the base entry
    afx_msg void OnEditChange() { m_calls.push_back("edit change"); }
    afx_msg void OnEditFocus() { m_calls.push_back("edit focus"); }
    afx_msg void OnEdit2Change() { m_calls.push_back("edit2 change"); }
    afx_msg void OnListChanged(NMHDR* pNMHDR, LRESULT* pResult)
    {
        // The list sends an NMLISTVIEW whose first member is the NMHDR, so the cast holds for
        // LVN_ITEMCHANGED. It would not hold for every notification code.
        NMLISTVIEW* p = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
        m_calls.push_back("list changed " + std::to_string(p->iItem));
        *pResult = 0;
    }
    afx_msg void OnListClick(NMHDR*, LRESULT* pResult)
    {
        m_calls.push_back("list click");
        *pResult = 0;
    }
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
    {
        // Noted before the choice below, so controls that get the default brush are recorded too.
        m_lastCtlColor = nCtlColor;
        m_lastCtlColorWnd = pWnd;
        // Only the static control gets its own colours. The text colour is set on the caller's DC,
        // where the test reads it back, and the brush travels back as the message result.
        if (pWnd && pWnd->GetDlgCtrlID() == IDC_STATIC_S) {
            pDC->SetTextColor(RGB(200, 0, 0));
            return m_brush;
        }
        return CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    }
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized)
    {
        m_activateState = nState;
        CDialog::OnActivate(nState, pWndOther, bMinimized);
    }
    afx_msg void OnDestroy()
    {
        ++m_destroyed;
        CDialog::OnDestroy();
    }
    // Each timer counts once and the second ends the dialog with 100 + 2 = 102.
    afx_msg void OnTimer(UINT_PTR nIDEvent)
    {
        m_timers.push_back(nIDEvent);
        // Without this the 10 ms timer could fire again before the 30 ms one, and the list would
        // read 11, 11.
        KillTimer(nIDEvent);
        if (m_timers.size() == 2)
            EndDialog(static_cast<int>(100 + m_timers.size()));
        CDialog::OnTimer(nIDEvent);
    }

    // Called by the message loop for posted messages it has taken from the queue. Messages sent
    // with SendMessage go straight to the window procedure and are not seen here.
    BOOL PreTranslateMessage(MSG* pMsg) override
    {
        if (pMsg->message == WM_PROBE) {
            m_probesSeen.push_back(pMsg->hwnd);
            // TRUE tells the loop that the message is dealt with, so it is not dispatched and the
            // edit's count stays as it was.
            if (m_swallowProbe)
                return TRUE;
        }
        return CBaseDlg::PreTranslateMessage(pMsg);
    }

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        // Only the id in the low word is compared, so with the flag set any notification code from
        // button B is taken.
        if (m_commandSwallowB && LOWORD(wParam) == IDC_B) {
            m_calls.push_back("OnCommand took B");
            return TRUE;
        }
        // The base does the map lookup, so a command that returns TRUE above never gets to OnB.
        return CBaseDlg::OnCommand(wParam, lParam);
    }

protected:
    // Runs on every UpdateData in both directions: once from OnInitDialog to fill the controls,
    // later to read them.
    void DoDataExchange(CDataExchange* pDX) override
    {
        CBaseDlg::DoDataExchange(pDX);
        DDX_Control(pDX, IDC_EDIT, m_edit);
        DDX_Control(pDX, IDC_LIST, m_list);
        // When saving, the text is read before the number, so a number that doesn't parse is met
        // after m_text has been stored.
        if (m_exchangeText) {
            DDX_Text(pDX, IDC_EDIT, m_text);
            DDX_Text(pDX, IDC_EDIT2, m_number);
        }
    }
    DECLARE_MESSAGE_MAP()
};
// Names CBaseDlg as the next map to search. Button A has no entry here and so falls through to the
// base handler.
BEGIN_MESSAGE_MAP(CRoutingDlg, CBaseDlg)
    ON_BN_CLICKED(IDC_B, &CRoutingDlg::OnB)
    ON_EN_CHANGE(IDC_EDIT, &CRoutingDlg::OnEditChange)
    ON_EN_SETFOCUS(IDC_EDIT, &CRoutingDlg::OnEditFocus)
    ON_EN_CHANGE(IDC_EDIT2, &CRoutingDlg::OnEdit2Change)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_LIST, &CRoutingDlg::OnListChanged)
    ON_NOTIFY(NM_CLICK, IDC_LIST, &CRoutingDlg::OnListClick)
    ON_WM_CTLCOLOR()
    ON_WM_ACTIVATE()
    ON_WM_DESTROY()
    ON_WM_TIMER()
END_MESSAGE_MAP()

void Command(CWnd* pDlg, int id, int code)
{
    // Builds the message as a control would: id in the low word, code in the high word, the
    // control's handle in lParam. It is sent, not posted, so the handler has finished when Command
    // returns.
    HWND ctl = ::GetDlgItem(pDlg->m_hWnd, id);
    ::SendMessageW(pDlg->m_hWnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(ctl));
}

}  // namespace

// ---------------------------------------------------------------------------
// Message-map routing
// ---------------------------------------------------------------------------

TEST(AfxMessageMap, CommandsRouteByIdAndCodeAndDerivedEntriesWin)
{
    CRoutingDlg dlg;
    dlg.m_onInit = [](CBaseDlg* p) {
        Command(p, IDC_A, BN_CLICKED);        // base map
        Command(p, IDC_B, BN_CLICKED);        // derived map replaces base
        // Expected to leave no trace, which is why the wanted list has nothing between "derived B"
        // and "edit2 change".
        Command(p, IDC_A, BN_DOUBLECLICKED);  // same id, other code: nobody
        Command(p, IDC_EDIT2, EN_CHANGE);     // same code, other id
        Command(p, IDC_EDIT, EN_SETFOCUS);
        ::SendMessageW(p->m_hWnd, WM_COMMAND, IDC_A, 0);   // a plain command (no control)
        p->EndDialog(7);
    };
    EXPECT_EQ(7, dlg.DoModal());
    // The last "base A" is the plain command: its high word is 0, the value of BN_CLICKED, so it
    // matches the same map entry as a click.
    std::vector<std::string> want = {"base A", "derived B", "edit2 change", "edit focus", "base A"};
    // The edit's own start-up notifications may come first; look at ours.
    std::vector<std::string> got;
    // Drops "edit change" only until the first other entry. One that turned up later would stay in
    // the list and fail the comparison, since the test itself never sends it.
    for (auto& c : dlg.m_calls)
        if (c != "edit change" || !got.empty())
            got.push_back(c);
    EXPECT_EQ(want, got);
}

TEST(AfxMessageMap, OnCommandIsVirtualAndSeesCommandsBeforeTheMap)
{
    CRoutingDlg dlg;
    // Set before DoModal so that it already holds for the first command.
    dlg.m_commandSwallowB = true;
    dlg.m_onInit = [](CBaseDlg* p) {
        Command(p, IDC_B, BN_CLICKED);
        Command(p, IDC_A, BN_CLICKED);
        p->EndDialog(IDOK);
    };
    dlg.DoModal();
    // The whole list is compared, so a "derived B" after the swallowed command would show up.
    EXPECT_EQ((std::vector<std::string>{"OnCommand took B", "base A"}), dlg.m_calls);
}

TEST(AfxMessageMap, NotificationsRouteByCodeAndControl)
{
    CRoutingDlg dlg;
    dlg.m_onInit = [](CBaseDlg* b) {
        CRoutingDlg* p = static_cast<CRoutingDlg*>(b);
        p->m_calls.clear();
        p->m_list.InsertColumn(0, L"c", LVCFMT_LEFT, 50);
        p->m_list.InsertItem(0, L"zero");
        p->m_list.InsertItem(1, L"one");
        // Inserting items can raise change notifications of its own. Clearing here makes the
        // selection of item 1 the first entry, as front() expects below.
        p->m_calls.clear();
        // A real change notification from the control.
        p->m_list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
        // NM_CLICK from the list, then the same code claiming another control.
        NMHDR hdr = {p->m_list.m_hWnd, static_cast<UINT_PTR>(IDC_LIST), static_cast<UINT>(NM_CLICK)};
        p->SendMessage(WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&hdr));
        // The code stays NM_CLICK and only the control differs. No entry pairs that code with
        // IDC_EDIT, so the count of "list click" must stay at 1.
        hdr.idFrom = IDC_EDIT;
        p->SendMessage(WM_NOTIFY, IDC_EDIT, reinterpret_cast<LPARAM>(&hdr));
        p->EndDialog(IDOK);
    };
    dlg.DoModal();
    ASSERT_FALSE(dlg.m_calls.empty());
    EXPECT_EQ("list changed 1", dlg.m_calls.front());
    EXPECT_EQ("list click", dlg.m_calls.back());
    EXPECT_EQ(1, std::count(dlg.m_calls.begin(), dlg.m_calls.end(), "list click"));
}

TEST(AfxMessageMap, WindowMessagesReachTheirHandlers)
{
    CRoutingDlg dlg;
    HWND hStatic = NULL;
    LRESULT staticBrush = 0, editBrush = 0;
    // Capturing locals by reference is fine here because the steps run inside DoModal, while this
    // function is still on the stack.
    dlg.m_onInit = [&](CBaseDlg* b) {
        CRoutingDlg* p = static_cast<CRoutingDlg*>(b);
        hStatic = ::GetDlgItem(p->m_hWnd, IDC_STATIC_S);
        HDC dc = ::GetDC(hStatic);
        staticBrush = p->SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hStatic));
        // The handler set the colour on this very DC, so it can be read back after the message
        // returns.
        EXPECT_EQ(RGB(200, 0, 0), GetTextColor(dc));
        editBrush = p->SendMessage(WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                   reinterpret_cast<LPARAM>(p->m_edit.m_hWnd));
        EXPECT_EQ(static_cast<UINT>(CTLCOLOR_EDIT), p->m_lastCtlColor);
        // The handler gets the bound member itself, not a temporary wrapper for the same handle.
        EXPECT_EQ(&p->m_edit, p->m_lastCtlColorWnd);
        ::ReleaseDC(hStatic, dc);
        p->SendMessage(WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 0), 0);
        EXPECT_EQ(static_cast<UINT>(WA_CLICKACTIVE), p->m_activateState);
        // Paired with the check for 1 after DoModal: the destroy handler runs once, and not before
        // the dialog ends.
        EXPECT_EQ(0, p->m_destroyed);
        // Two timers; the second one's handler ends the dialog.
        p->SetTimer(11, 10);
        p->SetTimer(12, 30);
    };
    EXPECT_EQ(102, dlg.DoModal());
    // The handle comes back as the message result itself, so it has to equal the brush's handle
    // exactly.
    EXPECT_EQ(reinterpret_cast<LRESULT>(static_cast<HBRUSH>(dlg.m_brush)), staticBrush);
    EXPECT_NE(0, editBrush) << "the default handling gives the system's brush";
    EXPECT_EQ((std::vector<UINT_PTR>{11, 12}), dlg.m_timers);
    EXPECT_EQ(1, dlg.m_destroyed);
    EXPECT_EQ(nullptr, dlg.m_hWnd);
}

// ---------------------------------------------------------------------------
// The modal loop
// ---------------------------------------------------------------------------

TEST(AfxModal, PreTranslateMessageSeesChildMessagesBeforeDispatch)
{
    CRoutingDlg dlg;
    dlg.m_onInit = [](CBaseDlg* b) {
        CRoutingDlg* p = static_cast<CRoutingDlg*>(b);
        // Posted, so it has to pass through the modal loop, which isn't running yet at this point.
        p->m_edit.PostMessage(WM_PROBE);          // passed on: reaches the edit
        p->PostMessage(WM_USER + 77);              // keeps the queue order
        // The waiting is done on another thread because this one has to return from OnInitDialog
        // and pump the messages waited for.
        OnDesktopThread([p]() {
            // Waits for both the look ahead and the delivery. If the flag were set between the two
            // posts' handling too early, the first probe could be swallowed and the edit's count
            // would stay 0.
            WaitUntil([p]() { return p->m_probesSeen.size() == 1 && p->m_edit.m_nProbes == 1; }, 5000);
            p->m_swallowProbe = true;
            ::PostMessageW(p->m_edit.m_hWnd, WM_PROBE, 0, 0);   // swallowed: never dispatched
            WaitUntil([p]() { return p->m_probesSeen.size() == 2; }, 5000);
            p->EndDialog(IDOK);
        }).detach();
    };
    EXPECT_EQ(IDOK, dlg.DoModal());
    // Two probes were seen by the loop, but only the first was dispatched.
    ASSERT_EQ(2u, dlg.m_probesSeen.size());
    EXPECT_EQ(1, dlg.m_edit.m_nProbes);
}

TEST(AfxModal, EscapeAndEnterReachOnCancelAndOnOK)
{
    // A fresh dialog for each key, since either key ends the one it is posted to.
    for (WORD vk : {VK_ESCAPE, VK_RETURN}) {
        CRoutingDlg dlg;
        dlg.m_onInit = [vk](CBaseDlg* b) {
            CRoutingDlg* p = static_cast<CRoutingDlg*>(b);
            p->m_edit.SetFocus();
            // Posted and not sent, because the keys become IDCANCEL and IDOK in the loop's dialog
            // handling, which a sent message would bypass.
            p->m_edit.PostMessage(WM_KEYDOWN, vk, 1);
        };
        EXPECT_EQ(vk == VK_ESCAPE ? IDCANCEL : IDOK, dlg.DoModal()) << "key " << vk;
    }
}

TEST(AfxModal, EndDialogFromAnotherThreadEndsTheLoop)
{
    CRoutingDlg dlg;
    std::atomic<bool> shown{false};
    dlg.m_onInit = [&](CBaseDlg*) { shown = true; };
    std::thread worker = OnDesktopThread([&]() {
        // The flag alone is set during OnInitDialog. Waiting for visibility as well makes the call
        // come once the dialog is on the screen.
        WaitUntil([&]() { return shown.load() && dlg.m_hWnd && ::IsWindowVisible(dlg.m_hWnd); }, 5000);
        dlg.EndDialog(42);
    });
    EXPECT_EQ(42, dlg.DoModal());
    // The worker refers to dlg and shown, so it has to finish before they go out of scope.
    worker.join();
}

TEST(AfxModal, EndDialogInOnInitDialogReturnsAtOnce)
{
    CRoutingDlg dlg;
    dlg.m_onInit = [](CBaseDlg* p) { p->EndDialog(5); };
    EXPECT_EQ(5, dlg.DoModal());
    // Even a dialog ended before its loop gets its window destroyed in the normal way, exactly
    // once.
    EXPECT_EQ(1, dlg.m_destroyed);
}

TEST(AfxModal, AMissingTemplateGivesMinusOne)
{
    CDialog dlg(999u);
    EXPECT_EQ(-1, dlg.DoModal());
}

// Runs a nested dialog (an invisible template) from a command while it is up.
class COuterDlg : public CBaseDlg {
public:
    // The three flags start out as the opposite of what the test expects, so a nested dialog that
    // never ran fails it.
    bool m_innerShown = false;
    bool m_outerEnabledDuring = true;
    bool m_outerEnabledAfter = false;

    // Runs the inner dialog to its end inside this handler, then closes the outer one with the
    // inner result.
    afx_msg void OnRunInner()
    {
        // Passing this as the parent makes the outer dialog the owner, which is what gets it
        // disabled.
        CBaseDlg inner(IDD_PLAIN, this);
        inner.m_onInit = [this](CBaseDlg* q) {
            HWND hInner = q->m_hWnd, hOuter = m_hWnd;
            // The inner DoModal below blocks this thread, so the state in the meantime is sampled
            // from another one, before it ends the inner dialog with 3.
            OnDesktopThread([this, q, hInner, hOuter]() {
                m_innerShown = WaitUntil([&]() { return ::IsWindowVisible(hInner) != FALSE; }, 5000);
                m_outerEnabledDuring = ::IsWindowEnabled(hOuter) != FALSE;
                q->EndDialog(3);
            }).detach();
        };
        INT_PTR r = inner.DoModal();
        // Read only after the inner DoModal has returned, when the owner must take input again.
        m_outerEnabledAfter = IsWindowEnabled() != FALSE;
        EndDialog(static_cast<int>(r));
    }

protected:
    DECLARE_MESSAGE_MAP()
};
// This entry matches code 0 like a button click, and is found before the base map's entry for the
// same id, so OnA doesn't run.
BEGIN_MESSAGE_MAP(COuterDlg, CBaseDlg)
    ON_COMMAND(IDC_A, &COuterDlg::OnRunInner)
END_MESSAGE_MAP()

TEST(AfxModal, NestedDialogIsShownAndItsOwnerDisabledMeanwhile)
{
    COuterDlg outer;
    // Posted so that the command is handled by the outer dialog's own loop and not inside its
    // OnInitDialog.
    outer.m_onInit = [](CBaseDlg* p) { p->PostMessage(WM_COMMAND, IDC_A, 0); };
    EXPECT_EQ(3, outer.DoModal());
    EXPECT_TRUE(outer.m_innerShown) << "a template without WS_VISIBLE is shown by the loop";
    EXPECT_FALSE(outer.m_outerEnabledDuring);
    EXPECT_TRUE(outer.m_outerEnabledAfter);
}

TEST(AfxModal, AQuitEndsTheLoopAndStaysQueuedForTheOuterLoop)
{
    CRoutingDlg dlg;
    // The system hands out WM_QUIT only when no posted messages are left, so the loop gets an
    // ordinary message before the quit.
    dlg.m_onInit = [](CBaseDlg* p) { p->PostMessage(WM_APP); AfxPostQuitMessage(9); };
    EXPECT_EQ(-1, dlg.DoModal());
    MSG msg;
    // Proves that the quit was put back for an outer loop, and removes it so that it can't end the
    // loop of a later test.
    ASSERT_TRUE(PeekMessageW(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(9u, msg.wParam);
}

// ---------------------------------------------------------------------------
// Data exchange
// ---------------------------------------------------------------------------

TEST(AfxDataExchange, DDXControlSubclassesTheMemberForEachRun)
{
    CRoutingDlg dlg;
    HWND seen = NULL;
    bool permanent = false;
    dlg.m_onInit = [&](CBaseDlg* b) {
        CRoutingDlg* p = static_cast<CRoutingDlg*>(b);
        seen = p->m_edit.m_hWnd;
        // The permanent map must give the member's own address, which shows that the control is
        // attached to it.
        permanent = CWnd::FromHandlePermanent(::GetDlgItem(p->m_hWnd, IDC_EDIT)) == &p->m_edit;
        // Messages to the control now go through the member's WindowProc.
        p->m_edit.SendMessage(WM_PROBE);
        // Goes by way of the control id and ends in the same WindowProc, so the two sends make 2.
        p->GetDlgItem(IDC_EDIT)->SendMessage(WM_PROBE);
        p->EndDialog(IDOK);
    };
    dlg.DoModal();
    EXPECT_NE(nullptr, seen);
    EXPECT_TRUE(permanent);
    EXPECT_EQ(2, dlg.m_edit.m_nProbes);
    EXPECT_EQ(nullptr, dlg.m_edit.m_hWnd) << "the member lets go when its window is destroyed";

    // The same steps run again and add two more to the count that was kept, giving 4.
    dlg.DoModal();   // bound afresh to the new window
    EXPECT_EQ(4, dlg.m_edit.m_nProbes);
}

TEST(AfxDataExchange, TextAndNumbersBothWaysAndABadNumberFails)
{
    CRoutingDlg dlg;
    dlg.m_exchangeText = true;
    // Set before DoModal so that the first exchange writes these values into the controls.
    dlg.m_text = L"preset";
    dlg.m_number = 17;
    std::wstring shownText, shownNumber;
    BOOL goodSave = FALSE, badSave = TRUE;
    int afterBad = 0;
    dlg.m_onInit = [&](CBaseDlg* b) {
        CRoutingDlg* p = static_cast<CRoutingDlg*>(b);
        CString t;
        p->GetDlgItemText(IDC_EDIT, t);
        shownText = t.GetString();
        p->GetDlgItemText(IDC_EDIT2, t);
        shownNumber = t.GetString();
        p->SetDlgItemText(IDC_EDIT, L"typed");
        // Blanks around a number are accepted: this is stored as -42.
        p->SetDlgItemText(IDC_EDIT2, L" -42 ");
        goodSave = p->UpdateData(TRUE);
        // Starts with a digit but doesn't parse as a whole. The member must keep -42 and not take
        // the 4.
        p->SetDlgItemText(IDC_EDIT2, L"4x");
        badSave = p->UpdateData(TRUE);
        afterBad = p->m_number;
        p->EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    EXPECT_EQ(L"preset", shownText);
    EXPECT_EQ(L"17", shownNumber);
    EXPECT_TRUE(goodSave);
    EXPECT_EQ(L"typed", std::wstring(dlg.m_text));
    EXPECT_FALSE(badSave);
    EXPECT_EQ(-42, afterBad) << "a failed field keeps the member's value";
}

TEST(AfxDataExchange, OnOKWithAFailingFieldKeepsTheDialogOpen)
{
    CRoutingDlg dlg;
    dlg.m_exchangeText = true;
    BOOL openAfterRefusal = FALSE;
    dlg.m_onInit = [&](CBaseDlg* p) {
        p->SetDlgItemText(IDC_EDIT2, L"x");
        // Sent, so OnOK and its exchange have finished when the next line asks about the loop.
        p->SendMessage(WM_COMMAND, IDOK, 0);   // refused: the number doesn't parse
        // Stays true as long as nothing has ended the dialog, so it tells a refused OK from an
        // accepted one.
        openAfterRefusal = p->ContinueModal();
        p->SetDlgItemText(IDC_EDIT2, L"8");
        p->SendMessage(WM_COMMAND, IDOK, 0);
    };
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(8, dlg.m_number);
}

// ---------------------------------------------------------------------------
// Fonts, brushes, run-time classes, strings, threads
// ---------------------------------------------------------------------------

TEST(AfxFont, CreatePointFontTakesTenthsOfAPointOnTheScreen)
{
    HDC screen = ::GetDC(NULL);
    int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(NULL, screen);
    struct Case {
        int tenths;
        const wchar_t* face;
    } cases[] = {{90, L"Tahoma"}, {120, L"Tahoma"}, {240, L"Courier New"}};
    for (const Case& c : cases) {
        CFont font;
        ASSERT_TRUE(font.CreatePointFont(c.tenths, c.face));
        LOGFONTW lf = {};
        ASSERT_EQ(static_cast<int>(sizeof(lf)), font.GetLogFont(&lf));
        // The size is in tenths of a point and an inch has 72 points, hence 720. At 96 dpi, 90
        // gives 96 * 90 / 720 = 12 and a height of -12; the minus sign asks for character height,
        // not cell height.
        EXPECT_EQ(-(dpi * c.tenths / 720), lf.lfHeight) << c.tenths;
        EXPECT_STREQ(c.face, lf.lfFaceName);
    }
}

TEST(AfxFont, CreateFontIndirectRoundTripsAndTheObjectOwnsTheHandle)
{
    HGDIOBJ handle = NULL;
    {
        LOGFONTW in = {};
        in.lfHeight = -17;
        in.lfWeight = FW_BOLD;
        lstrcpyW(in.lfFaceName, L"Tahoma");
        CFont font;
        ASSERT_TRUE(font.CreateFontIndirect(&in));
        LOGFONTW out = {};
        font.GetLogFont(&out);
        EXPECT_EQ(-17, out.lfHeight);
        EXPECT_EQ(FW_BOLD, out.lfWeight);
        // Copied out so that the handle can be checked after the font object is gone.
        handle = font.m_hObject;
        EXPECT_FALSE(font.CreateFontIndirect(&in)) << "one handle per object";
    }
    // GetObjectType gives 0 for a handle that is no longer a GDI object.
    EXPECT_EQ(0u, GetObjectType(handle)) << "deleted with its object";
}

TEST(AfxRuntimeClass, NamesAndDerivation)
{
    CBaseDlg dlg;
    // Called through the root class, so the answers come from the object's real type and not from
    // the pointer's.
    CObject* obj = &dlg;
    EXPECT_STREQ("CBaseDlg", obj->GetRuntimeClass()->m_lpszClassName);
    EXPECT_TRUE(obj->IsKindOf(RUNTIME_CLASS(CDialog)));
    EXPECT_TRUE(obj->IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_FALSE(obj->IsKindOf(RUNTIME_CLASS(CEdit)));
    EXPECT_EQ(&dlg, DYNAMIC_DOWNCAST(CDialog, obj));
    EXPECT_EQ(nullptr, DYNAMIC_DOWNCAST(CEdit, obj));
    CRoutingDlg derived;   // no record of its own: reports its nearest declared class
    EXPECT_STREQ("CBaseDlg", derived.GetRuntimeClass()->m_lpszClassName);
}

TEST(AfxString, FormatBufferAndLoadString)
{
    CString s;
    s.Format(L"%s|%S|%d|%04x", L"wide", "narrow", -3, 0xab);
    EXPECT_STREQ(L"wide|narrow|-3|00ab", s);
    // 4 + 6 + 2 + 4 characters for the values and 3 for the bars.
    EXPECT_EQ(19, s.GetLength());

    CString big;
    // Long enough to show that the result isn't cut to a small fixed buffer: 3000 + 3 characters.
    big.Format(L"%s%s", std::wstring(3000, L'a').c_str(), L"end");
    EXPECT_EQ(3003, big.GetLength());
    EXPECT_EQ(CString(L"end"), big.Right(3));

    CString buf;
    LPWSTR p = buf.GetBuffer(10);
    lstrcpyW(p, L"abc");
    // With no argument the length is found from the terminating null, here 3.
    buf.ReleaseBuffer();
    EXPECT_EQ(3, buf.GetLength());
    p = buf.GetBuffer(10);
    p[1] = L'X';
    // With a length the string is cut there: the buffer holds "aXc" and two characters are kept.
    buf.ReleaseBuffer(2);
    EXPECT_STREQ(L"aX", buf);

    CString res;
    ASSERT_TRUE(res.LoadString(300));
    EXPECT_STREQ(L"Value %d of %s", res);
    // A failed load also empties the string, so the text of resource 300 must be gone.
    EXPECT_FALSE(res.LoadString(399));
    EXPECT_TRUE(res.IsEmpty());

    CString cat = CString(L"a") + L"b" + L'c';
    cat += CString("d");
    EXPECT_TRUE(cat == L"abcd");
    EXPECT_TRUE(cat != L"abc");
    EXPECT_EQ(2, cat.Find(L'c'));
    EXPECT_EQ(CString(L"bc"), cat.Mid(1, 2));
}

namespace {
// Gives two separate results: the doubled value through the pointer and that value plus one as the
// exit code, so 20 becomes 40 and 41.
UINT __cdecl Doubler(LPVOID p)
{
    int* v = static_cast<int*>(p);
    *v *= 2;
    return static_cast<UINT>(*v + 1);
}
}  // namespace

TEST(AfxThread, BeginThreadRunsTheProcAndKeepsTheObjectWhenAskedTo)
{
    int value = 20;
    // Started suspended so that m_bAutoDelete can be cleared before the thread runs. Otherwise it
    // could finish and delete the object while the test still uses its handle.
    CWinThread* t = AfxBeginThread(Doubler, &value, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(nullptr, t);
    t->m_bAutoDelete = FALSE;
    EXPECT_EQ(20, value) << "started suspended";
    t->ResumeThread();
    // Both results are read only after the thread has ended; before that the exit code would not
    // be final.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t->m_hThread, 5000));
    DWORD code = 0;
    GetExitCodeThread(t->m_hThread, &code);
    EXPECT_EQ(41u, code);
    EXPECT_EQ(40, value);
    // With automatic deletion off, the object belongs to the test.
    delete t;
}

TEST(AfxModule, ResourceHandleFollowsTheInstanceUntilSet)
{
    EXPECT_EQ(GetModuleHandleW(NULL), AfxGetInstanceHandle());
    EXPECT_EQ(AfxGetInstanceHandle(), AfxGetResourceHandle());
    HMODULE other = GetModuleHandleW(L"kernel32.dll");
    AfxSetResourceHandle(other);
    EXPECT_EQ(other, AfxGetResourceHandle());
    // NULL goes back to following the instance. Left as it was, later tests would look for their
    // templates and strings in the other module.
    AfxSetResourceHandle(NULL);
    EXPECT_EQ(AfxGetInstanceHandle(), AfxGetResourceHandle());
    EXPECT_EQ(nullptr, AfxGetApp()) << "no application object in a test program";
}

// ---------------------------------------------------------------------------
// CE full-screen dialogs: the work area, fitted by the framework itself
// ---------------------------------------------------------------------------

namespace {

// A dialog that notes where it stands once the framework has initialised it.
class CPlacedDlg : public CDialog {
public:
    // The flag is set before DoModal, because the framework acts on it while it initialises the
    // dialog.
    explicit CPlacedDlg(BOOL bFullScreen) : CDialog(IDD_PLAIN) { m_bFullScreen = bFullScreen; }
    RECT m_rect = {};

protected:
    BOOL OnInitDialog() override
    {
        // The fitting happens in this call, so the rectangle has to be read after it. It is kept
        // in a member because the window is gone once DoModal returns.
        CDialog::OnInitDialog();
        ::GetWindowRect(m_hWnd, &m_rect);
        EndDialog(IDOK);
        return TRUE;
    }
};

// If the dialog couldn't run, the expectation fails and the rectangle stays all zero.
RECT RunPlaced(BOOL bFullScreen)
{
    CPlacedDlg dlg(bFullScreen);
    EXPECT_EQ(IDOK, dlg.DoModal());
    return dlg.m_rect;
}

// RECT has no comparison of its own, and as text a failed check shows all four edges.
std::string Text(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

HWND FindBar()
{
    return FindWindowW(TermSim::TASKBAR_CLASS, NULL);
}

}  // namespace

TEST(AfxFullScreen, FillsTheWorkAreaAboveAShownTaskBarWithoutTheShellLibrary)
{
    Journal journal;
    TermSim::Screen screen = TestScreen();
    const std::string whole = Text({0, 0, screen.width, screen.height});

    RECT plain = RunPlaced(FALSE);
    EXPECT_LT(plain.right - plain.left, screen.width) << "the template's own size";
    EXPECT_EQ(whole, Text(RunPlaced(TRUE)));

    // With the shell's bar on the screen the dialog stops at its top edge; hidden, the
    // bar gives its place back.
    TermSim::TaskBar bar;
    ASSERT_TRUE(bar.Start(TestDesktop())) << "error " << bar.Error();
    // The bar's window is waited for, since its top edge is needed next.
    ASSERT_TRUE(WaitUntil([] { return FindBar() != NULL; }, 5000));
    RECT barRect;
    GetWindowRect(FindBar(), &barRect);
    EXPECT_EQ(Text({0, 0, screen.width, barRect.top}), Text(RunPlaced(TRUE)));
    ShowWindow(FindBar(), SW_HIDE);
    // The next run may only start once the bar is really hidden, or it would still be fitted above
    // it.
    ASSERT_TRUE(WaitUntil([] { return !IsWindowVisible(FindBar()); }, 5000));
    EXPECT_EQ(whole, Text(RunPlaced(TRUE)));
    // Stopped before the next step, so that only the reported work area decides the size there.
    bar.Stop();

    // A work area the system reports is followed as well.
    RECT saved, smaller = {0, 30, screen.width, screen.height - 40};
    // The work area belongs to the whole desktop, so it is saved here and put back below for the
    // tests that follow.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &saved, 0);
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &smaller, 0));
    // On a 240 x 320 screen this would be 0,30,240,280: the top edge has to be followed as well as
    // the bottom one.
    EXPECT_EQ(Text(smaller), Text(RunPlaced(TRUE)));
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &saved, 0);

    EXPECT_TRUE(journal.Lines("AYGSHELL", "ShellInit").empty());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"aygshell.dll"));
}

TEST(AfxFullScreen, FillsTheWorkAreaOnEachScreenSize)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring probe = self;
    // Keeps the path up to and including the last separator. If there is none, npos + 1 wraps to 0
    // and the bare file name is left.
    probe = probe.substr(0, probe.find_last_of(L"\\/") + 1) + L"afx_fullscreen_probe.exe";
    const TermSim::Screen screens[] = {{240, 320}, {480, 640}};
    for (const TermSim::Screen& screen : screens) {
        Journal journal;
        // The size is part of the name, so each run gets a desktop of its own.
        std::wstring desktop =
            TestDesktop() + L"-" + std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height);
        // Has to come before the probe is started, because the size is fixed for a process at its
        // start.
        TermSim::SetDesktopSize(desktop, screen);
        TermSim::RunOptions options;
        options.desktop = desktop;
        options.monitor = true;
        options.timeoutMs = 30000;
        TermSim::RunResult r = TermSim::Run(TermSim::QuoteArgument(probe), options);
        ASSERT_TRUE(r.started) << "error " << r.error;
        std::vector<std::string> lines;
        for (const auto& line : r.lines)
            lines.push_back(Utf8(line.text));
        std::string area = "0,0," + std::to_string(screen.width) + "," + std::to_string(screen.height);
        // For the first screen the lines are window=0,0,240,320, then work=0,0,240,320, then
        // aygshell=none. The whole list is compared, so their order counts and an extra line fails
        // the test.
        EXPECT_EQ((std::vector<std::string>{"window=" + area, "work=" + area, "aygshell=none"}), lines);
        EXPECT_TRUE(journal.Lines("AYGSHELL", "ShellInit").empty());
    }
}
