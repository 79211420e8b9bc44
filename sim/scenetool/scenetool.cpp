// scenetool: the scene command line, on the host side. It reads and writes the scene file
// with the shared scene library (platform/scene), draws codes as real barcodes with the
// barcode encoder (zint) and finds codes in pictures with the barcode decoder (zxing-cpp).
// `./terminal scene` and `simctl scene` are calls of it.
//
//   scenetool [--as NAME] (--terminal DIR | --file SCENE) [VERB ...]
//       show                  the scene file as it is, and the lines the imager skips
//       list                  the ready scenes (needs no terminal)
//       clear                 nothing in front of the imager
//       set SYM DATA [COND] [SYM DATA [COND] ...]
//                             the scene becomes these codes, drawn into its picture
//       add SYM DATA [COND] ...   these codes after the scene's own
//       load NAME|FILE        a ready scene (sim/scenes) or a scene file of one's own
//       picture FILE|none     a picture (PNG, BMP, JPEG, PGM): the codes found in it; none
//                             leaves the codes and drops the picture
//       frames                a camera's 640 x 480 grey frames on stdin, each the picture
//                             and its codes the scene's; the scene as it was at their end
//   scenetool draw OUT.pgm SYMBOLOGY DATA [SYMBOLOGY DATA ...]
//   scenetool draw-scene OUT.pgm SCENE.txt
//   scenetool read PICTURE.pgm      (the codes found, as scene lines)
//   scenetool symbologies           every symbology, drawn or not, found or not
//
// The scene file of --terminal DIR is DIR/drive_c/Simulator/scene.txt; its drawn picture
// is <scene>-picture.pgm beside it. Every write goes to a new file first and then takes
// the old one's place, so the imager never reads half a scene. --as names the tool in its
// messages (the command a person typed). Exit code 0; 1 when the scene can't be made as
// asked (the reason on stderr, the scene as it was); 2 for usage of the drawing verbs.

#include <ZXing/ReadBarcode.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "SceneFormat.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const int VIEW_W = 640, VIEW_H = 480;
const unsigned char DESK = 0x90, LABEL = 0xFF;

// How the encoder draws each symbology of the scene library's list, and which the decoder
// reports as it. Symbologies the encoder lacks are drawn as their nearest printed form
// (TLC39's linear part is Code 39); a row with 0 is not drawn.
struct Printed {
    int nSym;
    int zint;
    ZXing::BarcodeFormat zxing;   // None: not found in pictures
};

const Printed PRINTED[] = {
    {KSV_SYM_AUSTRALIAN_POSTAL, BARCODE_AUSPOST, ZXing::BarcodeFormat::None},
    {KSV_SYM_AZTEC, BARCODE_AZTEC, ZXing::BarcodeFormat::Aztec},
    {KSV_SYM_AZTEC_MESA, BARCODE_AZTEC, ZXing::BarcodeFormat::None},
    {KSV_SYM_BRITISH_POSTAL, BARCODE_RM4SCC, ZXing::BarcodeFormat::None},
    {KSV_SYM_CANADIAN_POSTAL, 0, ZXing::BarcodeFormat::None},
    {KSV_SYM_CODABAR, BARCODE_CODABAR, ZXing::BarcodeFormat::Codabar},
    {KSV_SYM_CODABLOCK_F, BARCODE_CODABLOCKF, ZXing::BarcodeFormat::None},
    {KSV_SYM_CODE11, BARCODE_CODE11, ZXing::BarcodeFormat::None},
    {KSV_SYM_CODE128, BARCODE_CODE128, ZXing::BarcodeFormat::Code128},
    {KSV_SYM_CODE32, BARCODE_CODE32, ZXing::BarcodeFormat::None},
    {KSV_SYM_CODE39, BARCODE_CODE39, ZXing::BarcodeFormat::Code39},
    {KSV_SYM_CODE49, BARCODE_CODE49, ZXing::BarcodeFormat::None},
    {KSV_SYM_CODE93, BARCODE_CODE93, ZXing::BarcodeFormat::Code93},
    {KSV_SYM_DATAMATRIX, BARCODE_DATAMATRIX, ZXing::BarcodeFormat::DataMatrix},
    {KSV_SYM_DUTCH_POSTAL, BARCODE_KIX, ZXing::BarcodeFormat::None},
    {KSV_SYM_EAN128, BARCODE_GS1_128, ZXing::BarcodeFormat::None},   // found as Code128 with its GS1 mark
    {KSV_SYM_EAN13, BARCODE_EANX, ZXing::BarcodeFormat::EAN13},
    {KSV_SYM_EAN8, BARCODE_EANX, ZXing::BarcodeFormat::EAN8},
    {KSV_SYM_GS1_DATABAR_COMPOSITE, BARCODE_DBAR_OMN, ZXing::BarcodeFormat::None},
    {KSV_SYM_HAN_XIN, BARCODE_HANXIN, ZXing::BarcodeFormat::None},
    {KSV_SYM_IATA, BARCODE_C25IATA, ZXing::BarcodeFormat::None},
    {KSV_SYM_ISBT, BARCODE_CODE128, ZXing::BarcodeFormat::None},
    {KSV_SYM_ITF, BARCODE_C25INTER, ZXing::BarcodeFormat::ITF},
    {KSV_SYM_JAPANESE_POSTAL, BARCODE_JAPANPOST, ZXing::BarcodeFormat::None},
    {KSV_SYM_MAXICODE, BARCODE_MAXICODE, ZXing::BarcodeFormat::MaxiCode},
    {KSV_SYM_MICROPDF, BARCODE_MICROPDF417, ZXing::BarcodeFormat::None},
    {KSV_SYM_MSI, BARCODE_MSI_PLESSEY, ZXing::BarcodeFormat::None},
    {KSV_SYM_OCR, 0, ZXing::BarcodeFormat::None},
    {KSV_SYM_PDF417, BARCODE_PDF417, ZXing::BarcodeFormat::PDF417},
    {KSV_SYM_PLANET_CODE, BARCODE_PLANET, ZXing::BarcodeFormat::None},
    {KSV_SYM_POSTNET, BARCODE_POSTNET, ZXing::BarcodeFormat::None},
    {KSV_SYM_QR, BARCODE_QRCODE, ZXing::BarcodeFormat::QRCode},
    {KSV_SYM_RSS, BARCODE_DBAR_OMN, ZXing::BarcodeFormat::DataBar},
    {KSV_SYM_TLC39, BARCODE_CODE39, ZXing::BarcodeFormat::None},
    {KSV_SYM_UPCA, BARCODE_UPCA, ZXing::BarcodeFormat::UPCA},
    {KSV_SYM_UPCE, BARCODE_UPCE, ZXing::BarcodeFormat::UPCE},
};

// What the encoder needs of a symbology: its scene name and how it is drawn.
struct Symbology {
    const char* name;
    int zint;
};

const Printed* FindPrinted(int nSym)
{
    for (const Printed& p : PRINTED)
        if (p.nSym == nSym)
            return &p;
    return nullptr;
}

std::string g_name = "scenetool";   // the tool in its messages (--as)

void Say(const std::string& text)
{
    std::cerr << g_name << ": " << text << "\n";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> grey;   // rows top down
    unsigned char& At(int x, int y) { return grey[static_cast<size_t>(y) * width + x]; }
};

// One code drawn by the encoder: its black and white modules, nothing around them yet.
bool Encode(const Symbology& symbology, const std::string& data, float scale, Picture* out, std::string* error)
{
    zint_symbol* symbol = ZBarcode_Create();
    if (!symbol) {
        *error = "out of memory";
        return false;
    }
    symbol->symbology = symbology.zint;
    symbol->scale = scale;
    symbol->show_hrt = 1;
// Bars need a quiet zone at either end (six modules and the label's border); the matrix
    // codes two modules all round.
    bool matrix = symbology.zint == BARCODE_QRCODE || symbology.zint == BARCODE_DATAMATRIX
                  || symbology.zint == BARCODE_AZTEC || symbology.zint == BARCODE_MAXICODE
                  || symbology.zint == BARCODE_HANXIN;
    symbol->whitespace_width = matrix ? 2 : 6;
    symbol->whitespace_height = matrix ? 2 : 1;
    symbol->input_mode = symbology.zint == BARCODE_GS1_128 ? GS1_MODE : DATA_MODE;
    // Product codes are given whole, check digit included, as a scanner reads them; the
    // encoder would take shorter ones as other codes (add-ons).
    static const struct { const char* name; size_t digits; } WHOLE[] = {
        {"EAN13", 13}, {"EAN8", 8}, {"UPCA", 12}, {"UPCE", 8}};
    for (const auto& w : WHOLE) {
        if (std::string(symbology.name) == w.name
            && (data.size() != w.digits || data.find_first_not_of("0123456789") != std::string::npos)) {
            *error = "needs " + std::to_string(w.digits) + " digits, the check digit included";
            ZBarcode_Delete(symbol);
            return false;
        }
    }
    std::string input = data;
    if (symbology.zint == BARCODE_EANX && std::string(symbology.name) == "EAN8" && data.size() == 8) {
        // The encoder takes EAN-8 as seven digits and adds the check digit itself.
        int sum = 0;
        for (int k = 0; k < 7; ++k)
            sum += (data[k] - '0') * (k % 2 == 0 ? 3 : 1);
        if (data.find_first_not_of("0123456789") != std::string::npos || (10 - sum % 10) % 10 != data[7] - '0') {
            *error = "invalid check digit";
            ZBarcode_Delete(symbol);
            return false;
        }
        input = data.substr(0, 7);
    }
    int rc = ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(input.data()),
                                        static_cast<int>(input.size()), 0);
    bool ok = rc < ZINT_ERROR && symbol->bitmap;
    if (ok) {
        out->width = symbol->bitmap_width;
        out->height = symbol->bitmap_height;
        out->grey.resize(static_cast<size_t>(out->width) * out->height);
        for (size_t i = 0; i < out->grey.size(); ++i) {
            const unsigned char* rgb = symbol->bitmap + i * 3;
            out->grey[i] = static_cast<unsigned char>((rgb[0] * 30 + rgb[1] * 59 + rgb[2] * 11) / 100);
        }
    } else {
        *error = symbol->errtxt;
    }
    ZBarcode_Delete(symbol);
    return ok;
}

// The boxes the imager puts a scene's codes in: the middle, then left, right, above,
// below and the corners of a 3 x 3 grid. A single code has the whole view.
void Box(int index, int count, int* x, int* y, int* w, int* h)
{
    if (count == 1) {
        *w = VIEW_W - 16;
        *h = VIEW_H - 16;
        *x = (VIEW_W - *w) / 2;
        *y = (VIEW_H - *h) / 2;
        return;
    }
    static const int CELLS[9][2] = {{1, 1}, {0, 1}, {2, 1}, {1, 0}, {1, 2}, {0, 0}, {2, 0}, {0, 2}, {2, 2}};
    *w = VIEW_W / 3;
    *h = VIEW_H / 3;
    *x = CELLS[index][0] * *w;
    *y = CELLS[index][1] * *h;
}


// Writes a file whole: into a new file beside it, then in its place, so that a reader sees
// the old file or the new one, never half of one.
bool WriteWhole(const std::string& path, const std::string& bytes)
{
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        f.flush();
        if (!f) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// The codes drawn into a 640 x 480 grey picture at OUT (written whole), laid out as the
// imager lays out a scene: the first in the middle, the next eight around it.
bool Draw(const std::string& out, const std::vector<SCENE_CODE>& codes)
{
    Picture view;
    view.width = VIEW_W;
    view.height = VIEW_H;
    view.grey.assign(static_cast<size_t>(VIEW_W) * VIEW_H, DESK);
    int count = static_cast<int>(std::min<size_t>(codes.size(), 9));
    for (int i = 0; i < count; ++i) {
        const char* name = g_ksvSymbologies[codes[i].nSym].pszName;
        const Printed* printed = FindPrinted(codes[i].nSym);
        if (!printed || printed->zint == 0) {
            Say(std::string(name) + " is not drawn (the encoder has no such code)");
            return false;
        }
        Symbology symbology = {name, printed->zint};
        int bx, by, bw, bh;
        Box(i, count, &bx, &by, &bw, &bh);
        // The largest whole number of pixels per module that fits the box, with a white
        // label around the code two modules wide and more (its quiet zone).
        Picture code;
        std::string error;
        int margin = 0;
        bool drawn = false;
        // Even sizes first, so that a still at half the view's size keeps sharp modules.
        for (int pixels : {8, 6, 4, 3, 2, 1}) {
            if (drawn)
                break;
            if (!Encode(symbology, codes[i].data, pixels * 0.5f, &code, &error)) {
                Say(std::string(name) + " \"" + SceneEscapeData(codes[i].data) + "\": " + error);
                return false;
            }
            margin = 4;
            drawn = (code.width + 2 * margin <= bw - 2 && code.height + 2 * margin <= bh - 2) || pixels == 1;
        }
        int lw = std::min(code.width + 2 * margin, bw - 2), lh = std::min(code.height + 2 * margin, bh - 2);
        int lx = bx + (bw - lw) / 2, ly = by + (bh - lh) / 2;
        for (int y = 0; y < lh; ++y)
            for (int x = 0; x < lw; ++x)
                view.At(lx + x, ly + y) = LABEL;
        int cx = bx + (bw - code.width) / 2, cy = by + (bh - code.height) / 2;
        for (int y = 0; y < code.height; ++y)
            for (int x = 0; x < code.width; ++x)
                if (cx + x >= lx && cx + x < lx + lw && cy + y >= ly && cy + y < ly + lh)
                    view.At(cx + x, cy + y) = code.At(x, y);
    }
    std::ostringstream bytes;
    bytes << "P5\n" << VIEW_W << " " << VIEW_H << "\n255\n";
    bytes.write(reinterpret_cast<const char*>(view.grey.data()), static_cast<std::streamsize>(view.grey.size()));
    return WriteWhole(out, bytes.str());
}

// Reads a PGM picture (binary P5 or plain P2, 8-bit).
bool ReadPgm(const std::string& path, Picture* picture, std::string* error)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    std::string magic;
    f >> magic;
    auto number = [&](int* value) {
        for (;;) {
            f >> std::ws;
            if (f.peek() != '#')
                break;
            std::string comment;
            std::getline(f, comment);
        }
        return static_cast<bool>(f >> *value);
    };
    int maxval = 0;
    if ((magic != "P5" && magic != "P2") || !number(&picture->width) || !number(&picture->height)
        || !number(&maxval) || picture->width <= 0 || picture->height <= 0 || picture->width > 16384
        || picture->height > 16384 || maxval <= 0 || maxval > 255) {
        *error = path + " is not an 8-bit grey PGM picture";
        return false;
    }
    picture->grey.resize(static_cast<size_t>(picture->width) * picture->height);
    if (magic == "P5") {
        f.get();   // the one blank after the header
        f.read(reinterpret_cast<char*>(picture->grey.data()), static_cast<std::streamsize>(picture->grey.size()));
    } else {
        for (unsigned char& g : picture->grey) {
            int v = 0;
            if (!(f >> v))
                break;
            g = static_cast<unsigned char>(std::min(v, 255));
        }
    }
    if (!f) {
        *error = path + " ends before its pixels do";
        return false;
    }
    if (maxval != 255)
        for (unsigned char& g : picture->grey)
            g = static_cast<unsigned char>(g * 255 / maxval);
    return true;
}

// The scene's name for what the decoder found, or -1.
int SceneSymbology(const ZXing::Result& result)
{
    // GS1-128 is a Code 128 with the GS1 mark (symbology identifier ]C1).
    if (result.format() == ZXing::BarcodeFormat::Code128 && result.symbologyIdentifier() == "]C1")
        return KSV_SYM_EAN128;
    if (result.format() == ZXing::BarcodeFormat::DataBarExpanded)
        return KSV_SYM_RSS;
    if (result.format() == ZXing::BarcodeFormat::MicroQRCode)
        return KSV_SYM_QR;
    for (const Printed& p : PRINTED)
        if (p.zxing != ZXing::BarcodeFormat::None && p.zxing == result.format())
            return p.nSym;
    return -1;
}

// One code the decoder saw: the scene's symbology, the data, its centre in the picture.
struct Seen {
    int nSym = -1;
    std::string data;
    long x = 0, y = 0;
};

// A view the decoder looks at: a part of the picture, or of the picture made smaller by a
// whole factor (a pixel of it is factor x factor pixels of the picture).
struct View {
    const Picture* source;
    int x, y, w, h;   // in the source's pixels
    int factor;
};

// The records a look's child process sends its parent: symbology, centre, length, data.
void PutNumber(std::string* bytes, long value)
{
    bytes->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

bool TakeNumber(const std::string& bytes, size_t* at, long* value)
{
    if (bytes.size() - *at < sizeof(*value))
        return false;
    std::memcpy(value, bytes.data() + *at, sizeof(*value));
    *at += sizeof(*value);
    return true;
}

// A round of looks takes this long at most (a picture of the largest size allowed takes some
// seconds); a decoder that runs longer is stopped and that round is taken look by look.
const unsigned LOOK_LIMIT_S = 120;

// Looks of the decoder at views, in a child process of its own: the decoder library checks
// its own state with assertions that end the process (with several codes to a look it has
// aborted on ordinary pictures), and such an end must not take the tool, and the codes found
// in other looks, with it. Started here, its results taken by Finish.
struct Looking {
    const std::vector<View>* views = nullptr;
    const ZXing::DecodeHints* hints = nullptr;
    pid_t pid = -1;
    int fd = -1;
};

Looking Start(const std::vector<View>& views, const ZXing::DecodeHints& hints)
{
    Looking looking;
    looking.views = &views;
    looking.hints = &hints;
    int fds[2];
    if (pipe(fds) != 0)
        return looking;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return looking;
    }
    if (pid == 0) {
        close(fds[0]);
        // The library's own complaints are not the user's: the parent says what failed.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        alarm(LOOK_LIMIT_S);
        std::string bytes;
        for (const View& v : views) {
            ZXing::ImageView image(&v.source->grey[static_cast<size_t>(v.y) * v.source->width + v.x], v.w, v.h,
                                   ZXing::ImageFormat::Lum, v.source->width);
            for (const ZXing::Result& result : ZXing::ReadBarcodes(image, hints)) {
                int sym = SceneSymbology(result);
                if (!result.isValid() || sym < 0)
                    continue;
                ZXing::PointI centre = ZXing::Center(result.position());
                std::string data = result.text();
                PutNumber(&bytes, sym);
                PutNumber(&bytes, (v.x + static_cast<long>(centre.x)) * v.factor);
                PutNumber(&bytes, (v.y + static_cast<long>(centre.y)) * v.factor);
                PutNumber(&bytes, static_cast<long>(data.size()));
                bytes += data;
            }
        }
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                _exit(3);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    looking.pid = pid;
    looking.fd = fds[0];
    return looking;
}

// The codes a started look saw, added to *seen; false when its child ended other than by
// giving its results (or never started).
bool Finish(Looking* looking, std::vector<Seen>* seen)
{
    if (looking->pid < 0)
        return false;
    std::string bytes;
    char buf[4096];
    for (;;) {
        ssize_t n = read(looking->fd, buf, sizeof(buf));
        if (n > 0)
            bytes.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(looking->fd);
    int status = 0;
    while (waitpid(looking->pid, &status, 0) < 0 && errno == EINTR) {
    }
    looking->pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    std::vector<Seen> got;
    for (size_t at = 0; at < bytes.size();) {
        Seen s;
        long sym = 0, length = 0;
        if (!TakeNumber(bytes, &at, &sym) || !TakeNumber(bytes, &at, &s.x) || !TakeNumber(bytes, &at, &s.y)
            || !TakeNumber(bytes, &at, &length) || length < 0 || bytes.size() - at < static_cast<size_t>(length))
            return false;
        s.nSym = static_cast<int>(sym);
        s.data = bytes.substr(at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        got.push_back(s);
    }
    seen->insert(seen->end(), got.begin(), got.end());
    return true;
}

bool Look(const std::vector<View>& views, const ZXing::DecodeHints& hints, std::vector<Seen>* seen)
{
    Looking looking = Start(views, hints);
    return Finish(&looking, seen);
}

// Rounds of looks, side by side (each its own process); a round that fails is taken again
// look by look, and a look that fails then once more asking for one code only (which the
// library gets through). The number of looks that failed even so.
struct Round {
    std::vector<View> views;
    ZXing::DecodeHints hints;
};

int LookRounds(const std::vector<Round>& rounds, std::vector<Seen>* seen)
{
    std::vector<Looking> started;
    for (const Round& r : rounds)
        started.push_back(Start(r.views, r.hints));
    int failed = 0;
    for (Looking& looking : started) {
        if (Finish(&looking, seen))
            continue;
        ZXing::DecodeHints one = *looking.hints;
        one.setMaxNumberOfSymbols(1);
        for (const View& v : *looking.views)
            if (!Look({v}, *looking.hints, seen) && !Look({v}, one, seen))
                ++failed;
    }
    return failed;
}

// The picture made smaller by a whole factor, each pixel the mean of its block.
Picture Smaller(const Picture& picture, int factor)
{
    Picture small;
    small.width = picture.width / factor;
    small.height = picture.height / factor;
    small.grey.resize(static_cast<size_t>(small.width) * small.height);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) {
            int sum = 0;
            for (int dy = 0; dy < factor; ++dy) {
                const unsigned char* row = &picture.grey[static_cast<size_t>(y * factor + dy) * picture.width + x * factor];
                for (int dx = 0; dx < factor; ++dx)
                    sum += row[dx];
            }
            small.At(x, y) = static_cast<unsigned char>(sum / (factor * factor));
        }
    return small;
}

// The codes seen, each once, nearest the picture's middle first.
void Nearest(const Picture& picture, const std::vector<Seen>& seen, std::vector<SCENE_CODE>* codes)
{
    std::vector<std::pair<long, SCENE_CODE>> found;
    for (const Seen& s : seen) {
        if (std::any_of(found.begin(), found.end(), [&](const std::pair<long, SCENE_CODE>& f) {
                return f.second.nSym == s.nSym && f.second.data == s.data;
            }))
            continue;
        SCENE_CODE code;
        code.nSym = s.nSym;
        code.data = s.data;
        long dx = s.x - picture.width / 2, dy = s.y - picture.height / 2;
        found.emplace_back(dx * dx + dy * dy, code);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const std::pair<long, SCENE_CODE>& a, const std::pair<long, SCENE_CODE>& b) { return a.first < b.first; });
    for (const auto& f : found)
        codes->push_back(f.second);
}

// The codes in a grey picture (PGM), nearest the middle first: that one lies under the aimer.
//
// The decoder is asked for every code of a view, trying harder and turned, but not to make
// the view smaller itself: with several codes to a look, merging what it found at the full
// and the smaller size ends in a failed assertion in the library (a linear code seen on
// more than one line) and an abort, for example an EAN-13 alone on a white 1000 x 800
// picture. The smaller sizes are made here instead, each its own look. The looks run in
// processes of their own (see Look), so that no failure of the library loses the codes.
//
// The views: the whole picture, its quarters (at steps of half of one) and its ninths, each
// at its own size and made smaller by 2 and 3 while it stays large enough to hold a code
// (large codes with soft or noisy edges read better smaller). Then, for the decoder finds
// an Aztec code only in the middle of a view and a DataMatrix only where the view's middle
// row crosses it, square views of those two alone, at steps of a sixth of their side, their
// side the picture's shorter one, then half and a quarter of it: every such code from a
// sixteenth of the picture's shorter side up lies in the middle of one.
//
// A camera's frame (quick) is looked at whole only, at its size and made smaller by 2, in
// one look: the next frame comes within a fifteenth of a second, and a code held up to the
// camera fills much of it. *failed (when given) is the number of looks that failed.
void SearchPicture(const Picture& picture, bool quick, std::vector<SCENE_CODE>* codes, int* failed)
{
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryDownscale(false);

    std::vector<Picture> smaller(24);   // by factor; made when a view needs one
    auto scaled = [&](int factor) -> const Picture& {
        if (factor == 1)
            return picture;
        if (smaller[factor].grey.empty())
            smaller[factor] = Smaller(picture, factor);
        return smaller[factor];
    };
    auto view = [&](int x, int y, int w, int h, int factor) {
        const Picture& source = scaled(factor);
        View v = {&source, x / factor, y / factor, w / factor, h / factor, factor};
        v.w = std::min(v.w, source.width - v.x);
        v.h = std::min(v.h, source.height - v.y);
        return v;
    };

    std::vector<View> general;
    auto part = [&](int x, int y, int w, int h) {
        general.push_back(view(x, y, w, h, 1));
        for (int factor : {2, 3})
            if (std::min(w, h) / factor >= 240)
                general.push_back(view(x, y, w, h, factor));
    };
    std::vector<Seen> seen;
    if (quick) {
        general.push_back(view(0, 0, picture.width, picture.height, 1));
        if (std::min(picture.width, picture.height) / 2 >= 160)
            general.push_back(view(0, 0, picture.width, picture.height, 2));
        int lost = LookRounds({{general, hints}}, &seen);
        if (failed)
            *failed = lost;
        Nearest(picture, seen, codes);
        return;
    }
    part(0, 0, picture.width, picture.height);
    for (int parts : {2, 3}) {
        int pw = picture.width / parts, ph = picture.height / parts;
        int sx = parts == 2 ? pw / 2 : pw, sy = parts == 2 ? ph / 2 : ph;
        if (pw >= 32 && ph >= 32)
            for (int cy = 0; cy < 3; ++cy)
                for (int cx = 0; cx < 3; ++cx)
                    part(cx * sx, cy * sy, pw, ph);
    }

    std::vector<View> centred;
    int shorter = std::min(picture.width, picture.height);
    for (int side = shorter; side >= 64 && side * 4 >= shorter; side /= 2) {
        // Views of about 256 pixels a side: enough for a code of a quarter of one.
        int factor = std::max(1, std::min(23, side / 256));
        int step = std::max(1, side / 6);
        auto starts = [&](int length) {
            std::vector<int> at;
            for (int s = 0; s + side < length; s += step)
                at.push_back(s);
            at.push_back(length - side);
            return at;
        };
        for (int y : starts(picture.height))
            for (int x : starts(picture.width))
                centred.push_back(view(x, y, side, side, factor));
    }
    ZXing::DecodeHints centredHints = hints;
    centredHints.setFormats(ZXing::BarcodeFormat::Aztec | ZXing::BarcodeFormat::DataMatrix);
    centredHints.setTryRotate(false);   // both are read in any turn; turning only costs time

    // Three rounds side by side: the general views, and the centred ones in two halves.
    std::vector<Round> rounds(3);
    rounds[0] = {general, hints};
    size_t half = centred.size() / 2;
    rounds[1] = {std::vector<View>(centred.begin(), centred.begin() + static_cast<long>(half)), centredHints};
    rounds[2] = {std::vector<View>(centred.begin() + static_cast<long>(half), centred.end()), centredHints};
    int lost = LookRounds(rounds, &seen);
    if (failed)
        *failed = lost;
    Nearest(picture, seen, codes);
}

bool Search(const std::string& path, std::vector<SCENE_CODE>* codes)
{
    Picture picture;
    std::string error;
    if (!ReadPgm(path, &picture, &error)) {
        Say(error);
        return false;
    }
    int failed = 0;
    SearchPicture(picture, false, codes, &failed);
    if (failed > 0)
        Say("the barcode decoder failed on " + std::to_string(failed) + " of the looks at " + path +
            "; the codes of the other looks are kept");
    return true;
}

std::string Line(const SCENE_CODE& code)
{
    std::string line = SceneCodeLine(code);
    line.pop_back();
    return line;
}

// ---------------------------------------------------------------------------
// The scene command line
// ---------------------------------------------------------------------------

#ifndef SCENETOOL_SCENES_DIR
#define SCENETOOL_SCENES_DIR "sim/scenes"
#endif

// A failure of a scene verb: its reason on stderr, exit code 1.
int Fail(const std::string& text)
{
    Say(text);
    return 1;
}

struct SceneFiles {
    std::string scene;     // the scene file
    std::string picture;   // the picture drawn or converted for it, beside it
};

// A file's bytes, or false.
bool ReadBytes(const std::string& path, std::string* bytes)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream all;
    all << f.rdbuf();
    *bytes = all.str();
    return true;
}

// A scene file read with the scene library: false when it can't be read.
bool ReadScene(const std::string& path, SCENE_TEXT* scene, std::string* text = nullptr)
{
    std::string bytes;
    if (!ReadBytes(path, &bytes))
        return false;
    std::string decoded = SceneDecodeText(bytes);
    SceneParse(decoded, scene);
    if (text)
        *text = decoded;
    return true;
}

// Codes from SYM DATA [COND] groups; a word after the data that is not a symbology and
// reads as conditions is that code's conditions.
bool CodesOf(const std::string& verb, const std::vector<std::string>& args, std::vector<SCENE_CODE>* codes)
{
    const std::string usage = "scene " + verb + ": SYMBOLOGY DATA [CONDITIONS] [SYMBOLOGY DATA ...]";
    if (args.empty()) {
        Say(usage);
        return false;
    }
    for (size_t i = 0; i < args.size();) {
        SCENE_CODE code;
        code.nSym = KsvFindSymbology(args[i].c_str(), args[i].size());
        if (code.nSym < 0) {
            Say("scene " + verb + ": unknown symbology \"" + args[i] +
                "\" (scenetool symbologies lists them; conditions follow a code's data: glossy screen moving faint "
                "damaged)");
            return false;
        }
        if (i + 1 >= args.size()) {
            Say(usage);
            return false;
        }
        code.data = args[i + 1];
        i += 2;
        std::string unknown;
        unsigned conditions = 0;
        if (i < args.size() && KsvFindSymbology(args[i].c_str(), args[i].size()) < 0 &&
            SceneParseConditions(args[i], &conditions, &unknown) && conditions != 0) {
            code.conditions = conditions;
            ++i;
        }
        codes->push_back(code);
    }
    return true;
}

// Writes a scene of codes: the codes drawn by the encoder into the picture, then the scene
// file (its codes and the picture), each whole, so that the imager never reads half.
int WriteCodes(const SceneFiles& files, const std::vector<SCENE_CODE>& codes, const std::string& comment)
{
    std::string newPicture = files.picture + ".new";
    if (!Draw(newPicture, codes)) {
        std::remove(newPicture.c_str());
        return Fail("scene: the codes can't be drawn; the scene is as it was");
    }
    SCENE_TEXT scene;
    scene.codes = codes;
    scene.picture = fs::path(files.picture).filename().string();
    if (std::rename(newPicture.c_str(), files.picture.c_str()) != 0 ||
        !WriteWhole(files.scene, SceneWriteText(scene, comment))) {
        std::remove(newPicture.c_str());
        return Fail("scene: can't write " + files.scene);
    }
    for (const SCENE_CODE& code : codes)
        std::cout << "  in front of the imager: " << Line(code) << "\n";
    return 0;
}

// Runs a program with its arguments (found on PATH), its output on fd `captured` (1 or 2)
// into *text and the other to /dev/null; true when it exited with 0.
bool RunProgram(const std::vector<std::string>& args, int captured, std::string* text)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, captured == 1 ? 2 : 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], captured);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    text->clear();
    if (rc == 0) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof(buf));
            if (n > 0)
                text->append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    close(fds[0]);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The largest picture searched: a 50-megapixel photograph, at most 16384 pixels a side (the
// grey picture's own bound). Larger ones are refused from their header, before anything
// decodes them.
const long long MAX_PICTURE_PIXELS = 50LL * 1000 * 1000;
const int MAX_PICTURE_SIDE = 16384;

// The picture formats taken, as ImageMagick names them.
const char* const PICTURE_FORMATS[] = {"PNG", "JPEG", "BMP", "BMP2", "BMP3", "GIF", "TIFF", "PGM", "PPM", "PBM", "PNM"};

// What ImageMagick said about a picture, shortly: its first line that names a fault of the
// picture, without the program's name, the file's name and its own source place.
std::string Complaint(const std::string& text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("no images defined") != std::string::npos)
            continue;   // only that it wrote nothing
        size_t at = line.find(" @ ");
        if (at != std::string::npos)
            line.erase(at);
        size_t quote = line.find(" `");
        if (quote != std::string::npos)
            line.erase(quote);
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            line.erase(0, colon + 2);
        if (!line.empty())
            return line;
    }
    return "its data end early or are damaged";
}

// A picture's size as its header gives it, for the formats ImageMagick refuses silently
// beyond its own bounds (so that a picture too large is named as such): PNG, GIF, BMP, JPEG,
// PNM. False when the header is none of these or is cut short.
bool HeaderSize(const std::string& path, long long* width, long long* height)
{
    std::ifstream f(path, std::ios::binary);
    std::string head(64 * 1024, '\0');
    f.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(f.gcount()));
    auto byte = [&](size_t at) { return static_cast<unsigned char>(head[at]); };
    auto be = [&](size_t at, int n) {
        long long v = 0;
        for (int k = 0; k < n; ++k)
            v = v * 256 + byte(at + k);
        return v;
    };
    auto le = [&](size_t at, int n) {
        long long v = 0;
        for (int k = n - 1; k >= 0; --k)
            v = v * 256 + byte(at + k);
        return v;
    };
    if (head.size() >= 24 && head.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && head.compare(12, 4, "IHDR") == 0) {
        *width = be(16, 4);
        *height = be(20, 4);
        return true;
    }
    if (head.size() >= 10 && (head.compare(0, 6, "GIF87a") == 0 || head.compare(0, 6, "GIF89a") == 0)) {
        *width = le(6, 2);
        *height = le(8, 2);
        return true;
    }
    if (head.size() >= 26 && head.compare(0, 2, "BM") == 0) {
        *width = static_cast<int32_t>(le(18, 4));
        *height = std::llabs(static_cast<int32_t>(le(22, 4)));
        return true;
    }
    if (head.size() >= 4 && byte(0) == 0xFF && byte(1) == 0xD8) {
        // The markers up to a frame header (SOF0..SOF15 but DHT, JPG and DAC).
        for (size_t at = 2; at + 9 <= head.size();) {
            if (byte(at) != 0xFF)
                return false;
            unsigned marker = byte(at + 1);
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                *height = be(at + 5, 2);
                *width = be(at + 7, 2);
                return true;
            }
            at += 2 + static_cast<size_t>(be(at + 2, 2));
        }
        return false;
    }
    if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
        std::istringstream text(head.substr(2));
        auto number = [&](long long* value) {
            for (;;) {
                text >> std::ws;
                if (text.peek() != '#')
                    break;
                std::string comment;
                std::getline(text, comment);
            }
            return static_cast<bool>(text >> *value);
        };
        return number(width) && number(height);
    }
    return false;
}

// A picture in front of the imager: checked by its header (a picture at all, a format
// taken, not too large), made grey, searched for codes by the decoder; the codes found are
// the scene's codes. What can't be taken leaves the scene as it was.
int PutPicture(const SceneFiles& files, const std::string& file)
{
    if (!fs::is_regular_file(file))
        return Fail("scene picture: no file " + file);
    const std::string unchanged = "; the scene is as it was";
    long long width = 0, height = 0;
    auto tooLarge = [&]() {
        return width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE || width * height > MAX_PICTURE_PIXELS;
    };
    auto refuseSize = [&]() {
        return Fail("scene picture: " + file + " is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, larger than a picture may be (50 megapixels, 16384 a side)" + unchanged);
    };
    if (HeaderSize(file, &width, &height) && tooLarge())
        return refuseSize();
    // The first frame only; absolute, so that a name beginning with '-' is no option.
    std::string source = fs::absolute(file).string() + "[0]";
    std::string header;
    if (!RunProgram({"identify", "-ping", "-format", "%m %w %h\\n", source}, 1, &header))
        return Fail("scene picture: " + file + " is not a picture (PNG, BMP, JPEG, PGM)" + unchanged);
    std::string format;
    std::istringstream fields(header);
    if (!(fields >> format >> width >> height) || width <= 0 || height <= 0)
        return Fail("scene picture: " + file + " is not a picture (PNG, BMP, JPEG, PGM)" + unchanged);
    if (std::none_of(std::begin(PICTURE_FORMATS), std::end(PICTURE_FORMATS),
                     [&](const char* f) { return format == f; }))
        return Fail("scene picture: " + file + " is " + format + ", not a picture taken (PNG, BMP, JPEG, PGM)" +
                    unchanged);
    if (tooLarge())
        return refuseSize();
    // The format as the header named it, so that ImageMagick reads it as that and nothing
    // else; warnings are kept, as a picture cut short is only a warning to it.
    std::string newPicture = files.picture + ".new";
    std::string complaint;
    bool converted = RunProgram({"convert", "-limit", "time", "120", format + ":" + source, "-colorspace", "Gray",
                                 "-depth", "8", "pgm:" + newPicture},
                                2, &complaint);
    std::string lower = complaint;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    bool cut = lower.find("premature end") != std::string::npos || lower.find("corrupt") != std::string::npos
               || lower.find("truncat") != std::string::npos || lower.find("insufficient image data") != std::string::npos
               || lower.find("unexpected end") != std::string::npos;
    if (!converted || cut) {
        std::remove(newPicture.c_str());
        return Fail("scene picture: " + file + " can't be read whole (" + Complaint(complaint) + ")" + unchanged);
    }
    SCENE_TEXT scene;
    if (!Search(newPicture, &scene.codes)) {
        std::remove(newPicture.c_str());
        return Fail("scene picture: " + file + " can't be searched" + unchanged);
    }
    scene.picture = fs::path(files.picture).filename().string();
    if (std::rename(newPicture.c_str(), files.picture.c_str()) != 0 ||
        !WriteWhole(files.scene, SceneWriteText(scene, fs::path(file).filename().string()))) {
        std::remove(newPicture.c_str());
        return Fail("scene: can't write " + files.scene);
    }
    for (const SCENE_CODE& code : scene.codes)
        std::cout << "  found: " << Line(code) << "\n";
    if (scene.codes.empty())
        std::cout << "  no code found in " << file << ": the imager sees the picture and reads nothing\n";
    return 0;
}

// The scene's codes without its picture: the imager then draws the codes itself.
int DropPicture(const SceneFiles& files)
{
    SCENE_TEXT scene;
    if (fs::exists(files.scene) && !ReadScene(files.scene, &scene))
        return Fail("scene: can't read " + files.scene);
    scene.picture.clear();
    if (!WriteWhole(files.scene, SceneWriteText(scene)))
        return Fail("scene: can't write " + files.scene);
    std::remove(files.picture.c_str());
    std::cout << "  no picture: the imager draws the codes itself\n";
    return 0;
}

// The first line of a ready scene, when it is a comment: what the scene is.
std::string Description(const std::string& text)
{
    std::string first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    if (first.empty() || first[0] != '#')
        return std::string();
    size_t start = first.find_first_not_of(' ', 1);
    return start == std::string::npos ? std::string() : first.substr(start);
}

int List()
{
    std::vector<fs::path> scenes;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(SCENETOOL_SCENES_DIR, ec))
        if (e.path().extension() == ".scene")
            scenes.push_back(e.path());
    if (ec)
        return Fail(std::string("scene list: no ready scenes in ") + SCENETOOL_SCENES_DIR);
    std::sort(scenes.begin(), scenes.end());
    for (const fs::path& p : scenes) {
        std::string bytes;
        ReadBytes(p.string(), &bytes);
        char line[512];
        std::snprintf(line, sizeof(line), "  %-8s %s\n", p.stem().string().c_str(),
                      Description(SceneDecodeText(bytes)).c_str());
        std::cout << line;
    }
    return 0;
}

int Load(const SceneFiles& files, const std::string& what)
{
    std::string file = what;
    if (!fs::is_regular_file(file))
        file = std::string(SCENETOOL_SCENES_DIR) + "/" + what + ".scene";
    SCENE_TEXT ready;
    std::string text;
    if (!fs::is_regular_file(file) || !ReadScene(file, &ready, &text))
        return Fail("scene load: no scene " + what + " (./terminal scene list)");
    if (!ready.warnings.empty())
        return Fail("scene load: " + file + ", " + ready.warnings[0] + "; the scene is as it was");
    if (!ready.picture.empty()) {
        fs::path picture = ready.picture;
        if (picture.is_relative())
            picture = fs::path(file).parent_path() / picture;
        return PutPicture(files, picture.string());
    }
    if (ready.codes.empty())
        return Fail("scene load: " + file + " has no codes and no picture");
    return WriteCodes(files, ready.codes, Description(text));
}

int Show(const SceneFiles& files)
{
    std::string bytes;
    if (!ReadBytes(files.scene, &bytes)) {
        std::cout << "(nothing in front of the imager)\n";
        return 0;
    }
    std::cout << bytes;
    if (!bytes.empty() && bytes.back() != '\n')
        std::cout << "\n";
    SCENE_TEXT scene;
    SceneParse(SceneDecodeText(bytes), &scene);
    for (const std::string& w : scene.warnings)
        std::cout << "skipped: " << w << "\n";
    if (!scene.picture.empty() && !ScenePictureIsRooted(scene.picture)) {
        fs::path picture = fs::path(files.scene).parent_path() / scene.picture;
        if (!fs::is_regular_file(picture))
            std::cout << "skipped: picture " << picture.string() << ": no such file\n";
    }
    return 0;
}

// Reads n bytes from fd whole; false at its end (or a signal that ends the frames).
bool ReadFull(int fd, unsigned char* out, size_t n)
{
    for (size_t done = 0; done < n;) {
        ssize_t got = read(fd, out + done, n - done);
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

void Stop(int) {}

// A camera in front of the imager: frames on stdin until it ends, each 640 x 480 grey
// bytes, rows top down. Each frame becomes the scene's picture at once (Form03's preview
// shows it) and is searched; the scene's codes are those of the last frame searched. A
// line for each frame on stdout once the scene holds it ("frame N COUNT", then a scene
// line for each code), so that the sender knows when to send the next. At the end of the
// frames (or on a signal to stop) the scene is put back as it was before the first.
int Frames(const SceneFiles& files)
{
    std::string oldScene, oldPicture;
    bool hadScene = ReadBytes(files.scene, &oldScene);
    bool hadPicture = ReadBytes(files.picture, &oldPicture);
    // Stopping ends the read of a frame, not the tool, so that the scene is put back.
    struct sigaction stop = {};
    stop.sa_handler = Stop;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Picture frame;
    frame.width = VIEW_W;
    frame.height = VIEW_H;
    frame.grey.resize(static_cast<size_t>(VIEW_W) * VIEW_H);
    const std::string head = "P5\n" + std::to_string(VIEW_W) + " " + std::to_string(VIEW_H) + "\n255\n";
    const std::string pictureName = fs::path(files.picture).filename().string();
    std::string shown;   // the codes the scene file holds, as scene lines
    bool written = false, ok = true;
    for (unsigned long n = 1; ok && ReadFull(0, frame.grey.data(), frame.grey.size()); ++n) {
        std::string bytes = head;
        bytes.append(reinterpret_cast<const char*>(frame.grey.data()), frame.grey.size());
        std::vector<SCENE_CODE> codes;
        SearchPicture(frame, true, &codes, nullptr);
        std::string lines;
        for (const SCENE_CODE& code : codes)
            lines += Line(code) + "\n";
        ok = WriteWhole(files.picture, bytes);
        if (ok && (!written || lines != shown)) {
            SCENE_TEXT scene;
            scene.codes = codes;
            scene.picture = pictureName;
            ok = WriteWhole(files.scene, SceneWriteText(scene, "what the camera sees"));
            shown = lines;
            written = true;
        }
        if (!ok)
            Say("scene frames: can't write " + files.scene);
        std::string said = "frame " + std::to_string(n) + " " + std::to_string(codes.size()) + "\n" + lines;
        if (write(1, said.data(), said.size()) != static_cast<ssize_t>(said.size()))
            break;
    }
    // The picture first: the scene put back names it.
    bool back = hadPicture ? WriteWhole(files.picture, oldPicture) : (std::remove(files.picture.c_str()), true);
    back = (hadScene ? WriteWhole(files.scene, oldScene) : (std::remove(files.scene.c_str()), true)) && back;
    if (!back)
        return Fail("scene frames: can't put the scene back in " + files.scene);
    return ok ? 0 : 1;
}

int SceneCommand(const std::string& terminal, const std::string& sceneFile, const std::vector<std::string>& words)
{
    std::string verb = words.empty() ? "show" : words[0];
    std::vector<std::string> args(words.begin() + (words.empty() ? 0 : 1), words.end());
    if (verb == "list")
        return List();

    SceneFiles files;
    if (!sceneFile.empty()) {
        files.scene = fs::weakly_canonical(fs::absolute(sceneFile)).string();
    } else if (!terminal.empty()) {
        fs::path dir = fs::weakly_canonical(fs::absolute(terminal));
        if (!fs::is_directory(dir / "drive_c"))
            return Fail("scene: no terminal at " + dir.string() + " (./terminal play or create makes one)");
        files.scene = (dir / "drive_c" / "Simulator" / "scene.txt").string();
    } else {
        return Fail("scene: --terminal DIR or --file SCENE names the scene");
    }
    fs::path scenePath = files.scene;
    files.picture = (scenePath.parent_path() / (scenePath.stem().string() + "-picture.pgm")).string();
    std::error_code ec;
    fs::create_directories(scenePath.parent_path(), ec);

    if (verb == "show")
        return Show(files);
    if (verb == "clear") {
        std::remove(files.scene.c_str());
        std::remove(files.picture.c_str());
        std::cout << "nothing in front of the imager\n";
        return 0;
    }
    if (verb == "set" || verb == "add") {
        std::vector<SCENE_CODE> codes;
        if (verb == "add" && fs::exists(files.scene)) {
            SCENE_TEXT scene;
            if (!ReadScene(files.scene, &scene))
                return Fail("scene: can't read " + files.scene);
            for (const std::string& w : scene.warnings)
                Say("scene add: left out, as the imager skips it: " + w);
            codes = scene.codes;
        }
        if (!CodesOf(verb, args, &codes))
            return 1;
        return WriteCodes(files, codes, std::string());
    }
    if (verb == "load") {
        if (args.size() != 1)
            return Fail("scene load: NAME (./terminal scene list) or FILE");
        return Load(files, args[0]);
    }
    if (verb == "frames" && args.empty())
        return Frames(files);
    if (verb == "picture") {
        if (args.size() != 1)
            return Fail("scene picture: FILE (PNG, BMP, JPEG, PGM)");
        if (args[0] == "none")
            return DropPicture(files);
        return PutPicture(files, args[0]);
    }
    return Fail("scene: show, list, clear, set SYMBOLOGY DATA ..., add SYMBOLOGY DATA ..., load NAME, picture FILE");
}

void Usage()
{
    std::cerr << "usage: scenetool [--as NAME] (--terminal DIR | --file SCENE) [show | list | clear | set SYM DATA [COND] ... |\n"
                 "                 add SYM DATA [COND] ... | load NAME|FILE | picture FILE|none | frames]\n"
                 "       scenetool draw OUT.pgm SYMBOLOGY DATA [SYMBOLOGY DATA ...]\n"
                 "       scenetool draw-scene OUT.pgm SCENE.txt\n"
                 "       scenetool read PICTURE.pgm\n"
                 "       scenetool symbologies\n";
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() >= 2 && words[0] == "--as") {
        g_name = words[1];
        words.erase(words.begin(), words.begin() + 2);
    }
    std::string verb = words.empty() ? "" : words[0];
    if (verb == "--terminal" || verb == "--file") {
        if (words.size() < 2)
            return Fail("scene: " + verb + " needs a value");
        std::string value = words[1];
        words.erase(words.begin(), words.begin() + 2);
        return SceneCommand(verb == "--terminal" ? value : "", verb == "--file" ? value : "", words);
    }
    if (verb == "show" || verb == "list" || verb == "clear" || verb == "set" || verb == "add" || verb == "load" ||
        verb == "picture")
        return SceneCommand("", "", words);

    if (verb == "draw" && words.size() >= 4 && words.size() % 2 == 0) {
        std::vector<SCENE_CODE> codes;
        for (size_t i = 2; i + 1 < words.size(); i += 2) {
            SCENE_CODE code;
            code.nSym = KsvFindSymbology(words[i].c_str(), words[i].size());
            if (code.nSym < 0)
                return Fail("unknown symbology " + words[i]);
            code.data = words[i + 1];
            codes.push_back(code);
        }
        return Draw(words[1], codes) ? 0 : 1;
    }
    if (verb == "draw-scene" && words.size() == 3) {
        SCENE_TEXT scene;
        if (!ReadScene(words[2], &scene))
            return Fail("cannot open " + words[2]);
        for (const std::string& w : scene.warnings)
            Say("skipped, " + w);
        if (scene.codes.empty())
            return Fail("no codes in " + words[2]);
        return Draw(words[1], scene.codes) ? 0 : 1;
    }
    if (verb == "read" && words.size() == 2) {
        std::vector<SCENE_CODE> codes;
        if (!Search(words[1], &codes))
            return 1;
        for (const SCENE_CODE& code : codes)
            std::cout << Line(code) << "\n";
        return 0;
    }
    if (verb == "symbologies" && words.size() == 1) {
        for (int i = 0; i < KSV_SYM_COUNT; ++i) {
            const Printed* p = FindPrinted(i);
            std::cout << g_ksvSymbologies[i].pszName
                      << (!p || p->zint == 0                          ? "\tnot drawn\n"
                          : p->zxing != ZXing::BarcodeFormat::None ? "\tdrawn, found\n"
                                                                   : "\tdrawn\n");
        }
        return 0;
    }
    Usage();
    return 2;
}
