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
#include <spawn.h>
#include <sys/wait.h>
#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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

// The codes in a grey picture (PGM), nearest the middle first: that one lies under the aimer.
bool Search(const std::string& path, std::vector<SCENE_CODE>* codes)
{
    Picture picture;
    std::string error;
    if (!ReadPgm(path, &picture, &error)) {
        Say(error);
        return false;
    }
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    // The whole picture first, then each ninth of it: the decoder finds some kinds of
    // matrix code only one to a picture.
    std::vector<std::pair<long, SCENE_CODE>> found;
    auto search = [&](int x, int y, int w, int h) {
        ZXing::ImageView view(&picture.At(x, y), w, h, ZXing::ImageFormat::Lum, picture.width);
        for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
            int sym = SceneSymbology(result);
            if (!result.isValid() || sym < 0)
                continue;
            SCENE_CODE code;
            code.nSym = sym;
            code.data = result.text();
            ZXing::PointI centre = ZXing::Center(result.position());
            long dx = x + centre.x - picture.width / 2, dy = y + centre.y - picture.height / 2;
            if (std::none_of(found.begin(), found.end(), [&](const std::pair<long, SCENE_CODE>& f) {
                    return f.second.nSym == code.nSym && f.second.data == code.data;
                }))
                found.emplace_back(dx * dx + dy * dy, code);
        }
    };
    search(0, 0, picture.width, picture.height);
    int cw = picture.width / 3, ch = picture.height / 3;
    if (cw >= 32 && ch >= 32)
        for (int cy = 0; cy < 3; ++cy)
            for (int cx = 0; cx < 3; ++cx)
                search(cx * cw, cy * ch, cw, ch);
    std::stable_sort(found.begin(), found.end(),
                     [](const std::pair<long, SCENE_CODE>& a, const std::pair<long, SCENE_CODE>& b) { return a.first < b.first; });
    for (const auto& f : found)
        codes->push_back(f.second);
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

// Runs a program with its arguments (found on PATH); true when it exited with 0.
bool RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A picture in front of the imager: made grey, searched for codes by the decoder; the
// codes found are the scene's codes.
int PutPicture(const SceneFiles& files, const std::string& file)
{
    if (!fs::is_regular_file(file))
        return Fail("scene picture: no file " + file);
    std::string newPicture = files.picture + ".new";
    if (!RunProgram({"convert", file, "-colorspace", "Gray", "-depth", "8", "pgm:" + newPicture})) {
        std::remove(newPicture.c_str());
        return Fail("scene picture: " + file + " is no picture ImageMagick can read");
    }
    SCENE_TEXT scene;
    if (!Search(newPicture, &scene.codes)) {
        std::remove(newPicture.c_str());
        return Fail("scene picture: " + file + " can't be searched");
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
                 "                 add SYM DATA [COND] ... | load NAME|FILE | picture FILE|none]\n"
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
