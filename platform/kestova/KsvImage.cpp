/*
 * Builds the grey 640 x 480 picture that the simulated sensor sees and turns pieces of it into
 * smaller images and bitmap files. KsvLoadPicture reads a PGM or BMP into a KSV_PICTURE;
 * KsvRenderSensor then stretches the scene's picture over the sensor or, without one, draws the
 * scene's codes with GDI, and adds the aimer last. KsvReduce averages a window of that sensor
 * buffer into a caller's frame. KsvEncodeGreyBmp and KsvWriteFileWhole are independent of the
 * scene: one builds a BMP in memory, the other puts bytes on disk. Nothing is remembered between
 * calls, so the same scene renders the same way each time.
 */
#include "KsvImage.h"

#include <cctype>
#include <cstring>

#include "Kestova.h"
#include "KsvText.h"
#include "SceneSymbology.h"
#include "KsvText.h"

// W is also the row length of the sensor buffer: pixel (x, y) is at y * W + x, with no padding.
static const int W = KSV_SENSOR_WIDTH;
static const int H = KSV_SENSOR_HEIGHT;
// Pictures larger than this are not what a scene needs; refusing them keeps memory sane.
static const int PICTURE_MAX_SIDE = 8192;
// A 24-bit BMP of 8192 x 8192 needs about 201.3 million bytes and fits below this limit of
// 209,715,200; the same size at 32 bits does not.
static const size_t PICTURE_MAX_BYTES = 200u * 1024 * 1024;

// ---------------------------------------------------------------------------
// Loading pictures
// ---------------------------------------------------------------------------

static bool ReadBytes(LPCWSTR path, std::string* bytes)
{
    bytes->clear();
    // The share flags let the picture be opened while another program still has it open or is
    // replacing it.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buf[65536];
    DWORD got = 0;
    bool ok = true;
    while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got > 0) {
        bytes->append(buf, got);
        // Tested after each block, so the buffer passes the limit by at most one 64 KB block
        // before the load is given up.
        if (bytes->size() > PICTURE_MAX_BYTES) {
            ok = false;
            break;
        }
    }
    CloseHandle(h);
    return ok;
}

// PGM header fields are separated by white space, with '#' comments to the end of a line.
static bool PgmNumber(const std::string& b, size_t* pos, int* value)
{
    // White space and comments may alternate any number of times before a number. A comment is
    // skipped up to its newline, which the next round takes as white space.
    for (;;) {
        while (*pos < b.size() && isspace(static_cast<unsigned char>(b[*pos])))
            ++*pos;
        if (*pos < b.size() && b[*pos] == '#') {
            while (*pos < b.size() && b[*pos] != '\n')
                ++*pos;
            continue;
        }
        break;
    }
    long long v = 0;
    size_t start = *pos;
    // The test on v stops the loop one digit after the value passes 1000000000, long before a long
    // long could overflow; the check below then refuses it.
    while (*pos < b.size() && b[*pos] >= '0' && b[*pos] <= '9' && v <= 1000000000)
        v = v * 10 + (b[(*pos)++] - '0');
    // No digit at all, as at the end of the data or at a minus sign, is a failure too.
    if (*pos == start || v > 1000000000)
        return false;
    *value = static_cast<int>(v);
    return true;
}

static bool LoadPgm(const std::string& b, KSV_PICTURE* pic, std::wstring* why)
{
    // The caller has already checked the two-character mark, so anything but '5' here is the text
    // form, P2.
    bool binary = b[1] == '5';
    size_t pos = 2;
    int w = 0, h = 0, maxval = 0;
    if (!PgmNumber(b, &pos, &w) || !PgmNumber(b, &pos, &h) || !PgmNumber(b, &pos, &maxval)) {
        *why = L"PGM header is incomplete";
        return false;
    }
    // These limits also protect the arithmetic below: maxval is a divisor and must not be 0, and
    // the side limit keeps the pixel buffer at 67,108,864 bytes or less.
    if (w < 1 || h < 1 || w > PICTURE_MAX_SIDE || h > PICTURE_MAX_SIDE || maxval < 1 || maxval > 255) {
        *why = L"PGM size or depth not supported (at most 8192 x 8192, 255 levels)";
        return false;
    }
    // The picture is filled in before the pixel data is checked, so its contents count only when
    // the function returns true.
    pic->nWidth = w;
    pic->nHeight = h;
    pic->pixels.assign(static_cast<size_t>(w) * h, 0);
    if (binary) {
        ++pos;  // the single white-space character after the depth
        if (b.size() < pos + pic->pixels.size()) {
            *why = L"PGM pixel data is short";
            return false;
        }
        for (size_t i = 0; i < pic->pixels.size(); ++i)
            pic->pixels[i] = static_cast<BYTE>(static_cast<unsigned char>(b[pos + i]) * 255 / maxval);
    } else {
        for (size_t i = 0; i < pic->pixels.size(); ++i) {
            int v = 0;
            if (!PgmNumber(b, &pos, &v) || v > maxval) {
                *why = L"PGM pixel data is short or out of range";
                return false;
            }
            // Stretches the file's own range to 0..255: with maxval 15, a sample of 7 becomes 7 *
            // 255 / 15 = 119, and 15 becomes 255.
            pic->pixels[i] = static_cast<BYTE>(v * 255 / maxval);
        }
    }
    return true;
}

// Assembles a little-endian value byte by byte, so the offset needs no alignment. The casts to
// unsigned char matter: a byte of 0x80 or more would otherwise be sign-extended over the higher
// bytes. The caller makes sure that at + 3 is inside the data.
static DWORD Le32(const std::string& b, size_t at)
{
    return static_cast<DWORD>(static_cast<unsigned char>(b[at])) |
           (static_cast<DWORD>(static_cast<unsigned char>(b[at + 1])) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(b[at + 2])) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(b[at + 3])) << 24);
}

static WORD Le16(const std::string& b, size_t at)
{
    return static_cast<WORD>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

// The weights add up to 256, so the shift by 8 divides by their sum and a grey keeps its value:
// 140 in all three channels gives 140. Pure red gives 255 * 77 >> 8 = 76.
static BYTE Luma(unsigned r, unsigned g, unsigned b)
{
    return static_cast<BYTE>((r * 77 + g * 150 + b * 29) >> 8);
}

static bool LoadBmp(const std::string& b, KSV_PICTURE* pic, std::wstring* why)
{
    // 14 bytes of file header and 40 of info header; the fixed-offset reads below all lie within
    // them.
    if (b.size() < 54) {
        *why = L"BMP headers are short";
        return false;
    }
    DWORD offBits = Le32(b, 10);
    DWORD infoSize = Le32(b, 14);
    LONG w = static_cast<LONG>(Le32(b, 18));
    LONG hRaw = static_cast<LONG>(Le32(b, 22));
    WORD bpp = Le16(b, 28);
    DWORD compression = Le32(b, 30);
    DWORD clrUsed = Le32(b, 46);
    // A negative height marks rows stored top down: -480 means 480 rows with the first one on top.
    bool topDown = hRaw < 0;
    LONG h = topDown ? -hRaw : hRaw;
    // An info header under 40 bytes is the older kind, whose fields lie at other offsets than
    // those read above.
    if (infoSize < 40 || w < 1 || h < 1 || w > PICTURE_MAX_SIDE || h > PICTURE_MAX_SIDE) {
        *why = L"BMP size not supported (at most 8192 x 8192)";
        return false;
    }
    if (compression != BI_RGB || (bpp != 8 && bpp != 24 && bpp != 32)) {
        *why = L"BMP must be uncompressed, with 8, 24 or 32 bits per pixel";
        return false;
    }
    BYTE grey[256];
    if (bpp == 8) {
        // A colour count of 0 stands for the full 256 entries.
        DWORD entries = clrUsed ? clrUsed : 256;
        size_t palette = 14 + infoSize;
        if (entries > 256 || b.size() < palette + entries * 4) {
            *why = L"BMP palette is short";
            return false;
        }
        // All 256 slots are filled, because a pixel byte may exceed a short palette. With 16
        // entries, index 20 takes the grey of entry 0.
        for (DWORD i = 0; i < 256; ++i) {
            size_t at = palette + 4 * (i < entries ? i : 0);
            // Palette entries are stored blue, green, red, reserved, hence the reversed offsets.
            grey[i] = Luma(static_cast<unsigned char>(b[at + 2]), static_cast<unsigned char>(b[at + 1]),
                           static_cast<unsigned char>(b[at]));
        }
    }
    // BMP rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes, and (120
    // + 31) / 32 * 4 gives 16.
    size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    if (b.size() < offBits + stride * static_cast<size_t>(h)) {
        *why = L"BMP pixel data is short";
        return false;
    }
    pic->nWidth = w;
    pic->nHeight = h;
    pic->pixels.assign(static_cast<size_t>(w) * h, 0);
    // The output is top down whatever the file's order; in a bottom-up file, row 0 comes from
    // stored row h - 1.
    for (LONG y = 0; y < h; ++y) {
        const unsigned char* row =
            reinterpret_cast<const unsigned char*>(b.data()) + offBits + stride * (topDown ? y : h - 1 - y);
        BYTE* out = &pic->pixels[static_cast<size_t>(y) * w];
        for (LONG x = 0; x < w; ++x) {
            if (bpp == 8)
                out[x] = grey[row[x]];
            else {
                // Steps 3 or 4 bytes per pixel; the fourth byte of a 32-bit pixel is ignored.
                const unsigned char* p = row + x * (bpp / 8);
                out[x] = Luma(p[2], p[1], p[0]);
            }
        }
    }
    return true;
}

// Chooses the loader by the first two bytes of the file, not by its extension. On false, pszError
// holds the reason and pic may be partly filled, so it must not be used.
bool KsvLoadPicture(LPCWSTR pszPath, KSV_PICTURE* pic, std::wstring* pszError)
{
    std::string b;
    if (!ReadBytes(pszPath, &b)) {
        *pszError = L"can't be read";
        return false;
    }
    if (b.size() >= 2 && b[0] == 'P' && (b[1] == '5' || b[1] == '2'))
        return LoadPgm(b, pic, pszError);
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M')
        return LoadBmp(b, pic, pszError);
    *pszError = L"neither a PGM nor a BMP file";
    return false;
}

// ---------------------------------------------------------------------------
// Drawing the scene
// ---------------------------------------------------------------------------

// Deterministic module patterns: the same code always looks the same.
class Bits {
public:
    // Hashes the text and the symbology number into the seed, so the same text in two symbologies
    // gets different patterns.
    Bits(const KSV_CODE& code)
    {
        m_state = 2166136261u;
        for (wchar_t c : code.data)
            m_state = (m_state ^ static_cast<unsigned>(c)) * 16777619u;
        m_state = (m_state ^ static_cast<unsigned>(code.nSym)) * 16777619u;
        // The shifts and XORs in Next turn 0 into 0 for ever, so that seed is replaced.
        if (!m_state)
            m_state = 1;
    }
    // Returns 0 to range - 1; range must not be 0. Each call moves the state on, so an added or
    // removed draw changes every part of the pattern that follows it.
    unsigned Next(unsigned range)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state % range;
    }

private:
    unsigned m_state;
};

// FillRect leaves out the right and bottom edges, so a box covers exactly w x h pixels and
// neighbouring modules meet without overlap.
static void Box(HDC dc, int x, int y, int w, int h, COLORREF colour)
{
    RECT r = {x, y, x + w, y + h};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// The symbology number indexes the table directly, so it must be a valid one; IsStacked and
// DrawCode's caption rely on the same.
static bool IsPostal(int sym)
{
    return g_ksvSymbologies[sym].nForm == KSV_FORM_POSTAL;
}

static bool IsStacked(int sym)
{
    return g_ksvSymbologies[sym].nForm == KSV_FORM_STACKED;
}

static void DrawBars(HDC dc, Bits& bits, int x, int y, int w, int h, COLORREF ink)
{
    const int module = 2;
    Box(dc, x, y, module, h, ink);  // guard bars at both ends
    Box(dc, x + 2 * module, y, module, h, ink);
    int at = x + 4 * module;
    // A bar is at most 3 modules wide, so one starting more than 8 modules before the end stops
    // more than 5 before it, leaving white space ahead of the closing guard bars.
    while (at + 8 * module < x + w) {
        int bar = static_cast<int>(1 + bits.Next(3)) * module;
        Box(dc, at, y, bar, h, ink);
        at += bar + static_cast<int>(1 + bits.Next(3)) * module;
    }
    Box(dc, x + w - 3 * module, y, module, h, ink);
    Box(dc, x + w - module, y, module, h, ink);
}

static void DrawPostal(HDC dc, Bits& bits, int x, int y, int w, int h, COLORREF ink)
{
    int mid = y + h / 2;
    for (int at = x; at + 2 <= x + w; at += 5) {
        unsigned kind = bits.Next(4);  // full, ascender, descender, tracker
        // For h = 57 the middle is at y + 28 and h / 8 is 7: a tracker runs from y + 21 to y + 35,
        // an ascender from y to y + 35, a descender from y + 21 to y + 57.
        int top = kind == 0 || kind == 1 ? y : mid - h / 8;
        int bottom = kind == 0 || kind == 2 ? y + h : mid + h / 8;
        Box(dc, at, top, 2, bottom - top, ink);
    }
}

static void DrawMatrix(HDC dc, const KSV_CODE& code, Bits& bits, int x, int y, int side, COLORREF ink)
{
    int n = code.nSym == KSV_SYM_DATAMATRIX ? 18 : code.nSym == KSV_SYM_HAN_XIN ? 23 : 21;
    int m = side / n;
    if (m < 1)
        m = 1;
    // Modules are whole pixels, so the remainder is split to centre the symbol: a side of 114 with
    // 21 modules gives m = 5, 105 pixels used and an offset of 4.
    x += (side - m * n) / 2;
    y += (side - m * n) / 2;
    auto finder = [&](int fx, int fy, int size) {  // nested squares
        // Rings alternate ink and white from the outside in: size 7 gives squares of 7, 5, 3 and 1
        // modules, size 9 adds one more and so ends in ink.
        for (int ring = 0; ring * 2 < size; ++ring) {
            int s = size - 2 * ring;
            Box(dc, x + (fx + ring) * m, y + (fy + ring) * m, s * m, s * m, ring % 2 ? RGB(255, 255, 255) : ink);
        }
    };
    // The random modules come first because the fixed patterns are painted over them; the white
    // parts of those patterns must erase what lies beneath.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (bits.Next(2))
                Box(dc, x + c * m, y + r * m, m, m, ink);
    switch (code.nSym) {
    case KSV_SYM_QR:
    case KSV_SYM_HAN_XIN:
        finder(0, 0, 7);
        finder(n - 7, 0, 7);
        finder(0, n - 7, 7);
        if (code.nSym == KSV_SYM_HAN_XIN)
            finder(n - 7, n - 7, 7);
        break;
    case KSV_SYM_DATAMATRIX:
        Box(dc, x, y, m, n * m, ink);                // the solid L ...
        Box(dc, x, y + (n - 1) * m, n * m, m, ink);
        // With the even n of 18 the tracks agree with each other and with the L: the top right
        // corner is white from both, and the last module of the right column is ink like the
        // bottom bar.
        for (int i = 0; i < n; ++i) {                // ... and the clock tracks
            Box(dc, x + i * m, y, m, m, i % 2 ? RGB(255, 255, 255) : ink);
            Box(dc, x + (n - 1) * m, y + i * m, m, m, i % 2 ? ink : RGB(255, 255, 255));
        }
        break;
    default:  // Aztec, AztecMesa, Maxicode: a bull's eye in the middle
        // For n = 21 this covers modules 6 to 14, centred on module 10.
        finder(n / 2 - 4, n / 2 - 4, 9);
        break;
    }
}

static void DrawCode(HDC dc, HFONT font, const KSV_CODE& code, const RECT& cell)
{
    const int margin = 8, textHeight = 18;
    RECT label = {cell.left + margin, cell.top + margin, cell.right - margin, cell.bottom - margin};
    int lw = label.right - label.left, lh = label.bottom - label.top;

    if (code.conditions & KSV_COND_SCREEN) {  // a phone's dark bezel round the code
        // Drawn before the white label, which then covers all but a rim 4 pixels wide. The margin
        // of 8 keeps the rim inside the cell.
        Box(dc, label.left - 4, label.top - 4, lw + 8, lh + 8, RGB(20, 20, 20));
    }
    Box(dc, label.left, label.top, lw, lh, RGB(255, 255, 255));
    COLORREF ink = code.conditions & KSV_COND_FAINT ? RGB(165, 165, 165) : RGB(0, 0, 0);

    Bits bits(code);
    // A cell of 213 x 160 gives a label of 197 x 144 and, after the border and the caption line, a
    // code area of 185 x 114.
    int ax = label.left + 6, ay = label.top + 6, aw = lw - 12, ah = lh - 12 - textHeight;
    // Stacked codes are kept out of the matrix branch even if they count as two-dimensional; they
    // are drawn as rows of bars instead.
    if (KsvIsTwoDimensional(code.nSym) && !IsStacked(code.nSym)) {
        int side = aw < ah ? aw : ah;
        DrawMatrix(dc, code, bits, ax + (aw - side) / 2, ay, side, ink);
    } else if (IsStacked(code.nSym)) {
        const int rows = 5;
        // Multiplying before dividing spreads the remainder: with ah = 114 the rows start at 0,
        // 22, 45, 68 and 91, each 20 high. All rows draw from one generator, so they continue its
        // sequence instead of repeating the first row.
        for (int r = 0; r < rows; ++r)
            DrawBars(dc, bits, ax, ay + r * ah / rows, aw, ah / rows - 2, ink);
    } else if (IsPostal(code.nSym)) {
        DrawPostal(dc, bits, ax, ay + ah / 4, aw, ah / 2, ink);
    } else {
        DrawBars(dc, bits, ax, ay, aw, ah, ink);
    }
    if (code.conditions & KSV_COND_MOVING) {  // a blurred copy trailing to the right
        HDC src = dc;
        // SRCAND leaves a pixel dark if either copy is dark there, so the ink smears 4 pixels to
        // the right. This comes before the glare and the torn corner, which are not to be smeared.
        BitBlt(src, ax + 4, ay, aw - 4, ah, src, ax, ay, SRCAND);
    }
    if (code.conditions & KSV_COND_GLOSSY) {  // a glare spot
        HBRUSH glare = CreateSolidBrush(RGB(250, 250, 250));
        HGDIOBJ oldBrush = SelectObject(dc, glare);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, ax + aw / 2, ay + ah / 6, ax + aw / 2 + aw / 3, ay + ah / 6 + ah / 3);
        // The old pen and brush go back first, since a brush still selected into the device
        // context must not be deleted.
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(glare);
    }
    if (code.conditions & KSV_COND_DAMAGED) {  // a torn corner
        Box(dc, label.right - lw / 4, label.top, lw / 4, lh / 3, RGB(150, 150, 150));
    }

    std::wstring text = KsvWide(g_ksvSymbologies[code.nSym].pszName) + L"  " + code.data;
    // The caption is a single line, so control characters that would break or shift it become
    // spaces. Only the caption changes; the pattern was seeded from the original data.
    for (wchar_t& c : text)
        if (c == L'\t' || c == L'\r' || c == L'\n')
            c = L' ';
    RECT textRect = {label.left + 2, label.bottom - textHeight - 2, label.right - 2, label.bottom - 2};
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    // DT_NOPREFIX shows an '&' in the data as it is instead of underlining the next character; a
    // long text ends in an ellipsis.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect,
              DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, oldFont);
}

static void DrawCodes(const KSV_SCENE& scene, std::vector<BYTE>* sensor)
{
    BITMAPINFO bi;
    ZeroMemory(&bi, sizeof(bi));
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = W;
    // The negative height makes the bitmap top down, so its rows are in the same order as the
    // sensor's.
    bi.bmiHeader.biHeight = -H;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP dib = dc ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, NULL, 0) : NULL;
    if (!dib || !bits) {
        // No drawing surface: the sensor sees an even grey rather than nothing at all.
        sensor->assign(static_cast<size_t>(W) * H, 128);
        if (dc)
            DeleteDC(dc);
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    Box(dc, 0, 0, W, H, RGB(140, 140, 140));  // the desk behind the codes
    HFONT font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma");

    // Nine places, the middle first: the first code of the scene is under the aimer.
    static const int ORDER[9][2] = {{1, 1}, {0, 1}, {2, 1}, {1, 0}, {1, 2}, {0, 0}, {2, 0}, {0, 2}, {2, 2}};
    // 640 / 3 is 213, so three columns cover 639 pixels and the last column of the sensor shows
    // only the desk.
    const int cw = W / 3, ch = H / 3;
    // Codes after the ninth are not drawn. The second code, at place {0, 1}, gets the cell from
    // (0, 160) to (213, 320).
    for (size_t i = 0; i < scene.codes.size() && i < 9; ++i) {
        RECT cell = {ORDER[i][0] * cw, ORDER[i][1] * ch, ORDER[i][0] * cw + cw, ORDER[i][1] * ch + ch};
        DrawCode(dc, font, scene.codes[i], cell);
    }
    // GDI may still hold drawing calls in a batch; they must be finished before the bitmap's
    // memory is read directly.
    GdiFlush();
    sensor->resize(static_cast<size_t>(W) * H);
    const BYTE* px = static_cast<const BYTE*>(bits);
    // At 32 bits per pixel the rows have no padding, so one index runs through the whole image;
    // the bytes are blue, green, red and one unused.
    for (size_t i = 0; i < sensor->size(); ++i)
        (*sensor)[i] = Luma(px[4 * i + 2], px[4 * i + 1], px[4 * i]);

    if (font)
        DeleteObject(font);
    // The bitmap has to be deselected before it can be deleted, and the device context goes last.
    SelectObject(dc, oldBitmap);
    DeleteObject(dib);
    DeleteDC(dc);
}

// Takes the nearest source pixel and fills the whole sensor, so the picture's proportions are not
// kept. The scaling never runs past the edge: for a picture 320 wide, x = 639 reads column 639 *
// 320 / 640 = 319. The picture must not be empty.
static void DrawPicture(const KSV_PICTURE& pic, std::vector<BYTE>* sensor)
{
    sensor->resize(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
        const BYTE* row = &pic.pixels[static_cast<size_t>(y * pic.nHeight / H) * pic.nWidth];
        for (int x = 0; x < W; ++x)
            (*sensor)[static_cast<size_t>(y) * W + x] = row[x * pic.nWidth / W];
    }
}

static void DrawAimer(std::vector<BYTE>* sensor)
{
    // A bright cross, eight pixels wide, with a dark rim: visible on light and dark scenes.
    auto put = [sensor](int x, int y, BYTE v) {
        if (x >= 0 && x < W && y >= 0 && y < H)
            (*sensor)[static_cast<size_t>(y) * W + x] = v;
    };
    const int cx = W / 2, cy = H / 2, armX = 80, armY = 60, half = 4;
    // The dark rims come before the white arms: where the arms cross, the vertical arm paints over
    // the horizontal rim, leaving the centre open.
    for (int d = -armX; d <= armX; ++d) {
        put(cx + d, cy - half - 1, 0);
        put(cx + d, cy + half, 0);
    }
    for (int d = -armY; d <= armY; ++d) {
        // Skips the band that the horizontal arm and its rim occupy, so the vertical rim stops at
        // the crossing.
        if (d < -half - 1 || d > half) {
            put(cx - half - 1, cy + d, 0);
            put(cx + half, cy + d, 0);
        }
    }
    for (int d = -armX; d <= armX; ++d)
        for (int t = -half; t < half; ++t)
            put(cx + d, cy + t, 255);
    for (int d = -armY; d <= armY; ++d)
        for (int t = -half; t < half; ++t)
            put(cx + t, cy + d, 255);
}

// A scene picture takes precedence over the list of codes. Either way the buffer is replaced and
// ends up W * H bytes long, which KsvReduce depends on; the aimer is drawn into the pixels
// themselves, so reduced images show it too.
void KsvRenderSensor(const KSV_SCENE& scene, bool bAimer, std::vector<BYTE>* sensor)
{
    if (scene.bHasPicture)
        DrawPicture(scene.picture, sensor);
    else
        DrawCodes(scene, sensor);
    if (bAimer)
        DrawAimer(sensor);
}

// Each output pixel is the mean of a square block, rounded down: 10, 20, 30 and 41 give 101 / 4 =
// 25. Pixels that do not fill a block are dropped, so a width of 100 reduced by 8 gives 12
// columns. The caller must pass a window inside the sensor, a reduction of at least 1 and room for
// ow * oh bytes.
void KsvReduce(const std::vector<BYTE>& sensor, int x, int y, int w, int h, int nReduction, BYTE* out)
{
    int ow = w / nReduction, oh = h / nReduction, area = nReduction * nReduction;
    for (int oy = 0; oy < oh; ++oy) {
        for (int ox = 0; ox < ow; ++ox) {
            int sum = 0;
            for (int dy = 0; dy < nReduction; ++dy) {
                const BYTE* row = &sensor[static_cast<size_t>(y + oy * nReduction + dy) * W + x + ox * nReduction];
                for (int dx = 0; dx < nReduction; ++dx)
                    sum += row[dx];
            }
            out[static_cast<size_t>(oy) * ow + ox] = static_cast<BYTE>(sum / area);
        }
    }
}

// ---------------------------------------------------------------------------
// Bitmap files
// ---------------------------------------------------------------------------

std::string KsvEncodeGreyBmp(const BYTE* pixels, int width, int height)
{
    // Rounds the row up to a multiple of four, as BMP requires: a width of 5 gives 8, with 3 bytes
    // of padding, and 320 stays 320.
    const DWORD stride = (static_cast<DWORD>(width) + 3) & ~3u;
    const DWORD headers = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
    BITMAPFILEHEADER fh;
    ZeroMemory(&fh, sizeof(fh));
    fh.bfType = 0x4D42;  // "BM"
    // For 320 x 240 this is 1078 bytes of headers and palette plus 76800 of pixels, 77878 in all.
    fh.bfSize = headers + stride * static_cast<DWORD>(height);
    fh.bfOffBits = headers;
    BITMAPINFOHEADER ih;
    ZeroMemory(&ih, sizeof(ih));
    ih.biSize = sizeof(ih);
    ih.biWidth = width;
    ih.biHeight = height;  // positive: rows bottom up
    ih.biPlanes = 1;
    ih.biBitCount = 8;
    ih.biCompression = BI_RGB;
    ih.biSizeImage = stride * static_cast<DWORD>(height);
    ih.biXPelsPerMeter = 2835;  // 72 dots per inch
    ih.biYPelsPerMeter = 2835;
    ih.biClrUsed = 256;
    ih.biClrImportant = 256;

    std::string out;
    out.reserve(fh.bfSize);
    out.append(reinterpret_cast<const char*>(&fh), sizeof(fh));
    out.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    // Entry i is grey level i, so the pixel bytes can be written unchanged, and LoadBmp gets the
    // same values back.
    for (int i = 0; i < 256; ++i) {
        RGBQUAD q = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        out.append(reinterpret_cast<const char*>(&q), sizeof(q));
    }
    std::string pad(stride - static_cast<DWORD>(width), '\0');
    // The input is top down, but the positive height promises bottom-up rows, so the last row is
    // written first.
    for (int y = height - 1; y >= 0; --y) {
        out.append(reinterpret_cast<const char*>(pixels + static_cast<size_t>(y) * width), static_cast<size_t>(width));
        out.append(pad);
    }
    return out;
}

// Writes to a temporary file beside the target and then renames it over the target, so a failed
// write leaves the previous file as it was. Being in the same folder, the temporary file needs no
// copying to another volume.
bool KsvWriteFileWhole(LPCWSTR pszPath, const std::string& bytes)
{
    std::wstring temp = std::wstring(pszPath) + L".tmp";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure, and the data is flushed to disk before the rename can
    // make it the real file.
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) &&
              written == bytes.size() && FlushFileBuffers(h);
    // Must come before the move: the file was opened without sharing, so it can't be renamed while
    // this handle is open.
    CloseHandle(h);
    if (ok)
        ok = MoveFileExW(temp.c_str(), pszPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        // Kept across the clean-up because DeleteFileW can overwrite the error code the caller may
        // want to read.
        DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        SetLastError(error);
    }
    return ok != FALSE;
}
