// scenetool: real barcodes for the imager's scene, on the host side.
//
//   scenetool draw OUT.pgm SYMBOLOGY DATA [SYMBOLOGY DATA ...]
//       draws the codes with the barcode encoder into a 640 x 480 grey picture laid out
//       as the imager lays out a scene: the first code in the middle (under the aimer),
//       the next eight around it (left, right, above, below, then the corners)
//   scenetool draw-scene OUT.pgm SCENE.txt
//       the same for the codes of a scene file
//   scenetool read PICTURE.pgm
//       searches a grey picture (PGM, P5 or P2) for codes with the barcode decoder and
//       prints each as a scene line: symbology, tab, data (tab, LF, CR and backslash
//       escaped as the scene file writes them)
//   scenetool symbologies
//       the scene's symbologies the encoder draws and the decoder finds
//
// Exit code 0; 1 when a code can't be drawn or a picture read (the reason on stderr);
// 2 for usage. read finds nothing: exit code 0, no lines.

#include <ZXing/ReadBarcode.h>
#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int VIEW_W = 640, VIEW_H = 480;
const unsigned char DESK = 0x90, LABEL = 0xFF;

// The scene's symbology names, how the encoder draws each, and which the decoder reports
// as it. Symbologies the encoder lacks are drawn as their nearest printed form (TLC39's
// linear part is Code 39).
struct Symbology {
    const char* name;
    int zint;                       // 0: not drawn
    ZXing::BarcodeFormat zxing;     // None: not found in pictures
};

const Symbology SYMBOLOGIES[] = {
    {"AustralianPostal", BARCODE_AUSPOST, ZXing::BarcodeFormat::None},
    {"Aztec", BARCODE_AZTEC, ZXing::BarcodeFormat::Aztec},
    {"AztecMesa", BARCODE_AZTEC, ZXing::BarcodeFormat::None},
    {"BritishPostal", BARCODE_RM4SCC, ZXing::BarcodeFormat::None},
    {"Codabar", BARCODE_CODABAR, ZXing::BarcodeFormat::Codabar},
    {"CodablockF", BARCODE_CODABLOCKF, ZXing::BarcodeFormat::None},
    {"Code11", BARCODE_CODE11, ZXing::BarcodeFormat::None},
    {"Code128", BARCODE_CODE128, ZXing::BarcodeFormat::Code128},
    {"Code32", BARCODE_CODE32, ZXing::BarcodeFormat::None},
    {"Code39", BARCODE_CODE39, ZXing::BarcodeFormat::Code39},
    {"Code49", BARCODE_CODE49, ZXing::BarcodeFormat::None},
    {"Code93", BARCODE_CODE93, ZXing::BarcodeFormat::Code93},
    {"DataMatrix", BARCODE_DATAMATRIX, ZXing::BarcodeFormat::DataMatrix},
    {"DutchPostal", BARCODE_KIX, ZXing::BarcodeFormat::None},
    {"EAN128", BARCODE_GS1_128, ZXing::BarcodeFormat::None},   // found as Code128 with its GS1 mark
    {"EAN13", BARCODE_EANX, ZXing::BarcodeFormat::EAN13},
    {"EAN8", BARCODE_EANX, ZXing::BarcodeFormat::EAN8},
    {"GS1DatabarComposite", BARCODE_DBAR_OMN, ZXing::BarcodeFormat::None},
    {"HanXin", BARCODE_HANXIN, ZXing::BarcodeFormat::None},
    {"IATA", BARCODE_C25IATA, ZXing::BarcodeFormat::None},
    {"ISBT", BARCODE_CODE128, ZXing::BarcodeFormat::None},
    {"ITF", BARCODE_C25INTER, ZXing::BarcodeFormat::ITF},
    {"JapanesePostal", BARCODE_JAPANPOST, ZXing::BarcodeFormat::None},
    {"Maxicode", BARCODE_MAXICODE, ZXing::BarcodeFormat::MaxiCode},
    {"MicroPDF", BARCODE_MICROPDF417, ZXing::BarcodeFormat::None},
    {"MSI", BARCODE_MSI_PLESSEY, ZXing::BarcodeFormat::None},
    {"PDF417", BARCODE_PDF417, ZXing::BarcodeFormat::PDF417},
    {"PlanetCode", BARCODE_PLANET, ZXing::BarcodeFormat::None},
    {"Postnet", BARCODE_POSTNET, ZXing::BarcodeFormat::None},
    {"QR", BARCODE_QRCODE, ZXing::BarcodeFormat::QRCode},
    {"RSS", BARCODE_DBAR_OMN, ZXing::BarcodeFormat::DataBar},
    {"TLC39", BARCODE_CODE39, ZXing::BarcodeFormat::None},
    {"UPCA", BARCODE_UPCA, ZXing::BarcodeFormat::UPCA},
    {"UPCE", BARCODE_UPCE, ZXing::BarcodeFormat::UPCE},
};

const Symbology* FindSymbology(const std::string& name)
{
    for (const Symbology& s : SYMBOLOGIES) {
        if (name.size() == strlen(s.name)
            && std::equal(name.begin(), name.end(), s.name,
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
            return &s;
    }
    return nullptr;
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

int Draw(const std::string& out, const std::vector<std::pair<std::string, std::string>>& codes)
{
    Picture view;
    view.width = VIEW_W;
    view.height = VIEW_H;
    view.grey.assign(static_cast<size_t>(VIEW_W) * VIEW_H, DESK);
    int count = static_cast<int>(std::min<size_t>(codes.size(), 9));
    for (int i = 0; i < count; ++i) {
        const Symbology* symbology = FindSymbology(codes[i].first);
        if (!symbology) {
            std::cerr << "scenetool: unknown symbology " << codes[i].first << "\n";
            return 1;
        }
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
            if (!Encode(*symbology, codes[i].second, pixels * 0.5f, &code, &error)) {
                std::cerr << "scenetool: " << codes[i].first << " \"" << codes[i].second << "\": " << error << "\n";
                return 1;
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
    std::string tmp = out + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << "P5\n" << VIEW_W << " " << VIEW_H << "\n255\n";
        f.write(reinterpret_cast<const char*>(view.grey.data()), static_cast<std::streamsize>(view.grey.size()));
        if (!f) {
            std::cerr << "scenetool: cannot write " << out << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::cerr << "scenetool: cannot write " << out << "\n";
        return 1;
    }
    return 0;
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

std::string SceneName(const ZXing::Result& result)
{
    // GS1-128 is a Code 128 with the GS1 mark (symbology identifier ]C1).
    if (result.format() == ZXing::BarcodeFormat::Code128 && result.symbologyIdentifier() == "]C1")
        return "EAN128";
    if (result.format() == ZXing::BarcodeFormat::DataBarExpanded)
        return "RSS";
    if (result.format() == ZXing::BarcodeFormat::MicroQRCode)
        return "QR";
    for (const Symbology& s : SYMBOLOGIES)
        if (s.zxing == result.format())
            return s.name;
    return std::string();
}

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

int Read(const std::string& path)
{
    Picture picture;
    std::string error;
    if (!ReadPgm(path, &picture, &error)) {
        std::cerr << "scenetool: " << error << "\n";
        return 1;
    }
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    // The whole picture first, then each ninth of it: the decoder finds some kinds of
    // matrix code only one to a picture.
    // Nearest the middle first: that one lies under the aimer.
    std::vector<std::pair<long, std::string>> found;
    auto search = [&](int x, int y, int w, int h) {
        ZXing::ImageView view(&picture.At(x, y), w, h, ZXing::ImageFormat::Lum, picture.width);
        for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
            std::string name = SceneName(result);
            if (!result.isValid() || name.empty())
                continue;
            std::string line = name + "\t" + Escape(result.text());
            ZXing::PointI centre = ZXing::Center(result.position());
            long dx = x + centre.x - picture.width / 2, dy = y + centre.y - picture.height / 2;
            if (std::none_of(found.begin(), found.end(), [&](const std::pair<long, std::string>& f) { return f.second == line; }))
                found.emplace_back(dx * dx + dy * dy, line);
        }
    };
    search(0, 0, picture.width, picture.height);
    int cw = picture.width / 3, ch = picture.height / 3;
    if (cw >= 32 && ch >= 32)
        for (int cy = 0; cy < 3; ++cy)
            for (int cx = 0; cx < 3; ++cx)
                search(cx * cw, cy * ch, cw, ch);
    std::stable_sort(found.begin(), found.end(),
                     [](const std::pair<long, std::string>& a, const std::pair<long, std::string>& b) { return a.first < b.first; });
    for (const auto& f : found)
        std::cout << f.second << "\n";
    return 0;
}

// The codes of a scene file (its format: symbology, tab or first blank, data, optional
// tab and conditions; \\t \\n \\r \\\\ escapes in the data), picture lines left out.
bool ReadSceneCodes(const std::string& path, std::vector<std::pair<std::string, std::string>>* codes)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::cerr << "scenetool: cannot open " << path << "\n";
        return false;
    }
    std::string line;
    bool first = true;
    while (std::getline(f, line)) {
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        first = false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        size_t cut = line.find('\t');
        if (cut == std::string::npos)
            cut = line.find(' ');
        if (cut == std::string::npos)
            continue;
        std::string name = line.substr(0, cut), rest = line.substr(cut + 1);
        rest = rest.substr(0, rest.find('\t'));
        if (FindSymbology(name) == nullptr) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower != "picture")
                std::cerr << "scenetool: skipped, unknown symbology: " << name << "\n";
            continue;
        }
        std::string data;
        for (size_t k = 0; k < rest.size(); ++k) {
            if (rest[k] == '\\' && k + 1 < rest.size()) {
                char c = rest[k + 1];
                if (c == 't' || c == 'n' || c == 'r' || c == '\\') {
                    data += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : '\\';
                    ++k;
                    continue;
                }
            }
            data += rest[k];
        }
        codes->emplace_back(name, data);
    }
    return true;
}

void Usage()
{
    std::cerr << "usage: scenetool draw OUT.pgm SYMBOLOGY DATA [SYMBOLOGY DATA ...]\n"
                 "       scenetool draw-scene OUT.pgm SCENE.txt\n"
                 "       scenetool read PICTURE.pgm\n"
                 "       scenetool symbologies\n";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "draw" && argc >= 5 && (argc - 3) % 2 == 0) {
        std::vector<std::pair<std::string, std::string>> codes;
        for (int i = 3; i + 1 < argc; i += 2)
            codes.emplace_back(argv[i], argv[i + 1]);
        return Draw(argv[2], codes);
    }
    if (verb == "draw-scene" && argc == 4) {
        std::vector<std::pair<std::string, std::string>> codes;
        if (!ReadSceneCodes(argv[3], &codes))
            return 1;
        if (codes.empty()) {
            std::cerr << "scenetool: no codes in " << argv[3] << "\n";
            return 1;
        }
        return Draw(argv[2], codes);
    }
    if (verb == "read" && argc == 3)
        return Read(argv[2]);
    if (verb == "symbologies" && argc == 2) {
        for (const Symbology& s : SYMBOLOGIES)
            std::cout << s.name << (s.zxing != ZXing::BarcodeFormat::None ? "\tdrawn, found\n" : "\tdrawn\n");
        return 0;
    }
    Usage();
    return 2;
}
