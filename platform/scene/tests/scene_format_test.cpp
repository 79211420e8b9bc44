// The scene format on its own (natively): what a scene line means, and that what the
// writer writes reads back as the same codes for every symbology of the list.
#include <gtest/gtest.h>

#include <string>

#include "SceneFormat.h"

namespace {

// Data that a line break, a tab or a backslash in it would cut or change if it were not
// escaped, and text beyond ASCII.
const char* const AWKWARD[] = {
    "",
    "plain",
    "tab\there",
    "line\nbreak",
    "carriage\rreturn",
    "CR LF\r\n",
    "back\\slash",
    "\\t is not a tab",
    "C:\\Temp\\x",
    "ends with a backslash\\",
    "  blanks around  ",
    "# not a comment",
    "picture\tnot a picture",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",  // Japanese
    "caf\xC3\xA9 \xF0\x9F\x93\xA6",           // accented, and outside the basic plane
};

TEST(SceneFormat, WhatTheWriterWritesReadsBackForEverySymbologyAndAwkwardData)
{
    for (int sym = 0; sym < KSV_SYM_COUNT; ++sym) {
        SCENE_TEXT scene;
        for (const char* data : AWKWARD) {
            SCENE_CODE code;
            code.nSym = sym;
            code.data = data;
            scene.codes.push_back(code);
        }
        scene.codes.back().conditions = KSV_COND_GLOSSY | KSV_COND_DAMAGED;
        scene.picture = "scene-picture.pgm";
        SCOPED_TRACE(g_ksvSymbologies[sym].pszName);
        std::string text = SceneWriteText(scene, "a comment\nover two lines");

        SCENE_TEXT back;
        SceneParse(text, &back);
        EXPECT_TRUE(back.warnings.empty()) << back.warnings[0];
        ASSERT_EQ(scene.codes.size(), back.codes.size()) << text;
        for (size_t i = 0; i < scene.codes.size(); ++i) {
            EXPECT_EQ(sym, back.codes[i].nSym);
            EXPECT_EQ(scene.codes[i].data, back.codes[i].data);
            EXPECT_EQ(scene.codes[i].conditions, back.codes[i].conditions);
        }
        EXPECT_EQ("scene-picture.pgm", back.picture);
        // The same text with CR LF line ends (as a Windows editor saves it) means the same.
        std::string crlf;
        for (char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        SceneParse(crlf, &back);
        ASSERT_EQ(scene.codes.size(), back.codes.size());
        EXPECT_EQ(scene.codes[6].data, back.codes[6].data);
    }
}

TEST(SceneFormat, EverySymbologyIsFoundByItsNameInAnyCase)
{
    for (int sym = 0; sym < KSV_SYM_COUNT; ++sym) {
        std::string name = g_ksvSymbologies[sym].pszName, upper = name, lower = name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(sym, KsvFindSymbology(name.c_str(), name.size())) << name;
        EXPECT_EQ(sym, KsvFindSymbology(upper.c_str(), upper.size())) << upper;
        EXPECT_EQ(sym, KsvFindSymbology(lower.c_str(), lower.size())) << lower;
        // A prefix or a longer name is another name.
        EXPECT_EQ(-1, KsvFindSymbology(name.c_str(), name.size() - 1)) << name;
        std::string longer = name + "X";
        EXPECT_EQ(-1, KsvFindSymbology(longer.c_str(), longer.size())) << name;
    }
}

TEST(SceneFormat, LinesReadAsTheImagerReadsThem)
{
    struct Case {
        const char* text;
        const char* symbology;   // the one code read, or NULL for none
        const char* data;
        unsigned conditions;
        const char* warning;     // the one warning, or NULL
    } cases[] = {
        {"QR\tdata\n", "QR", "data", 0, nullptr},
        {"qr another line", "QR", "another line", 0, nullptr},          // no tab: the first blank
        {"  Code128\tx\tglossy, screen moving", "Code128", "x",
         KSV_COND_GLOSSY | KSV_COND_SCREEN | KSV_COND_MOVING, nullptr},
        {"EAN13\t4901234567894\t", "EAN13", "4901234567894", 0, nullptr},   // empty conditions
        {"QR\ta\\qb\\", "QR", "a\\qb\\", 0, nullptr},                       // other backslashes stay
        {"QR\t  spaced  ", "QR", "  spaced  ", 0, nullptr},
        {"Code128\t", "Code128", "", 0, nullptr},
        {"# QR\tcomment\n\n   \n", nullptr, nullptr, 0, nullptr},
        {"NoSuch\tx", nullptr, nullptr, 0, "line 1: unknown symbology \"NoSuch\""},
        {"\nQR\tx\tsticky", nullptr, nullptr, 0, "line 2: unknown condition \"sticky\""},
        {"picture\t  ", nullptr, nullptr, 0, "line 1: picture without a file"},
        {"QR", "QR", "", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SCENE_TEXT scene;
        SceneParse(c.text, &scene);
        if (c.symbology) {
            ASSERT_EQ(1u, scene.codes.size());
            EXPECT_STREQ(c.symbology, g_ksvSymbologies[scene.codes[0].nSym].pszName);
            EXPECT_EQ(c.data, scene.codes[0].data);
            EXPECT_EQ(c.conditions, scene.codes[0].conditions);
        } else {
            EXPECT_TRUE(scene.codes.empty());
        }
        if (c.warning) {
            ASSERT_EQ(1u, scene.warnings.size());
            EXPECT_EQ(c.warning, scene.warnings[0]);
        } else {
            EXPECT_TRUE(scene.warnings.empty());
        }
    }
}

TEST(SceneFormat, TheLastPictureLineCountsAndPathsKeepTheirBackslashes)
{
    SCENE_TEXT scene;
    SceneParse("PICTURE\tfirst.pgm\r\nQR\tx\r\npicture \\Simulator\\shelf.pgm  \r\n", &scene);
    EXPECT_EQ("\\Simulator\\shelf.pgm", scene.picture);
    EXPECT_TRUE(ScenePictureIsRooted(scene.picture));
    EXPECT_TRUE(ScenePictureIsRooted("C:\\x.pgm"));
    EXPECT_TRUE(ScenePictureIsRooted("/tmp/x.pgm"));
    EXPECT_FALSE(ScenePictureIsRooted("x.pgm"));
    EXPECT_FALSE(ScenePictureIsRooted(""));
    ASSERT_EQ(1u, scene.codes.size());
}

TEST(SceneFormat, TextIsDecodedFromUtf8WithOrWithoutItsMarkAndFromUtf16)
{
    const std::string utf8 = "QR\t\xE6\x97\xA5 \xF0\x9F\x93\xA6\n";
    EXPECT_EQ(utf8, SceneDecodeText(utf8));
    EXPECT_EQ(utf8, SceneDecodeText("\xEF\xBB\xBF" + utf8));
    // The same as UTF-16LE with its mark: U+65E5, a blank, U+1F4E6 as a surrogate pair.
    const std::string utf16("\xFF\xFE" "Q\0R\0\t\0\xE5\x65 \0\x3D\xD8\xE6\xDC\n\0", 18);
    EXPECT_EQ(utf8, SceneDecodeText(utf16));
    // A lone surrogate is no character.
    EXPECT_EQ("a\xEF\xBF\xBD", SceneDecodeText(std::string("\xFF\xFE" "a\0\x3D\xD8", 6)));
}

TEST(SceneFormat, ConditionsReadAndWriteByName)
{
    unsigned conditions = 0;
    std::string unknown;
    EXPECT_TRUE(SceneParseConditions("Glossy,FAINT damaged", &conditions, &unknown));
    EXPECT_EQ(KSV_COND_GLOSSY | KSV_COND_FAINT | KSV_COND_DAMAGED, conditions);
    EXPECT_EQ("glossy,faint,damaged", SceneConditionNames(conditions));
    EXPECT_FALSE(SceneParseConditions("screen,shiny", &conditions, &unknown));
    EXPECT_EQ("shiny", unknown);
    EXPECT_EQ("", SceneConditionNames(0));
}

}  // namespace
