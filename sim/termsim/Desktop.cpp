/*
 * Reads a screen size from text and moves the calling thread onto a named desktop of that size.
 * The size goes into Wine's registry key first, since Wine looks it up there when the desktop
 * starts.
 */
#include "TermSim.h"

#include <cwchar>

namespace TermSim {

static const wchar_t WINE_DESKTOPS_KEY[] = L"Software\\Wine\\Explorer\\Desktops";

bool ParseScreen(const std::wstring& text, Screen* screen)
{
    int w = 0, h = 0;
    wchar_t tail = 0;
    // The extra %lc catches trailing text: "240x320" converts two fields and passes, "240x320x"
    // converts three and is refused.
    if (swscanf(text.c_str(), L"%dx%d%lc", &w, &h, &tail) != 2 || w <= 0 || h <= 0)
        return false;
    screen->width = w;
    screen->height = h;
    return true;
}

bool SetDesktopSize(const std::wstring& name, Screen screen)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, WINE_DESKTOPS_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL)
        != ERROR_SUCCESS)
        return false;
    std::wstring size = std::to_wstring(screen.width) + L"x" + std::to_wstring(screen.height);
    LONG rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(size.c_str()),
                             static_cast<DWORD>((size.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

HDESK UseDesktop(const std::wstring& name, Screen screen)
{
    if (!SetDesktopSize(name, screen))
        return NULL;
    HDESK desk = CreateDesktopW(name.c_str(), NULL, NULL, 0, GENERIC_ALL, NULL);
    if (!desk)
        return NULL;
    // This fails if the thread already owns windows or hooks, so call it before making either.
    if (!SetThreadDesktop(desk)) {
        CloseDesktop(desk);
        return NULL;
    }
    return desk;
}

}  // namespace TermSim
