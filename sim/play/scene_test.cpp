// The imager's scene from outside: `./terminal scene` (run on the host, as a person runs
// it beside a program) changes what the open imager reads at its next read; the codes it
// draws are real barcodes, so a still the imager captures into a BMP file holds codes the
// decoder finds again with the same data.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kestova.h"
#include "TestSupport.h"

namespace {

const DWORD WAIT_MS = 60000;

std::wstring Wide(const std::string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, NULL, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    return out;
}

std::string ReadFileText(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof(buf), &n, NULL) && n > 0)
        text.append(buf, n);
    CloseHandle(h);
    return text;
}

// The host's folder for this test, seen from both sides.
class SceneFromOutside : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(TERMSIM_HOST_BIN).empty())
            GTEST_SKIP() << "no host tools built beside this tree";
        m_unix = "/tmp/termsim-scene-test-" + std::to_string(GetCurrentProcessId());
        m_win = L"Z:" + Wide(m_unix);
        for (wchar_t& c : m_win)
            if (c == L'/')
                c = L'\\';
        ASSERT_TRUE(CreateDirectoryW(m_win.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
        // The imager of this process looks at a scene and a configuration of its own.
        SetEnvironmentVariableW(L"TERMSIM_SCENE", (m_win + L"\\scene.txt").c_str());
        SetEnvironmentVariableW(L"TERMSIM_KESTOVA_KEY", L"Software\\TerminalSim\\Kestova.scene_test");
        ASSERT_EQ(KSV_OK, KSVInit());
        ASSERT_EQ(KSV_OK, KSVConnect());
    }

    void TearDown() override
    {
        if (m_win.empty())
            return;
        KSVDeinit();
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((m_win + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do
                DeleteFileW((m_win + L"\\" + found.cFileName).c_str());
            while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(m_win.c_str());
    }

    // Runs a shell command on the host (Wine starts Linux programs natively) and gives
    // its output; false when it failed (its exit code comes back through a file: Wine
    // does not pass it on).
    bool Host(const std::string& command, std::string* output = nullptr)
    {
        std::string script = "(" + command + ") >" + m_unix + "/out 2>&1; echo $? >" + m_unix + "/rc";
        DeleteFileW((m_win + L"\\rc").c_str());
        std::wstring cmd = L"/bin/sh -c \"" + Wide(script) + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
            return false;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);   // its end shows in the file; Wine's handle of a Linux process tells nothing
        std::wstring rc = m_win + L"\\rc";
        TermUi::WaitUntil([&]() { return !ReadFileText(rc).empty(); }, WAIT_MS);
        if (output)
            *output = ReadFileText(m_win + L"\\out");
        return ReadFileText(rc) == "0\n";
    }

    // ./terminal scene, as a person types it, on this test's scene file.
    bool Scene(const std::string& args, std::string* output = nullptr)
    {
        std::string build = std::string(TERMSIM_HOST_BIN) + "/../..";
        return Host("TERMSIM_BUILD=" + build + " " + TERMSIM_SOURCE_DIR + "/terminal scene --file " + m_unix
                        + "/scene.txt " + args,
                    output);
    }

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

    std::string m_unix;
    std::wstring m_win;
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
        ASSERT_EQ(KSV_OK, KSVSaveImage((m_win + L"\\still.bmp").c_str(), still.data(), size, 320, 240, 0));
        // The bitmap as the next scene's picture: the decoder's find is its code.
        ASSERT_TRUE(Scene("picture " + m_unix + "/still.bmp", &out)) << out;
        EXPECT_EQ(std::string("  found: ") + c.symbology + "\t" + c.data + "\n", out);
        int result = 0;
        EXPECT_EQ(c.data, Read(&result)) << "the imager reads the picture's code";
    }
}

}  // namespace
