// The scene command line natively, beside the imager's reading of it under Wine
// (sim/play/scene_test): that it knows the whole symbology list, that what its verbs write
// is read back by the scene library as the codes given, and that pictures of every size,
// codes and photographs made here are searched without a failure of the decoder and give
// the codes in them, while what is no picture, cut short or too large is refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SceneFormat.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs scenetool with these words; its exit code, and stdout and stderr in *output.
int Tool(const std::vector<std::string>& words, std::string* output)
{
    std::string command = SCENETOOL_BIN;
    for (const std::string& w : words)
        command += " " + Quoted(w);
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    output->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        output->append(buf, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream all;
    all << f.rdbuf();
    return all.str();
}

class SceneTool : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("scenetool_test-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        m_scene = (m_dir / "scene.txt").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    int Scene(std::vector<std::string> words, std::string* output)
    {
        words.insert(words.begin(), {"--file", m_scene});
        return Tool(words, output);
    }

    SCENE_TEXT Parsed()
    {
        SCENE_TEXT scene;
        SceneParse(SceneDecodeText(ReadText(m_scene)), &scene);
        return scene;
    }

    fs::path m_dir;
    std::string m_scene;
};

TEST_F(SceneTool, KnowsEverySymbologyOfTheList)
{
    std::string out;
    ASSERT_EQ(0, Tool({"symbologies"}, &out)) << out;
    std::string want;
    for (const KSV_SYMBOLOGY& s : g_ksvSymbologies) {
        std::string name = s.pszName;
        want += name + (name == "CanadianPostal" || name == "OCR" ? "\tnot drawn\n" : "");
    }
    std::string got;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.find('\t');
        ASSERT_NE(std::string::npos, tab) << line;
        got += line.substr(0, tab) + (line.substr(tab) == "\tnot drawn" ? "\tnot drawn\n" : "");
    }
    EXPECT_EQ(want, got);
}

TEST_F(SceneTool, WhatSetAndAddWriteReadsBackAsTheCodesGiven)
{
    std::string out;
    const std::string awkward = "tab\tLF\nCR\rback\\slash \xE6\x97\xA5\xE6\x9C\xAC";
    ASSERT_EQ(0, Scene({"set", "QR", awkward, "glossy,faint", "Code128", "B-2"}, &out)) << out;
    ASSERT_EQ(0, Scene({"add", "datamatrix", "LOT 9"}, &out)) << out;
    SCENE_TEXT scene = Parsed();
    EXPECT_TRUE(scene.warnings.empty());
    ASSERT_EQ(3u, scene.codes.size());
    EXPECT_EQ(KSV_SYM_QR, scene.codes[0].nSym);
    EXPECT_EQ(awkward, scene.codes[0].data);
    EXPECT_EQ(unsigned(KSV_COND_GLOSSY | KSV_COND_FAINT), scene.codes[0].conditions);
    EXPECT_EQ("B-2", scene.codes[1].data);
    EXPECT_EQ(0u, scene.codes[1].conditions);
    EXPECT_EQ(KSV_SYM_DATAMATRIX, scene.codes[2].nSym);
    EXPECT_EQ("scene-picture.pgm", scene.picture);
    EXPECT_EQ("P5\n640 480\n255\n", ReadText(m_dir / "scene-picture.pgm").substr(0, 15));
    EXPECT_FALSE(fs::exists(m_dir / "scene.txt.tmp"));
    EXPECT_FALSE(fs::exists(m_dir / "scene-picture.pgm.new"));
}

TEST_F(SceneTool, ReadyScenesLoadWithTheirPictureOnALineOfItsOwn)
{
    for (const char* name : {"qr", "ean13", "shelf", "tlc39"}) {
        SCOPED_TRACE(name);
        std::string out;
        ASSERT_EQ(0, Scene({"load", name}, &out)) << out;
        SCENE_TEXT ready, loaded = Parsed();
        SceneParse(SceneDecodeText(ReadText(fs::path(SCENETOOL_SCENES_DIR) / (std::string(name) + ".scene"))), &ready);
        EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings[0];
        ASSERT_EQ(ready.codes.size(), loaded.codes.size());
        for (size_t i = 0; i < ready.codes.size(); ++i) {
            EXPECT_EQ(ready.codes[i].nSym, loaded.codes[i].nSym);
            EXPECT_EQ(ready.codes[i].data, loaded.codes[i].data);
        }
        EXPECT_EQ("scene-picture.pgm", loaded.picture);
    }
}

TEST_F(SceneTool, PictureNoneKeepsTheCodesAndClearRemovesBoth)
{
    std::string out;
    ASSERT_EQ(0, Scene({"set", "QR", "A1"}, &out)) << out;
    ASSERT_EQ(0, Scene({"picture", "none"}, &out)) << out;
    SCENE_TEXT scene = Parsed();
    ASSERT_EQ(1u, scene.codes.size());
    EXPECT_EQ("", scene.picture);
    EXPECT_FALSE(fs::exists(m_dir / "scene-picture.pgm"));
    ASSERT_EQ(0, Scene({"clear"}, &out)) << out;
    EXPECT_FALSE(fs::exists(m_scene));
    ASSERT_EQ(0, Scene({"show"}, &out)) << out;
    EXPECT_EQ("(nothing in front of the imager)\n", out);
}


// ---------------------------------------------------------------------------
// Pictures searched for codes: sizes, symbologies, places, photographs, refusals
// ---------------------------------------------------------------------------

struct Grey {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    unsigned char& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    unsigned char At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Grey Plain(int width, int height, unsigned char level)
{
    Grey g;
    g.width = width;
    g.height = height;
    g.pixels.assign(static_cast<size_t>(width) * height, level);
    return g;
}

bool ReadP5(const fs::path& path, Grey* g)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(f >> magic >> g->width >> g->height >> maxval) || magic != "P5" || maxval != 255)
        return false;
    f.get();
    g->pixels.resize(static_cast<size_t>(g->width) * g->height);
    return static_cast<bool>(f.read(reinterpret_cast<char*>(g->pixels.data()), static_cast<std::streamsize>(g->pixels.size())));
}

void WriteP5(const fs::path& path, const Grey& g)
{
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << g.width << " " << g.height << "\n255\n";
    f.write(reinterpret_cast<const char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
}

// One code drawn by scenetool (the encoder), cut out of its view: the white label with
// the code on it, nothing of the grey desk around.
Grey Label(const fs::path& dir, const std::string& symbology, const std::string& data)
{
    fs::path drawn = dir / "drawn.pgm";
    std::string out;
    Grey view, label;
    EXPECT_EQ(0, Tool({"draw", drawn.string(), symbology, data}, &out)) << out;
    if (!ReadP5(drawn, &view)) {
        ADD_FAILURE() << "scenetool draw wrote no picture";
        return label;
    }
    const unsigned char desk = view.At(0, 0);
    int x0 = view.width, y0 = view.height, x1 = -1, y1 = -1;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x)
            if (view.At(x, y) != desk) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    label = Plain(x1 - x0 + 1, y1 - y0 + 1, 0xFF);
    for (int y = 0; y < label.height; ++y)
        for (int x = 0; x < label.width; ++x)
            label.At(x, y) = view.At(x0 + x, y0 + y);
    return label;
}

// A label laid into a picture, scaled (each pixel taken from the nearest of the label's),
// its centre at (cx, cy).
void Lay(Grey* picture, const Grey& label, double scale, int cx, int cy)
{
    int w = static_cast<int>(label.width * scale), h = static_cast<int>(label.height * scale);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int px = cx - w / 2 + x, py = cy - h / 2 + y;
            if (px >= 0 && py >= 0 && px < picture->width && py < picture->height)
                picture->At(px, py) =
                    label.At(std::min(label.width - 1, static_cast<int>(x / scale)),
                             std::min(label.height - 1, static_cast<int>(y / scale)));
        }
}

// A scale that makes the label this part of the picture's width (and fit its height).
double Fit(const Grey& picture, const Grey& label, double part)
{
    return std::min(part * picture.width / label.width, 0.9 * picture.height / label.height);
}

struct Wanted {
    const char* symbology;
    const char* data;
    double part;   // of the picture's width it takes in the table of sizes (bars need 2 pixels or more)
};

const Wanted EAN13 = {"EAN13", "4006381333931", 0.36};
const Wanted CODE128 = {"Code128", "SCENE-128/42", 0.6};
const Wanted QR = {"QR", "https://example.com/item/42", 0.36};
const Wanted DATAMATRIX = {"DataMatrix", "LOT 9 2026", 0.3};

class ScenePicture : public SceneTool {
protected:
    Grey LabelOf(const Wanted& w) { return Label(m_dir, w.symbology, w.data); }

    // Puts a picture in front of the imager and expects exactly these codes, in this order,
    // and nothing said on stderr about the decoder.
    void ExpectFound(const fs::path& picture, const std::vector<Wanted>& wanted)
    {
        std::string out;
        ASSERT_EQ(0, Scene({"picture", picture.string()}, &out)) << out;
        EXPECT_EQ(std::string::npos, out.find("decoder failed")) << out;
        SCENE_TEXT scene = Parsed();
        EXPECT_TRUE(scene.warnings.empty());
        EXPECT_EQ("scene-picture.pgm", scene.picture);
        std::string want, got;
        for (const Wanted& w : wanted)
            want += std::string(w.symbology) + " " + w.data + "\n";
        for (const SCENE_CODE& c : scene.codes)
            got += std::string(g_ksvSymbologies[c.nSym].pszName) + " " + c.data + "\n";
        EXPECT_EQ(want, got) << out;
    }
};

// Every size of picture with every kind of code, in the middle and off it. The decoder
// library used to abort on some of these (an EAN-13 alone in the middle of 1000 x 800).
TEST_F(ScenePicture, EachSymbologyIsFoundAtEverySizeInTheMiddleAndOffIt)
{
    const struct { int width, height; } SIZES[] = {{640, 480},   {1000, 800},  {1280, 960}, {1600, 1200},
                                                   {2000, 1500}, {1234, 777},  {777, 1234}};
    const struct { double x, y; } PLACES[] = {{0.5, 0.5}, {0.32, 0.64}};
    for (const Wanted& code : {EAN13, CODE128, QR, DATAMATRIX}) {
        Grey label = LabelOf(code);
        ASSERT_GT(label.width, 0);
        for (const auto& size : SIZES)
            for (const auto& place : PLACES) {
                SCOPED_TRACE(std::string(code.symbology) + " in " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " at " + std::to_string(place.x) + "," +
                             std::to_string(place.y));
                Grey picture = Plain(size.width, size.height, 0xFF);
                Lay(&picture, label, Fit(picture, label, code.part), static_cast<int>(size.width * place.x),
                    static_cast<int>(size.height * place.y));
                WriteP5(m_dir / "picture.pgm", picture);
                ExpectFound(m_dir / "picture.pgm", {code});
            }
    }
}

// An EAN-13 alone in the middle of a white picture, over a range of its own sizes: the
// sizes where the library's own multi-code reading aborted lie among them.
TEST_F(ScenePicture, AnEan13InTheMiddleIsFoundAtEveryScale)
{
    Grey label = LabelOf(EAN13);
    for (const auto& size : {std::pair<int, int>{1000, 800}, {1600, 1200}})
        for (double part : {0.2, 0.36, 0.5, 0.72, 0.9}) {
            SCOPED_TRACE(std::to_string(size.first) + " wide, the code " + std::to_string(part) + " of it");
            Grey picture = Plain(size.first, size.second, 0xFF);
            Lay(&picture, label, Fit(picture, label, part), size.first / 2, size.second / 2);
            WriteP5(m_dir / "picture.pgm", picture);
            ExpectFound(m_dir / "picture.pgm", {EAN13});
        }
}

// Two codes in one picture: both found, the one nearer the middle first whatever the order
// they were laid in.
TEST_F(ScenePicture, TwoCodesInOnePictureNearestTheMiddleFirst)
{
    const struct {
        int width, height;
        Wanted first, second;   // laid in this order, first far from the middle
        double fx, fy, sx, sy;
    } CASES[] = {
        {1600, 1200, EAN13, QR, 0.78, 0.25, 0.42, 0.55},
        {2000, 1500, CODE128, DATAMATRIX, 0.25, 0.8, 0.6, 0.45},
        {1000, 800, QR, EAN13, 0.2, 0.5, 0.62, 0.5},
        {1234, 777, DATAMATRIX, CODE128, 0.82, 0.75, 0.45, 0.35},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.first.symbology) + " and " + c.second.symbology + " in " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        Grey picture = Plain(c.width, c.height, 0xE0);
        Grey a = LabelOf(c.first), b = LabelOf(c.second);
        Lay(&picture, a, Fit(picture, a, 0.3), static_cast<int>(c.width * c.fx), static_cast<int>(c.height * c.fy));
        Lay(&picture, b, Fit(picture, b, 0.3), static_cast<int>(c.width * c.sx), static_cast<int>(c.height * c.sy));
        WriteP5(m_dir / "two.pgm", picture);
        ExpectFound(m_dir / "two.pgm", {c.second, c.first});
    }
}

// Photograph-like pictures: the ready one, and drawn codes turned a little, blurred, with
// sensor noise, saved as JPEG (ImageMagick).
TEST_F(ScenePicture, CodesInPhotographsAreFound)
{
    ExpectFound(fs::path(SCENETOOL_SCENES_DIR) / "photo.jpg", {EAN13});
    const struct {
        Wanted code;
        int width, height;
        const char* rotate;
        const char* blur;
    } CASES[] = {
        {EAN13, 1600, 1200, "5", "0x1.5"},
        {QR, 1280, 960, "-8", "0x1.2"},
        {DATAMATRIX, 2000, 1500, "3", "0x2"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.code.symbology) + " photographed, " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        Grey picture = Plain(c.width, c.height, 0x80);
        Grey label = LabelOf(c.code);
        Lay(&picture, label, Fit(picture, label, 0.4), c.width * 9 / 20, c.height * 11 / 20);
        WriteP5(m_dir / "clean.pgm", picture);
        std::string command = std::string("convert -seed 3 ") + Quoted((m_dir / "clean.pgm").string()) +
                              " -background grey50 -rotate " + c.rotate + " -gravity center -extent " +
                              std::to_string(c.width) + "x" + std::to_string(c.height) + " -blur " + c.blur +
                              " -attenuate 0.5 +noise Gaussian -colorspace Gray -quality 80 " +
                              Quoted((m_dir / "photo.jpg").string());
        ASSERT_EQ(0, std::system(command.c_str())) << command;
        ExpectFound(m_dir / "photo.jpg", {c.code});
    }
}

// A PNG of one grey level, written here (ImageMagick would not make one this large).
void WritePlainPng(const fs::path& path, int width, int height)
{
    auto be32 = [](std::string* s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            s->push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    std::ofstream f(path, std::ios::binary);
    auto chunk = [&](const char* type, const std::string& data) {
        std::string c;
        be32(&c, static_cast<uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        c += body;
        be32(&c, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
        f.write(c.data(), static_cast<std::streamsize>(c.size()));
    };
    f.write("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    be32(&ihdr, static_cast<uint32_t>(width));
    be32(&ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);   // 8-bit grey, no interlace
    chunk("IHDR", ihdr);
    z_stream z = {};
    deflateInit(&z, 1);
    std::vector<unsigned char> row(static_cast<size_t>(width) + 1, 0xC0);
    row[0] = 0;   // no filter
    std::string compressed;
    std::vector<unsigned char> out(1 << 16);
    for (int y = 0; y <= height; ++y) {
        bool last = y == height;
        z.next_in = last ? nullptr : row.data();
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", compressed);
    chunk("IEND", "");
}

// What is not a picture, is cut short or is too large to search is refused with one line
// on stderr and exit code 1, and the scene stays as it was.
TEST_F(ScenePicture, RefusesWhatItCannotSearchAndKeepsTheScene)
{
    std::string photo = ReadText(fs::path(SCENETOOL_SCENES_DIR) / "photo.jpg");
    WritePlainPng(m_dir / "small.png", 300, 200);
    std::string png = ReadText(m_dir / "small.png");
    ASSERT_GT(png.size(), 100u);
    const struct {
        const char* name;
        std::string bytes;   // empty: written by the case itself
        const char* says;
    } CASES[] = {
        {"notes.png", "a shopping list, not a picture\n", "is not a picture"},
        {"notes.txt", "a shopping list, not a picture\n", "is not a picture"},
        {"empty.jpg", "", "is not a picture"},
        {"cut.jpg", photo.substr(0, photo.size() / 2), "can't be read whole"},
        {"cut.png", png.substr(0, png.size() / 2), "can't be read whole"},
        {"cut.pgm", "P5\n40 30\n255\n" + std::string(600, '\x80'), "can't be read whole"},
        {"huge.png", std::string(), "20000 x 20000 pixels"},
    };
    std::string out;
    ASSERT_EQ(0, Scene({"set", "QR", "KEEP ME"}, &out)) << out;
    const std::string scene = ReadText(m_scene), picture = ReadText(m_dir / "scene-picture.pgm");
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        fs::path file = m_dir / c.name;
        if (std::string(c.name) == "huge.png")
            WritePlainPng(file, 20000, 20000);
        else
            std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(1, Scene({"picture", file.string()}, &out)) << out;
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
        EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
        EXPECT_EQ(scene, ReadText(m_scene));
        EXPECT_EQ(picture, ReadText(m_dir / "scene-picture.pgm"));
        EXPECT_FALSE(fs::exists(m_dir / "scene-picture.pgm.new"));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// A camera's frames: each the scene while it lasts, the scene as it was after them
// ---------------------------------------------------------------------------

// scenetool frames with its stdin and stdout ours.
class Frames {
public:
    explicit Frames(const std::string& scene)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execl(SCENETOOL_BIN, SCENETOOL_BIN, "--file", scene.c_str(), "frames", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = fdopen(out[0], "r");
    }
    ~Frames()
    {
        if (m_pid > 0)
            End();
    }

    bool Started() const { return m_pid > 0 && m_out; }
    pid_t Pid() const { return m_pid; }

    bool Send(const std::vector<unsigned char>& bytes)
    {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = write(m_in, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // What scenetool said of the last frame: its "frame N COUNT" line and the code lines.
    std::string Said()
    {
        char line[4096];
        if (!fgets(line, sizeof(line), m_out))
            return "(nothing)";
        std::string said = line;
        unsigned long n = 0, count = 0;
        if (std::sscanf(line, "frame %lu %lu", &n, &count) != 2)
            return said;
        for (unsigned long i = 0; i < count && fgets(line, sizeof(line), m_out); ++i)
            said += line;
        return said;
    }

    // The end of the frames; scenetool's exit code.
    int End()
    {
        close(m_in);
        int status = 0;
        waitpid(m_pid, &status, 0);
        fclose(m_out);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
};

TEST_F(SceneTool, FramesAreTheSceneEachInTurnAndTheSceneBeforeComesBack)
{
    fs::path picture = m_dir / "scene-picture.pgm";
    std::string out;
    // A frame of each kind: codes drawn by scenetool (one off the middle, so that the one
    // nearer it must come first), and an empty desk.
    Grey two = Plain(640, 480, 0x90);
    Grey qr = Label(m_dir, "QR", "frame two"), bars = Label(m_dir, "Code128", "MIDDLE-2");
    Lay(&two, qr, Fit(two, qr, 0.3), 130, 240);
    Lay(&two, bars, Fit(two, bars, 0.5), 420, 240);
    Grey one = Plain(640, 480, 0x90);
    Lay(&one, Label(m_dir, "EAN13", "4006381333931"), 1.0, 320, 240);
    const struct {
        const Grey* frame;
        const char* said;
    } FRAMES[] = {
        {&one, "frame 1 1\nEAN13\t4006381333931\n"},
        {&two, "frame 2 2\nCode128\tMIDDLE-2\nQR\tframe two\n"},
        {&two, "frame 3 2\nCode128\tMIDDLE-2\nQR\tframe two\n"},
        {nullptr, "frame 4 0\n"},
    };
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "with a scene before" : "with none");
        std::string oldScene, oldPicture;
        if (before) {
            ASSERT_EQ(0, Scene({"set", "DataMatrix", "BEFORE"}, &out)) << out;
            oldScene = ReadText(m_scene);
            oldPicture = ReadText(picture);
        } else {
            ASSERT_EQ(0, Scene({"clear"}, &out)) << out;
        }
        Frames frames(m_scene);
        ASSERT_TRUE(frames.Started());
        Grey empty = Plain(640, 480, 0x90);
        for (const auto& f : FRAMES) {
            const Grey& sent = f.frame ? *f.frame : empty;
            ASSERT_TRUE(frames.Send(sent.pixels));
            ASSERT_EQ(f.said, frames.Said());
            // Said once the scene holds the frame: its codes and the frame as its picture.
            SCENE_TEXT scene = Parsed();
            EXPECT_TRUE(scene.warnings.empty());
            EXPECT_EQ("scene-picture.pgm", scene.picture);
            std::string codes;
            for (const SCENE_CODE& c : scene.codes)
                codes += std::string(g_ksvSymbologies[c.nSym].pszName) + "\t" + c.data + "\n";
            EXPECT_EQ(std::string(f.said).substr(std::string(f.said).find('\n') + 1), codes);
            Grey shown;
            ASSERT_TRUE(ReadP5(picture, &shown));
            EXPECT_TRUE(shown.width == 640 && shown.height == 480 && shown.pixels == sent.pixels);
        }
        // A frame cut short by the end is no frame.
        ASSERT_TRUE(frames.Send(std::vector<unsigned char>(1000, 0)));
        EXPECT_EQ(0, frames.End());
        EXPECT_EQ(before, fs::exists(m_scene));
        EXPECT_EQ(before, fs::exists(picture));
        if (before) {
            EXPECT_EQ(oldScene, ReadText(m_scene));
            EXPECT_EQ(oldPicture, ReadText(picture));
        }
    }
}

// Stopped by a signal (the play session's Ctrl+C), scenetool still puts the scene back.
TEST_F(SceneTool, FramesStoppedBySignalPutTheSceneBack)
{
    std::string out;
    ASSERT_EQ(0, Scene({"set", "QR", "KEPT"}, &out)) << out;
    std::string oldScene = ReadText(m_scene);
    Frames frames(m_scene);
    ASSERT_TRUE(frames.Started());
    Grey one = Plain(640, 480, 0x90);
    Lay(&one, Label(m_dir, "EAN13", "4006381333931"), 1.0, 320, 240);
    ASSERT_TRUE(frames.Send(one.pixels));
    ASSERT_EQ("frame 1 1\nEAN13\t4006381333931\n", frames.Said());
    ASSERT_NE(oldScene, ReadText(m_scene));
    kill(frames.Pid(), SIGTERM);
    EXPECT_EQ(0, frames.End());
    EXPECT_EQ(oldScene, ReadText(m_scene));
}
