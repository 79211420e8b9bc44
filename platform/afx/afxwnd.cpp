// CCmdTarget and CWnd: handle maps, subclassing, message routing through the maps,
// pre-translation and the modal loop.

#include "afxwin.h"

#include <memory>
#include <mutex>
#include <unordered_map>

// Connects window handles to C++ objects and turns window messages into member function calls. A
// window is tied to its object by SubclassWindow or by the creation hook; from then on AfxWndProc
// finds the object in a process-wide map and calls WindowProc, which tries OnWndMsg and falls back
// to the window's previous procedure. Commands and notifications take a side path through
// OnCmdMsg, but end in the same message map search. The current message, the temporary objects and
// the hook state are kept per thread, while the permanent map is shared under a lock. WM_NCDESTROY
// undoes the tie.
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

// ---------------------------------------------------------------------------
// Message maps
// ---------------------------------------------------------------------------

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap()
{
    // The root of every map chain: it has no entries and a null base function, which is what ends
    // the walk in FindMessageEntry.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, static_cast<AFX_PMSG>(0)}};
    static const AFX_MSGMAP map = {NULL, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

// Searches the most derived class's map first and then each base, so a derived entry hides a base
// entry for the same message, code and id. A table ends at its AfxSig_end entry; a map without
// that terminator would be read past its end.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : NULL) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            if (e->nMessage == nMessage && e->nCode == nCode && nID >= e->nID && nID <= e->nLastID)
                return e;
        }
    }
    return NULL;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo)
{
    UINT nMsg = WM_COMMAND;
    UINT code = static_cast<UINT>(nCode);
    // A WM_COMMAND code fits in 16 bits, so a high word of WM_NOTIFY marks a notification
    // unmistakably. NM_CLICK is -2: OnNotify packs it as 0x004EFFFE, the low word 0xFFFE is taken
    // here, and ON_NOTIFY stored the same 0xFFFE in its entry.
    if (HIWORD(code) == WM_NOTIFY) {
        nMsg = WM_NOTIFY;
        code = LOWORD(code);
    }
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(nMsg, LOWORD(code), LOWORD(nID));
    if (!e)
        return FALSE;
    if (pHandlerInfo)
        return TRUE;   // only asked whether there is a handler
    if (e->nSig == AfxSig_vNMHDRpl) {
        AFX_NOTIFY* notify = static_cast<AFX_NOTIFY*>(pExtra);
        // The map stores all handlers as one pointer type, so the pointer must be cast back to its
        // real signature before the call. nSig is the only record of that signature.
        auto pfn = reinterpret_cast<void (CCmdTarget::*)(NMHDR*, LRESULT*)>(e->pfn);
        (this->*pfn)(notify ? notify->pNMHDR : NULL, notify ? notify->pResult : NULL);
    } else {
        (this->*(e->pfn))();
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Handle maps
// ---------------------------------------------------------------------------

namespace {

std::mutex g_mapLock;
// Holds the objects that own a window. Callers must hold g_mapLock for as long as they use the
// returned reference.
std::unordered_map<HWND, CWnd*>& PermanentMap()
{
    static std::unordered_map<HWND, CWnd*> map;
    return map;
}

// Temporary objects for windows no CWnd owns; they live as long as their thread.
struct TempWndDeleter {
    void operator()(CWnd* p) const
    {
        // With the handle cleared, ~CWnd neither destroys the window nor touches the permanent
        // map; a temporary object never owned its window.
        p->m_hWnd = NULL;
        delete p;
    }
};
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd, TempWndDeleter>> t_tempMap;

// What the current handler was called for, per thread (Default passes it on).
thread_local MSG t_lastSentMsg = {};

// The window a CBT hook attaches while it is created.
thread_local CWnd* t_pWndInit = NULL;
thread_local HHOOK t_hHookCbt = NULL;

}  // namespace

CWnd* PASCAL CWnd::FromHandlePermanent(HWND hWnd)
{
    if (!hWnd)
        return NULL;
    std::lock_guard<std::mutex> lock(g_mapLock);
    auto it = PermanentMap().find(hWnd);
    return it == PermanentMap().end() ? NULL : it->second;
}

// Looks for the owning object first, so an object attached later takes precedence over a temporary
// one made earlier. Otherwise this thread gets one plain CWnd per handle and reuses it. Callers
// must not delete the result or hand it to another thread.
CWnd* PASCAL CWnd::FromHandle(HWND hWnd)
{
    if (!hWnd)
        return NULL;
    if (CWnd* p = FromHandlePermanent(hWnd))
        return p;
    auto& slot = t_tempMap[hWnd];
    if (!slot) {
        slot.reset(new CWnd);
        slot->m_hWnd = hWnd;
    }
    return slot.get();
}

// Refuses a null handle, an object that already has a window and a window that already has an
// object, which keeps the map one to one. The map is searched directly because FromHandlePermanent
// would take the same non-recursive lock again.
BOOL CWnd::Attach(HWND hWndNew)
{
    if (!hWndNew || m_hWnd)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_mapLock);
    if (PermanentMap().count(hWndNew))
        return FALSE;   // another object owns it
    PermanentMap()[hWndNew] = this;
    m_hWnd = hWndNew;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (h) {
        std::lock_guard<std::mutex> lock(g_mapLock);
        auto it = PermanentMap().find(h);
        // Only this object's own entry is removed; a temporary object for the same handle must not
        // unregister the real owner.
        if (it != PermanentMap().end() && it->second == this)
            PermanentMap().erase(it);
    }
    m_hWnd = NULL;
    return h;
}

CWnd::~CWnd()
{
    // The derived parts of the object are already gone here, so messages sent during this
    // DestroyWindow no longer reach derived overrides or message maps. A class that must see its
    // WM_DESTROY has to destroy the window before its destructor gets this far.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this && IsWindow(m_hWnd))
        DestroyWindow();
    Detach();
}

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    if (!Attach(hWnd))
        return FALSE;
    // Runs after Attach, so an override can already use m_hWnd, but before the procedure is
    // swapped, so messages it sends still go to the old procedure.
    PreSubclassWindow();
    WNDPROC old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
    if (!old) {
        Detach();
        return FALSE;
    }
    // If the window already used AfxWndProc, storing that as the previous procedure would make
    // DefWindowProc call back into AfxWndProc without end.
    if (old != AfxWndProc)
        m_pfnSuper = old;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    HWND hCtl = pParent ? ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)) : NULL;
    return hCtl ? SubclassWindow(hCtl) : FALSE;
}

HWND CWnd::UnsubclassWindow()
{
    // The old procedure goes back before the object lets go of the handle, as m_hWnd is needed for
    // the call. The window lives on and the caller gets its handle.
    if (m_pfnSuper) {
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        m_pfnSuper = NULL;
    }
    return Detach();
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    HWND h = m_hWnd;
    BOOL ok = ::DestroyWindow(h);
    // A window that was not ours to route (no WM_NCDESTROY seen) is let go here.
    if (m_hWnd == h && !IsWindow(h))
        Detach();
    return ok;
}

// ---------------------------------------------------------------------------
// Creation hook and the window procedure
// ---------------------------------------------------------------------------

static LRESULT CALLBACK AfxCbtFilterHook(int code, WPARAM wParam, LPARAM lParam)
{
    // Windows calls this hook when the window exists but has not yet received WM_NCCREATE, so
    // taking over the procedure here lets the object see the creation messages too.
    if (code == HCBT_CREATEWND && t_pWndInit) {
        HWND hWnd = reinterpret_cast<HWND>(wParam);
        wchar_t cls[16] = {};
        GetClassNameW(hWnd, cls, 16);
        // The input method's own windows come and go on their own; skip them.
        if (lstrcmpiW(cls, L"IME") != 0) {
            CWnd* pWnd = t_pWndInit;
            // Cleared before PreSubclassWindow runs, so that a window created inside that call is
            // not mistaken for the awaited one.
            t_pWndInit = NULL;
            if (pWnd->Attach(hWnd)) {
                pWnd->PreSubclassWindow();
                WNDPROC old = reinterpret_cast<WNDPROC>(
                    SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
                if (old != AfxWndProc)
                    pWnd->m_pfnSuper = old;
            }
            // The hook has found its window. Off at once, so that the windows created
            // next (a dialog's controls, each a round through the hook chain) skip it.
            HHOOK hHook = t_hHookCbt;
            // Cleared before the hook is removed, so the later AfxUnhookWindowCreate does not
            // remove it a second time. The local copy is still needed for CallNextHookEx and the
            // removal.
            t_hHookCbt = NULL;
            LRESULT result = CallNextHookEx(hHook, code, wParam, lParam);
            UnhookWindowsHookEx(hHook);
            return result;
        }
    }
    return CallNextHookEx(t_hHookCbt, code, wParam, lParam);
}

// Call this right before creating the window and AfxUnhookWindowCreate right after. A second call
// while the hook is installed reuses it and only replaces the awaited object.
void AFXAPI AfxHookWindowCreate(CWnd* pWnd)
{
    if (!t_hHookCbt)
        t_hHookCbt = SetWindowsHookExW(WH_CBT, AfxCbtFilterHook, NULL, GetCurrentThreadId());
    t_pWndInit = pWnd;
}

BOOL AFXAPI AfxUnhookWindowCreate()
{
    if (t_hHookCbt) {
        UnhookWindowsHookEx(t_hHookCbt);
        t_hHookCbt = NULL;
    }
    // The hook clears t_pWndInit when it meets the window, so a value still set here means that no
    // window was taken, for instance because creation failed early.
    if (t_pWndInit) {
        t_pWndInit = NULL;
        return FALSE;   // the window was never created
    }
    return TRUE;
}

// The pointer refers to this thread's one slot, which nested messages overwrite and then restore.
// Copy the MSG to keep it beyond the current handler.
const MSG* AFXAPI AfxGetCurrentMessage()
{
    return &t_lastSentMsg;
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (!pWnd)
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);

    // Handlers often send messages that re-enter this function. Without the save and restore, a
    // handler calling Default after such a call would pass on the inner message instead of its
    // own.
    MSG saved = t_lastSentMsg;
    t_lastSentMsg.hwnd = hWnd;
    t_lastSentMsg.message = nMsg;
    t_lastSentMsg.wParam = wParam;
    t_lastSentMsg.lParam = lParam;
    LRESULT lResult = pWnd->WindowProc(nMsg, wParam, lParam);
    // Only locals and thread state are used from here on, because handling WM_NCDESTROY may have
    // deleted pWnd.
    t_lastSentMsg = saved;
    return lResult;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT lResult = 0;
    if (!OnWndMsg(message, wParam, lParam, &lResult))
        lResult = DefWindowProc(message, wParam, lParam);
    return lResult;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper)
        return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Resends the message as it arrived, on this object's window. It makes sense only while a message
// is being handled, as it reads the thread's current message.
LRESULT CWnd::Default()
{
    const MSG& m = t_lastSentMsg;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

// Returns TRUE when a handler took the message and *pResult is set; FALSE sends WindowProc on to
// the previous procedure. WM_COMMAND, WM_NOTIFY and WM_NCDESTROY are dealt with first and never
// reach the general lookup below.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    LRESULT lResult = 0;
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *pResult = 0;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        NMHDR* pNMHDR = reinterpret_cast<NMHDR*>(lParam);
        if (!pNMHDR || !OnNotify(wParam, lParam, &lResult))
            return FALSE;
        *pResult = lResult;
        return TRUE;
    }
    if (message == WM_NCDESTROY) {
        OnNcDestroy();   // may delete this
        *pResult = 0;
        return TRUE;
    }

    // Every WM_CTLCOLORxxx goes to the one WM_CTLCOLOR entry.
    UINT nLookup = message;
    // The range runs from 0x0132 to 0x0138. A static control's 0x0138 is looked up as WM_CTLCOLOR,
    // and the handler is told 0x0138 - 0x0132 = 6, which is CTLCOLOR_STATIC.
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
        nLookup = WM_CTLCOLOR;
    // Window message macros store 0 for code and id, so zeros are what match here.
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(nLookup, 0, 0);
    if (!e)
        return FALSE;

    AFX_PMSGW pfn = static_cast<AFX_PMSGW>(e->pfn);
    // The signature decides how wParam and lParam are unpacked, so a new AfxSig value needs its
    // own case; otherwise its messages count as unhandled. Handlers returning void leave the
    // result at 0.
    switch (e->nSig) {
    case AfxSig_vv:
        (this->*pfn)();
        break;
    case AfxSig_vw:
        (this->*reinterpret_cast<void (CWnd::*)(UINT_PTR)>(pfn))(static_cast<UINT_PTR>(wParam));
        break;
    case AfxSig_vWww:
        (this->*reinterpret_cast<void (CWnd::*)(UINT, CWnd*, BOOL)>(pfn))(
            LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam));
        break;
    case AfxSig_hDWw: {
        CDC dc;
        dc.Attach(reinterpret_cast<HDC>(wParam));
        HBRUSH hbr = (this->*reinterpret_cast<HBRUSH (CWnd::*)(CDC*, CWnd*, UINT)>(pfn))(
            &dc, CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), message - WM_CTLCOLORMSGBOX);
        // The device context belongs to the sender of the message; the local wrapper must give it
        // up before it is destroyed.
        dc.Detach();
        lResult = reinterpret_cast<LRESULT>(hbr);
        break;
    }
    case AfxSig_lwl:
        lResult = (this->*reinterpret_cast<LRESULT (CWnd::*)(WPARAM, LPARAM)>(pfn))(wParam, lParam);
        break;
    case AfxSig_vwwW:
        (this->*reinterpret_cast<void (CWnd::*)(UINT, UINT, CWnd*)>(pfn))(
            LOWORD(wParam), HIWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)));
        break;
    default:
        return FALSE;
    }
    *pResult = lResult;
    return TRUE;
}

// The code is forced to 0 when there is no control window because an accelerator arrives with 1 in
// the high word. BN_CLICKED is 0 as well, so one ON_COMMAND entry serves a menu item, an
// accelerator and a button with the same id.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    UINT nID = LOWORD(wParam);
    int nCode = HIWORD(wParam);
    // Menus and accelerators (no control window) are plain commands.
    if (lParam == 0)
        nCode = CN_COMMAND;
    return OnCmdMsg(nID, nCode, NULL, NULL);
}

// lParam must point to a valid NMHDR; OnWndMsg has checked it for null, and other callers have to
// do the same. The handler writes its answer through notify.pResult, which is the caller's result
// variable.
BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    NMHDR* pNMHDR = reinterpret_cast<NMHDR*>(lParam);
    AFX_NOTIFY notify;
    notify.pResult = pResult;
    notify.pNMHDR = pNMHDR;
    return OnCmdMsg(static_cast<UINT>(pNMHDR->idFrom), static_cast<int>(MAKELONG(pNMHDR->code, WM_NOTIFY)), &notify,
                    NULL);
}

void CWnd::OnNcDestroy()
{
    // The previous procedure gets its last message first, while the handle and m_pfnSuper are
    // still in place.
    Default();
    // The main window going away ends the program's message loop.
    if (CWinApp* pApp = AfxGetApp()) {
        if (pApp->m_pMainWnd == this) {
            pApp->m_pMainWnd = NULL;
            // PostQuitMessage reaches only the calling thread's queue, so it is posted only on the
            // application's thread, or when no thread id has been recorded.
            if (GetCurrentThreadId() == pApp->m_nThreadID || pApp->m_nThreadID == 0)
                AfxPostQuitMessage(0);
        }
    }
    if (CWinThread* pThread = AfxGetThread())
        if (pThread->m_pMainWnd == this)
            pThread->m_pMainWnd = NULL;
    if (m_pfnSuper) {
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        m_pfnSuper = NULL;
    }
    Detach();
    // Must stay last: an override may delete the object here. Since Detach has cleared m_hWnd, the
    // destructor then finds no window to destroy.
    PostNcDestroy();
}

// Returns the brush chosen by the previous procedure. That procedure may also set colours in the
// device context, so a handler that wants its own should call this first and set them afterwards.
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT)
{
    return reinterpret_cast<HBRUSH>(Default());
}

// The parameters are ignored because Default resends the original message. An override that passes
// changed values to this or the timer and scroll handlers does not change what the previous
// procedure sees.
void CWnd::OnActivate(UINT, CWnd*, BOOL)
{
    Default();
}

void CWnd::OnDestroy()
{
    Default();
}

void CWnd::OnTimer(UINT_PTR)
{
    Default();
}

void CWnd::OnHScroll(UINT, UINT, CWnd*)
{
    Default();
}

void CWnd::OnVScroll(UINT, UINT, CWnd*)
{
    Default();
}

// ---------------------------------------------------------------------------
// Pre-translation and the modal loop
// ---------------------------------------------------------------------------

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

BOOL PASCAL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg)
{
    // From the message's window up through its parents, stopping after hWndStop.
    for (HWND hWnd = pMsg->hwnd; hWnd; hWnd = ::GetParent(hWnd)) {
        // Only windows with an owning object are asked; others are stepped over. GetParent also
        // yields the owner of a popup, so the walk can climb from a dialog to the window that owns
        // it.
        if (CWnd* pWnd = FromHandlePermanent(hWnd))
            if (pWnd->PreTranslateMessage(pMsg))
                return TRUE;
        // Tested after the window was asked, so hWndStop itself still gets its turn. A null
        // hWndStop lets the walk run to the top.
        if (hWnd == hWndStop)
            break;
    }
    return FALSE;
}

BOOL AFXAPI AfxInternalPreTranslateMessage(MSG* pMsg)
{
    // The message's window and its parents up to the main window; then the main
    // window, for messages outside its tree (thread messages included).
    CWnd* pMainWnd = AfxGetMainWnd();
    HWND hMain = pMainWnd ? pMainWnd->m_hWnd : NULL;
    if (CWnd::WalkPreTranslateTree(hMain, pMsg))
        return TRUE;
    if (hMain) {
        HWND top = pMsg->hwnd;
        while (top && ::GetParent(top))
            top = ::GetParent(top);
        // If the climb ends at the main window, the walk above has already asked it. A thread
        // message has a null hwnd, so top is null and the main window is asked here.
        if (top != hMain)
            return pMainWnd->PreTranslateMessage(pMsg);
    }
    return FALSE;
}

BOOL CWnd::ContinueModal()
{
    // Comparing with 0 and exchanging for 0 never changes the value; it serves as an atomic read,
    // since EndModalLoop may clear the flag from another thread.
    return (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&m_nFlags), 0, 0) & WF_CONTINUEMODAL) != 0;
}

void CWnd::EndModalLoop(int nResult)
{
    // The result is stored before the flag is cleared, so a loop that sees the flag gone also
    // finds the result. The old flags returned below limit the wake-up to the call that really
    // ended the loop.
    m_nModalResult = nResult;
    LONG before = InterlockedAnd(reinterpret_cast<volatile LONG*>(&m_nFlags), ~static_cast<LONG>(WF_CONTINUEMODAL));
    // Wake the loop, which may be waiting in GetMessage on another thread.
    if (before & WF_CONTINUEMODAL)
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

int CWnd::RunModalLoop(DWORD dwFlags)
{
    BOOL bShowIdle = (dwFlags & MLF_SHOWONIDLE) && !(GetStyle() & WS_VISIBLE);
    InterlockedOr(reinterpret_cast<volatile LONG*>(&m_nFlags), WF_MODALLOOP | WF_CONTINUEMODAL);
    CWinThread* pThread = AfxGetThread();
    MSG msg;
    for (;;) {
        // Checked before waiting, so a dialog ended by the message just dispatched leaves without
        // needing another one.
        if (!ContinueModal())
            break;
        // PM_NOREMOVE only looks at the queue. The window is shown once, when the first messages
        // have been worked off, and only if it was hidden at the start.
        if (bShowIdle && !::PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE)) {
            ShowWindow(SW_SHOWNORMAL);
            UpdateWindow();
            bShowIdle = FALSE;
        }
        BOOL got = ::GetMessageW(&msg, NULL, 0, 0);
        // GetMessage returns 0 for WM_QUIT and removes it, so it has to be posted again for the
        // enclosing loop. Nested modal loops thus unwind one after another, each with the result
        // -1.
        if (got == 0) {
            // The program is quitting: end this loop and leave the quit for the outer one.
            AfxPostQuitMessage(static_cast<int>(msg.wParam));
            m_nModalResult = -1;
            break;
        }
        if (got < 0)
            continue;
        if (pThread)
            pThread->m_msgCur = msg;
        BOOL handled = pThread ? pThread->PreTranslateMessage(&msg) : AfxInternalPreTranslateMessage(&msg);
        if (!handled) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // After a quit WF_CONTINUEMODAL is still set, so both flags are cleared here.
    InterlockedAnd(reinterpret_cast<volatile LONG*>(&m_nFlags), ~static_cast<LONG>(WF_MODALLOOP | WF_CONTINUEMODAL));
    return m_nModalResult;
}

// ---------------------------------------------------------------------------
// Thin wrappers
// ---------------------------------------------------------------------------

void CWnd::SetWindowText(LPCWSTR lpszString)
{
    ::SetWindowTextW(m_hWnd, lpszString);
}

int CWnd::GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const
{
    return ::GetWindowTextW(m_hWnd, lpszStringBuf, nMaxCount);
}

void CWnd::GetWindowText(CString& rString) const
{
    // The length excludes the terminator while GetWindowTextW counts it: for "abc" len is 3 and 4
    // is passed. ReleaseBuffer then sets the length from the text really copied, which can be
    // shorter than announced.
    int len = ::GetWindowTextLengthW(m_hWnd);
    ::GetWindowTextW(m_hWnd, rString.GetBuffer(len), len + 1);
    rString.ReleaseBuffer();
}

int CWnd::GetWindowTextLength() const
{
    return ::GetWindowTextLengthW(m_hWnd);
}

void CWnd::SetFont(CFont* pFont, BOOL bRedraw)
{
    ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(pFont ? pFont->m_hObject : NULL), bRedraw);
}

CFont* CWnd::GetFont() const
{
    HFONT h = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
    return h ? CFont::FromHandle(h) : NULL;
}

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    return ::EnableWindow(m_hWnd, bEnable);
}

BOOL CWnd::IsWindowEnabled() const
{
    return ::IsWindowEnabled(m_hWnd);
}

BOOL CWnd::ShowWindow(int nCmdShow)
{
    return ::ShowWindow(m_hWnd, nCmdShow);
}

BOOL CWnd::IsWindowVisible() const
{
    return ::IsWindowVisible(m_hWnd);
}

// Returns the window that had the focus before, possibly as a temporary object, or NULL when there
// was none.
CWnd* CWnd::SetFocus()
{
    return FromHandle(::SetFocus(m_hWnd));
}

CWnd* PASCAL CWnd::GetFocus()
{
    return FromHandle(::GetFocus());
}

CWnd* PASCAL CWnd::GetActiveWindow()
{
    return FromHandle(::GetActiveWindow());
}

CWnd* CWnd::SetActiveWindow()
{
    return FromHandle(::SetActiveWindow(m_hWnd));
}

BOOL CWnd::SetForegroundWindow()
{
    return ::SetForegroundWindow(m_hWnd);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    return reinterpret_cast<HICON>(
        ::SendMessageW(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

DWORD CWnd::GetStyle() const
{
    return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const
{
    return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE));
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    DWORD style = GetStyle();
    // A bit given in both masks ends up set, because adding comes last: style 5 with remove 1 and
    // add 2 gives 6. When nothing changes, the result is FALSE and nFlags has no effect.
    DWORD newStyle = (style & ~dwRemove) | dwAdd;
    if (style == newStyle)
        return FALSE;
    ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(newStyle));
    // Windows caches frame data, so a changed border or caption shows only after SetWindowPos with
    // SWP_FRAMECHANGED, which callers pass in nFlags.
    if (nFlags)
        ::SetWindowPos(m_hWnd, NULL, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint)
{
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}

void CWnd::MoveWindow(LPCRECT lpRect, BOOL bRepaint)
{
    // Turns corners into a size: left 10, top 20, right 110, bottom 70 becomes a width of 100 and
    // a height of 50.
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, bRepaint);
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags)
{
    // A null pWndInsertAfter equals HWND_TOP and raises the window unless nFlags has SWP_NOZORDER.
    return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : NULL, x, y, cx, cy, nFlags);
}

void CWnd::GetWindowRect(LPRECT lpRect) const
{
    ::GetWindowRect(m_hWnd, lpRect);
}

void CWnd::GetClientRect(LPRECT lpRect) const
{
    ::GetClientRect(m_hWnd, lpRect);
}

void CWnd::ScreenToClient(LPPOINT lpPoint) const
{
    ::ScreenToClient(m_hWnd, lpPoint);
}

// Maps both corners in one call; with a count of 2 Windows treats them as a rectangle and keeps
// left and right in order for mirrored windows.
void CWnd::ScreenToClient(LPRECT lpRect) const
{
    ::MapWindowPoints(HWND_DESKTOP, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::ClientToScreen(LPPOINT lpPoint) const
{
    ::ClientToScreen(m_hWnd, lpPoint);
}

void CWnd::ClientToScreen(LPRECT lpRect) const
{
    ::MapWindowPoints(m_hWnd, HWND_DESKTOP, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::Invalidate(BOOL bErase)
{
    ::InvalidateRect(m_hWnd, NULL, bErase);
}

void CWnd::InvalidateRect(LPCRECT lpRect, BOOL bErase)
{
    ::InvalidateRect(m_hWnd, lpRect, bErase);
}

void CWnd::UpdateWindow()
{
    ::UpdateWindow(m_hWnd);
}

// Each call must be paired with ReleaseDC on the same window.
CDC* CWnd::GetDC()
{
    return CDC::FromHandle(::GetDC(m_hWnd));
}

int CWnd::ReleaseDC(CDC* pDC)
{
    return pDC ? ::ReleaseDC(m_hWnd, pDC->m_hDC) : 0;
}

CWnd* CWnd::GetParent() const
{
    return FromHandle(::GetParent(m_hWnd));
}

CWnd* CWnd::GetTopLevelParent() const
{
    HWND h = m_hWnd;
    // Climbs only while the window is a child, so it stops at a popup dialog, where GetParent
    // would go on to the owner.
    while (h && (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD))
        h = ::GetParent(h);
    return FromHandle(h);
}

CWnd* CWnd::GetDlgItem(int nID) const
{
    return FromHandle(::GetDlgItem(m_hWnd, nID));
}

void CWnd::GetDlgItem(int nID, HWND* phWnd) const
{
    *phWnd = ::GetDlgItem(m_hWnd, nID);
}

int CWnd::GetDlgCtrlID() const
{
    return ::GetDlgCtrlID(m_hWnd);
}

void CWnd::SetDlgItemText(int nID, LPCWSTR lpszString)
{
    ::SetDlgItemTextW(m_hWnd, nID, lpszString);
}

int CWnd::GetDlgItemText(int nID, LPWSTR lpStr, int nMaxCount) const
{
    return static_cast<int>(::GetDlgItemTextW(m_hWnd, nID, lpStr, nMaxCount));
}

int CWnd::GetDlgItemText(int nID, CString& rString) const
{
    // Emptied first, so a missing control yields an empty string and 0 instead of the caller's old
    // text.
    rString.Empty();
    HWND h = ::GetDlgItem(m_hWnd, nID);
    if (h)
        FromHandle(h)->GetWindowText(rString);
    return rString.GetLength();
}

void CWnd::SetDlgItemInt(int nID, UINT nValue, BOOL bSigned)
{
    ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned);
}

// An unreadable number also returns 0; only lpTrans tells it from a real zero.
UINT CWnd::GetDlgItemInt(int nID, BOOL* lpTrans, BOOL bSigned) const
{
    return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
}

void CWnd::CheckDlgButton(int nIDButton, UINT nCheck)
{
    ::CheckDlgButton(m_hWnd, nIDButton, nCheck);
}

UINT CWnd::IsDlgButtonChecked(int nIDButton) const
{
    return ::IsDlgButtonChecked(m_hWnd, nIDButton);
}

CWnd* CWnd::GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious) const
{
    return FromHandle(::GetNextDlgTabItem(m_hWnd, pWndCtl ? pWndCtl->m_hWnd : NULL, bPrevious));
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

// Without lpfnTimer the ticks arrive as WM_TIMER and reach OnTimer through the map. With a
// callback, DispatchMessage calls it directly and OnTimer is bypassed.
UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer)
{
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent)
{
    return ::KillTimer(m_hWnd, nIDEvent);
}

// The exchange object lives only for this call, so DoDataExchange must not keep the pointer. A
// class that does not override DoDataExchange gets TRUE.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}
