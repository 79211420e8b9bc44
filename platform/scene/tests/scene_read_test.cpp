// The imager (Kestova.dll, in-process) reading scenes that the scene library writes: every
// symbology of the list, with data that tabs, line breaks, backslashes or text beyond
// ASCII would break if the writer and the imager's reader did not agree.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kestova.h"
#include "KestovaState.h"
#include "SceneFormat.h"
#include "TestSupport.h"

namespace {

const wchar_t TEST_KEY[] = L"Software\\TerminalSim\\Kestova\\test-scene_read_test";
const wchar_t SCENE_FILE[] = L"C:\\Simulator\\tests\\scene_read_test.scene";
const wchar_t SETTINGS_FILE[] = L"C:\\Simulator\\tests\\scene_read_test.ini";

// Each between 4 and 48 characters, so that every symbology's factory lengths admit it.
const char* const AWKWARD[] = {
    "tab\there",
    "line\nbreak\r\nand CR\r",
    "back\\slash \\t \\n \\",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF",  // Japanese
    "  blanks, commas  ",
    "\xF0\x9F\x93\xA6 box caf\xC3\xA9",  // outside the basic plane, and accented
};

std::wstring Wide(const std::string& utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), NULL, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

class ImagerReadsTheWriter : public testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, TEST_KEY);
        SetEnvironmentVariableW(KESTOVA_STATE_KEY_VARIABLE, TEST_KEY);
        SetEnvironmentVariableW(KESTOVA_SCENE_VARIABLE, SCENE_FILE);
        ASSERT_TRUE(TestSupport::WriteMachineDword(TEST_KEY, KESTOVA_READ_TIME_MS, 2));
        ASSERT_EQ(KSV_OK, KSVInit());
        ASSERT_EQ(KSV_OK, KSVConnect());
        // OCR on, and the postal codes' check digit sent, so that every code reads whole.
        ASSERT_TRUE(TestSupport::WriteFileBytes(SETTINGS_FILE, "[Symbologies]\r\nOCR=1\r\nPlanetCode=1,1\r\nPostnet=1,1\r\n"));
        ASSERT_EQ(KSV_OK, KSVLoadSettings(SETTINGS_FILE));
    }
    void TearDown() override
    {
        KSVDeinit();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, TEST_KEY);
        DeleteFileW(SCENE_FILE);
        DeleteFileW(SETTINGS_FILE);
    }

    // A scene of its own stamp for each write, so that the imager reads it anew even
    // when its size is the last one's.
    void PutScene(const std::string& text)
    {
        ASSERT_TRUE(TestSupport::WriteFileAsNew(SCENE_FILE, text));
    }

    static int Read(std::wstring* data, wchar_t* codeId)
    {
        std::vector<WCHAR> buf(KSV_DATA_BYTES / 2), id(KSV_ID_BYTES / 2), aim(KSV_ID_BYTES / 2), extra(KSV_ID_BYTES / 2);
        int length = 0;
        int rc = KSVDecode(1000, buf.data(), id.data(), aim.data(), extra.data(), &length, NULL);
        *data = rc == KSV_OK ? std::wstring(buf.data(), static_cast<size_t>(length)) : std::wstring();
        *codeId = id[0];
        return rc;
    }

};

TEST_F(ImagerReadsTheWriter, EverySymbologyWithAwkwardDataReadsAsWritten)
{
    for (int sym = 0; sym < KSV_SYM_COUNT; ++sym) {
        for (const char* data : AWKWARD) {
            SCOPED_TRACE(testing::Message() << g_ksvSymbologies[sym].pszName << " \"" << SceneEscapeData(data) << "\"");
            SCENE_TEXT scene;
            SCENE_CODE code;
            code.nSym = sym;
            code.data = data;
            scene.codes.push_back(code);
            PutScene(SceneWriteText(scene, "written by the scene library"));
            std::wstring read;
            wchar_t codeId = 0;
            ASSERT_EQ(KSV_OK, Read(&read, &codeId));
            EXPECT_EQ(Wide(data), read);
            EXPECT_EQ(static_cast<wchar_t>(g_ksvSymbologies[sym].chCodeID), codeId);
        }
    }
}

TEST_F(ImagerReadsTheWriter, ConditionsTheWriterWritesAreTheOnesTheImagerHonours)
{
    SCENE_TEXT scene;
    SCENE_CODE code;
    code.nSym = KSV_SYM_QR;
    code.data = "glossy\tlabel";
    code.conditions = KSV_COND_GLOSSY;
    scene.codes.push_back(code);
    PutScene(SceneWriteText(scene));
    std::wstring read;
    wchar_t codeId = 0;
    EXPECT_EQ(KSV_ERR_TIMEOUT, Read(&read, &codeId)) << "a glossy code needs its scan mode";
    ASSERT_EQ(KSV_OK, KSVSetScanMode(258, 0));
    ASSERT_EQ(KSV_OK, Read(&read, &codeId));
    EXPECT_EQ(L"glossy\tlabel", read);
}

}  // namespace
