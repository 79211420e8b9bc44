// Rivolta, the imager demonstration: the application object and what its start-up
// decides before the menu opens.
#pragma once

#include <afxwin.h>

// Log identity and the fixed texts of the operation log lines.
#define RIVOLTA_LOG_TAG          L"[Rivolta]"
#define RIVOLTA_LOG_START        L"START"
#define RIVOLTA_LOG_END          L"END"
#define RIVOLTA_LOG_ERROR        L"ERROR"
#define RIVOLTA_LOG_KSVINIT_NG   L"KSVInit - NG."
#define RIVOLTA_LOG_KSVCONNECT_NG L"KSVConnect - NG."

// The language resource library for a program path and a user interface language:
// beside the program, "\ja\..." for Japanese and "\en\..." for every other language.
CString RivoltaResourceLibraryPath(LPCWSTR pszModulePath, LANGID lang);

// The language resource library that start-up loaded (NULL when none did).
HINSTANCE RivoltaResourceModule();

class CRivoltaApp : public CWinApp {
public:
    CRivoltaApp();
    BOOL InitInstance() override;

protected:
    DECLARE_MESSAGE_MAP()
};
