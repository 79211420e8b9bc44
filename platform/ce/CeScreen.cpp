// The work area above the task bar and the 240-pixel scale rule (see CeScreen.h).

#include "CeScreen.h"

RECT CeWorkArea(void)
{
    RECT work;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || IsRectEmpty(&work))
        SetRect(&work, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    HWND hBar = FindWindowW(CE_TASKBAR_CLASS, NULL);
    RECT bar;
    if (hBar && IsWindowVisible(hBar) && GetWindowRect(hBar, &bar) && bar.bottom >= work.bottom &&
        bar.top > work.top && bar.top < work.bottom)
        work.bottom = bar.top;
    return work;
}

int CeScreenScale(int width)
{
    return width >= 2 * CE_BASE_SCREEN_WIDTH ? width / CE_BASE_SCREEN_WIDTH : 1;
}

int CeScreenScaleNow(void)
{
    return CeScreenScale(GetSystemMetrics(SM_CXSCREEN));
}
