// The demo tour's visit of the capture form, the symbology test and its selection list.

#include "AppKeys.h"
#include "cameratour.h"

#include <cstdio>
#include <string>

#include "Keypad.h"
#include "RivoltaDriver.h"
#include "Screenshot.h"
#include "TermUi.h"
#include "resource.h"

namespace CameraTour {

namespace {

const DWORD WAIT_MS = 15000;
const wchar_t CAPTURE_FILE[] = L"\\My Documents\\KSVSample.bmp";

// Control ids that mark the forms, and the fields read back.
const int FORM03_MARK = IDC_F03_FILE;
const int FORM05_MARK = IDC_F05_COUNT;
const int FORM06_MARK = IDC_F06_LIST;
const int F05_COUNT = IDC_F05_COUNT;
const int F05_TIME = IDC_F05_TIME;
const int F05_DATA = IDC_F05_DATA;
const int F05_SYMBOLOGY = IDC_F05_SYMBOLOGY;

int Fail(const wchar_t* what)
{
    fwprintf(stderr, L"rivoltatour: %ls\n", what);
    return 1;
}

ULONGLONG WriteTime(const wchar_t* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// The window with this control once it is in front and the program holds the coloured
// keys.
HWND Shown(const PROCESS_INFORMATION& pi, int markId)
{
    HWND hWnd = RivoltaDriver::WaitForWindow(pi.dwProcessId, markId, WAIT_MS);
    if (hWnd == NULL || !TermUi::WaitForeground(hWnd, WAIT_MS))
        return NULL;
    TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS);
    return hWnd;
}

// Waits until a form has painted itself: its silver at the top left, and the middle of
// one of its controls in that control's own colour.
void WaitPainted(HWND hForm, int controlId, uint32_t colour)
{
    TermUi::WaitUntil(
        [&] {
            RECT rc;
            if (!GetWindowRect(GetDlgItem(hForm, controlId), &rc))
                return false;
            TermSim::Image screen;
            if (!TermSim::CaptureScreen(&screen) || screen.width <= 2 || screen.Pixel(2, 5) != 0xC0C0C0)
                return false;
            int x = (rc.left + rc.right) / 2, y = (rc.top + rc.bottom) / 2;
            return x >= 0 && y >= 0 && x < screen.width && y < screen.height && screen.Pixel(x, y) == colour;
        },
        WAIT_MS);
}

// The window with this control that the key brings forward, in front with the focus (each
// change of the window in front is waited for, so that a key may be held next), once the
// program holds the coloured keys.
HWND ShownAfter(const PROCESS_INFORMATION& pi, WORD vk, int markId)
{
    HWND hWnd = RivoltaDriver::PressFor(pi.dwProcessId, vk, markId, WAIT_MS);
    if (hWnd)
        TermUi::WaitUntil([] { return Keypad::AppKeyCode(Keypad::APP_RED) == VK_APP1; }, WAIT_MS);
    return hWnd;
}

// The red key closes the window and brings back the one with this control.
bool Leave(const PROCESS_INFORMATION& pi, HWND hWnd, int backMarkId)
{
    return ShownAfter(pi, Keypad::AppKeyCode(Keypad::APP_RED), backMarkId) != NULL &&
           TermUi::WaitUntil([&] { return !IsWindow(hWnd); }, WAIT_MS);
}

int VisitCapture(const PROCESS_INFORMATION& pi, const ShotFn& shot, const std::wstring& folder)
{
    HWND form = ShownAfter(pi, '3', FORM03_MARK);
    if (!form)
        return Fail(L"digit 3 opened no capture form");
    wprintf(L"  digit 3: Form03 \"%ls\"\n", RivoltaDriver::ControlText(form, IDC_F03_TITLE).c_str());
    // The form painted (its silver at the top left) and the live picture in its middle.
    bool wide = GetSystemMetrics(SM_CXSCREEN) >= 480;
    TermUi::WaitUntil(
        [&] {
            TermSim::Image screen;
            return TermSim::CaptureScreen(&screen) && screen.width > 2 && screen.Pixel(2, 5) == 0xC0C0C0 &&
                   screen.Pixel(wide ? 240 : 120, wide ? 200 : 100) != 0xC0C0C0;
        },
        WAIT_MS);
    shot(L"form03-preview");

    ULONGLONG before = WriteTime(CAPTURE_FILE);
    Keypad::Press(Keypad::VK_TRIGGER);
    if (!TermUi::WaitUntil([&] { ULONGLONG t = WriteTime(CAPTURE_FILE); return t != 0 && t != before; }, WAIT_MS))
        return Fail(L"the trigger saved no picture");
    wprintf(L"  trigger: the preview stops, the still is saved as %ls\n", CAPTURE_FILE);
    shot(L"form03-captured");
    std::wstring png = folder + L"\\form03-capture.png";
    if (BmpToPng(CAPTURE_FILE, png))
        wprintf(L"  the saved picture as form03-capture.png\n");
    else
        wprintf(L"  the saved picture could not be converted\n");

    Keypad::Press(Keypad::VK_TRIGGER);
    wprintf(L"  trigger again: the live picture is back\n");
    if (!Leave(pi, form, RivoltaDriver::MENU_MARK))
        return Fail(L"the red key did not close the capture form");
    return 0;
}

int VisitSymbologyTest(const PROCESS_INFORMATION& pi, const ShotFn& shot)
{
    HWND form = ShownAfter(pi, '5', FORM05_MARK);
    if (!form)
        return Fail(L"digit 5 opened no symbology test");
    wprintf(L"  digit 5: Form05 \"%ls\"\n", RivoltaDriver::ControlText(form, IDC_F05_TITLE).c_str());
    WaitPainted(form, F05_DATA, 0xFFFFFF);
    shot(L"form05");

    HWND list = ShownAfter(pi, Keypad::AppKeyCode(Keypad::APP_BLUE), FORM06_MARK);
    if (!list)
        return Fail(L"the blue key opened no symbology list");
    wprintf(L"  blue key: the symbology list \"%ls\"\n", RivoltaDriver::ControlText(list, IDC_F06_TITLE).c_str());
    WaitPainted(list, FORM06_MARK, 0xFFFFFF);
    shot(L"form06-list");
    // The trigger is held once the test has the focus back.
    if (!Leave(pi, list, FORM05_MARK))
        return Fail(L"the red key did not close the list, or the symbology test is not back");
    bool done = false;
    {
        // Held for the whole test.
        Keypad::Held trigger(Keypad::VK_TRIGGER);
        done = RivoltaDriver::WaitForText(form, F05_TIME, [](const std::wstring& t) { return t == L"10.000"; },
                                          WAIT_MS) &&
               trigger.StillDown();
    }
    if (!done)
        return Fail(L"the ten-second test did not finish");
    wprintf(L"  trigger held for ten seconds: %ls codes read, the last \"%ls\" (%ls)\n",
            RivoltaDriver::ControlText(form, F05_COUNT).c_str(), RivoltaDriver::ControlText(form, F05_DATA).c_str(),
            RivoltaDriver::ControlText(form, F05_SYMBOLOGY).c_str());
    shot(L"form05-test");
    if (!Leave(pi, form, RivoltaDriver::MENU_MARK))
        return Fail(L"the red key did not close the symbology test");
    return 0;
}

}  // namespace

bool BmpToPng(const std::wstring& bmpPath, const std::wstring& pngPath)
{
    HANDLE h = CreateFileW(bmpPath.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::string bytes(static_cast<size_t>(GetFileSize(h, NULL)), '\0');
    DWORD got = 0;
    BOOL ok = ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, NULL);
    CloseHandle(h);
    if (!ok || got != bytes.size() || bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0)
        return false;
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    memcpy(&file, bytes.data(), sizeof(file));
    memcpy(&info, bytes.data() + sizeof(file), sizeof(info));
    if (info.biBitCount != 8 || info.biCompression != BI_RGB || info.biWidth <= 0 || info.biHeight == 0)
        return false;
    int width = info.biWidth, height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    size_t colours = info.biClrUsed ? info.biClrUsed : 256;
    size_t palette = sizeof(file) + info.biSize;
    size_t stride = (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    if (colours > 256 || palette + colours * 4 > bytes.size() || file.bfOffBits + stride * height > bytes.size())
        return false;
    TermSim::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        int y = info.biHeight < 0 ? row : height - 1 - row;
        const unsigned char* src =
            reinterpret_cast<const unsigned char*>(bytes.data()) + file.bfOffBits + stride * row;
        for (int x = 0; x < width; ++x) {
            size_t index = src[x] < colours ? src[x] : 0;
            const unsigned char* e = reinterpret_cast<const unsigned char*>(bytes.data()) + palette + index * 4;
            image.pixels[static_cast<size_t>(y) * width + x] = (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
        }
    }
    return TermSim::WritePng(image, pngPath);
}

int VisitForms(const PROCESS_INFORMATION& pi, const ShotFn& shot, const std::wstring& folder)
{
    int rc = VisitCapture(pi, shot, folder);
    HWND menu = Shown(pi, RivoltaDriver::MENU_MARK);
    if (!menu)
        return Fail(L"the menu is not back");
    if (int testRc = VisitSymbologyTest(pi, shot))
        rc = testRc;
    if (!Shown(pi, RivoltaDriver::MENU_MARK))
        return Fail(L"the menu is not back");
    return rc;
}

}  // namespace CameraTour
