// The scene command line natively, beside the imager's reading of it under Wine
// (sim/play/scene_test): that it knows the whole symbology list, and that what its verbs
// write is read back by the scene library as the codes given.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace
