// CKVRSock against the real kvrserver, which a ctest fixture runs on the host with the
// files of kvrserver-fixture.sh and the rules of kvrsock-faults.txt; KVRSERVER_DIR names its folder.

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KVRSock.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

typedef std::vector<BYTE> Bytes;

const wchar_t TEMP_SETUP[] = L"\\Temp\\Setup.exe";
const wchar_t TEMP_CAB[] = L"\\Temp\\KVRTools.CAB";

Bytes ReadAll(const std::wstring& path)
{
    std::string bytes;
    TestSupport::ReadFileBytes(path, &bytes);
    return Bytes(bytes.begin(), bytes.end());
}

bool Exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

struct ServerCase {
    const wchar_t* device;
    DWORD expected;
    const wchar_t* setupSource;   // below root\, or NULL when no file may stay
    const char* serverLogged;     // in the server's log line for Setup.exe
};

class RealServer : public testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override
    {
        dir = KvrServerDir(L"KVRSERVER_DIR");
        ASSERT_FALSE(dir.empty()) << "KVRSERVER_DIR is not set: run through ctest";
        port = static_cast<int>(KvrServerPort(dir));
        ASSERT_GT(port, 0);
        DeleteFileW(TEMP_SETUP);
        DeleteFileW(TEMP_CAB);
    }
    void TearDown() override
    {
        DeleteFileW(TEMP_SETUP);
        DeleteFileW(TEMP_CAB);
    }
    std::wstring dir;
    int port = 0;
};

TEST_P(RealServer, DownloadEndsAsTheServerReplies)
{
    const ServerCase& c = GetParam();
    Journal journal;
    CKVRSock sock;
    // The server is up before the test starts: a few quick attempts are plenty, and no
    // reply of it comes near the short time-out.
    sock.SetTimings(3, 100, 5000);
    sock.SetServer(L"127.0.0.1", port);
    sock.SetDevice(c.device, 77);

    EXPECT_EQ(c.expected, sock.Download(NULL));

    if (c.setupSource) {
        EXPECT_EQ(ReadAll(dir + L"\\root\\" + c.setupSource), ReadAll(TEMP_SETUP));
        EXPECT_EQ(ReadAll(dir + L"\\root\\KVRTools.CAB"), ReadAll(TEMP_CAB));
    } else {
        EXPECT_FALSE(Exists(TEMP_SETUP));
        EXPECT_FALSE(Exists(TEMP_CAB));
    }
    // The server has logged the exchange by the time it has read the result message.
    std::string deviceField = "device=\"" + Utf8(c.device) + "\" model=77 req=2 file=Setup.exe";
    bool found = WaitUntil([&] {
        std::string log = ReadWholeFile(dir + L"\\kvrserver.log");
        size_t at = log.find(deviceField);
        return at != std::string::npos && log.find(c.serverLogged, at) != std::string::npos;
    }, 5000);
    EXPECT_TRUE(found) << ReadWholeFile(dir + L"\\kvrserver.log");
}

INSTANTIATE_TEST_SUITE_P(Devices, RealServer, testing::Values(
    ServerCase{L"T1", KVR_OK, L"Setup.exe", "source=root size=300001 blocks=5 result=ok"},
    ServerCase{L"T2", KVR_OK, L"T2\\Setup.exe", "source=device size=5000 blocks=1 result=ok"},
    // Setup.exe arrives, the server refuses KVRTools.CAB: both temporary files go.
    ServerCase{L"SERVERERR", KVR_ERR_SERVER | 6, NULL, "result=ok"},
    // Announces 1000 bytes and sends 300001: the client stops at the first block.
    ServerCase{L"OVERSIZE", KVR_ERR_RECV, NULL, "result=failed (terminal rlst 1)"}),
    [](const testing::TestParamInfo<ServerCase>& i) { return Utf8(i.param.device); });

}  // namespace
