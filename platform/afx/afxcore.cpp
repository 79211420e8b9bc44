// CObject and run-time class records, the module state, CString.

#include "afxwin.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

// ---------------------------------------------------------------------------
// Run-time classes
// ---------------------------------------------------------------------------

const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, NULL, NULL};

CRuntimeClass* CObject::GetRuntimeClass() const
{
    return RUNTIME_CLASS(CObject);
}

// The virtual GetRuntimeClass supplies the record of the object's actual class, provided that
// class uses the DECLARE and IMPLEMENT macros; otherwise its nearest base that does answers for
// it.
BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const
{
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const
{
    // Records are compared by address, not by name. The walk starts at the class itself, so a
    // class counts as derived from itself, and it ends after CObject, whose base is NULL.
    for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass)
        if (p == pBaseClass)
            return TRUE;
    return FALSE;
}

// Gives NULL for classes set up with IMPLEMENT_DYNAMIC. An object made by IMPLEMENT_DYNCREATE
// comes from new and belongs to the caller.
CObject* CRuntimeClass::CreateObject() const
{
    return m_pfnCreateObject ? m_pfnCreateObject() : NULL;
}

CObject* AFXAPI AfxDynamicDownCast(CRuntimeClass* pClass, CObject* pObject)
{
    return pObject && pObject->IsKindOf(pClass) ? pObject : NULL;
}

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------

AFX_MODULE_STATE* AFXAPI AfxGetModuleState()
{
    // A local static is built on the first call, so the constructor of a global CWinApp can use it
    // whatever order the source files are initialised in.
    static AFX_MODULE_STATE state;
    return &state;
}

HINSTANCE AFXAPI AfxGetInstanceHandle()
{
    HINSTANCE h = afxCurrentInstanceHandle;
    // Before the framework's WinMain (in-process tests) the executable is the module.
    return h ? h : GetModuleHandleW(NULL);
}

// Falls back from the chosen resource module to the program's instance and then to the executable.
HINSTANCE AFXAPI AfxGetResourceHandle()
{
    HINSTANCE h = afxCurrentResourceHandle;
    return h ? h : AfxGetInstanceHandle();
}

void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource)
{
    afxCurrentResourceHandle = hInstResource;
}

LPCWSTR AFXAPI AfxGetAppName()
{
    return afxCurrentAppName;
}

// ---------------------------------------------------------------------------
// CString
// ---------------------------------------------------------------------------

static std::wstring Widen(LPCSTR psz)
{
    if (!psz || !*psz)
        return std::wstring();
    // The length includes the terminator: "abc" in a single-byte code page gives 4, hence a string
    // of 3. A failed conversion gives 0 and so an empty string.
    int len = MultiByteToWideChar(CP_ACP, 0, psz, -1, NULL, 0);
    if (len <= 1)
        return std::wstring();
    std::wstring out(static_cast<size_t>(len - 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, psz, -1, &out[0], len);
    return out;
}

CString::CString(LPCWSTR psz)
{
    // A pointer value below 0x10000 is taken as a string id, not an address, and is never
    // dereferenced.
    if (IS_INTRESOURCE(psz))
        LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psz)));   // NULL loads nothing: id 0
    else
        m_str = psz;
}

// Copies exactly nLength characters, embedded terminators included, so pch needs no terminator but
// must have that many readable characters. A negative length counts as 0.
CString::CString(LPCWSTR pch, int nLength) : m_str(pch ? std::wstring(pch, static_cast<size_t>(std::max(nLength, 0))) : L"") {}
CString::CString(LPCSTR psz) : m_str(Widen(psz)) {}
CString::CString(wchar_t ch, int nRepeat) : m_str(static_cast<size_t>(std::max(nRepeat, 0)), ch) {}

// Unlike the constructor, this does not recognise MAKEINTRESOURCE values: a non-NULL pointer must
// point to text.
CString& CString::operator=(LPCWSTR psz)
{
    m_str = psz ? psz : L"";
    return *this;
}

CString& CString::operator=(LPCSTR psz)
{
    m_str = Widen(psz);
    return *this;
}

CString& CString::operator=(wchar_t ch)
{
    m_str.assign(1, ch);
    return *this;
}

CString& CString::operator+=(const CString& s)
{
    m_str += s.m_str;
    return *this;
}

CString& CString::operator+=(LPCWSTR psz)
{
    if (psz)
        m_str += psz;
    return *this;
}

CString& CString::operator+=(wchar_t ch)
{
    m_str += ch;
    return *this;
}

CString operator+(const CString& a, const CString& b)
{
    CString s(a);
    s += b;
    return s;
}

CString operator+(const CString& a, LPCWSTR b)
{
    CString s(a);
    s += b;
    return s;
}

CString operator+(LPCWSTR a, const CString& b)
{
    CString s(a ? a : L"");
    s += b;
    return s;
}

CString operator+(const CString& a, wchar_t b)
{
    CString s(a);
    s += b;
    return s;
}

CString operator+(wchar_t a, const CString& b)
{
    CString s(a);
    s += b;
    return s;
}

// NULL compares as an empty string. Comparison stops at the first terminator, and the comparison
// operators inherit that.
int CString::Compare(LPCWSTR psz) const
{
    return wcscmp(m_str.c_str(), psz ? psz : L"");
}

int CString::CompareNoCase(LPCWSTR psz) const
{
    return _wcsicmp(m_str.c_str(), psz ? psz : L"");
}

CString CString::Left(int nCount) const
{
    // Out-of-range counts are clamped: on "abc", 5 gives "abc" and -1 gives an empty string.
    nCount = std::max(0, std::min(nCount, GetLength()));
    return CString(m_str.c_str(), nCount);
}

CString CString::Right(int nCount) const
{
    nCount = std::max(0, std::min(nCount, GetLength()));
    return CString(m_str.c_str() + (GetLength() - nCount), nCount);
}

CString CString::Mid(int nFirst) const
{
    return Mid(nFirst, GetLength());
}

CString CString::Mid(int nFirst, int nCount) const
{
    nFirst = std::max(0, std::min(nFirst, GetLength()));
    // The count is limited by what remains after the clamped start, so the start must be settled
    // first. On "abcdef", Mid(4, 10) reduces the count to 2 and gives "ef".
    nCount = std::max(0, std::min(nCount, GetLength() - nFirst));
    return CString(m_str.c_str() + nFirst, nCount);
}

int CString::Find(wchar_t ch, int nStart) const
{
    if (nStart < 0 || nStart > GetLength())
        return -1;
    size_t pos = m_str.find(ch, static_cast<size_t>(nStart));
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(LPCWSTR pszSub, int nStart) const
{
    // A start equal to the length is valid: an empty pszSub is found there, so on "abc" a start of
    // 3 returns 3.
    if (!pszSub || nStart < 0 || nStart > GetLength())
        return -1;
    size_t pos = m_str.find(pszSub, static_cast<size_t>(nStart));
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(wchar_t ch) const
{
    size_t pos = m_str.rfind(ch);
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

CString& CString::MakeUpper()
{
    if (!m_str.empty())
        CharUpperBuffW(&m_str[0], static_cast<DWORD>(m_str.size()));
    return *this;
}

CString& CString::MakeLower()
{
    if (!m_str.empty())
        CharLowerBuffW(&m_str[0], static_cast<DWORD>(m_str.size()));
    return *this;
}

CString& CString::TrimLeft()
{
    size_t i = 0;
    while (i < m_str.size() && iswspace(m_str[i]))
        ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimRight()
{
    size_t n = m_str.size();
    while (n > 0 && iswspace(m_str[n - 1]))
        --n;
    m_str.erase(n);
    return *this;
}

CString& CString::Trim()
{
    // Trimming the end first leaves fewer characters to move when the front is erased.
    return TrimRight().TrimLeft();
}

int CString::Replace(wchar_t chOld, wchar_t chNew)
{
    int n = 0;
    for (wchar_t& c : m_str)
        if (c == chOld) {
            c = chNew;
            ++n;
        }
    return n;
}

int CString::Replace(LPCWSTR pszOld, LPCWSTR pszNew)
{
    if (!pszOld || !*pszOld)
        return 0;
    // Copies are taken because either argument may point into this string, whose buffer changes
    // during the loop.
    std::wstring from(pszOld), to(pszNew ? pszNew : L"");
    int n = 0;
    // The search resumes after the inserted text, so a replacement containing the old text does
    // not loop for ever. Replacing "a" with "aa" in "aba" gives "aabaa" and returns 2.
    for (size_t pos = m_str.find(from); pos != std::wstring::npos; pos = m_str.find(from, pos + to.size())) {
        m_str.replace(pos, from.size(), to);
        ++n;
    }
    return n;
}

int CString::Insert(int nIndex, LPCWSTR psz)
{
    // An index past the end appends and a negative one inserts at the front.
    nIndex = std::max(0, std::min(nIndex, GetLength()));
    if (psz)
        m_str.insert(static_cast<size_t>(nIndex), psz);
    return GetLength();
}

int CString::Delete(int nIndex, int nCount)
{
    // A count reaching past the end removes the rest; an index outside the string changes nothing.
    // The length is returned either way.
    if (nIndex >= 0 && nIndex < GetLength() && nCount > 0)
        m_str.erase(static_cast<size_t>(nIndex), static_cast<size_t>(nCount));
    return GetLength();
}

void CString::FormatV(LPCWSTR pszFormat, va_list args)
{
    // msvcrt's wide printf: %s takes a wide string, %S a narrow one.
    va_list count;
    // Measuring consumes a va_list, so it works on a copy and leaves args for the real formatting.
    va_copy(count, args);
    int len = _vscwprintf(pszFormat, count);
    va_end(count);
    if (len < 0) {
        m_str.clear();
        return;
    }
    // One extra character holds the terminator, which the later resize drops. Formatting into a
    // separate buffer lets an argument point at this string's own text, as in s.Format(L"%s!",
    // s.GetString()).
    std::wstring out(static_cast<size_t>(len) + 1, L'\0');
    _vsnwprintf(&out[0], out.size(), pszFormat, args);
    out.resize(static_cast<size_t>(len));
    m_str.swap(out);
}

void CString::Format(LPCWSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::Format(UINT nFormatID, ...)
{
    CString format;
    // A missing string leaves the format, and therefore the result, empty.
    format.LoadString(nFormatID);
    va_list args;
    va_start(args, nFormatID);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(LPCWSTR pszFormat, ...)
{
    CString more;
    va_list args;
    va_start(args, pszFormat);
    more.FormatV(pszFormat, args);
    va_end(args);
    // A formatting failure leaves more empty, so the existing text stays as it was.
    m_str += more.m_str;
}

LPWSTR CString::GetBuffer(int nMinBufLength)
{
    // Growing pads with terminators and raises GetLength at once: after GetBuffer(260) on "abc" it
    // is 260 until ReleaseBuffer() brings it back to 3. A smaller request does not shorten the
    // text.
    if (nMinBufLength > GetLength())
        m_str.resize(static_cast<size_t>(nMinBufLength));
    return &m_str[0];
}

LPWSTR CString::GetBufferSetLength(int nNewLength)
{
    m_str.resize(static_cast<size_t>(std::max(nNewLength, 0)));
    return &m_str[0];
}

void CString::ReleaseBuffer(int nNewLength)
{
    // The scan is bounded by the buffer, so text that fills it without a terminator keeps its full
    // length.
    if (nNewLength < 0)
        nNewLength = static_cast<int>(wcsnlen(m_str.c_str(), m_str.size()));
    // The length can shrink here but not grow: after GetBuffer(10) on a shorter string,
    // ReleaseBuffer(20) leaves 10.
    m_str.resize(static_cast<size_t>(std::min(nNewLength, GetLength())));
}

BOOL CString::LoadString(UINT nID)
{
    return LoadString(AfxGetResourceHandle(), nID);
}

BOOL CString::LoadString(HINSTANCE hInstance, UINT nID)
{
    // With no buffer size the loader gives the string in place, whatever its length.
    LPCWSTR text = NULL;
    int len = ::LoadStringW(hInstance, nID, reinterpret_cast<LPWSTR>(&text), 0);
    // An empty string resource is reported like a missing one.
    if (len <= 0 || !text) {
        m_str.clear();
        return FALSE;
    }
    // String resources are stored with a length and need not end in a terminator, so exactly len
    // characters are copied.
    m_str.assign(text, static_cast<size_t>(len));
    return TRUE;
}
