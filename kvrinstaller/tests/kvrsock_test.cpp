// CKVRSock against a scripted server on 127.0.0.1: the server plays back exact bytes
// (good and broken replies) and records everything the client sends. Every test but one
// runs with short connect and receive waits; the one named Defaults... runs the
// documented ones.
// KVRSockSmallDisk needs a small disk (KVRSOCK_SMALL_DISK), which a ctest fixture mounts
// for the run that takes only that suite.

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "KVRSock.h"
#include "TestSupport.h"

using namespace TestSupport;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

typedef std::vector<BYTE> Bytes;

const wchar_t TEMP_SETUP[] = L"\\Temp\\Setup.exe";
const wchar_t TEMP_CAB[] = L"\\Temp\\KVRTools.CAB";

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One block: a comHeader with the given fields (they need not agree with the data), then
// the data as they are.
Bytes Block(unsigned chLen, unsigned chCmd, unsigned chSts, const Bytes& data)
{
    Bytes b(KVR_COMHEADER_SIZE);
    KvrPutComHeader(b.data(), KVR_COMHEADER{static_cast<uint16_t>(chLen), static_cast<uint16_t>(chCmd),
                                            static_cast<uint16_t>(chSts)});
    return Cat(b, data);
}

Bytes Block(unsigned chSts, const Bytes& data)
{
    return Block(static_cast<unsigned>(data.size()), KVR_CMD, chSts, data);
}

Bytes Prc(unsigned mgc, unsigned flg, unsigned rlst, unsigned long size)
{
    Bytes b(KVR_PRCHEADER_SIZE);
    KvrPutPrcHeader(b.data(), KVR_PRCHEADER{static_cast<uint16_t>(mgc), static_cast<uint16_t>(flg),
                                            static_cast<uint16_t>(rlst), static_cast<uint32_t>(size)});
    return b;
}

Bytes Pattern(size_t size, unsigned seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<BYTE>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return b;
}

// A well-formed reply carrying `file`, at most `perBlock` file bytes in each block.
std::vector<Bytes> Reply(const Bytes& file, size_t perBlock, unsigned long phSize)
{
    std::vector<Bytes> blocks;
    size_t pos = 0;
    do {
        size_t n = std::min(perBlock, file.size() - pos);
        const bool first = pos == 0;
        const bool last = pos + n == file.size();
        Bytes block(KVR_COMHEADER_SIZE + KVR_PRCHEADER_SIZE);
        block.resize(KvrPutReplyHead(block.data(), static_cast<uint16_t>(n + (first ? KVR_PRCHEADER_SIZE : 0)),
                                     first, last, KVR_RLST_OK, static_cast<uint32_t>(phSize)));
        block.insert(block.end(), file.begin() + pos, file.begin() + pos + n);
        pos += n;
        blocks.push_back(block);
    } while (pos < file.size());
    return blocks;
}

std::vector<Bytes> Reply(const Bytes& file, size_t perBlock)
{
    return Reply(file, perBlock, static_cast<unsigned long>(file.size()));
}

Bytes Result(uint16_t rlst)
{
    Bytes b(KVR_RESULT_SIZE);
    KvrPutResult(b.data(), rlst);
    return b;
}

const Bytes RESULT_OK = Result(KVR_RLST_OK);
const Bytes RESULT_FAILED = Result(KVR_RLST_FAILED);

// What the server does on one connection after it has read the 62-byte request.
struct Script {
    std::vector<Bytes> sends;   // written one after the other
    bool reset = false;         // then close abortively instead of reading to the end
    bool close = false;         // then end the sending side and read to the end
};

struct Connection {
    Bytes request;              // the first 62 bytes the client sent
    Bytes rest;                 // everything after it until the client closed
    bool done = false;
};

class ScriptedServer {
public:
    // Listens on a free loopback port, or on `port`; Listening() tells whether it could.
    explicit ScriptedServer(std::vector<Script> scripts, unsigned port = 0) : m_scripts(std::move(scripts))
    {
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<u_short>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listening = bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                      listen(m_listener, 4) == 0;
        int len = sizeof(addr);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }

    ~ScriptedServer()
    {
        m_stop = true;
        m_thread.join();
        closesocket(m_listener);
    }

    unsigned Port() const { return m_port; }
    bool Listening() const { return m_listening; }

    // The connections handled so far; waits until every accepted one has finished.
    std::vector<Connection> Connections()
    {
        WaitUntil([this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& c : m_connections)
                if (!c.done)
                    return false;
            return true;
        }, 30000);
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }

private:
    static bool Readable(SOCKET s, long ms)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv = {ms / 1000, (ms % 1000) * 1000};
        return select(0, &set, NULL, NULL, &tv) > 0;
    }

    void Serve()
    {
        size_t index = 0;
        while (m_listening && !m_stop) {
            if (!Readable(m_listener, 50))
                continue;
            SOCKET c = accept(m_listener, NULL, NULL);
            if (c == INVALID_SOCKET)
                continue;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.emplace_back();
            }
            Script script = index < m_scripts.size() ? m_scripts[index] : Script();
            Handle(c, index++, script);
        }
    }

    void Append(size_t index, const char* data, int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Connection& conn = m_connections[index];
        for (int i = 0; i < n; ++i) {
            if (conn.request.size() < KVR_REQUEST_SIZE)
                conn.request.push_back(static_cast<BYTE>(data[i]));
            else
                conn.rest.push_back(static_cast<BYTE>(data[i]));
        }
    }

    size_t RequestBytes(size_t index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections[index].request.size();
    }

    // Reads what the client sends until it closes (or 30 s pass).
    void Drain(SOCKET c, size_t index, size_t until)
    {
        char buf[4096];
        while ((until == 0 || RequestBytes(index) < until) && Readable(c, 30000)) {
            int n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            Append(index, buf, n);
        }
    }

    void Handle(SOCKET c, size_t index, const Script& script)
    {
        Drain(c, index, KVR_REQUEST_SIZE);
        for (const Bytes& b : script.sends) {
            if (send(c, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0) !=
                static_cast<int>(b.size()))
                break;
        }
        if (script.close)
            shutdown(c, SD_SEND);
        if (script.reset) {
            linger lg = {1, 0};
            setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof(lg));
        } else {
            Drain(c, index, 0);
        }
        closesocket(c);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections[index].done = true;
    }

    std::vector<Script> m_scripts;
    SOCKET m_listener = INVALID_SOCKET;
    unsigned m_port = 0;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Connection> m_connections;
};

// Records the progress calls; an optional hook runs inside each step.
class Progress : public IKVRProgress {
public:
    BOOL SetProgressRange(int nFileCount) override
    {
        ranges.push_back(nFileCount);
        return TRUE;
    }
    void StepProgress(int nSteps) override
    {
        steps.push_back(nSteps);
        if (onStep)
            onStep(steps.size(), nSteps);
    }
    std::vector<int> ranges;
    std::vector<int> steps;
    std::function<void(size_t, int)> onStep;
};

bool FileExists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

Bytes ReadAll(const wchar_t* path)
{
    std::string bytes;
    TestSupport::ReadFileBytes(path, &bytes);
    return Bytes(bytes.begin(), bytes.end());
}

// Error texts of the operation log written since `journal` was made.
std::vector<std::string> ErrorTexts(const Journal& journal)
{
    return TestSupport::MoLogErrors(journal);
}

bool Logged(const Journal& journal, const std::string& fragment)
{
    for (const auto& t : ErrorTexts(journal))
        if (t.find(fragment) != std::string::npos)
            return true;
    return false;
}

std::string LogDump(const Journal& journal)
{
    std::string all;
    for (const auto& t : ErrorTexts(journal))
        all += t + "\n";
    return all;
}

// Waits of every test but the one of the documented defaults: a few quick connect
// attempts, and a receive time-out that a loaded machine still never reaches while the
// scripted server is sending.
const int SHORT_ATTEMPTS = 3;
const DWORD SHORT_PERIOD_MS = 50;
const DWORD SHORT_RECV_MS = 3000;

void ShortWaits(CKVRSock& sock, DWORD recvMs = SHORT_RECV_MS)
{
    sock.SetTimings(SHORT_ATTEMPTS, SHORT_PERIOD_MS, recvMs);
}

class KVRSockTest : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA wsa;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
        DeleteFileW(TEMP_SETUP);
        DeleteFileW(TEMP_CAB);
    }
    void TearDown() override
    {
        DeleteFileW(TEMP_SETUP);
        DeleteFileW(TEMP_CAB);
        WSACleanup();
    }

    DWORD Run(ScriptedServer& server, Progress& progress, CKVRSock& sock)
    {
        sock.SetServer(L"127.0.0.1", server.Port());
        return sock.Download(&progress);
    }

    DWORD Run(ScriptedServer& server, Progress& progress)
    {
        CKVRSock sock;
        ShortWaits(sock);
        sock.SetDevice(L"T1", 7);
        return Run(server, progress, sock);
    }

    Journal journal;
};

int Sum(const std::vector<int>& v, size_t from, size_t to)
{
    return std::accumulate(v.begin() + from, v.begin() + to, 0);
}

// --- complete downloads -----------------------------------------------------------

struct CompleteCase {
    const char* name;
    size_t setupSize;
    size_t cabSize;
    size_t perBlock;
    bool inOneSend = false;   // the whole reply in one send: the server is ahead of the client
};

// The reply's blocks, or all of them as one piece.
std::vector<Bytes> Sends(std::vector<Bytes> blocks, bool inOneSend)
{
    if (!inOneSend)
        return blocks;
    Bytes all;
    for (const Bytes& b : blocks)
        all.insert(all.end(), b.begin(), b.end());
    return {all};
}

class CompleteDownload : public KVRSockTest, public testing::WithParamInterface<CompleteCase> {};

TEST_P(CompleteDownload, BothFilesArriveInTempWithResultMessagesAndProgress)
{
    const CompleteCase& c = GetParam();
    Bytes setup = Pattern(c.setupSize, 1), cab = Pattern(c.cabSize, 2);
    ScriptedServer server(
        {{Sends(Reply(setup, c.perBlock), c.inOneSend)}, {Sends(Reply(cab, c.perBlock), c.inOneSend)}});
    Progress progress;
    CKVRSock sock;
    ShortWaits(sock);
    sock.SetDevice(L"T1", 7);

    EXPECT_EQ(static_cast<DWORD>(KVR_OK), Run(server, progress, sock)) << LogDump(journal);
    EXPECT_EQ(1, sock.ConnectAttempts()) << "a listening server is connected by the first attempt";

    EXPECT_EQ(setup, ReadAll(TEMP_SETUP));
    EXPECT_EQ(cab, ReadAll(TEMP_CAB));
    EXPECT_THAT(progress.ranges, ElementsAre(2));

    auto conns = server.Connections();
    ASSERT_EQ(2u, conns.size());
    EXPECT_EQ(KVR_REQID_SETUP, conns[0].request[60]) << "Setup.exe is asked for first";
    EXPECT_EQ(KVR_REQID_CAB, conns[1].request[60]);
    EXPECT_EQ(RESULT_OK, conns[0].rest);
    EXPECT_EQ(RESULT_OK, conns[1].rest);

    // Per file: 5 connected, 5 sent, data steps, 5 reported; the data part adds up to 80
    // (one less at most from rounding), or nothing for an empty file.
    const auto& s = progress.steps;
    ASSERT_GE(s.size(), 6u);
    size_t secondStart = 0;
    for (size_t i = 3; i < s.size(); ++i) {
        // The second file starts where a 5 (reported) is followed by 5, 5.
        if (s[i - 1] == 5 && i + 1 < s.size() && s[i] == 5 && s[i + 1] == 5 &&
            Sum(s, 2, i - 1) >= (c.setupSize ? 79 : 0)) {
            secondStart = i;
            break;
        }
    }
    ASSERT_NE(0u, secondStart) << testing::PrintToString(s);
    EXPECT_EQ(5, s[0]);
    EXPECT_EQ(5, s[1]);
    EXPECT_EQ(5, s[secondStart - 1]);
    EXPECT_EQ(5, s[secondStart]);
    EXPECT_EQ(5, s[secondStart + 1]);
    EXPECT_EQ(5, s.back());
    int setupData = Sum(s, 2, secondStart - 1);
    int cabData = Sum(s, secondStart + 2, s.size() - 1);
    if (c.setupSize == 0) {
        EXPECT_EQ(0, setupData);
        EXPECT_EQ(0, cabData);
        EXPECT_EQ(6u, s.size()) << "no data steps for empty files";
    } else {
        EXPECT_GE(setupData, 79);
        EXPECT_LE(setupData, 80);
        EXPECT_GE(cabData, 79);
        EXPECT_LE(cabData, 80);
    }
    for (int step : s)
        EXPECT_GT(step, 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, CompleteDownload, testing::Values(
    CompleteCase{"OneBlock9000", 1000, 777, 65525},
    CompleteCase{"ManyBlocks", 300001, 131050, 65525},
    CompleteCase{"SmallOddBlocks", 10007, 9001, 333},
    // Megabytes in full blocks, sent faster than they are read: the read-ahead buffer
    // fills, grows (with more than KVR_RECV_GROW_REST of the file to come), and moves
    // blocks that it holds only in part.
    CompleteCase{"MegabytesInFullBlocks", KVR_RECV_GROW_REST + 3000017, 2500009, 65525, true},
    CompleteCase{"EmptyFiles", 0, 0, 65525}),
    [](const testing::TestParamInfo<CompleteCase>& i) { return std::string(i.param.name); });

// --- broken replies ---------------------------------------------------------------

struct BrokenCase {
    const char* name;
    std::vector<Bytes> reply;
    const char* logged;     // fragment of the error text
    bool close = false;     // the server closes after the reply
};

const Bytes FILE100 = Pattern(100, 3);

std::vector<BrokenCase> BrokenCases()
{
    const Bytes prc = Prc(KVR_MAGIC, KVR_FLG_REPLY, 0, 100);
    const Bytes half1(FILE100.begin(), FILE100.begin() + 50), half2(FILE100.begin() + 50, FILE100.end());
    return {
        {"FirstBlockWithoutFirstBit", {Block(KVR_STS_LAST, Cat(prc, FILE100))},
         "KVRSock.cpp:572] recv comHeader, chSts(32768)"},
        {"FirstBlockShorterThanPrcHeader", {Block(9, KVR_CMD, 0x9000, Bytes(9, 0))},
         "KVRSock.cpp:579] recv comHeader, chLen(9)"},
        {"WrongCommand", {Block(110, 28, 0x9000, Cat(prc, FILE100))},
         "KVRSock.cpp:562] recv comHeader, chCmd(28)"},
        {"LaterBlockWithFirstBit", {Block(KVR_STS_FIRST, Cat(prc, half1)), Block(0x9000, half2)},
         "KVRSock.cpp:588] recv comHeader, chSts(36864)"},
        {"WrongMagic", {Block(0x9000, Cat(Prc(0xCA02, KVR_FLG_REPLY, 0, 100), FILE100))},
         "KVRSock.cpp:602] recv prcHeader, phMgc(0xca02)"},
        {"ReplyFlagMissing", {Block(0x9000, Cat(Prc(KVR_MAGIC, 0x0001, 0, 100), FILE100))},
         "KVRSock.cpp:609] recv prcHeader, phFlg(0x1)"},
        {"FewerBytesThanAnnounced", Reply(FILE100, 40, 150),
         "KVRSock.cpp:290] total received size, size(100/150)"},
        {"MoreBytesThanAnnouncedInLastBlock", Reply(FILE100, 1000, 60),
         "] recv data, size(100/60)"},
        // Blocks beyond the announced size are not written on until the server stops.
        {"BlocksPastAnnouncedSize", Reply(Pattern(4000000, 4), 65000, 100000),
         "] recv data, size(130000/100000)"},
        {"ClosedInTheMiddle", {Block(KVR_STS_FIRST, Cat(prc, half1))},
         "KVRSock.cpp:476] recv(buff:", true},
    };
}

class BrokenReply : public KVRSockTest, public testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenReply, EndsWithRecvErrorAfterFailedResultAndNoFileIsLeft)
{
    const BrokenCase& c = GetParam();
    Script script{c.reply};
    script.close = c.close;
    ScriptedServer server({script, {Reply(FILE100, 1000)}});
    Progress progress;

    EXPECT_EQ(static_cast<DWORD>(KVR_ERR_RECV), Run(server, progress));

    EXPECT_TRUE(Logged(journal, c.logged)) << LogDump(journal);
    auto conns = server.Connections();
    ASSERT_EQ(1u, conns.size()) << "KVRTools.CAB is not asked for after Setup.exe failed";
    EXPECT_EQ(RESULT_FAILED, conns[0].rest);
    EXPECT_FALSE(FileExists(TEMP_SETUP));
    EXPECT_FALSE(FileExists(TEMP_CAB));
    EXPECT_EQ(5, progress.steps.back()) << "the result message was sent";
}

INSTANTIATE_TEST_SUITE_P(Replies, BrokenReply, testing::ValuesIn(BrokenCases()),
    [](const testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.name); });

// --- server errors, failures of the second file, the result message -----------------

TEST_F(KVRSockTest, ServerErrorEndsWithoutResultMessageOrFile)
{
    ScriptedServer server({{{Block(0x9000, Prc(KVR_MAGIC, KVR_FLG_REPLY, 5, 0))}}});
    Progress progress;

    EXPECT_EQ(0x3005u, Run(server, progress));

    EXPECT_TRUE(Logged(journal, "KVRSock.cpp:230] recv prcHeader, rlst(5)")) << LogDump(journal);
    auto conns = server.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_TRUE(conns[0].rest.empty()) << "no result message after a server error";
    EXPECT_FALSE(FileExists(TEMP_SETUP));
    EXPECT_THAT(progress.steps, ElementsAre(5, 5));
}

TEST_F(KVRSockTest, SecondFileFailingDeletesBothTemporaryFiles)
{
    const Bytes setup = Pattern(5000, 5);
    struct { const char* name; std::vector<Bytes> cabReply; DWORD expected; bool resultSent; } cases[] = {
        {"server error", {Block(0x9000, Prc(KVR_MAGIC, KVR_FLG_REPLY, 7, 0))}, 0x3007, false},
        {"short file", Reply(FILE100, 30, 101), KVR_ERR_RECV, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({{Reply(setup, 65525)}, {c.cabReply}});
        Progress progress;

        EXPECT_EQ(c.expected, Run(server, progress));

        auto conns = server.Connections();
        ASSERT_EQ(2u, conns.size());
        EXPECT_EQ(RESULT_OK, conns[0].rest) << "Setup.exe itself arrived";
        EXPECT_EQ(c.resultSent ? RESULT_FAILED : Bytes(), conns[1].rest);
        EXPECT_FALSE(FileExists(TEMP_SETUP));
        EXPECT_FALSE(FileExists(TEMP_CAB));
    }
}

TEST_F(KVRSockTest, ResultMessageThatCannotBeSentReplacesTheEarlierCode)
{
    // Half a reply, then the server resets the connection: the receive fails and the
    // result message can't go out either.
    const Bytes prc = Prc(KVR_MAGIC, KVR_FLG_REPLY, 0, 100);
    Script script{{Block(110, KVR_CMD, 0x9000, Cat(prc, Bytes(20, 1)))}, true};
    ScriptedServer server({script});
    Progress progress;

    EXPECT_EQ(static_cast<DWORD>(KVR_ERR_REPORT), Run(server, progress));

    EXPECT_TRUE(Logged(journal, "KVRSock.cpp:476] recv(")) << LogDump(journal);
    EXPECT_TRUE(Logged(journal, "KVRSock.cpp:433] send(buff:")) << LogDump(journal);
    EXPECT_TRUE(Logged(journal, ", size:16), ret(-1), err(")) << LogDump(journal);
    EXPECT_EQ(1u, server.Connections().size());
    EXPECT_FALSE(FileExists(TEMP_SETUP));
    EXPECT_THAT(progress.steps, ElementsAre(5, 5));
}

// --- cancel -----------------------------------------------------------------------

TEST_F(KVRSockTest, CancelStopsAfterTheNextBlockThatIsNotTheLast)
{
    const Bytes setup = Pattern(3000, 6);
    ScriptedServer server({{Reply(setup, 1000)}, {Reply(FILE100, 1000)}});
    Progress progress;
    CKVRSock sock;
    ShortWaits(sock);
    sock.SetDevice(L"T1", 7);
    // Cancel while the first data block is being taken in.
    progress.onStep = [&](size_t index, int) { if (index == 3) sock.Cancel(); };

    EXPECT_EQ(static_cast<DWORD>(KVR_ERR_CANCEL), Run(server, progress, sock));

    auto conns = server.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ(RESULT_FAILED, conns[0].rest);
    EXPECT_FALSE(FileExists(TEMP_SETUP));
    ASSERT_EQ(4u, progress.steps.size()) << "one data step, then the result message";
    EXPECT_EQ(5, progress.steps.back());
}

TEST_F(KVRSockTest, CancelDuringTheLastBlockDoesNotStopACompleteFile)
{
    const Bytes setup = Pattern(2000, 7), cab = Pattern(1500, 8);
    ScriptedServer server({{Reply(setup, 65525)}, {Reply(cab, 1000)}});
    Progress progress;
    CKVRSock sock;
    ShortWaits(sock);
    sock.SetDevice(L"T1", 7);
    // Steps: 5 5 80 5 | 5 5 53 27 5: the 8th step belongs to the last block of the CAB.
    progress.onStep = [&](size_t index, int) { if (index == 8) sock.Cancel(); };

    EXPECT_EQ(static_cast<DWORD>(KVR_OK), Run(server, progress, sock)) << LogDump(journal);

    auto conns = server.Connections();
    ASSERT_EQ(2u, conns.size());
    EXPECT_EQ(RESULT_OK, conns[1].rest);
    EXPECT_EQ(setup, ReadAll(TEMP_SETUP));
    EXPECT_EQ(cab, ReadAll(TEMP_CAB));
}

// --- the request ------------------------------------------------------------------

TEST_F(KVRSockTest, RequestBytesAreExactlyAsLaidOut)
{
    ScriptedServer server({{Reply(FILE100, 1000)}, {Reply(FILE100, 1000)}});
    Progress progress;
    CKVRSock sock;
    ShortWaits(sock);
    sock.SetDevice(L"AB12", 0x11223344);

    ASSERT_EQ(static_cast<DWORD>(KVR_OK), Run(server, progress, sock));

    const BYTE expected[KVR_REQUEST_SIZE] = {
        56, 0, 27, 0, 0x00, 0x90,                     // comHeader: chLen, chCmd, chSts
        0x01, 0xCA, 0, 0, 0, 0, 46, 0, 0, 0,          // prcHeader: magic, flg, rlst, size
        'A', 'B', '1', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x44, 0x33, 0x22, 0x11,                       // model code
        2, 0,                                         // reqID: Setup.exe
    };
    auto conns = server.Connections();
    ASSERT_EQ(2u, conns.size());
    EXPECT_THAT(conns[0].request, ElementsAreArray(expected));
    Bytes second(expected, expected + KVR_REQUEST_SIZE);
    second[60] = 1;   // KVRTools.CAB
    EXPECT_EQ(second, conns[1].request);

    const BYTE result[KVR_RESULT_SIZE] = {
        10, 0, 27, 0, 0x00, 0x90,                     // comHeader: chLen, chCmd, chSts
        0x01, 0xCA, 0x00, 0x10, 0, 0, 0, 0, 0, 0,     // prcHeader: magic, flg, rlst 0, size
    };
    EXPECT_THAT(conns[0].rest, ElementsAreArray(result));
    EXPECT_THAT(conns[1].rest, ElementsAreArray(result));
}

TEST_F(KVRSockTest, DeviceIdCodeFillsItsFieldAndTheRestStaysZero)
{
    const std::wstring id32 = L"0123456789ABCDEFGHIJKLMNOPQRSTUV";
    struct { std::wstring id; size_t bytes; } cases[] = {
        {L"", 0}, {L"X", 1}, {id32, 32}, {id32 + L"WXYZ", 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.id));
        ScriptedServer server({{{Block(0x9000, Prc(KVR_MAGIC, KVR_FLG_REPLY, 9, 0))}}});
        Progress progress;
        CKVRSock sock;
        ShortWaits(sock);
        sock.SetDevice(c.id.c_str(), 1);
        ASSERT_EQ(0x3009u, Run(server, progress, sock));

        const Bytes req = server.Connections().at(0).request;
        ASSERT_EQ(static_cast<size_t>(KVR_REQUEST_SIZE), req.size());
        for (size_t i = 0; i < KVR_DEVICE_ID_BYTES; ++i) {
            BYTE want = i < c.bytes ? static_cast<BYTE>(c.id[i]) : 0;
            EXPECT_EQ(want, req[16 + i]) << "byte " << i;
        }
        EXPECT_EQ(1, req[56]);
    }
}

// --- the server's address ----------------------------------------------------------

TEST_F(KVRSockTest, PortAbove65535IsRefusedAndNoDownloadGoesOut)
{
    ScriptedServer server({{Reply(FILE100, 1000)}, {Reply(FILE100, 1000)}});
    // 99999 is what the settings store for "no port"; cut to 16 bits it would be 34463.
    struct { UINT port; BOOL accepted; } cases[] = {
        {0, TRUE}, {65535, TRUE}, {65536, FALSE}, {99999, FALSE}, {0xFFFFFFFFu, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        CKVRSock sock;
        EXPECT_EQ(c.accepted, sock.SetServer(L"127.0.0.1", c.port));
    }

    // A refused port leaves no server behind, not even one set before.
    CKVRSock sock;
    ShortWaits(sock);
    sock.SetDevice(L"T1", 7);
    ASSERT_TRUE(sock.SetServer(L"127.0.0.1", server.Port()));
    ASSERT_FALSE(sock.SetServer(L"127.0.0.1", 99999));
    Progress progress;
    journal.Skip();

    EXPECT_EQ(static_cast<DWORD>(KVR_ERR_CONNECT), sock.Download(&progress));

    EXPECT_EQ(0, sock.ConnectAttempts());
    EXPECT_TRUE(server.Connections().empty());
    EXPECT_TRUE(progress.steps.empty());
    EXPECT_TRUE(Logged(journal, "] inet_addr(ip:), ret(INADDR_NONE)")) << LogDump(journal);
}

TEST_F(KVRSockTest, AddressThatCannotBeReadFailsWithoutAnyConnectAttempt)
{
    const wchar_t* addresses[] = {L"", L"256.1.1.1", L"10.0.0.x", L"server.local", L"1.2.3.4.5"};
    for (const wchar_t* address : addresses) {
        SCOPED_TRACE(Utf8(address));
        CKVRSock sock;
        ShortWaits(sock);
        sock.SetDevice(L"T1", 7);
        ASSERT_TRUE(sock.SetServer(address, 5000));
        Progress progress;
        journal.Skip();

        EXPECT_EQ(static_cast<DWORD>(KVR_ERR_CONNECT), sock.Download(&progress));

        EXPECT_EQ(0, sock.ConnectAttempts()) << "nothing goes to the network";
        EXPECT_TRUE(progress.steps.empty());
        EXPECT_TRUE(Logged(journal, "] inet_addr(ip:" + Utf8(address) + "), ret(INADDR_NONE)")) << LogDump(journal);
        EXPECT_FALSE(Logged(journal, "] connect(")) << LogDump(journal);
        EXPECT_FALSE(FileExists(TEMP_SETUP));
    }
}

// --- waiting for a server (short waits) ---------------------------------------------

TEST_F(KVRSockTest, NoListenerGivesConnectErrorAfterItsAttempts)
{
    unsigned port = FreeLoopbackPort();
    CKVRSock sock;
    ShortWaits(sock);
    sock.SetDevice(L"T1", 7);
    sock.SetServer(L"127.0.0.1", port);
    Progress progress;

    EXPECT_EQ(static_cast<DWORD>(KVR_ERR_CONNECT), sock.Download(&progress));

    EXPECT_EQ(SHORT_ATTEMPTS, sock.ConnectAttempts());
    EXPECT_TRUE(Logged(journal, "KVRSock.cpp:407] connect(ip:127.0.0.1, port:" + std::to_string(port) +
                                    "), err(")) << LogDump(journal);
    EXPECT_TRUE(progress.steps.empty());
}

TEST_F(KVRSockTest, ServerThatStartsListeningLateIsConnectedByALaterAttempt)
{
    const unsigned port = FreeLoopbackPort();
    CKVRSock sock;
    sock.SetTimings(200, 20, SHORT_RECV_MS);
    sock.SetDevice(L"T1", 7);
    sock.SetServer(L"127.0.0.1", port);
    Progress progress;
    std::atomic<DWORD> result{0xFFFFFFFF};
    std::thread worker([&] { result = sock.Download(&progress); });

    // Refused attempts first; then the server comes up on that port.
    bool refused = WaitUntil([&] { return sock.ConnectAttempts() >= 2; }, 10000);
    ScriptedServer server({{Reply(FILE100, 1000)}, {Reply(FILE100, 1000)}}, port);
    worker.join();

    ASSERT_TRUE(refused);
    ASSERT_TRUE(server.Listening()) << "port " << port << " was taken meanwhile";
    EXPECT_EQ(static_cast<DWORD>(KVR_OK), result.load()) << LogDump(journal);
    EXPECT_EQ(FILE100, ReadAll(TEMP_SETUP));
    EXPECT_EQ(2u, server.Connections().size());
}

TEST_F(KVRSockTest, ServerThatSendsNothingTimesOutAndGetsAFailedResult)
{
    ScriptedServer server({Script()});
    Progress progress;
    CKVRSock sock;
    ShortWaits(sock, 200);
    sock.SetDevice(L"T1", 7);

    EXPECT_EQ(static_cast<DWORD>(KVR_ERR_RECV), Run(server, progress, sock));

    EXPECT_TRUE(Logged(journal, "KVRSock.cpp:464] select(), ret(0), err(TIMEOUT), cnt(0)"))
        << LogDump(journal);
    auto conns = server.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ(RESULT_FAILED, conns[0].rest);
}

// --- the documented waits -----------------------------------------------------------

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The one test with the documented waits: 20 attempts one second apart, a cancel seen
// after the attempt under way, 8 s for data. The three run side by side. Only lower
// bounds are checked, with room for the system clocks' grain: a loaded machine makes the
// waits longer, never shorter.
TEST_F(KVRSockTest, DefaultsTwentyAttemptsOneSecondApartAndEightSecondsForData)
{
    ScriptedServer silent({Script()});
    const unsigned nobody = FreeLoopbackPort();

    struct Waiter {
        CKVRSock sock;
        Progress progress;
        std::atomic<DWORD> result{0xFFFFFFFF};
        double seconds = 0.0;
        std::thread thread;
        void Start(unsigned port)
        {
            sock.SetDevice(L"T1", 7);
            sock.SetServer(L"127.0.0.1", port);
            thread = std::thread([this] {
                auto start = std::chrono::steady_clock::now();
                result = sock.Download(&progress);
                seconds = Seconds(start);
            });
        }
    } timeout, noListener, cancelled;
    timeout.Start(silent.Port());
    noListener.Start(nobody);
    cancelled.Start(nobody);

    // A cancel from this (the dialog's) thread once two attempts have failed.
    const bool twoFailed = WaitUntil([&] { return cancelled.sock.ConnectAttempts() >= 3; }, 15000);
    const int attemptsAtCancel = cancelled.sock.ConnectAttempts();
    cancelled.sock.Cancel();
    for (Waiter* w : {&timeout, &noListener, &cancelled})
        w->thread.join();
    ASSERT_TRUE(twoFailed);

    EXPECT_EQ(static_cast<DWORD>(KVR_ERR_RECV), timeout.result.load());
    EXPECT_GE(timeout.seconds, 7.5);
    EXPECT_TRUE(Logged(journal, "KVRSock.cpp:464] select(), ret(0), err(TIMEOUT), cnt(0)")) << LogDump(journal);
    auto conns = silent.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ(RESULT_FAILED, conns[0].rest);

    EXPECT_EQ(static_cast<DWORD>(KVR_ERR_CONNECT), noListener.result.load());
    EXPECT_EQ(20, noListener.sock.ConnectAttempts());
    EXPECT_GE(noListener.seconds, 19.0) << "each attempt, the last too, takes its second";
    EXPECT_TRUE(Logged(journal, "KVRSock.cpp:407] connect(ip:127.0.0.1, port:" + std::to_string(nobody) +
                                    "), err(")) << LogDump(journal);
    EXPECT_TRUE(noListener.progress.steps.empty());

    EXPECT_EQ(static_cast<DWORD>(KVR_ERR_CANCEL), cancelled.result.load());
    EXPECT_LE(cancelled.sock.ConnectAttempts(), attemptsAtCancel + 1) << "stops after the attempt under way";
    EXPECT_TRUE(cancelled.progress.steps.empty());
    EXPECT_FALSE(FileExists(TEMP_SETUP));
}

// --- a file larger than the free space ---------------------------------------------

// \Temp on a small disk of its own: the test's current drive is the small disk, so the
// client's rooted "\Temp" lands there.
class KVRSockSmallDisk : public KVRSockTest {
protected:
    void SetUp() override
    {
        const char* drive = getenv("KVRSOCK_SMALL_DISK");
        ASSERT_TRUE(drive && *drive) << "KVRSOCK_SMALL_DISK is not set: run through ctest, which mounts the small disk";
        ASSERT_TRUE(SetCurrentDirectoryA((std::string(drive) + "\\").c_str())) << "the small disk is not mounted";
        CreateDirectoryW(L"\\Temp", NULL);
        KVRSockTest::SetUp();
    }
    void TearDown() override
    {
        KVRSockTest::TearDown();
        SetCurrentDirectoryW(L"C:\\");
    }

    static unsigned long long FreeBytes()
    {
        ULARGE_INTEGER free = {};
        EXPECT_TRUE(GetDiskFreeSpaceExW(L"\\Temp", &free, NULL, NULL));
        return free.QuadPart;
    }
};

// The first block of a reply that announces `phSize` and carries 100 bytes of it.
std::vector<Bytes> Announcing(unsigned long phSize)
{
    return {Block(KVR_STS_FIRST, Cat(Prc(KVR_MAGIC, KVR_FLG_REPLY, 0, phSize), FILE100))};
}

TEST_F(KVRSockSmallDisk, FileLargerThanTheFreeSpaceIsRefusedBeforeItIsCreated)
{
    struct { const char* name; unsigned long phSize; } cases[] = {
        {"one byte too many", 0},   // the free space + 1
        {"above 2 GiB", 3000000000ul},
        {"the largest size", 0xFFFFFFFFul},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Measured right before: the operation log's lines land on this disk too.
        const unsigned long long free = FreeBytes();
        ASSERT_LT(free, 3000000000ull);
        const unsigned long phSize = c.phSize ? c.phSize : static_cast<unsigned long>(free + 1);
        ScriptedServer server({{Announcing(phSize)}});
        Progress progress;
        journal.Skip();

        EXPECT_EQ(static_cast<DWORD>(KVR_ERR_FILE), Run(server, progress));

        EXPECT_TRUE(Logged(journal, "Temp), size(" + std::to_string(phSize) + "/" + std::to_string(free) + ")"))
            << LogDump(journal);
        auto conns = server.Connections();
        ASSERT_EQ(1u, conns.size());
        EXPECT_EQ(RESULT_FAILED, conns[0].rest);
        EXPECT_FALSE(FileExists(TEMP_SETUP));
        EXPECT_THAT(progress.steps, ElementsAre(5, 5, 5)) << "no data step; the result message went out";
    }
}

TEST_F(KVRSockSmallDisk, FilesThatFitArriveAndAnOldFileOfTheNameCountsAsFree)
{
    // An old Setup.exe takes most of the disk; the new one is larger than what is left
    // beside it, but it replaces the old one.
    const unsigned long long free = FreeBytes();
    const Bytes old = Pattern(static_cast<size_t>(free * 3 / 4), 9);
    HANDLE h = CreateFileW(TEMP_SETUP, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, old.data(), static_cast<DWORD>(old.size()), &written, NULL));
    CloseHandle(h);
    const Bytes setup = Pattern(static_cast<size_t>(free / 2), 10), cab = Pattern(free / 8, 11);
    ASSERT_GT(setup.size(), FreeBytes());
    ScriptedServer server({{Reply(setup, 65525)}, {Reply(cab, 65525)}});
    Progress progress;

    EXPECT_EQ(static_cast<DWORD>(KVR_OK), Run(server, progress)) << LogDump(journal);

    EXPECT_EQ(setup, ReadAll(TEMP_SETUP));
    EXPECT_EQ(cab, ReadAll(TEMP_CAB));
}

}  // namespace
