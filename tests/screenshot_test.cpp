// Screenshots of the terminal's screen: what is on a desktop comes out in the PNG file
// pixel for pixel and at the desktop's size, also for a desktop that lies under another.

#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Screenshot.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

// ---------------------------------------------------------------------------
// A PNG reader of our own, strict where a viewer would be: signature, chunk CRCs,
// zlib header and Adler-32, stored and fixed-code deflate blocks (what the writer may
// produce), filter 0 rows of 8-bit RGB.
// ---------------------------------------------------------------------------

uint32_t Crc(const std::string& bytes)
{
    // The reflected CRC-32 that PNG uses: the register starts with all bits set and is inverted at
    // the end, so "123456789" gives 0xCBF43926.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Bytes go in lowest bit first. Subtracting the low bit from zero gives a mask of all ones
        // or all zeros, so the polynomial is applied only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Reads four bytes, most significant first. It checks no bounds: callers make sure that at + 3
// lies inside the string. The uint8_t casts keep a byte such as 0x89 from being sign-extended
// where char is signed.
uint32_t Be32(const std::string& s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Reads a string as deflate does, from the lowest bit of each byte upwards. The position is a
// single count of bits, so bit 19 is bit 3 of byte 2. Reading past the end returns false, and the
// caller must then not use the output value.
class BitReader {
public:
    explicit BitReader(const std::string& s, size_t at) : m_s(s), m_pos(at * 8) {}
    bool Bit(int* bit)
    {
        if (m_pos / 8 >= m_s.size())
            return false;
        *bit = (uint8_t(m_s[m_pos / 8]) >> (m_pos % 8)) & 1;
        ++m_pos;
        return true;
    }
    // The first bit read becomes the lowest bit of the value. Asking for 0 bits succeeds with 0,
    // which the length and distance codes without extra bits rely on.
    bool Bits(int n, uint32_t* v)
    {
        *v = 0;
        for (int i = 0; i < n; ++i) {
            int b;
            if (!Bit(&b))
                return false;
            *v |= uint32_t(b) << i;
        }
        return true;
    }
    // Moves up to the next byte boundary and stays put when already on one: bit 19 goes to 24, bit
    // 16 stays 16.
    void Align() { m_pos = (m_pos + 7) / 8 * 8; }
    void Seek(size_t byte) { m_pos = byte * 8; }
    size_t Byte() const { return m_pos / 8; }

private:
    const std::string& m_s;   // outlives the reader
    size_t m_pos;
};

// One symbol of the fixed literal/length code.
bool FixedSymbol(BitReader& r, int* symbol)
{
    // Unlike plain numbers, Huffman codes arrive highest bit first, so each new bit is shifted in
    // from the right. The code's length decides which range applies. For 'A' (65) the bits are
    // 01110001: after seven the value is 0x38, above 0x17, so reading goes on; after eight it is
    // 0x71, and 0x71 - 0x30 = 65.
    uint32_t code = 0;
    for (int len = 1; len <= 9; ++len) {
        int b;
        if (!r.Bit(&b))
            return false;
        code = (code << 1) | uint32_t(b);
        if (len == 7 && code <= 0x17) { *symbol = 256 + int(code); return true; }
        if (len == 8 && code >= 0x30 && code <= 0xBF) { *symbol = int(code) - 0x30; return true; }
        if (len == 8 && code >= 0xC0 && code <= 0xC7) { *symbol = 280 + int(code) - 0xC0; return true; }
        if (len == 9 && code >= 0x190) { *symbol = 144 + int(code) - 0x190; return true; }
    }
    return false;
}

// Unpacks the zlib stream that starts at the given offset and appends to *out, which must be empty
// on entry because distances and the Adler-32 are taken over the whole string. On failure *why
// holds the reason and *out may hold part of the data.
bool Inflate(const std::string& z, size_t at, std::string* out, std::string* why)
{
    // Indexed by length symbol minus 257 and by distance code: the smallest value of each code,
    // and how many extra bits are read and added to it. Symbol 265 with extra bit 1 is 11 + 1 = 12
    // bytes.
    static const int LBASE[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99,
                                  115, 131, 163, 195, 227, 258};
    static const int LEXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int DBASE[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int DEXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11,
                                   12, 12, 13, 13};
    // Six bytes are the two of the header and the four of the Adler-32. The low nibble 8 means
    // deflate, and the two header bytes read as one big-endian number must divide by 31: 0x7801 is
    // 30721 = 31 * 991.
    if (z.size() < at + 6 || (uint8_t(z[at]) & 0x0F) != 8 || ((uint8_t(z[at]) << 8) | uint8_t(z[at + 1])) % 31) {
        *why = "bad zlib header";
        return false;
    }
    BitReader r(z, at + 2);
    uint32_t last = 0, type = 0;
    do {
        if (!r.Bits(1, &last) || !r.Bits(2, &type)) { *why = "truncated"; return false; }
        if (type == 0) {
            // A stored block's length starts on a byte boundary, so the bits left after the 3-bit
            // block header are skipped.
            r.Align();
            size_t p = r.Byte();
            if (p + 4 > z.size()) { *why = "truncated"; return false; }
            // The length is stored low byte first, unlike PNG's own numbers: 0x05 0x01 is 261. The
            // data begins after the four bytes of length fields.
            size_t len = uint8_t(z[p]) | (uint8_t(z[p + 1]) << 8);
            if (p + 4 + len > z.size()) { *why = "truncated"; return false; }
            out->append(z, p + 4, len);
            r.Seek(p + 4 + len);
        } else if (type == 1) {
            for (;;) {
                int sym;
                if (!FixedSymbol(r, &sym)) { *why = "bad code"; return false; }
                if (sym < 256) { out->push_back(char(sym)); continue; }
                if (sym == 256) break;
                // The fixed code can also yield 286 and 287, which stand for no length and would
                // index past the end of the tables.
                if (sym > 285) { *why = "bad length code"; return false; }
                uint32_t extra, dcode, dextra;
                if (!r.Bits(LEXTRA[sym - 257], &extra)) { *why = "truncated"; return false; }
                int len = LBASE[sym - 257] + int(extra);
                uint32_t rev = 0;
                if (!r.Bits(5, &rev)) { *why = "truncated"; return false; }
                // Bits() put the first bit lowest, so the five bits are turned round here. Stream
                // bits 0,0,0,1,1 come in as 24 and become code 3, which is distance 4. The extra
                // bits that follow are a plain number and need no turning.
                dcode = 0;
                for (int i = 0; i < 5; ++i)
                    dcode |= ((rev >> i) & 1u) << (4 - i);   // Huffman codes come first bit first
                if (dcode > 29 || !r.Bits(DEXTRA[dcode], &dextra)) { *why = "bad distance"; return false; }
                size_t dist = size_t(DBASE[dcode]) + dextra;
                if (dist > out->size()) { *why = "distance before the start"; return false; }
                // Copied byte by byte because the source may overlap what is being written:
                // distance 1 and length 5 repeat the last byte five times.
                for (int i = 0; i < len; ++i)
                    out->push_back((*out)[out->size() - dist]);
            }
        } else {
            *why = "block type " + std::to_string(type);
            return false;
        }
    } while (!last);
    // The checksum follows the last block at the next byte boundary, highest byte first.
    r.Align();
    size_t p = r.Byte();
    if (p + 4 > z.size()) { *why = "no Adler-32"; return false; }
    // The sum of the bytes starts at 1, and the second sum adds up the first after each byte. A
    // lone "a" (97) gives 98 in both halves, 0x00620062.
    uint32_t a = 1, b = 0;
    for (unsigned char c : *out) { a = (a + c) % 65521; b = (b + a) % 65521; }
    if (Be32(z, p) != ((b << 16) | a)) { *why = "Adler-32 mismatch"; return false; }
    return true;
}

// Reads a PNG file back into pixels; false with the reason when it is not a valid one.
bool ReadPng(const std::wstring& path, TermSim::Image* image, std::string* why)
{
    std::string s;
    if (!ReadFileBytes(path, &s)) { *why = "cannot read the file"; return false; }
    if (s.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) { *why = "no PNG signature"; return false; }
    std::string idat;
    size_t at = 8;
    bool ended = false, header = false;
    while (!ended) {
        // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, hence 12 bytes
        // beside the body. The second check needs the length, so it can only follow this one.
        if (at + 12 > s.size()) { *why = "truncated chunk"; return false; }
        uint32_t len = Be32(s, at);
        if (at + 12 + len > s.size()) { *why = "truncated chunk"; return false; }
        std::string type = s.substr(at + 4, 4);
        // The CRC covers type and body but not the length field.
        if (Crc(s.substr(at + 4, 4 + len)) != Be32(s, at + 8 + len)) { *why = "CRC mismatch in " + type; return false; }
        std::string body = s.substr(at + 8, len);
        if (type == "IHDR") {
            // Bytes 8 to 12 of the header are bit depth 8, colour type 2 (RGB), then compression,
            // filter and interlace method 0. The explicit count of 5 is needed because a C string
            // would end at the first zero byte.
            if (len != 13 || body.substr(8, 5) != std::string("\x08\x02\x00\x00\x00", 5)) {
                *why = "not 8-bit RGB";
                return false;
            }
            image->width = int(Be32(body, 0));
            image->height = int(Be32(body, 4));
            header = true;
        } else if (type == "IDAT") {
            // The bodies of all IDAT chunks form one zlib stream, whose blocks may cross chunk
            // borders, so it is unpacked only after the last chunk.
            idat += body;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + len;
    }
    if (!header) { *why = "no IHDR"; return false; }
    std::string raw;
    if (!Inflate(idat, 0, &raw, why))
        return false;
    // Each row is one filter byte and three bytes a pixel: 721 bytes at a width of 240. Pixels are
    // rebuilt as 0xRRGGBB.
    size_t stride = 1 + 3 * size_t(image->width);
    if (raw.size() != stride * size_t(image->height)) { *why = "wrong amount of pixel data"; return false; }
    image->pixels.assign(size_t(image->width) * image->height, 0);
    for (int y = 0; y < image->height; ++y) {
        const char* row = raw.data() + stride * y;
        if (row[0] != 0) { *why = "unexpected row filter"; return false; }
        for (int x = 0; x < image->width; ++x)
            image->pixels[size_t(y) * image->width + x] =
                (uint32_t(uint8_t(row[1 + 3 * x])) << 16) | (uint32_t(uint8_t(row[2 + 3 * x])) << 8) |
                uint8_t(row[3 + 3 * x]);
    }
    return true;
}

// ---------------------------------------------------------------------------
// A known picture on a desktop
// ---------------------------------------------------------------------------

const COLORREF QUADRANTS[4] = {RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 160, 0), RGB(250, 240, 10)};

std::wstring Hex(COLORREF c)
{
    // A COLORREF has blue on top, the order the probe parses back with wcstoul: RGB(250, 240, 10)
    // becomes "0af0fa".
    wchar_t buf[16];
    swprintf(buf, 16, L"%06lx", static_cast<unsigned long>(c));
    return buf;
}

std::wstring BesideMe(const std::wstring& file)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring path = self;
    // Keeps the last separator. Without any separator npos + 1 wraps to 0, and the bare file name
    // is left.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

// Where each quadrant's colour must show, and one pixel on each side of the middle lines.
void ExpectQuadrants(const TermSim::Image& image, int w, int h, const std::string& what)
{
    // A wrong size returns here, before any pixel is read at a place the image may not have.
    ASSERT_EQ(w, image.width) << what;
    ASSERT_EQ(h, image.height) << what;
    // The middle column and row belong to the right and lower quadrants, as in the painting code:
    // at 480 wide, x = 239 is still left and x = 240 is right.
    struct Spot {
        int x, y, quadrant;
    } spots[] = {
        {0, 0, 0},         {w / 2 - 1, h / 2 - 1, 0}, {w / 2, 0, 1},     {w - 1, h / 2 - 1, 1},
        {0, h / 2, 2},     {w / 2 - 1, h - 1, 2},     {w / 2, h / 2, 3}, {w - 1, h - 1, 3},
    };
    for (const Spot& s : spots)
        EXPECT_EQ(TermSim::RgbOf(QUADRANTS[s.quadrant]), image.Pixel(s.x, s.y))
            << what << " at " << s.x << "," << s.y;
}

// A quick test of two opposite corners for polling, false for an empty image. ExpectQuadrants then
// checks the rest and reports what differs.
bool ShowsQuadrants(const TermSim::Image& image)
{
    int w = image.width, h = image.height;
    return w > 0 && image.Pixel(0, 0) == TermSim::RgbOf(QUADRANTS[0]) &&
           image.Pixel(w - 1, h - 1) == TermSim::RgbOf(QUADRANTS[3]);
}

// The probe program showing the quadrants on a desktop of its own, until destroyed.
class ProbeOnDesktop {
public:
    ProbeOnDesktop(const std::wstring& desktop, TermSim::Screen screen)
    {
        // Process id and desktop name keep the events of test programs and probes running at the
        // same time apart.
        std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + desktop;
        // Both events must exist before the program starts, since the probe only opens them and
        // exits with 3 if one is missing. They are manual-reset, so a signal given before the
        // other side waits is not lost.
        m_ready = CreateEventW(NULL, TRUE, FALSE, (L"screenshot-ready-" + tag).c_str());
        m_quit = CreateEventW(NULL, TRUE, FALSE, (L"screenshot-quit-" + tag).c_str());
        // Set before the program runs, because the probe sizes its window from the screen metrics
        // once, at its start.
        TermSim::SetDesktopSize(desktop, screen);
        std::wstring cmd = TermSim::QuoteArgument(BesideMe(L"screenshot_probe.exe")) + L" screenshot-ready-" + tag +
                           L" screenshot-quit-" + tag;
        for (COLORREF c : QUADRANTS)
            cmd += L" " + Hex(c);
        // The command and the desktop name are captured by value, as the constructor's own are
        // gone while the thread still runs.
        m_thread = std::thread([this, cmd, desktop] {
            TermSim::RunOptions options;
            options.desktop = desktop;
            options.timeoutMs = 60000;
            m_result = TermSim::Run(cmd, options);
            SetEvent(m_ready);   // also when it could not start: the test then sees why
        });
    }
    ~ProbeOnDesktop()
    {
        // The order matters: the signal lets the probe leave its loop, the join waits until the
        // thread has stored the result and set m_ready, and only then may the handles be closed.
        SetEvent(m_quit);
        m_thread.join();
        CloseHandle(m_ready);
        CloseHandle(m_quit);
    }
    // True means that the probe has signalled or that its run has ended, so the caller still has
    // to check the picture itself.
    bool WaitShown() { return WaitForSingleObject(m_ready, 30000) == WAIT_OBJECT_0; }

    TermSim::RunResult m_result;

private:
    HANDLE m_ready;
    HANDLE m_quit;
    std::thread m_thread;
};

// The test's own desktop shows the quadrants in a window of this process.
LRESULT CALLBACK QuadrantProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_PAINT) {
        // BeginPaint marks the window as painted. Without it WM_PAINT would keep coming and the
        // loop in Pump would not end.
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT c;
        GetClientRect(hwnd, &c);
        // With an odd size the right and lower quadrants get the extra pixel: 241 is split into
        // 120 and 121.
        int mx = c.right / 2, my = c.bottom / 2;
        RECT quads[4] = {{0, 0, mx, my}, {mx, 0, c.right, my}, {0, my, mx, c.bottom}, {mx, my, c.right, c.bottom}};
        for (int i = 0; i < 4; ++i) {
            HBRUSH b = CreateSolidBrush(QUADRANTS[i]);
            FillRect(dc, &quads[i], b);
            DeleteObject(b);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Handles the messages waiting for this thread's windows and returns at once when there are none.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

TEST(Screenshot, OwnScreenComesOutPixelForPixelEvenUnderAnotherDesktop)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = QuadrantProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"ScreenshotQuadrants";
    RegisterClassW(&wc);
    TermSim::Screen screen = TestScreen();
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, screen.width,
                                screen.height, NULL, NULL, wc.hInstance, NULL);
    ASSERT_TRUE(hwnd != NULL);
    UpdateWindow(hwnd);

    TermSim::Image shot;
    // The picture may reach the screen some time after the window has painted, so the capture is
    // repeated for up to 10 seconds, with messages handled before each try.
    EXPECT_TRUE(WaitUntil([&] { Pump(); return TermSim::CaptureScreen(&shot) && ShowsQuadrants(shot); }, 10000));
    ExpectQuadrants(shot, screen.width, screen.height, "captured");

    std::wstring file = L"C:\\Simulator\\tests\\" + TestDesktop() + L"-own.png";
    ASSERT_TRUE(TermSim::WritePng(shot, file));
    TermSim::Image back;
    std::string why;
    ASSERT_TRUE(ReadPng(file, &back, &why)) << why;
    ExpectQuadrants(back, screen.width, screen.height, "read back");
    // Compares every pixel, where ExpectQuadrants looks at eight spots.
    EXPECT_TRUE(back.pixels == shot.pixels);

    // A second desktop shown after ours lies on top of it on the X screen; the tool, a
    // process of its own, then sees what the X server kept of our covered desktop.
    ProbeOnDesktop other(TestDesktop() + L"-over", {480, 640});
    ASSERT_TRUE(other.WaitShown());
    std::wstring toolFile = L"C:\\Simulator\\tests\\" + TestDesktop() + L"-tool.png";
    std::wstring error;
    ASSERT_TRUE(TermSim::SaveDesktopScreenshot(TestDesktop(), toolFile, &error)) << Utf8(error);
    // The earlier image can be reused: ReadPng sets the size anew and refills all pixels.
    ASSERT_TRUE(ReadPng(toolFile, &back, &why)) << why;
    ExpectQuadrants(back, screen.width, screen.height, "taken by the tool");
    DestroyWindow(hwnd);
}

TEST(Screenshot, ScreenOfAnotherDesktopAtItsOwnSize)
{
    struct Case {
        TermSim::Screen screen;
    } cases[] = {{{480, 640}}, {{240, 400}}};
    for (const Case& c : cases) {
        // The size goes into the desktop name, so each case has its own desktop, events and file.
        std::wstring size = std::to_wstring(c.screen.width) + L"x" + std::to_wstring(c.screen.height);
        std::wstring desktop = TestDesktop() + L"-" + size;
        ProbeOnDesktop probe(desktop, c.screen);
        ASSERT_TRUE(probe.WaitShown()) << Utf8(desktop);
        std::wstring file = L"C:\\Simulator\\tests\\" + desktop + L".png";
        TermSim::Image back;
        std::string why;
        std::wstring error;
        // Each try writes the file again and reads it back; the corners are looked at only when
        // both have worked.
        EXPECT_TRUE(WaitUntil([&] {
            return TermSim::SaveDesktopScreenshot(desktop, file, &error) && ReadPng(file, &back, &why) &&
                   ShowsQuadrants(back);
        }, 10000)) << Utf8(error) << " " << why;
        ExpectQuadrants(back, c.screen.width, c.screen.height, Utf8(desktop));
    }
}

TEST(Screenshot, UnknownDesktopIsRefusedAndWritesNothing)
{
    std::wstring file = L"C:\\Simulator\\tests\\" + TestDesktop() + L"-none.png";
    // Removes a file left by an earlier run, so that the last check speaks for this call alone.
    DeleteFileW(file.c_str());
    std::wstring error;
    EXPECT_FALSE(TermSim::SaveDesktopScreenshot(TestDesktop() + L"-never-made", file, &error));
    EXPECT_NE(std::wstring::npos, error.find(L"no desktop"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.c_str()));
}

}  // namespace
