// Where the language resource libraries are.

#include "Rivolta.h"

CString RivoltaResourceLibraryPath(LPCWSTR pszModulePath, LANGID lang)
{
    CString dir(pszModulePath);
    int nSlash = dir.ReverseFind(L'\\');
    dir = (nSlash < 0) ? CString() : dir.Left(nSlash);
    // Only Japanese has its own library; English variants, Chinese and the rest read
    // the English one.
    return dir + (lang == 0x0411 ? L"\\ja\\Rivolta.resources.dll" : L"\\en\\Rivolta.resources.dll");
}
