// The imager's scene from outside: `./terminal scene` (run on the host, as a person runs
// it beside a program) changes what the open imager reads at its next read; the codes it
// draws are real barcodes, so a still the imager captures into a BMP file holds codes the
// decoder finds again with the same data. Every verb of the scene command line is read
// back through the imager (Kestova.dll in this process), and simctl scene, the same
// command line called from the terminal's side, writes the same scene.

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
        ASSERT_FALSE(std::string(TERMSIM_HOST_BIN).empty())
            << "the host tools' folder is unset (TERMSIM_HOST_BIN): ./terminal build sets it";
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

    static std::string Read(int* result, int timeoutMs = 3000)
    {
        std::vector<wchar_t> data(KSV_DATA_BYTES / 2), id(KSV_ID_BYTES / 2), aim(KSV_ID_BYTES / 2),
            extra(KSV_ID_BYTES / 2);
        int length = 0;
        *result = KSVDecode(timeoutMs, data.data(), id.data(), aim.data(), extra.data(), &length, NULL);
        std::wstring text(data.data(), static_cast<size_t>(*result == KSV_OK ? length : 0));
        int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
        std::string out(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, NULL, NULL);
        return out;
    }

    // Every readable code of the scene in one read, joined by commas, in the scene's order.
    static std::string ReadAll(int* result)
    {
        EXPECT_EQ(KSV_OK, KSVSetMultiRead(2, 0, ','));
        std::string all = Read(result);
        EXPECT_EQ(KSV_OK, KSVSetMultiRead(0, 0, ','));
        return all;
    }

    std::string SceneText() const { return TestSupport::ReadWholeFile(m_host.SceneFile()); }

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

TEST_F(SceneFromOutside, AddPutsItsCodesAfterTheScenesOwnAndShowShowsThemAll)
{
    std::string out;
    ASSERT_TRUE(Scene("set QR A1", &out)) << out;
    ASSERT_TRUE(Scene("add Code128 B2 EAN13 4006381333931", &out)) << out;
    EXPECT_EQ("  in front of the imager: QR\tA1\n  in front of the imager: Code128\tB2\n"
              "  in front of the imager: EAN13\t4006381333931\n",
              out);
    int result = 0;
    EXPECT_EQ("A1,B2,4006381333931", ReadAll(&result));
    EXPECT_EQ(KSV_OK, result);
    // show: the file as it is, nothing skipped.
    ASSERT_TRUE(Scene("show", &out)) << out;
    EXPECT_EQ(SceneText(), out);
    EXPECT_EQ("QR\tA1\nCode128\tB2\nEAN13\t4006381333931\npicture\tscene-picture.pgm\n", out);
}

TEST_F(SceneFromOutside, EveryReadySceneLoadsWhole)
{
    // What the imager reads of each ready scene in one read (the photo's code is the one
    // the decoder finds in photo.jpg).
    const struct {
        const char* name;
        const char* reads;
    } cases[] = {
        {"qr", "https://example.com/terminal/play"},
        {"ean13", "4901234567894"},
        {"shelf", "SHELF-07 BIN 3,ABC-12345,4006381333931,LOT 2026-12-20,PALLET 0042 OF 0100"},
        {"tlc39", "TLC39-0042"},
        {"photo", "4006381333931"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_TRUE(Scene(std::string("load ") + c.name, &out)) << out;
        int result = 0;
        EXPECT_EQ(c.reads, ReadAll(&result));
        EXPECT_EQ(KSV_OK, result);
        // Every line is one the imager uses, the picture on a line of its own.
        ASSERT_TRUE(Scene("show", &out)) << out;
        EXPECT_EQ(std::string::npos, out.find("skipped")) << out;
        EXPECT_NE(std::string::npos, out.find("\npicture\tscene-picture.pgm\n")) << out;
    }
    // A scene file of one's own loads the same way.
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_host.Win() + L"\\mine.scene", "# mine\nCode39\tMINE-1\nQR\tMINE-2\n"));
    std::string out;
    ASSERT_TRUE(Scene("load " + m_host.Unix() + "/mine.scene", &out)) << out;
    int result = 0;
    EXPECT_EQ("MINE-1,MINE-2", ReadAll(&result));
}

TEST_F(SceneFromOutside, ClearLeavesNothingInFrontOfTheImager)
{
    std::string out;
    ASSERT_TRUE(Scene("set QR 'SOON GONE'", &out)) << out;
    int result = 0;
    ASSERT_EQ("SOON GONE", Read(&result));
    ASSERT_TRUE(Scene("clear", &out)) << out;
    EXPECT_EQ("nothing in front of the imager\n", out);
    Read(&result, 300);
    EXPECT_EQ(KSV_ERR_TIMEOUT, result);
    ASSERT_TRUE(Scene("show", &out)) << out;
    EXPECT_EQ("(nothing in front of the imager)\n", out);
}

TEST_F(SceneFromOutside, DataWithTabsLineBreaksBackslashesAndNonAsciiReadsAsGiven)
{
    const char* const DATA[] = {
        "tab\there",
        "line\nbreak and\r\nCR LF",
        "back\\slash \\t and 'quotes\"",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x93\xA6",
    };
    for (const char* data : DATA) {
        SCOPED_TRACE(data);
        std::string out;
        ASSERT_TRUE(m_host.SceneWords({"set", "QR", data}, &out)) << out;
        int result = 0;
        EXPECT_EQ(data, Read(&result));
        EXPECT_EQ(KSV_OK, result);
    }
}

TEST_F(SceneFromOutside, ConditionsFollowACodesData)
{
    std::string out;
    ASSERT_TRUE(Scene("set QR 'ON A SCREEN' screen Code128 PLAIN", &out)) << out;
    int result = 0;
    EXPECT_EQ("PLAIN", ReadAll(&result)) << "the code on a screen needs its scan mode";
    ASSERT_EQ(KSV_OK, KSVSetScanMode(1, 0));
    EXPECT_EQ("ON A SCREEN,PLAIN", ReadAll(&result));
}

TEST_F(SceneFromOutside, WhatCantBeDoneIsRefusedAndTheSceneStaysAsItWas)
{
    std::string out;
    ASSERT_TRUE(Scene("set QR KEPT", &out)) << out;
    const std::string before = SceneText();
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"add QR y sticky", "unknown symbology \"sticky\""},
        {"set NoSuch x", "unknown symbology \"NoSuch\""},
        {"set QR", "scene set: SYMBOLOGY DATA"},
        {"set OCR AB12", "OCR is not drawn"},
        {"set EAN13 4006381333930", "the codes can't be drawn; the scene is as it was"},
        {"load nosuch", "scene load: no scene nosuch"},
        {"picture /nonexistent/label.png", "scene picture: no file /nonexistent/label.png"},
        {"fly", "scene: show, list, clear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_FALSE(Scene(c.args, &out));
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
        EXPECT_EQ(0u, out.find("terminal: ")) << "./terminal's messages begin with its name: " << out;
        EXPECT_EQ(before, SceneText());
        int result = 0;
        EXPECT_EQ("KEPT", Read(&result));
    }
}

TEST_F(SceneFromOutside, ListNeedsNoTerminalAndTerminalNamesTheTerminalsSceneFile)
{
    std::string out;
    const std::string none = m_host.Unix() + "/no-terminal-here";
    ASSERT_TRUE(m_host.Terminal("scene --terminal " + none + " list", &out)) << out;
    for (const char* name : {"qr", "ean13", "shelf", "tlc39", "photo"})
        EXPECT_NE(std::string::npos, out.find(std::string("  ") + name + " ")) << out;
    ASSERT_TRUE(m_host.Terminal("scene list", &out)) << out;
    EXPECT_FALSE(m_host.Terminal("scene --terminal " + none + " set QR x", &out));
    EXPECT_NE(std::string::npos, out.find("no terminal at " + none)) << out;

    // A terminal of its own: its scene file is drive_c/Simulator/scene.txt.
    const std::string terminal = m_host.Unix() + "/terminal";
    ASSERT_TRUE(m_host.Run("mkdir -p " + terminal + "/drive_c", &out)) << out;
    struct Cleanup {
        const HostShell::Folder& host;
        std::string dir;
        ~Cleanup() { host.Run("rm -rf " + dir); }
    } cleanup{m_host, terminal};
    ASSERT_TRUE(m_host.Terminal("scene --terminal " + terminal + " set QR 'ON THE TERMINAL'", &out)) << out;
    SetEnvironmentVariableW(L"TERMSIM_SCENE", (m_host.Win() + L"\\terminal\\drive_c\\Simulator\\scene.txt").c_str());
    int result = 0;
    EXPECT_EQ("ON THE TERMINAL", Read(&result));
    EXPECT_EQ(KSV_OK, result);
}

// Runs simctl (built beside this test) with this scene file and these arguments; its exit
// code, and what it printed in *output.
DWORD Simctl(const std::wstring& scene, const std::wstring& args, const HostShell::Folder& host, std::string* output)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring exe = self;
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"simctl.exe";
    std::wstring line = L"\"" + exe + L"\" " + args;
    // A file of each call's own: the host tool simctl starts may hold the last one's a
    // moment after simctl has ended.
    static unsigned calls = 0;
    std::wstring outFile = host.Win() + L"\\simctl." + std::to_wstring(++calls) + L".out";
    SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
    HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, NULL);
    if (out == INVALID_HANDLE_VALUE) {
        *output = "can't make simctl's output file (error " + std::to_string(GetLastError()) + ")";
        return 0xFFFFFFFF;
    }
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    SetEnvironmentVariableW(L"TERMSIM_SCENE", scene.c_str());
    PROCESS_INFORMATION pi = {};
    DWORD code = 0xFFFFFFFF;
    if (CreateProcessW(exe.c_str(), &line[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 120000);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    *output = TestSupport::ReadWholeFile(outFile);
    return code;
}

TEST_F(SceneFromOutside, SimctlSceneIsTheSameCommandLine)
{
    // The same words through simctl (on the terminal's side) and ./terminal scene (on the
    // host) give the same scene file and picture, and the same messages.
    std::string out;
    ASSERT_TRUE(m_host.Run("mkdir -p " + m_host.Unix() + "/a " + m_host.Unix() + "/b", &out)) << out;
    struct Cleanup {
        const HostShell::Folder& host;
        ~Cleanup() { host.Run("rm -rf " + host.Unix() + "/a " + host.Unix() + "/b"); }
    } cleanup{m_host};
    const std::wstring a = m_host.Win() + L"\\a\\scene.txt";
    const struct {
        const wchar_t* simctl;
        const char* terminal;
        DWORD rc;
    } steps[] = {
        {L"scene set QR \"a b\\c\" Code39 ABC glossy", "set QR 'a b\\c' Code39 ABC glossy", 0},
        {L"scene add DataMatrix \"LOT 9\"", "add DataMatrix 'LOT 9'", 0},
        {L"scene add QR y sticky", "add QR y sticky", 1},
        {L"scene show", "show", 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.terminal);
        std::string viaSimctl;
        EXPECT_EQ(s.rc, Simctl(a, s.simctl, m_host, &viaSimctl)) << viaSimctl;
        EXPECT_EQ(s.rc == 0, m_host.Terminal("scene --file " + m_host.Unix() + "/b/scene.txt " + s.terminal, &out)) << out;
        // Each names itself in its messages.
        std::string same = viaSimctl;
        for (size_t at = same.find("simctl: "); at != std::string::npos; at = same.find("simctl: ", at))
            same.replace(at, 8, "terminal: ");
        EXPECT_EQ(out, same);
        EXPECT_EQ(TestSupport::ReadWholeFile(m_host.Win() + L"\\b\\scene.txt"), TestSupport::ReadWholeFile(a));
        EXPECT_EQ(TestSupport::ReadWholeFile(m_host.Win() + L"\\b\\scene-picture.pgm"),
                  TestSupport::ReadWholeFile(m_host.Win() + L"\\a\\scene-picture.pgm"));
    }
    // The imager reads what simctl wrote.
    SetEnvironmentVariableW(L"TERMSIM_SCENE", a.c_str());
    ASSERT_EQ(KSV_OK, KSVSetScanMode(258, 0));
    int result = 0;
    EXPECT_EQ("a b\\c,ABC,LOT 9", ReadAll(&result));
}

}  // namespace
