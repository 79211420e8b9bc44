// GDI wrappers: CGdiObject, CFont, CBrush, CDC.

#include "afxwin.h"

#include <cstdlib>
#include <memory>
#include <unordered_map>

// Wraps GDI handles in objects that hold at most one handle at a time: creation functions pass
// their result through Attach, and Detach gives it up without deleting. Handles that came from
// elsewhere, such as the font previously selected in a device context, get a temporary wrapper
// from FromHandle, kept in a map for the calling thread. Those wrappers are detached before they
// are destroyed, so the real owner's handle survives. A CDC draws through m_hDC and answers
// queries through m_hAttribDC, and its window variants return their context to the window instead
// of deleting it.
IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CDC, CObject)

namespace {

// Temporary wrappers for handles that no object owns; they live as long as their thread
// and never delete the handle.
template <class T, class H>
T* TempObject(std::unordered_map<H, std::unique_ptr<T>>& map, H h)
{
    // The lookup creates an empty slot for a new handle, so asking again on the same thread yields
    // the same wrapper. The map owns it: callers must not delete it, nor detach it, since the slot
    // would then keep returning a wrapper without a handle.
    auto& slot = map[h];
    if (!slot) {
        slot.reset(new T);
        slot->m_hObject = h;
    }
    return slot.get();
}

struct TempFonts {
    std::unordered_map<HGDIOBJ, std::unique_ptr<CFont>> map;
    ~TempFonts()
    {
        // This body runs before the map member is destroyed, so the wrappers are already empty
        // when their own destructors run.
        for (auto& e : map)
            e.second->Detach();
    }
};
struct TempBrushes {
    std::unordered_map<HGDIOBJ, std::unique_ptr<CBrush>> map;
    ~TempBrushes()
    {
        for (auto& e : map)
            e.second->Detach();
    }
};
struct TempDCs {
    std::unordered_map<HDC, std::unique_ptr<CDC>> map;
    ~TempDCs()
    {
        // Needed because ~CDC calls DeleteDC on any handle it still holds, and these contexts
        // belong to someone else.
        for (auto& e : map)
            e.second->Detach();
    }
};
thread_local TempFonts t_fonts;
thread_local TempBrushes t_brushes;
thread_local TempDCs t_dcs;

}  // namespace

// ---------------------------------------------------------------------------

BOOL CGdiObject::Attach(HGDIOBJ hObject)
{
    // A second handle is refused and the first one kept, so an object must be emptied with Detach
    // or DeleteObject before it is created again.
    if (!hObject || m_hObject)
        return FALSE;
    m_hObject = hObject;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach()
{
    HGDIOBJ h = m_hObject;
    m_hObject = NULL;
    return h;
}

BOOL CGdiObject::DeleteObject()
{
    if (!m_hObject)
        return FALSE;
    // Detach clears the member before the system call, so the object is empty afterwards even if
    // the deletion fails. The handle should not be selected in a device context at this point.
    return ::DeleteObject(Detach());
}

int CGdiObject::GetObject(int nCount, LPVOID lpObject) const
{
    return ::GetObjectW(m_hObject, nCount, lpObject);
}

// ---------------------------------------------------------------------------

CFont* PASCAL CFont::FromHandle(HFONT hFont)
{
    return hFont ? TempObject<CFont, HGDIOBJ>(t_fonts.map, hFont) : NULL;
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* lpLogFont)
{
    return Attach(::CreateFontIndirectW(lpLogFont));
}

BOOL CFont::CreatePointFont(int nPointSize, LPCWSTR lpszFaceName, CDC* pDC)
{
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    // Still tenths of a point here, 90 for a 9-point font; CreatePointFontIndirect turns it into a
    // real height.
    lf.lfHeight = nPointSize;
    if (lpszFaceName)
        lstrcpynW(lf.lfFaceName, lpszFaceName, LF_FACESIZE);
    return CreatePointFontIndirect(&lf, pDC);
}

BOOL CFont::CreatePointFontIndirect(const LOGFONTW* lpLogFont, CDC* pDC)
{
    // lfHeight comes in tenths of a point: 72 points to the inch.
    LOGFONTW lf = *lpLogFont;
    if (!pDC) {
        // On the screen, whose mapping is one to one: only its pixels per inch count,
        // asked once (a screen context for every font costs more than the font).
        static const int s_nScreenPixelsY = [] {
            // Runs on the first call only; later fonts reuse the same resolution for the life of
            // the process.
            HDC hScreen = ::GetDC(NULL);
            int n = ::GetDeviceCaps(hScreen, LOGPIXELSY);
            ::ReleaseDC(NULL, hScreen);
            return n;
        }();
        // At 96 pixels per inch, 90 tenths give 96 * 90 / 720 = 12, stored as -12. A negative
        // height asks for the character height, not the cell height with its internal leading.
        lf.lfHeight = -std::abs(s_nScreenPixelsY * lf.lfHeight / 720);
        return CreateFontIndirect(&lf);
    }
    HDC hDC = pDC->m_hAttribDC ? pDC->m_hAttribDC : pDC->m_hDC;
    POINT pt;
    pt.x = 0;
    pt.y = ::GetDeviceCaps(hDC, LOGPIXELSY) * lf.lfHeight / 720;
    ::DPtoLP(hDC, &pt, 1);
    POINT ptOrg = {0, 0};
    ::DPtoLP(hDC, &ptOrg, 1);
    // Converting the origin too and subtracting it removes any shift in the mapping. With the
    // viewport origin at y = 50 in MM_TEXT, device 12 becomes -38 and device 0 becomes -50,
    // leaving a height of 12.
    lf.lfHeight = -std::abs(pt.y - ptOrg.y);
    return CreateFontIndirect(&lf);
}

BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                       BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                       BYTE nQuality, BYTE nPitchAndFamily, LPCWSTR lpszFacename)
{
    return Attach(::CreateFontW(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic, bUnderline, cStrikeOut,
                                nCharSet, nOutPrecision, nClipPrecision, nQuality, nPitchAndFamily, lpszFacename));
}

int CFont::GetLogFont(LOGFONTW* pLogFont) const
{
    // Returns the number of bytes stored, or 0 on failure.
    return ::GetObjectW(m_hObject, sizeof(LOGFONTW), pLogFont);
}

// ---------------------------------------------------------------------------

CBrush* PASCAL CBrush::FromHandle(HBRUSH hBrush)
{
    return hBrush ? TempObject<CBrush, HGDIOBJ>(t_brushes.map, hBrush) : NULL;
}

BOOL CBrush::CreateSolidBrush(COLORREF crColor)
{
    return Attach(::CreateSolidBrush(crColor));
}

BOOL CBrush::CreateSysColorBrush(int nIndex)
{
    // This brush is the system's shared one, not a new one, and follows changes to the system
    // colours.
    return Attach(::GetSysColorBrush(nIndex));
}

int CBrush::GetLogBrush(LOGBRUSH* pLogBrush) const
{
    return ::GetObjectW(m_hObject, sizeof(LOGBRUSH), pLogBrush);
}

// ---------------------------------------------------------------------------

CDC::~CDC()
{
    // Only a context still held is deleted. CClientDC and CPaintDC detach theirs first, because a
    // window's context has to be released, not deleted.
    if (m_hDC)
        ::DeleteDC(Detach());
}

CDC* PASCAL CDC::FromHandle(HDC hDC)
{
    if (!hDC)
        return NULL;
    auto& slot = t_dcs.map[hDC];
    if (!slot) {
        slot.reset(new CDC);
        // Attach sets both handles, so queries through m_hAttribDC work on a temporary wrapper as
        // well.
        slot->Attach(hDC);
    }
    return slot.get();
}

BOOL CDC::Attach(HDC hDC)
{
    if (!hDC || m_hDC)
        return FALSE;
    m_hDC = m_hAttribDC = hDC;
    return TRUE;
}

HDC CDC::Detach()
{
    HDC h = m_hDC;
    m_hDC = m_hAttribDC = NULL;
    return h;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC)
{
    // Without pDC the new context matches the screen. It starts with a one-pixel monochrome
    // bitmap, so a real bitmap must be selected before drawing.
    return Attach(::CreateCompatibleDC(pDC ? pDC->m_hDC : NULL));
}

BOOL CDC::DeleteDC()
{
    return m_hDC ? ::DeleteDC(Detach()) : FALSE;
}

COLORREF CDC::SetTextColor(COLORREF crColor)
{
    return ::SetTextColor(m_hDC, crColor);
}

COLORREF CDC::GetTextColor() const
{
    return ::GetTextColor(m_hAttribDC);
}

COLORREF CDC::SetBkColor(COLORREF crColor)
{
    return ::SetBkColor(m_hDC, crColor);
}

COLORREF CDC::GetBkColor() const
{
    return ::GetBkColor(m_hAttribDC);
}

int CDC::SetBkMode(int nBkMode)
{
    return ::SetBkMode(m_hDC, nBkMode);
}

int CDC::GetBkMode() const
{
    return ::GetBkMode(m_hAttribDC);
}

CFont* CDC::SelectObject(CFont* pFont)
{
    HGDIOBJ old = ::SelectObject(m_hDC, pFont ? pFont->m_hObject : NULL);
    // The result is a temporary wrapper for the old handle, not the CFont object that was selected
    // earlier. It serves to select the old font back when drawing is done.
    return old ? CFont::FromHandle(static_cast<HFONT>(old)) : NULL;
}

CBrush* CDC::SelectObject(CBrush* pBrush)
{
    HGDIOBJ old = ::SelectObject(m_hDC, pBrush ? pBrush->m_hObject : NULL);
    return old ? CBrush::FromHandle(static_cast<HBRUSH>(old)) : NULL;
}

HGDIOBJ CDC::SelectObject(HGDIOBJ hObject)
{
    return ::SelectObject(m_hDC, hObject);
}

int CDC::GetDeviceCaps(int nIndex) const
{
    return ::GetDeviceCaps(m_hAttribDC, nIndex);
}

BOOL CDC::TextOut(int x, int y, LPCWSTR lpszString, int nCount)
{
    return ::TextOutW(m_hDC, x, y, lpszString, nCount);
}

int CDC::DrawText(LPCWSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat)
{
    return ::DrawTextW(m_hDC, lpszString, nCount, lpRect, nFormat);
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr)
{
    // Opaque text output with no characters paints just the rectangle in the background colour, so
    // no brush is needed. The previous colour is put back afterwards.
    COLORREF old = ::SetBkColor(m_hDC, clr);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, lpRect, NULL, 0, NULL);
    ::SetBkColor(m_hDC, old);
}

BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop)
{
    // A null pSrcDC suits raster operations that use no source, such as PATCOPY or BLACKNESS.
    return ::BitBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC ? pSrcDC->m_hDC : NULL, xSrc, ySrc, dwRop);
}

// A null pWnd gives the context of the whole screen. The window handle is kept because ReleaseDC
// needs the same one again.
CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : NULL)
{
    Attach(::GetDC(m_hWnd));
}

CClientDC::~CClientDC()
{
    ::ReleaseDC(m_hWnd, Detach());
}

// Meant for use while handling WM_PAINT: BeginPaint also validates the update region, and without
// that the message would keep coming. pWnd must not be null.
CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd)
{
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    // Empties the object after EndPaint has released the context, so that ~CDC, which runs next,
    // finds nothing to delete.
    Detach();
}
