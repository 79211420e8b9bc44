/*
 * Copies the screen into an Image, writes it as PNG or BMP, and fetches pictures of other desktops
 * through a helper process. The PNG side needs no library: EncodePng lays out the rows, Deflate
 * packs them and Chunk frames the result with its checksum. For another desktop, CaptureDesktop
 * has SaveDesktopScreenshot run the tool there, then reads the picture back from a temporary BMP.
 * BMP serves for that passage because its pixels have the same layout as Image and need no
 * decoding.
 */
#include "Screenshot.h"

#include <algorithm>
#include <cstring>

#include "TermSim.h"

namespace TermSim {

// Fills *image only when the copy succeeded; on failure it is left as it was.
bool CaptureScreen(Image* image)
{
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (w <= 0 || h <= 0)
        return false;
    HDC screen = GetDC(NULL);
    if (!screen)
        return false;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;   // top-down, as the PNG wants its rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    HDC mem = dib ? CreateCompatibleDC(screen) : NULL;
    bool ok = false;
    if (mem) {
        HGDIOBJ old = SelectObject(mem, dib);
        // CAPTUREBLT takes layered windows into the copy as well.
        ok = BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY | CAPTUREBLT) != FALSE;
        // GDI may batch its drawing; the flush makes sure the pixels are in the section's memory
        // before they are read directly.
        GdiFlush();
        if (ok) {
            image->width = w;
            image->height = h;
            image->pixels.resize(static_cast<size_t>(w) * h);
            const uint32_t* src = static_cast<const uint32_t*>(bits);
            // The top byte of a 32-bit BI_RGB pixel has no defined value, so it is masked off to
            // make pixels comparable. Rows of four-byte pixels have no padding, so one index runs
            // through the whole picture.
            for (size_t i = 0; i < image->pixels.size(); ++i)
                image->pixels[i] = src[i] & 0xFFFFFFu;   // the DIB's B, G, R bytes read as 0x00RRGGBB
        }
        // A bitmap can't be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    if (dib)
        DeleteObject(dib);
    ReleaseDC(NULL, screen);
    return ok;
}

// ---------------------------------------------------------------------------
// PNG: zlib stream of one deflate block with the fixed codes, matches found through a
// hash of three bytes. Screens are mostly flat colour, which this packs well enough.
// ---------------------------------------------------------------------------

namespace {

// The CRC-32 that PNG uses, a byte at a time through a table built on the first call. The value is
// inverted on the way in and out, so the result for one piece can be passed as crc to go on with
// the next.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Checksum of the zlib stream: a is 1 plus the sum of the bytes, b the sum of all the values a
// took, both modulo 65521. The single byte 0x61 gives a = 98 and b = 98, so 0x00620062.
uint32_t Adler32(const std::vector<uint8_t>& data)
{
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// Collects bits into bytes, filling each from its low end, and appends full bytes to a string
// owned by the caller. Between calls m_used is 0 to 7. Bits(1, 1) and then Bits(1, 2) leave the
// bits 1, 1, 0, so m_acc is 3.
class BitWriter {
public:
    explicit BitWriter(std::string* out) : m_out(out) {}
    // Plain values go least significant bit first.
    void Bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            m_acc |= ((value >> i) & 1u) << m_used;
            if (++m_used == 8)
                Flush();
        }
    }
    // Huffman codes go most significant bit first.
    void Code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            Bits((code >> i) & 1u, 1);
    }
    // Pads the last byte with zero bits. Call it once, after all codes and before anything is
    // appended to the string directly, or the final bits would be missing or out of place.
    void Finish()
    {
        if (m_used)
            Flush();
    }

private:
    void Flush()
    {
        m_out->push_back(static_cast<char>(m_acc));
        m_acc = 0;
        m_used = 0;
    }
    std::string* m_out;
    uint32_t m_acc = 0;
    int m_used = 0;
};

// Deflate's length codes: entry n belongs to symbol 257 + n and gives the shortest length it
// stands for; LENGTH_EXTRA says how many further bits select a length above it. 258 has an entry
// of its own without extra bits.
const int LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The same scheme for distances, with the index itself as the code.
const int DIST_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Writes any symbol of the fixed literal/length code, so also the lengths and the end of block.
// The ranges have different code lengths: 65 becomes 0x71 in 8 bits, 200 becomes 0x1C8 in 9 bits,
// 256 becomes 0 in 7 bits.
void Literal(BitWriter& w, int symbol)
{
    if (symbol < 144)
        w.Code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.Code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.Code(symbol - 256, 7);
    else
        w.Code(0xC0 + symbol - 280, 8);
}

// Needs a length of 3 to 258 and a distance of 1 to 32768; smaller values would run off the front
// of the tables. Length 20 at distance 100 picks l = 12, so symbol 269 with 1 in 2 extra bits,
// then d = 13 with 3 in 5 extra bits. The decoder expects this order.
void Match(BitWriter& w, int length, int distance)
{
    int l = 28;
    while (LENGTH_BASE[l] > length)
        --l;
    Literal(w, 257 + l);
    w.Bits(static_cast<uint32_t>(length - LENGTH_BASE[l]), LENGTH_EXTRA[l]);
    int d = 29;
    while (DIST_BASE[d] > distance)
        --d;
    w.Code(static_cast<uint32_t>(d), 5);
    w.Bits(static_cast<uint32_t>(distance - DIST_BASE[d]), DIST_EXTRA[d]);
}

// Greedy packing: at each position it takes the longest earlier match it finds, or else writes one
// literal. Ten equal bytes become one literal and a match of length 9 at distance 1, as a match
// may overlap the bytes it produces.
std::string Deflate(const std::vector<uint8_t>& data)
{
    const int WINDOW = 32768, MAX_LEN = 258, MIN_LEN = 3, HASH_BITS = 15, MAX_CHAIN = 16;
    std::string out;
    out.push_back(0x78);   // zlib: deflate, 32 KiB window
    out.push_back(0x01);
    BitWriter w(&out);
    w.Bits(1, 1);   // the last block
    w.Bits(1, 2);   // fixed codes
    // head holds the latest position for each hash, prev the position before it with the same
    // hash, and -1 ends a chain.
    std::vector<int> head(1u << HASH_BITS, -1), prev(data.size(), -1);
    auto hashAt = [&](size_t i) {
        // Reads three bytes, so callers first check that i + 2 is inside the data. Different bytes
        // may share a hash; that costs time only, since the search compares the bytes themselves.
        return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & ((1u << HASH_BITS) - 1);
    };
    auto insert = [&](size_t i) {
        if (i + MIN_LEN <= data.size()) {
            uint32_t h = hashAt(i);
            prev[i] = head[h];
            head[h] = static_cast<int>(i);
        }
    };
    size_t i = 0;
    while (i < data.size()) {
        int bestLen = 0, bestDist = 0;
        if (i + MIN_LEN <= data.size()) {
            int limit = static_cast<int>(std::min<size_t>(MAX_LEN, data.size() - i));
            int candidate = head[hashAt(i)];
            // The chain runs from near to far, so the first candidate beyond the window ends the
            // search. MAX_CHAIN bounds the work on flat areas, where very many positions share one
            // hash.
            for (int chain = 0; candidate >= 0 && chain < MAX_CHAIN; ++chain, candidate = prev[candidate]) {
                int dist = static_cast<int>(i) - candidate;
                if (dist > WINDOW)
                    break;
                int len = 0;
                while (len < limit && data[candidate + len] == data[i + len])
                    ++len;
                // Strictly longer, so among equal lengths the nearest stays, whose distance takes
                // no more bits.
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = dist;
                    if (len == limit)
                        break;
                }
            }
        }
        if (bestLen >= MIN_LEN) {
            Match(w, bestLen, bestDist);
            // Positions inside the match are entered too, so that later matches can start in the
            // middle of it.
            for (int k = 0; k < bestLen; ++k)
                insert(i + k);
            i += bestLen;
        } else {
            Literal(w, data[i]);
            insert(i);
            ++i;
        }
    }
    Literal(w, 256);   // end of block
    w.Finish();
    // The checksum covers the unpacked bytes and follows the packed ones, high byte first.
    uint32_t adler = Adler32(data);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((adler >> shift) & 0xFF));
    return out;
}

void Be32(std::string* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Frames one PNG chunk: length, type, body, CRC. The length counts the body alone, while the CRC
// covers type and body, which is why those two are joined first. An empty body, as for IEND, gives
// length 0.
void Chunk(std::string* png, const char type[4], const std::string& body)
{
    Be32(png, static_cast<uint32_t>(body.size()));
    std::string typed(type, 4);
    typed += body;
    png->append(typed);
    Be32(png, Crc32(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()));
}

}  // namespace

namespace {

bool EndsWithBmp(const std::wstring& path)
{
    return path.size() >= 4 && _wcsicmp(path.c_str() + path.size() - 4, L".bmp") == 0;
}

// Replaces an existing file. A short write counts as a failure, as on a full disk.
bool WriteWhole(const std::wstring& path, const void* data, size_t size)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, data, static_cast<DWORD>(size), &written, NULL) && written == size;
    CloseHandle(h);
    if (!ok)
        DeleteFileW(path.c_str());   // no half picture left behind
    return ok != FALSE;
}

}  // namespace

std::string EncodePng(const Image& image)
{
    // Each row: filter byte 0 (none), then R, G, B per pixel.
    std::vector<uint8_t> raw;
    // The exact size: a 240 x 320 picture takes 320 * (1 + 720) = 230720 bytes.
    raw.reserve(static_cast<size_t>(image.height) * (1 + 3 * static_cast<size_t>(image.width)));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < image.width; ++x) {
            uint32_t p = image.Pixel(x, y);
            raw.push_back(static_cast<uint8_t>(p >> 16));
            raw.push_back(static_cast<uint8_t>(p >> 8));
            raw.push_back(static_cast<uint8_t>(p));
        }
    }
    // The length is given here and for the header bytes below; for those, a plain C string would
    // end at the first zero byte.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    Be32(&ihdr, static_cast<uint32_t>(image.width));
    Be32(&ihdr, static_cast<uint32_t>(image.height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);   // 8 bits, RGB, deflate, no filter set, no interlace
    Chunk(&png, "IHDR", ihdr);
    Chunk(&png, "IDAT", Deflate(raw));
    Chunk(&png, "IEND", std::string());
    return png;
}

bool WritePng(const Image& image, const std::wstring& path)
{
    if (image.width <= 0 || image.height <= 0)
        return false;
    std::string png = EncodePng(image);
    return WriteWhole(path, png.data(), png.size());
}

// Writes the headers and then the pixels just as they lie in memory. That works because four-byte
// pixels need no row padding; pixels must hold width * height entries. With headers of 14 and 40
// bytes, a 240 x 320 picture makes a file of 54 + 307200 bytes.
bool WriteBmp(const Image& image, const std::wstring& path)
{
    if (image.width <= 0 || image.height <= 0)
        return false;
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    size_t pixelBytes = image.pixels.size() * 4;
    fh.bfType = 0x4D42;   // "BM"
    fh.bfOffBits = sizeof(fh) + sizeof(ih);
    fh.bfSize = static_cast<DWORD>(fh.bfOffBits + pixelBytes);
    ih.biSize = sizeof(ih);
    ih.biWidth = image.width;
    // A negative height marks the rows as top-down; a positive one would show the picture upside
    // down.
    ih.biHeight = -image.height;
    ih.biPlanes = 1;
    ih.biBitCount = 32;
    ih.biCompression = BI_RGB;
    std::string bytes(reinterpret_cast<const char*>(&fh), sizeof(fh));
    bytes.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    bytes.append(reinterpret_cast<const char*>(image.pixels.data()), pixelBytes);
    return WriteWhole(path, bytes.data(), bytes.size());
}

// Takes 32-bit top-down files, the kind WriteBmp makes, and refuses bottom-up ones or other
// depths. Once the headers pass, *image is resized before the pixels are read, so use it only when
// the result is true.
bool ReadBmp(const std::wstring& path, Image* image)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    DWORD got = 0;
    bool ok = ReadFile(h, &fh, sizeof(fh), &got, NULL) && got == sizeof(fh) && fh.bfType == 0x4D42 &&
              ReadFile(h, &ih, sizeof(ih), &got, NULL) && got == sizeof(ih) && ih.biBitCount == 32 &&
              ih.biHeight < 0 && ih.biWidth > 0;
    if (ok) {
        image->width = ih.biWidth;
        image->height = -ih.biHeight;
        image->pixels.assign(static_cast<size_t>(image->width) * image->height, 0);
        DWORD want = static_cast<DWORD>(image->pixels.size() * 4);
        SetFilePointer(h, static_cast<LONG>(fh.bfOffBits), NULL, FILE_BEGIN);
        ok = ReadFile(h, image->pixels.data(), want, &got, NULL) && got == want;
    }
    CloseHandle(h);
    return ok;
}

bool SaveScreenshot(const std::wstring& path)
{
    Image image;
    if (!CaptureScreen(&image))
        return false;
    return EndsWithBmp(path) ? WriteBmp(image, path) : WritePng(image, path);
}

bool SaveDesktopScreenshot(const std::wstring& desktop, const std::wstring& path, std::wstring* error)
{
    auto fail = [error](const std::wstring& why) {
        if (error)
            *error = why;
        return false;
    };
    // An unknown name would make a new, empty desktop: refuse it instead.
    HDESK desk = OpenDesktopW(desktop.c_str(), 0, FALSE, DESKTOP_READOBJECTS);
    if (!desk)
        return fail(L"no desktop " + desktop);
    CloseDesktop(desk);

    wchar_t self[MAX_PATH];
    DWORD len = GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring tool(self, len);
    // Keeps the path up to and including the last separator. Without a separator npos + 1 wraps to
    // 0, leaving the bare tool name.
    tool = tool.substr(0, tool.find_last_of(L"\\/") + 1) + L"screenshot.exe";
    wchar_t full[MAX_PATH];
    DWORD flen = GetFullPathNameW(path.c_str(), MAX_PATH, full, NULL);
    // When the buffer is too small, GetFullPathNameW returns the size it needs, hence the upper
    // check.
    if (flen == 0 || flen >= MAX_PATH)
        return fail(L"bad file name " + path);

    RunOptions options;
    options.desktop = desktop;
    options.session = false;   // not one of the terminal's programs: a reset leaves it alone
    options.timeoutMs = 30000;
    // Both paths are quoted so that one with spaces arrives as a single argument.
    RunResult r = Run(QuoteArgument(tool) + L" " + QuoteArgument(full), options);
    if (!r.started)
        return fail(L"cannot start " + tool + L" (error " + std::to_wstring(r.error) + L")");
    if (r.timedOut || r.exitCode != 0)
        return fail(L"no screenshot of " + desktop + L" (exit code " + std::to_wstring(r.exitCode) + L")");
    return true;
}

// The ".bmp" ending is what selects the BMP format, so the temporary name gets it added.
// GetTempFileNameW creates a file under the plain name, which is deleted as it isn't used. The
// picture file is removed on success and on failure.
bool CaptureDesktop(const std::wstring& desktop, Image* image, std::wstring* error)
{
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"shot", 0, file))
        return false;
    std::wstring bmp = std::wstring(file) + L".bmp";
    DeleteFileW(file);
    bool ok = SaveDesktopScreenshot(desktop, bmp, error);
    if (ok && !ReadBmp(bmp, image)) {
        ok = false;
        if (error)
            *error = L"unreadable picture " + bmp;
    }
    DeleteFileW(bmp.c_str());
    return ok;
}

}  // namespace TermSim
