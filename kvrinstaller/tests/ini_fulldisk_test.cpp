// The INI engine on a disk that really fills up (a small disk that ctest mounts for this
// test, named by INI_SMALL_DISK, e.g. "S:"): a set whose content can't be stored must not
// cost the settings already in the file.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "IniKill.h"
#include "IniTestFiles.h"
#include "ini.h"

using IniTestFiles::ReadBytes;
using IniTestFiles::WriteBytes;

namespace {

const DWORD PAGE = 4096;   // the small disk's unit of allocation

class IniFullDisk : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t drive[8] = {};
        DWORD n = GetEnvironmentVariableW(L"INI_SMALL_DISK", drive, 8);
        ASSERT_TRUE(n > 0 && n < 8) << "INI_SMALL_DISK is not set: run through ctest, which mounts the small disk";
        m_root = std::wstring(drive) + L"\\";
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(m_root.c_str())) << "the small disk is not mounted";
        m_file = m_root + L"settings.ini";
        m_filler = m_root + L"filler.bin";
        DeleteFileW(m_file.c_str());
        DeleteFileW((m_file + L".new").c_str());
        DeleteFileW(m_filler.c_str());
    }
    void TearDown() override
    {
        DeleteFileW(m_file.c_str());
        DeleteFileW((m_file + L".new").c_str());
        DeleteFileW(m_filler.c_str());
    }

    // Takes every free byte of the disk; the error that stopped it.
    DWORD FillDisk()
    {
        HANDLE h = CreateFileW(m_filler.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        std::string chunk(PAGE, 'f');
        DWORD error = ERROR_SUCCESS;
        for (int i = 0; i < 100000; ++i) {
            DWORD written = 0;
            if (!WriteFile(h, chunk.data(), PAGE, &written, NULL)) {
                error = GetLastError();
                break;
            }
        }
        CloseHandle(h);
        return error;
    }

    std::wstring m_root;
    std::wstring m_file;
    std::wstring m_filler;
};

// Settings plus comment lines up to nearly one page, so that a longer value needs a
// second page of the disk.
std::string SettingsNearlyAPage(const std::string& name, const std::string& port)
{
    std::string head = "[Device]\r\nName=" + name + "\r\n[Server]\r\nIPAddress=10.0.0.1\r\nPort=" + port + "\r\n";
    std::string comments;
    while (comments.size() < 3900)
        comments += "; kept settings of this terminal, not to be lost\r\n";
    return comments + head;
}

TEST_F(IniFullDisk, SetThatCannotBeStoredKeepsTheFileAndTheNextSetWritesEverything)
{
    const std::string before = SettingsNearlyAPage("old", "5000");
    ASSERT_LT(before.size(), PAGE);
    ASSERT_TRUE(WriteBytes(m_file, before));
    INIFILE* ini = IniOpen(m_file.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    ASSERT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), FillDisk());

    const std::wstring longName(300, L'N');
    EXPECT_FALSE(IniSetValue(ini, L"Device", L"Name", INI_TYPE_STR, longName.c_str(), 300));
    EXPECT_EQ(before, ReadBytes(ini->hFile));

    // Space again: the next set writes the earlier change too.
    ASSERT_TRUE(DeleteFileW(m_filler.c_str()));
    const int port = 6000;
    EXPECT_TRUE(IniSetValue(ini, L"Server", L"Port", INI_TYPE_INT, &port, sizeof(port)));
    const std::string after = SettingsNearlyAPage(std::string(300, 'N'), "6000");
    EXPECT_EQ(after, ReadBytes(ini->hFile));
    IniClose(ini);
    EXPECT_EQ(after, ReadBytes(m_file));
    EXPECT_FALSE(IniTestFiles::Exists(m_file + L".new"));
}

// Every set first writes the new content to a side file, so that a kill can't leave a
// mix of old and new bytes: on a full disk that copy has no room, and even a set that
// would not make the file longer fails whole.
TEST_F(IniFullDisk, SetThatNeedsNoNewSpaceInTheFileStillFailsWholeOnAFullDisk)
{
    const std::string before = SettingsNearlyAPage("a longer old name", "5000");
    ASSERT_TRUE(WriteBytes(m_file, before));
    INIFILE* ini = IniOpen(m_file.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    ASSERT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), FillDisk());

    // Shorter, then a little longer but still inside the file's page.
    EXPECT_FALSE(IniSetValue(ini, L"Device", L"Name", INI_TYPE_STR, L"new", 3));
    EXPECT_EQ(before, ReadBytes(ini->hFile));
    const int port = 123456;
    EXPECT_FALSE(IniSetValue(ini, L"Server", L"Port", INI_TYPE_INT, &port, sizeof(port)));
    EXPECT_EQ(before, ReadBytes(ini->hFile));
    EXPECT_FALSE(IniTestFiles::Exists(m_file + L".new")) << "a side file that didn't fit is removed";

    // With room again both changes arrive with the next set.
    ASSERT_TRUE(DeleteFileW(m_filler.c_str()));
    EXPECT_TRUE(IniSetValue(ini, L"Server", L"Port", INI_TYPE_INT, &port, sizeof(port)));
    IniClose(ini);
    EXPECT_EQ(SettingsNearlyAPage("new", "123456"), ReadBytes(m_file));
    EXPECT_FALSE(IniTestFiles::Exists(m_file + L".new"));
}

// The file's own write fails part-way (a failing flash disk) after its side file was
// complete, so that side file is the only whole copy. The next set needs more room than
// the full disk has: it fails, and must not take that copy with it.
TEST_F(IniFullDisk, ASetThatFailsAfterAPartWrittenFileKeepsTheLastCompleteCopy)
{
    const std::string before = SettingsNearlyAPage("old", "5000");
    const std::string torn = SettingsNearlyAPage("a longer new name", "5000");
    ASSERT_TRUE(WriteBytes(m_file, before));
    INIFILE* ini = IniOpen(m_file.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    {
        IniKill::TornWrite tear(ini, NULL);
        EXPECT_FALSE(IniSetValue(ini, L"Device", L"Name", INI_TYPE_STR, L"a longer new name", 17));
        ASSERT_TRUE(tear.Torn());
    }
    const std::string left = ReadBytes(m_file);
    ASSERT_NE(before, left);
    ASSERT_NE(torn, left);
    ASSERT_TRUE(IniTestFiles::Exists(m_file + L".new"));

    ASSERT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), FillDisk());
    const std::wstring longName(300, L'N');
    EXPECT_FALSE(IniSetValue(ini, L"Device", L"Name", INI_TYPE_STR, longName.c_str(), 300));
    IniClose(ini);
    EXPECT_TRUE(IniTestFiles::Exists(m_file + L".new")) << "the last complete copy stays";

    // Every open reads that copy, and once there is room one makes the file whole.
    INIFILE* reader = IniOpen(m_file.c_str(), GENERIC_READ);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(torn, std::string(reinterpret_cast<const char*>(reader->pData), reader->cbData));
    IniClose(reader);
    ASSERT_TRUE(DeleteFileW(m_filler.c_str()));
    ini = IniOpen(m_file.c_str(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(nullptr, ini);
    EXPECT_EQ(torn, ReadBytes(ini->hFile));
    IniClose(ini);
    EXPECT_FALSE(IniTestFiles::Exists(m_file + L".new"));
}

}  // namespace
