// The imager's scene from outside: `./terminal scene` (run on the host, as a person runs
// it beside a program) changes what the open imager reads at its next read; the codes it
// draws are real barcodes, so a still the imager captures into a BMP file holds codes the
// decoder finds again with the same data.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostShell.h"
#include "Kestova.h"
#include "TestSupport.h"

namespace {

class SceneFromOutside : public testing::Test {
protected:
    SceneFromOutside() : m_host("termsim-scene-test") {}

    void SetUp() override
    {
        if (std::string(TERMSIM_HOST_BIN).empty())
            GTEST_SKIP() << "no host tools built beside this tree";
        ASSERT_TRUE(m_host.Ok());
        // The imager of this process looks at a scene and a configuration of its own.
        SetEnvironmentVariableW(L"TERMSIM_SCENE", m_host.SceneFile().c_str());
        SetEnvironmentVariableW(L"TERMSIM_KESTOVA_KEY", L"Software\\TerminalSim\\Kestova.scene_test");
        ASSERT_EQ(KSV_OK, KSVInit());
        ASSERT_EQ(KSV_OK, KSVConnect());
        m_imager = true;
    }

    void TearDown() override
    {
        if (m_imager)
            KSVDeinit();
    }

    bool Scene(const std::string& args, std::string* output = nullptr) { return m_host.Scene(args, output); }

    static std::string Read(int* result)
    {
        std::vector<wchar_t> data(KSV_DATA_BYTES / 2), id(KSV_ID_BYTES / 2), aim(KSV_ID_BYTES / 2),
            extra(KSV_ID_BYTES / 2);
        int length = 0;
        *result = KSVDecode(3000, data.data(), id.data(), aim.data(), extra.data(), &length, NULL);
        std::wstring text(data.data(), static_cast<size_t>(*result == KSV_OK ? length : 0));
        int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
        std::string out(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, NULL, NULL);
        return out;
    }

    HostShell::Folder m_host;
    bool m_imager = false;
};

struct Code {
    const char* symbology;
    const char* data;
};

// Printed codes of kinds the decoder knows, each drawn alone under the aimer.
const Code CODES[] = {
    {"QR", "ROUND TRIP 2026-12"},
    {"EAN13", "4006381333931"},
    {"Code128", "ABC-12345"},
    {"DataMatrix", "LOT 42"},
    {"PDF417", "PALLET 7 OF 9"},
    {"Code39", "PART-77"},
};

TEST_F(SceneFromOutside, EachSceneSetWhileTheImagerIsOpenIsWhatTheNextReadGets)
{
    for (const Code& c : CODES) {
        SCOPED_TRACE(testing::Message() << c.symbology << " " << c.data);
        std::string out;
        ASSERT_TRUE(Scene(std::string("set ") + c.symbology + " '" + c.data + "'", &out)) << out;
        int result = 0;
        EXPECT_EQ(c.data, Read(&result));
        EXPECT_EQ(KSV_OK, result);
    }
    // A scene that can't be drawn leaves the one in front of the imager as it was.
    std::string out;
    EXPECT_FALSE(Scene("set EAN13 4006381333930", &out)) << "a wrong check digit was drawn";
    int result = 0;
    EXPECT_EQ(CODES[sizeof(CODES) / sizeof(CODES[0]) - 1].data, Read(&result));
}

TEST_F(SceneFromOutside, CodesTheImagerCapturesToABitmapDecodeToTheirData)
{
    for (const Code& c : CODES) {
        SCOPED_TRACE(testing::Message() << c.symbology << " " << c.data);
        std::string out;
        ASSERT_TRUE(Scene(std::string("set ") + c.symbology + " '" + c.data + "'", &out)) << out;
        // The whole view as a still (320 x 240, the most a still holds), to a BMP file.
        std::vector<BYTE> still(KSV_CAPTURE_MAX_BYTES);
        int size = 0;
        ASSERT_EQ(KSV_OK, KSVCaptureImage(still.data(), &size, 0, 0, KSV_SENSOR_WIDTH, KSV_SENSOR_HEIGHT, 2, 2, 200));
        ASSERT_EQ(KSV_CAPTURE_MAX_BYTES, size);
        ASSERT_EQ(KSV_OK, KSVSaveImage((m_host.Win() + L"\\still.bmp").c_str(), still.data(), size, 320, 240, 0));
        // The bitmap as the next scene's picture: the decoder's find is its code.
        ASSERT_TRUE(Scene("picture " + m_host.Unix() + "/still.bmp", &out)) << out;
        EXPECT_EQ(std::string("  found: ") + c.symbology + "\t" + c.data + "\n", out);
        int result = 0;
        EXPECT_EQ(c.data, Read(&result)) << "the imager reads the picture's code";
    }
}

}  // namespace
