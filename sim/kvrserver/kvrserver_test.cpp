// The management server, in-process on a free loopback port, against a small client
// that speaks the block protocol and records every block it gets; and the program
// itself, for what only a process shows (signals, its port and pid files, its output).

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KVRWire.h"
#include "KvrServer.h"

// Drives the KVR management server from the terminal's side of the connection and compares what
// arrives, byte for byte, with files written beforehand. A test starts a server, connects over
// loopback, sends a request, gathers the reply blocks into an Exchange and may answer with a
// result message; the server's log lines then confirm how it judged the exchange. One fixture runs
// the server on a thread of the test process and collects its log in memory. The other spawns the
// program, waits for its port file and reads its output from files. Both work in a temporary
// folder that goes away in TearDown, after the server has ended.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A request message as it goes on the wire. In these tests reqId 2 asks for Setup.exe and 1 for
// KVRTools.CAB; other values are used to provoke a refusal. The device name is passed as a C
// string, so it ends at its first zero byte.
Bytes Request(const std::string& device, uint32_t model, unsigned reqId)
{
    Bytes b(KVR_REQUEST_SIZE);
    KvrPutRequest(b.data(), device.c_str(), model, static_cast<uint16_t>(reqId));
    return b;
}

Bytes Result(unsigned rlst)
{
    Bytes b(KVR_RESULT_SIZE);
    KvrPutResult(b.data(), static_cast<uint16_t>(rlst));
    return b;
}

// Contents that show misplaced data. Since i * 13 repeats modulo 256 after 256 bytes, i >> 9 adds
// one more every 512 bytes: with seed 1, byte 0 is 1 while byte 512 is 2 (6656 is a multiple of
// 256, plus 1, plus 1). A different seed changes the bytes from the first one on, so one test file
// cannot pass for another.
Bytes Pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 13 + seed + (i >> 9)) & 0xFF);
    return b;
}

// Waits for cond, looking every 10 ms, for at most ms.
bool WaitFor(const std::function<bool()>& cond, int ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // The condition is looked at before the clock, so it is tried at least once even with ms = 0,
    // and a success on the last look still counts.
    while (!cond()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One block as received: the three fields of its comHeader, and as many data bytes as len
// announced. The data of the first block still includes the prcHeader.
struct Block {
    uint16_t len, cmd, sts;
    Bytes data;
};

// What a terminal saw of one exchange.
struct Exchange {
    std::vector<Block> blocks;
    Bytes file;               // the data after the prcHeader, over all blocks
    // These and phSize come from the prcHeader of the first block. They stay 0 when no block came
    // or the first one held fewer than 10 data bytes, as with the chlen=9 rule.
    uint16_t magic = 0, flg = 0, rlst = 0;
    uint32_t phSize = 0;
    bool complete = false;    // a block with the last bit arrived
    // Receive sets this for any read that fails, so a wait that ran out sets it as well as a
    // connection that ended.
    bool closed = false;      // the server ended the connection before that
    size_t trailing = 0;      // bytes after the last block
};

// Also true when the peer has closed or reset the connection, because poll reports that too. The
// recv that follows has to tell data from the end.
bool Readable(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// A stream socket may hand over a block in parts, so the read goes on until n bytes are there. The
// wait of ms starts afresh for every part, so the whole call can take longer than ms. False covers
// a time-out, an orderly end and an error alike, and bytes already taken are not put back.
bool ReadExact(int fd, uint8_t* buf, size_t n, int ms)
{
    size_t got = 0;
    while (got < n) {
        if (!Readable(fd, ms))
            return false;
        ssize_t r = recv(fd, buf + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Whether the peer ends the connection within ms, sending nothing first.
bool EndsWithoutData(int fd, int ms)
{
    if (!Readable(fd, ms))
        return false;
    uint8_t b;
    ssize_t r = recv(fd, &b, 1, MSG_DONTWAIT);
    // 0 is an orderly close, and an error such as a reset also counts as the end. EAGAIN only
    // means that nothing was there to read after all. When data did arrive, one byte of it has
    // been consumed, so the stream can no longer be parsed from its start.
    return r == 0 || (r < 0 && errno != EAGAIN);
}

// rcvbuf > 0 gives a small receive buffer, for a terminal that reads nothing.
int Connect(int port, int rcvbuf = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The size has to be set before connect, since TCP settles its window scaling during the
    // handshake. Set later, the kernel could already have offered a larger window.
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// MSG_NOSIGNAL matters because several tests write to a connection the server may have closed:
// without it, SIGPIPE would end the whole test process instead of failing one call.
bool SendAll(int fd, const Bytes& b)
{
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

// Reads blocks until the last one (or a refusal); at most `limit` blocks.
void Receive(int fd, Exchange& x, int waitMs, size_t limit = SIZE_MAX)
{
    // The limit counts the blocks already in x, not those of this call. A test can therefore take
    // one block with limit 1, do something in between, and call again with the same x to go on
    // where it stopped.
    while (x.blocks.size() < limit) {
        uint8_t h[KVR_COMHEADER_SIZE];
        if (!ReadExact(fd, h, sizeof(h), waitMs)) {
            x.closed = true;
            return;
        }
        KVR_COMHEADER com = KvrGetComHeader(h);
        Block b{com.chLen, com.chCmd, com.chSts, {}};
        b.data.resize(b.len);
        if (b.len && !ReadExact(fd, b.data.data(), b.len, waitMs)) {
            x.closed = true;
            return;
        }
        size_t skip = 0;
        // Only the first block starts with the prcHeader. Its 10 bytes are kept out of file, so
        // that file can be compared directly with what lies on disk.
        if (x.blocks.empty() && b.len >= KVR_PRCHEADER_SIZE) {
            KVR_PRCHEADER prc = KvrGetPrcHeader(b.data.data());
            x.magic = prc.phMgc;
            x.flg = prc.phFlg;
            x.rlst = prc.rlst;
            x.phSize = prc.phSize;
            skip = KVR_PRCHEADER_SIZE;
        }
        x.file.insert(x.file.end(), b.data.begin() + skip, b.data.end());
        x.blocks.push_back(b);
        // The end is decided by the last bit or a nonzero rlst, not by phSize. That lets the
        // phsize rules announce a wrong size while the whole reply is still collected.
        if ((b.sts & KVR_STS_LAST) || x.rlst != 0) {
            x.complete = (b.sts & KVR_STS_LAST) != 0;
            return;
        }
    }
}

// One whole exchange on a connection of its own: request, reply, and a result message of 0 if the
// reply was complete and not a refusal. If the connection fails, the Exchange comes back with its
// defaults, so neither complete nor closed is set.
Exchange Talk(int port, const Bytes& request, int waitMs = 3000)
{
    Exchange x;
    int fd = Connect(port);
    if (fd < 0)
        return x;
    SendAll(fd, request);
    Receive(fd, x, waitMs);
    if (x.complete && x.rlst == 0)
        SendAll(fd, Result(0));
    uint8_t buf[4096];
    // Whatever follows the last block is only counted. The loop ends when the server closes, or
    // after 300 ms without data; after an incomplete reply it does not run at all.
    while (x.complete && Readable(fd, 300)) {
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r <= 0)
            break;
        x.trailing += static_cast<size_t>(r);
    }
    close(fd);
    return x;
}

// The fixed model 42 is what the log checks look for as "model=42".
Exchange Fetch(int port, const std::string& device, unsigned reqId, int waitMs = 3000)
{
    return Talk(port, Request(device, 42, reqId), waitMs);
}

void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string MakeTempDir()
{
    char tmpl[] = "/tmp/kvrserver-test-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

void RemoveTree(const std::string& dir)
{
    // An empty name means MakeTempDir failed, and then there is nothing to remove.
    if (!dir.empty()) {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(0, system(cmd.c_str()));
    }
}

// Runs the server inside the test process. Start puts Run on a thread of its own, and the log
// callback appends to m_log under m_logMutex, where LogLine, Log and LogCount read it. Tests
// change files under root and talk to the returned port.
class KvrServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_top = MakeTempDir();
        ASSERT_FALSE(m_top.empty());
        root = m_top + "/root";
        ASSERT_EQ(0, mkdir(root.c_str(), 0755));
        ASSERT_EQ(0, mkdir((root + "/T2").c_str(), 0755));
        WriteFile(root + "/Setup.exe", setup);
        // The sizes are chosen for the number of blocks. With the prcHeader of 10 bytes, Setup.exe
        // makes 150011 bytes, sent as 65535 + 65535 + 18941, and KVRTools.CAB makes 70010, sent as
        // 65535 + 4475.
        WriteFile(root + "/KVRTools.CAB", cab);
        WriteFile(root + "/T2/Setup.exe", setupT2);
        // What a device ID code must never reach.
        WriteFile(m_top + "/Setup.exe", outside);
    }

    void TearDown() override
    {
        // A log callback may still be waiting in HoldLog's state, for instance after a failed
        // assertion, and would hold up the end of the server. The log is therefore released before
        // Stop.
        ReleaseLog();
        if (m_server) {
            m_server->Stop();
            // Run uses the server object on this thread, so the join comes before the reset; a
            // std::thread still joinable at its destruction would end the process. The callback
            // refers to the fixture, so the server must also be gone before the log members are.
            m_runner.join();
            m_server.reset();
        }
        RemoveTree(m_top);
    }

    // Starts the server with these rules (each a fault rule's text), on the documented
    // defaults unless tweak changes them.
    int Start(const std::vector<std::string>& rules = {}, const std::function<void(kvr::Options&)>& tweak = {})
    {
        kvr::Options o;
        // Port 0 lets the kernel choose a free port, which Start returns, so tests running side by
        // side do not collide.
        o.port = 0;
        o.root = root;
        for (const auto& text : rules) {
            kvr::Rule r;
            std::string error;
            EXPECT_TRUE(kvr::ParseRule(text, r, error)) << error;
            o.rules.push_back(r);
        }
        // The change comes last, so it sees the finished options, rules included, and can replace
        // any of them.
        if (tweak)
            tweak(o);
        // The callback blocks its caller while the log is held. The wait gives up the mutex
        // meanwhile, so a test can still read the log or release it.
        m_server.reset(new kvr::Server(o, [this](const std::string& line) {
            std::unique_lock<std::mutex> lock(m_logMutex);
            m_logOpen.wait(lock, [this] { return !m_logHeld; });
            m_log.push_back(line);
        }));
        std::string error;
        EXPECT_TRUE(m_server->Start(error)) << error;
        m_runner = std::thread([this] { m_server->Run(); });
        return m_server->Port();
    }

    // Short deadlines, for the tests of what ends at them.
    static std::function<void(kvr::Options&)> Short(int requestMs, int sendMs = 30000)
    {
        // Captured by value, because the returned function is called after the arguments of Short
        // have gone.
        return [=](kvr::Options& o) {
            o.requestTimeoutMs = requestMs;
            o.sendTimeoutMs = sendMs;
        };
    }

    // The log output stalls (as a pipe nobody reads) until ReleaseLog.
    void HoldLog()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_logHeld = true;
    }

    void ReleaseLog()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_logHeld = false;
        m_logOpen.notify_all();
    }

    // Waits for a log line holding every fragment (the server logs after the exchange).
    std::string LogLine(const std::vector<std::string>& fragments, int waitMs = 5000)
    {
        std::string found;
        // The search starts at the first line each time and takes the first match, so an older
        // line can satisfy it. Tests that need the line of one exchange pass a device name used
        // only there. All fragments must be in the same line.
        WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_logMutex);
            for (const auto& line : m_log) {
                bool all = true;
                for (const auto& f : fragments)
                    all = all && line.find(f) != std::string::npos;
                if (all) {
                    found = line;
                    return true;
                }
            }
            return false;
        }, waitMs);
        if (found.empty()) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            std::string all;
            for (const auto& l : m_log)
                all += "\n  " + l;
            // ADD_FAILURE does not stop the test, and it prints the whole log, which usually shows
            // what the server made of the exchange.
            ADD_FAILURE() << "no log line with " << testing::PrintToString(fragments) << "; log:" << all;
        }
        return found;
    }

    // The lines the log has written out so far.
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

    // Counts lines, not occurrences: a line holding the fragment twice adds one.
    size_t LogCount(const std::string& fragment)
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        size_t n = 0;
        for (const auto& line : m_log)
            n += line.find(fragment) != std::string::npos;
        return n;
    }

    kvr::Server& Server() { return *m_server; }

    const Bytes setup = Pattern(150001, 1);
    const Bytes cab = Pattern(70000, 2);
    const Bytes setupT2 = Pattern(999, 3);
    // The bytes placed one level above the root. If a device code such as ".." were followed,
    // these ten X would arrive instead of Setup.exe.
    const Bytes outside = Bytes(10, 'X');
    std::string root;
    std::string m_top;

private:
    std::unique_ptr<kvr::Server> m_server;
    std::thread m_runner;
    std::mutex m_logMutex;
    std::condition_variable m_logOpen;
    bool m_logHeld = false;
    std::vector<std::string> m_log;
};

TEST_F(KvrServerTest, ServesBothFilesInBlocksOfAtMost65535Bytes)
{
    int port = Start();
    struct { unsigned reqId; const Bytes* file; const char* name; } cases[] = {
        {2, &setup, "file=Setup.exe"}, {1, &cab, "file=KVRTools.CAB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange x = Fetch(port, "T1", c.reqId);
        ASSERT_TRUE(x.complete);
        EXPECT_EQ(*c.file, x.file);
        EXPECT_EQ(0xCA01, x.magic);
        EXPECT_EQ(0x1000, x.flg);
        EXPECT_EQ(0, x.rlst);
        EXPECT_EQ(c.file->size(), x.phSize);
        ASSERT_GE(x.blocks.size(), 2u);
        for (size_t i = 0; i < x.blocks.size(); ++i) {
            const Block& b = x.blocks[i];
            EXPECT_EQ(27, b.cmd);
            // 0x1000 marks the first block and 0x8000 the last. For the three blocks of Setup.exe
            // the values are 0x1000, 0 and 0x8000; a reply of one block would carry 0x9000.
            EXPECT_EQ((i == 0 ? 0x1000 : 0) | (i + 1 == x.blocks.size() ? 0x8000 : 0), b.sts) << "block " << i;
        }
        EXPECT_EQ(65535, x.blocks[0].len);
        LogLine({"peer=127.0.0.1:", "device=\"T1\"", "model=42", c.name,
                 "size=" + std::to_string(c.file->size()), "blocks=" + std::to_string(x.blocks.size()),
                 "result=ok"});
    }
}

TEST_F(KvrServerTest, DeviceFolderOverridesTheRootAndUnsafeIdsNeverLeaveIt)
{
    int port = Start();
    // T2 has a folder with its own Setup.exe, T3 has none and gets the root's copy. "../root/T2"
    // is the telling case: followed as a path it would lead to T2's 999 bytes, so getting the
    // root's file shows that it was not used as one.
    struct { std::string device; const Bytes* expected; } cases[] = {
        {"T2", &setupT2}, {"T3", &setup}, {"..", &setup}, {"../root/T2", &setup},
        {"T2/..", &setup}, {".", &setup}, {"a/../../", &setup}, {"T2\\..", &setup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        Exchange x = Fetch(port, c.device, 2);
        ASSERT_TRUE(x.complete);
        EXPECT_EQ(*c.expected, x.file);
    }
    // The device ID code is logged as data, never raw.
    Exchange x = Fetch(port, std::string("A\"\n\x01", 4), 1);
    EXPECT_TRUE(x.complete);
    LogLine({"device=\"A\\x22\\x0a\\x01\"", "file=KVRTools.CAB"});
}

TEST_F(KvrServerTest, WrongRequestsAreLoggedAndTheConnectionClosed)
{
    int port = Start({}, Short(500));
    // Each case overwrites one byte of a good request. The fields are little-endian: 0x10 at
    // offset 5 is the high byte of chSts and gives 4096, and 0x02 at offset 6 is the low byte of
    // the magic and gives 0xCA02, logged as 51714.
    struct { const char* name; size_t offset; uint8_t value; const char* logged; } cases[] = {
        {"chLen", 0, 55, "bad request: chLen(55)"},
        {"chCmd", 2, 28, "bad request: chCmd(28)"},
        {"chSts", 5, 0x10, "bad request: chSts(4096)"},
        {"magic", 6, 0x02, "bad request: phMgc(51714)"},
        {"phFlg", 9, 0x10, "bad request: phFlg(4096)"},
        {"phSize", 12, 45, "bad request: phSize(45)"},
        {"reqID", 60, 3, "bad request: reqID(3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes req = Request("T1", 1, 2);
        req[c.offset] = c.value;
        Exchange x = Talk(port, req);
        EXPECT_TRUE(x.blocks.empty());
        EXPECT_TRUE(x.closed);
        LogLine({c.logged, "connection closed"});
    }
    // Too short a request: the server gives up after its time-out.
    Exchange x = Talk(port, Bytes(20, 0));
    EXPECT_TRUE(x.blocks.empty());
    LogLine({"bad request: no request within the time-out"});
}

// One fault rule, what the terminal must see under it, and a fragment of the log line, or null
// when the log is not checked.
struct FaultCase {
    const char* rule;
    std::function<void(const Exchange&, const Bytes& file)> check;
    const char* logged;
};

TEST_F(KvrServerTest, HonoursEachFault)
{
    const FaultCase cases[] = {
        {"rlst=5", [](const Exchange& x, const Bytes&) {
             ASSERT_EQ(1u, x.blocks.size());
             EXPECT_EQ(5, x.rlst);
             // A refusal is a single block that is both first and last, 0x1000 | 0x8000, holding
             // just the 10 bytes of the prcHeader.
             EXPECT_EQ(0x9000, x.blocks[0].sts);
             EXPECT_EQ(10, x.blocks[0].len);
         }, "result=refused with rlst(5)"},
        {"chcmd=28", [](const Exchange& x, const Bytes&) { EXPECT_EQ(28, x.blocks.at(0).cmd); }, nullptr},
        {"chsts=0x8000", [](const Exchange& x, const Bytes&) { EXPECT_EQ(0x8000, x.blocks.at(0).sts); }, nullptr},
        {"chlen=9", [](const Exchange& x, const Bytes&) { EXPECT_EQ(9, x.blocks.at(0).len); }, nullptr},
        {"magic=0xCA02", [](const Exchange& x, const Bytes&) { EXPECT_EQ(0xCA02, x.magic); }, nullptr},
        {"phflg=0", [](const Exchange& x, const Bytes&) { EXPECT_EQ(0, x.flg); }, nullptr},
        {"phsize=160000", [](const Exchange& x, const Bytes& f) {
             EXPECT_EQ(160000u, x.phSize);
             EXPECT_EQ(f, x.file) << "the real file is sent all the same";
         }, nullptr},
        {"phsize=1000", [](const Exchange& x, const Bytes& f) {
             EXPECT_EQ(1000u, x.phSize);
             EXPECT_EQ(f.size(), x.file.size());
         }, nullptr},
        {"extra-blocks=3", [](const Exchange& x, const Bytes& f) {
             EXPECT_EQ(f, x.file);
             // Each extra block is 106 bytes on the wire, of which the comHeader takes 6. They
             // follow the block with the last bit, so Receive has already returned and Talk counts
             // them as trailing.
             EXPECT_EQ(3u * 106, x.trailing);
         }, "result=ok"},
        {"close-after=1", [](const Exchange& x, const Bytes&) {
             EXPECT_EQ(1u, x.blocks.size());
             EXPECT_TRUE(x.closed);
         }, "result=closed in the middle of the reply (fault)"},
        {"close-after=0", [](const Exchange& x, const Bytes&) {
             EXPECT_TRUE(x.blocks.empty());
             EXPECT_TRUE(x.closed);
         }, "result=closed after the request (fault)"},
        {"block=1000", [](const Exchange& x, const Bytes& f) {
             EXPECT_EQ(f, x.file);
             for (const Block& b : x.blocks)
                 EXPECT_LE(b.len, 1000);
             // The limit includes the prcHeader: 150011 bytes make 150 blocks of 1000 and a last
             // one of 11.
             EXPECT_EQ(151u, x.blocks.size());
         }, "result=ok"},
        {"refuse-result", [](const Exchange& x, const Bytes& f) { EXPECT_EQ(f, x.file); },
         "result=result message refused (fault)"},
    };
    std::vector<std::string> rules;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        rules.push_back("device=F" + std::to_string(i) + " " + cases[i].rule);
    // One server holds all the rules. Rule i is tied to device F<i>, so the cases do not disturb
    // each other, and the number in the table links rule, request and log line.
    int port = Start(rules);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(cases[i].rule);
        std::string device = "F" + std::to_string(i);
        // The short wait of 1000 ms bounds the cases in which no last block can be recognised,
        // such as a wrong length that puts the reader out of step.
        Exchange x = Fetch(port, device, 2, 1000);
        cases[i].check(x, setup);
        // The quotes around the device belong to the search: without the closing one, F1 would
        // also match the line of F10.
        if (cases[i].logged)
            LogLine({"device=\"" + device + "\"", cases[i].logged});
    }
    // Rules match by device; others are served normally.
    EXPECT_EQ(setup, Fetch(port, "T1", 2).file);
}

TEST_F(KvrServerTest, RulesSelectByRequestAndConnectionNumber)
{
    // The nth rule counts connections, so the fetches below have to run one after another and in
    // this order. The second matches by number alone, the third by its reqID alone.
    int port = Start({"req=1 rlst=7", "nth=2 rlst=8"});
    EXPECT_EQ(0, Fetch(port, "T1", 2).rlst);   // connection 1
    EXPECT_EQ(8, Fetch(port, "T1", 2).rlst);   // connection 2
    EXPECT_EQ(7, Fetch(port, "T1", 1).rlst);   // connection 3, reqID 1
}

TEST_F(KvrServerTest, StallsAndSlowBlocksDelayTheReply)
{
    int port = Start({"device=S1 stall-before=400", "device=S2 stall-at=1:400", "device=S3 slow=150 block=60000"});
    for (const char* device : {"S1", "S2", "S3"}) {
        SCOPED_TRACE(device);
        auto start = std::chrono::steady_clock::now();
        Exchange x = Fetch(port, device, 2);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_TRUE(x.complete);
        EXPECT_EQ(setup, x.file);
        // S1 and S2 pause for 400 ms. S3 sends blocks of 60000, 60000 and 30011 bytes, and the two
        // gaps between them at 150 ms make 300. The bound of 290 leaves a little for timer
        // rounding.
        EXPECT_GE(ms.count(), 290);
    }
}

TEST_F(KvrServerTest, ServesSeveralTerminalsAtOnceWhileOneStalls)
{
    int port = Start({"device=SLOW silent"});
    // One terminal that gets nothing holds its connection open...
    auto stalled = std::async(std::launch::async, [port] { return Fetch(port, "SLOW", 2, 4000); });
    // ...while eight others are served at the same time.
    std::vector<std::future<Exchange>> others;
    for (int i = 0; i < 8; ++i)
        others.push_back(std::async(std::launch::async, [port, i] {
            return Fetch(port, "T" + std::to_string(10 + i), i % 2 ? 1 : 2);
        }));
    for (int i = 0; i < 8; ++i) {
        Exchange x = others[i].get();
        EXPECT_TRUE(x.complete) << i;
        EXPECT_EQ(i % 2 ? cab : setup, x.file) << i;
    }
    EXPECT_EQ(std::future_status::timeout, stalled.wait_for(std::chrono::milliseconds(0)))
        << "the silent connection is still waiting";
    Exchange s = stalled.get();
    EXPECT_TRUE(s.blocks.empty());
}

TEST_F(KvrServerTest, TerminalsThatTakeTheReplyPieceByPieceEachGetTheirOwnBytes)
{
    // Small socket buffers make the socket take a block in parts, and one I/O thread
    // serves every connection in turns: each must go on with its own file's bytes, from
    // where the socket stopped.
    const int terminals = 4;
    std::vector<Bytes> files;
    for (int i = 0; i < terminals; ++i) {
        std::string device = "PIECE" + std::to_string(i);
        // Each terminal's file has its own length and its own seed, so bytes of a neighbour's
        // file, or bytes taken from the wrong position, change the comparison.
        files.push_back(Pattern(400000 + 777 * static_cast<size_t>(i), 10 + i));
        ASSERT_EQ(0, mkdir((root + "/" + device).c_str(), 0755));
        WriteFile(root + "/" + device + "/Setup.exe", files.back());
    }
    int port = Start({}, [](kvr::Options& o) {
        o.threads = 1;
        o.sendBufferBytes = 4096;
    });
    std::vector<std::future<Exchange>> runs;
    for (int i = 0; i < terminals; ++i)
        runs.push_back(std::async(std::launch::async, [port, i] {
            Exchange x;
            int fd = Connect(port, 4096);
            if (fd < 0 || !SendAll(fd, Request("PIECE" + std::to_string(i), 1, 2)))
                return x;
            Receive(fd, x, 5000);
            close(fd);
            return x;
        }));
    for (int i = 0; i < terminals; ++i) {
        Exchange x = runs[i].get();
        EXPECT_TRUE(x.complete) << i;
        // Compared inside EXPECT_TRUE so that a failure reports the two sizes rather than the
        // contents of files of 400000 bytes and more.
        EXPECT_TRUE(x.file == files[i]) << "terminal " << i << " got " << x.file.size() << " bytes, not its own "
                                       << files[i].size();
    }
}

TEST(KvrServerRules, ScriptFileAndBadRulesGiveClearErrors)
{
    char path[] = "/tmp/kvrserver-script-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The script also covers what the reader has to pass over: a comment, an empty line and
    // leading blanks. Two rules must remain.
    const char text[] = "# faults for the fixture\n\nreq=2 device=A rlst=5\n  nth=3 stall-at=2:forever\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof(text) - 1), write(fd, text, sizeof(text) - 1));
    close(fd);
    std::vector<kvr::Rule> rules;
    std::string error;
    ASSERT_TRUE(kvr::LoadScript(path, rules, error)) << error;
    ASSERT_EQ(2u, rules.size());
    EXPECT_EQ(2, rules[0].reqId);
    EXPECT_EQ("A", rules[0].device.value_or(""));
    EXPECT_EQ(5, rules[0].fault.rlst.value_or(0));
    EXPECT_EQ(3, rules[1].nth);
    EXPECT_EQ(2, rules[1].fault.stallAtBlock);
    EXPECT_EQ(kvr::FOREVER, rules[1].fault.stallMs);

    std::ofstream(path) << "rlst=5\nrlst=five\n";
    rules.clear();
    EXPECT_FALSE(kvr::LoadScript(path, rules, error));
    EXPECT_EQ(std::string(path) + ":2: bad value in 'rlst=five'", error);
    unlink(path);

    kvr::Rule r;
    // Two of the values are just about range: 70000 does not fit the 16 bits of chCmd, and
    // 4294967296 is 2^32, one more than a 32-bit phSize can hold.
    struct { const char* text; const char* error; } bad[] = {
        {"frobnicate", "unknown fault word 'frobnicate'"},
        {"req=3", "bad value in 'req=3'"},
        {"block=5", "bad value in 'block=5'"},
        {"chcmd=70000", "bad value in 'chcmd=70000'"},
        {"silent=1", "unknown fault word 'silent=1'"},          // a word that takes no value
        {"slow=forever", "bad value in 'slow=forever'"},        // every block would wait forever
        {"stall-at=400", "bad value in 'stall-at=400'"},        // BLOCKS:MS
        {"phsize=4294967296", "bad value in 'phsize=4294967296'"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(kvr::ParseRule(b.text, r, error)) << b.text;
        EXPECT_EQ(b.error, error);
    }
}

// ---- Hostile peers and exhausted resources ----

TEST_F(KvrServerTest, ConnectionsBeyondTheCapAreRefusedWhileTheServedGoOn)
{
    int port = Start({}, [](kvr::Options& o) { o.maxConnections = 4; });
    EXPECT_EQ(4, Server().ConnectionCap());
    // A terminal in the middle of its download holds one place...
    int good = Connect(port);
    ASSERT_GE(good, 0);
    ASSERT_TRUE(SendAll(good, Request("GOOD", 1, 2)));
    Exchange x;
    // One block is enough to know that this connection has been accepted and is being served. It
    // keeps its place, because the server still waits for the result message.
    Receive(good, x, 3000, 1);
    ASSERT_EQ(1u, x.blocks.size());
    // ...three idle connections the others; the ten after them are refused at once.
    std::vector<int> idle, extra;
    for (int i = 0; i < 3; ++i)
        idle.push_back(Connect(port));
    for (int i = 0; i < 10; ++i)
        extra.push_back(Connect(port));
    for (size_t i = 0; i < extra.size(); ++i)
        EXPECT_TRUE(EndsWithoutData(extra[i], 3000)) << "connection " << i << " beyond the cap";
    LogLine({"refused: 4 connections open, the most allowed"});
    for (int fd : idle)
        EXPECT_FALSE(EndsWithoutData(fd, 0)) << "a connection within the cap is kept";

    Receive(good, x, 3000);
    ASSERT_TRUE(x.complete);
    EXPECT_EQ(setup, x.file);
    ASSERT_TRUE(SendAll(good, Result(0)));
    LogLine({"device=\"GOOD\"", "result=ok"});
    close(good);

    // Places come back as connections end.
    for (int fd : idle)
        close(fd);
    // A place is free only when the server has noticed the close, which comes some time after
    // close() returns here. Fetching earlier could meet the cap again.
    WaitFor([&] { return LogCount("connection ended before the request") == idle.size(); }, 5000);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cab, Fetch(port, "AFTER", 1).file) << i;
    for (int fd : extra)
        close(fd);

    // A flood's lines are rate-limited, but every refusal is counted by the end.
    Server().Stop();
    // A refusal shows up either as a line of its own or inside a count of suppressed ones. One
    // line and a count of 9 together make the 10 refusals made here.
    std::regex counted("(\\d+) more (refused|connection\\(s\\) refused) since the last line");
    long long refusals = 0;
    WaitFor([&] {
        // Each pass reads the whole log anew, so the sum starts from zero; carried over, it would
        // count the same lines twice. The wait ends at ten or more, and the exact comparison
        // afterwards catches a refusal counted twice.
        refusals = 0;
        for (const std::string& line : Log()) {
            refusals += line.find("refused: 4 connections open") != std::string::npos;
            for (std::sregex_iterator m(line.begin(), line.end(), counted), end; m != end; ++m)
                refusals += std::stoll((*m)[1].str());
        }
        return refusals >= static_cast<long long>(extra.size());
    }, 5000);
    EXPECT_EQ(static_cast<long long>(extra.size()), refusals);
}

// Threads of this process, from the kernel's view of it.
int Threads()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    int n = 0;
    while (in >> key)
        if (key == "Threads:" && in >> n)
            break;
    return n;
}

TEST_F(KvrServerTest, ConnectionsCostNoThreads)
{
    int port = Start({}, [](kvr::Options& o) {
        o.maxConnections = 300;
        o.threads = 2;
    });
    EXPECT_EQ(setup, Fetch(port, "T1", 2).file);   // every thread of the server is up
    // Taken after a finished fetch, so that threads made at the start are not mistaken for threads
    // made per connection.
    const int before = Threads();
    EXPECT_GE(before, 3);
    std::vector<int> idle;
    // Client and server share this process, so each connection uses two descriptors of its limit:
    // about 600 for the 300 held here.
    for (int i = 0; i < 300; ++i)
        idle.push_back(Connect(port));
    // Accepted in order: the refusal of the next one shows the 300 are all in.
    int next = Connect(port);
    EXPECT_TRUE(EndsWithoutData(next, 3000));
    LogLine({"refused: 300 connections open, the most allowed"});
    EXPECT_LE(Threads(), before);
    close(next);
    for (int fd : idle)
        close(fd);
}

TEST_F(KvrServerTest, DeadlinesHoldForTheWholeRequestResultAndEachBlock)
{
    // A file larger than what the socket buffers of both sides take in.
    ASSERT_EQ(0, mkdir((root + "/BIG").c_str(), 0755));
    // 24 << 20 is 25165824 bytes. If the buffers could swallow the file whole, the send would
    // finish and the send deadline would not be reached.
    WriteFile(root + "/BIG/Setup.exe", Pattern(24 << 20, 4));
    // 500 ms for the request and for the result message, 300 ms for the terminal to take a block.
    int port = Start({}, Short(500, 300));

    // What the terminal does on an open connection, and the log line its deadline must produce.
    // The peer function leaves the socket open; the loop below reads what is left and closes it.
    struct Case {
        const char* name;
        std::function<void(int fd)> peer;
        const char* logged;
    } cases[] = {
        {"request one byte at a time",
         [](int fd) {
             // Every byte within the time-out of the one before, but not the whole.
             Bytes req = Request("T1", 1, 2);
             size_t sent = 0;
             // EndsWithoutData doubles as the pause of 50 ms between bytes. In 500 ms about ten
             // bytes go out of a request of more than 60. A deadline that began again with every
             // byte would let the whole request through.
             while (sent < req.size() && !EndsWithoutData(fd, 50) && send(fd, &req[sent], 1, MSG_NOSIGNAL) == 1)
                 ++sent;
             EXPECT_LT(sent, req.size()) << "the server waited for the whole request";
         },
         "bad request: no request within the time-out"},
        {"result message one byte at a time",
         [this](int fd) {
             ASSERT_TRUE(SendAll(fd, Request("TRICKLE", 1, 1)));
             Exchange x;
             Receive(fd, x, 3000);
             ASSERT_TRUE(x.complete);
             EXPECT_EQ(cab, x.file);
             Bytes res = Result(0);
             size_t sent = 0;
             // The same check for the result message, with 60 ms between bytes: some eight of them
             // fit into the 500 ms. The reply has been read in full before, so the send deadline
             // plays no part.
             while (sent < res.size() && !EndsWithoutData(fd, 60) && send(fd, &res[sent], 1, MSG_NOSIGNAL) == 1)
                 ++sent;
             EXPECT_LT(sent, res.size()) << "the server waited for the whole result message";
         },
         "device=\"TRICKLE\" model=1 req=1 file=KVRTools.CAB source=root size=70000 blocks=2 result=no result message within the time-out"},
        {"a terminal that never reads", [](int fd) { ASSERT_TRUE(SendAll(fd, Request("BIG", 1, 2))); },
         "result=send deadline passed: the terminal took no block within 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = Connect(port, 4096);
        ASSERT_GE(fd, 0);
        c.peer(fd);
        LogLine({c.logged});
        // The server has ended the connection: what the buffers held, then the end.
        size_t got = 0;
        uint8_t buf[65536];
        ssize_t n;
        while (Readable(fd, 3000) && (n = recv(fd, buf, sizeof(buf), 0)) > 0)
            got += static_cast<size_t>(n);
        // Fewer bytes than the file has, so the transfer was cut off and did not merely finish
        // late.
        EXPECT_LT(got, size_t(24 << 20));
        close(fd);
    }
}

TEST_F(KvrServerTest, OnlyRegularFilesInsideTheRootAreServed)
{
    // Makes a device folder and returns the path of the Setup.exe in it, at which each case then
    // puts something other than a plain readable file.
    auto folder = [&](const std::string& name) {
        EXPECT_EQ(0, mkdir((root + "/" + name).c_str(), 0755));
        return root + "/" + name + "/Setup.exe";
    };
    // A plain open for reading waits on a FIFO until somebody writes, so a server that opened it
    // that way would hang on this request.
    ASSERT_EQ(0, mkfifo(folder("FIFO").c_str(), 0644));
    ASSERT_EQ(0, symlink((m_top + "/Setup.exe").c_str(), folder("LINKOUT").c_str()));
    // This link stays inside the root and must be refused all the same: what counts is that it is
    // a link, not where it leads.
    ASSERT_EQ(0, symlink("../KVRTools.CAB", folder("LINKIN").c_str()));
    ASSERT_EQ(0, mkdir(folder("DIR").c_str(), 0755));
    // A device folder that is a link to outside the root is not used.
    ASSERT_EQ(0, symlink(m_top.c_str(), (root + "/LINKDIR").c_str()));
    // The superuser reads files whatever their mode, so the case cannot be produced under that
    // account.
    const bool privileged = geteuid() == 0;
    if (!privileged) {
        WriteFile(folder("LOCKED"), setupT2);
        ASSERT_EQ(0, chmod((root + "/LOCKED/Setup.exe").c_str(), 0));
    }
    ASSERT_EQ(0, unlink((root + "/KVRTools.CAB").c_str()));

    int port = Start();
    struct {
        const char* device;
        unsigned reqId;
        uint16_t rlst;
        const Bytes* file;
        const char* logged;
    } cases[] = {
        {"FIFO", 2, kvr::RLST_NO_FILE, nullptr, "source=device size=0 blocks=1 result=refused with rlst(2) (not a regular file)"},
        {"LINKOUT", 2, kvr::RLST_NO_FILE, nullptr, "source=device size=0 blocks=1 result=refused with rlst(2) (a symbolic link, not served)"},
        {"LINKIN", 2, kvr::RLST_NO_FILE, nullptr, "result=refused with rlst(2) (a symbolic link, not served)"},
        {"DIR", 2, kvr::RLST_NO_FILE, nullptr, "result=refused with rlst(2) (not a regular file)"},
        {"LINKDIR", 2, 0, &setup, "source=root size=150001 blocks=3 result=ok"},
        {"T1", 1, kvr::RLST_NO_FILE, nullptr, "file=KVRTools.CAB source=root size=0 blocks=1 result=refused with rlst(2) (missing)"},
        {"LOCKED", 2, kvr::RLST_NO_FILE, nullptr, "result=refused with rlst(2) (unreadable: Permission denied)"},
    };
    for (const auto& c : cases) {
        if (privileged && std::string(c.device) == "LOCKED")
            continue;   // nothing is unreadable to the superuser
        SCOPED_TRACE(c.device);
        Exchange x = Fetch(port, c.device, c.reqId);
        EXPECT_TRUE(x.complete);
        EXPECT_EQ(c.rlst, x.rlst);
        if (c.file)
            EXPECT_EQ(*c.file, x.file);
        else
            EXPECT_EQ(1u, x.blocks.size());
        LogLine({"device=\"" + std::string(c.device) + "\"", c.logged});
    }
    // Asking for the FIFO left nothing behind that holds up the end (TearDown stops).
}

TEST_F(KvrServerTest, AFileChangedWhileSentIsAnErrorWithoutALastBlock)
{
    struct {
        const char* device;
        std::function<void(const std::string& path)> change;
        const char* logged;
    } cases[] = {
        {"INPLACE",
         [](const std::string& path) {
             int fd = open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             // Offset 140000 is in the third block: with the prcHeader in the first, two blocks
             // carry 131060 bytes of the file. The size stays the same, so the size alone could
             // not show this change.
             ASSERT_EQ(4, pwrite(fd, "XXXX", 4, 140000));
             close(fd);
         },
         "(written to); no last block sent"},
        {"SHORTER", [](const std::string& path) { ASSERT_EQ(0, truncate(path.c_str(), 100000)); },
         "(shorter than at the start); no last block sent"},
        {"LONGER",
         [](const std::string& path) {
             std::ofstream(path, std::ios::app | std::ios::binary) << "more";
         },
         "(size 150001, now 150005); no last block sent"},
    };
    std::vector<std::string> rules;
    for (const auto& c : cases) {
        ASSERT_EQ(0, mkdir((root + "/" + c.device).c_str(), 0755));
        WriteFile(root + "/" + c.device + "/Setup.exe", setup);
        // The pause after the first block is when the file changes.
        rules.push_back(std::string("device=") + c.device + " stall-at=1:1000");
    }
    int port = Start(rules);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        int fd = Connect(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, Request(c.device, 1, 2)));
        Exchange x;
        Receive(fd, x, 3000, 1);
        ASSERT_EQ(1u, x.blocks.size());
        c.change(root + "/" + c.device + "/Setup.exe");
        // Continues with the same x after the first block. The wait of 5000 ms is well above the
        // pause of 1000 ms, so a last block, if one were sent, would be seen.
        Receive(fd, x, 5000);
        EXPECT_FALSE(x.complete) << "a last block came for a file that changed";
        EXPECT_TRUE(x.closed);
        LogLine({"device=\"" + std::string(c.device) + "\"",
                 "result=error: the file changed while it was sent " + std::string(c.logged)});
        close(fd);
    }
}

TEST_F(KvrServerTest, ALogOutputThatStallsHoldsUpNoTransfer)
{
    int port = Start({}, [](kvr::Options& o) {
        // Twelve rounds log two lines each, 24 in all, while the output stands still and only 4
        // may queue. Some must be dropped, and an exchange that waited for its line would soon
        // block both threads.
        o.threads = 2;
        o.logQueueLines = 4;
    });
    HoldLog();
    // Many more exchanges than threads and queued lines, each logging as it ends.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        Exchange x = Fetch(port, "T1", i % 2 ? 1 : 2);
        EXPECT_TRUE(x.complete);
        EXPECT_EQ(i % 2 ? cab : setup, x.file);
        // A wrong request too, whose line comes before the connection closes.
        EXPECT_TRUE(Talk(port, Bytes(KVR_REQUEST_SIZE, 0)).closed);
    }
    // Needed before the search: the dropped-lines message comes through the same callback and
    // cannot reach m_log while the log is held.
    ReleaseLog();
    // What could not wait is counted once the output moves again.
    LogLine({"log line(s) dropped: the log output did not keep up"});
}

TEST_F(KvrServerTest, SilentAndForeverStallsHoldUntilThePeerCloses)
{
    int port = Start({"device=S1 silent", "device=S2 stall-before=forever", "device=S3 stall-at=1:forever block=1000"});
    struct {
        const char* device;
        size_t blocksFirst;
    } cases[] = {{"S1", 0}, {"S2", 0}, {"S3", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        int fd = Connect(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, Request(c.device, 1, 2)));
        Exchange x;
        if (c.blocksFirst)
            Receive(fd, x, 3000, c.blocksFirst);
        ASSERT_EQ(c.blocksFirst, x.blocks.size());
        // A terminal that gives up says so and waits; the stall goes on all the same.
        ASSERT_TRUE(SendAll(fd, Result(1)));
        // Readable would also report a close, so this covers both ways the stall could end early:
        // a reply and a hang-up.
        EXPECT_FALSE(Readable(fd, 500)) << "the stall ended when the terminal sent bytes";
        close(fd);
        // Logged only after the close above. The server has to notice it although the result
        // message sent before was not answered.
        LogLine({"device=\"" + std::string(c.device) + "\"", "result=stalled; peer closed"});
    }
}

TEST_F(KvrServerTest, OutOfDescriptorsAcceptPausesAndRecovers)
{
    int port = Start({}, [](kvr::Options& o) {
        o.threads = 1;
        o.acceptBackoffMs = 300;
    });
    // Sockets made now connect later, when no descriptor is left for the server.
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        // Creating the socket is what takes a descriptor. Connecting it later takes none, and the
        // kernel completes the connection in the listen backlog before anyone accepts it.
        waiting.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(waiting.back(), 0);
    }
    rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    // open returns the lowest free number, so every number below it is in use. With that number as
    // the limit no new descriptor can be had: if 0 to 11 are taken, it returns 12, and a limit of
    // 12 allows only 0 to 11.
    int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The results are gathered and asserted later. An ASSERT here would leave the test with the
    // tight limit still set for the whole process, and the tests after it could open nothing.
    bool connected = true;
    for (int fd : waiting)
        connected = connected && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    // Failures come one per pause, not as fast as the loop can turn: the second is seen
    // long before a tenth could come.
    long long failures = 0;
    // With 300 ms between attempts the second failure comes after about 300 ms, a tenth not before
    // 2700. The loop looks every 10 ms, so it stops near two unless accept is retried without a
    // pause.
    bool failed = WaitFor([&] { return (failures = Server().AcceptFailures()) >= 2; }, 5000);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    ASSERT_TRUE(connected);
    EXPECT_TRUE(failed);
    EXPECT_LT(failures, 10);
    LogLine({"accept failed: Too many open files; trying again in 300 ms"});

    // With descriptors back, the connections that waited are served.
    for (int fd : waiting) {
        ASSERT_TRUE(SendAll(fd, Request("T1", 1, 1)));
        Exchange x;
        Receive(fd, x, 3000);
        EXPECT_TRUE(x.complete);
        EXPECT_EQ(cab, x.file);
        close(fd);
    }
    EXPECT_EQ(setup, Fetch(port, "T1", 2).file);
}

TEST(KvrServerListen, ABurstOfConnectsWaitsWholeInTheBacklog)
{
    // Nothing is accepted here (the server does not run): every connection of the burst
    // completes only if the listen backlog holds it.
    int somaxconn = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
    // The kernel caps a listen backlog at somaxconn, so a larger burst could not wait whole
    // whatever the server asks for. A value of 4096 gives a burst of 300, a value of 128 gives
    // 128; if the file cannot be read, the SOMAXCONN constant stands in.
    const int burst = std::min(somaxconn > 0 ? somaxconn : SOMAXCONN, 300);
    kvr::Options o;
    // Only Start is called, not Run: the socket listens, and nobody takes connections from it.
    kvr::Server server(o, nullptr);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> fds;
    for (int i = 0; i < burst; ++i) {
        // Non-blocking, so that a connection the backlog does not take at once cannot hold up the
        // others; EINPROGRESS is then the normal answer.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
        fds.push_back(pollfd{fd, POLLOUT, 0});
    }
    int connected = 0;
    WaitFor([&] {
        connected = 0;
        for (pollfd& p : fds) {
            p.revents = 0;
            int err = 1;
            socklen_t len = sizeof(err);
            connected += poll(&p, 1, 0) == 1 && getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        return connected == burst;
    }, 3000);
    EXPECT_EQ(burst, connected);
    for (pollfd& p : fds)
        close(p.fd);
}

// ---- The program ----

// kvrserver run as a process in a folder of its own, ended by its pid.
class KvrServerProgram : public testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
        root = dir + "/root";
        ASSERT_EQ(0, mkdir(root.c_str(), 0755));
        WriteFile(root + "/KVRTools.CAB", cab);
    }

    void TearDown() override
    {
        // The check is needed, as kill with pid -1 addresses every process the user may signal.
        // The waitpid leaves no zombie and makes sure the child no longer writes into the folder
        // removed below.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
        RemoveTree(dir);
    }

    // Starts the server with these arguments and the descriptor fd as its targetFd.
    bool Spawn(std::vector<std::string> args, int fd, int targetFd)
    {
        // args is a copy of the caller's, so the program name can go in front. It has to be
        // complete before argv is built, because argv points into its strings and an insertion
        // would move them.
        args.insert(args.begin(), KVRSERVER_BIN);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy made in the child at targetFd stays open across exec, while descriptors opened
        // with O_CLOEXEC, the original among them, are closed.
        posix_spawn_file_actions_adddup2(&actions, fd, targetFd);
        int rc = posix_spawn(&m_pid, KVRSERVER_BIN, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }

    // Starts the server with its standard output on out (a file of dir when -1); true
    // once its port file is there.
    bool Run(std::vector<std::string> args, int out = -1)
    {
        args.insert(args.begin(), {"--port", "0", "--root", root, "--port-file", dir + "/port", "--pid-file",
                                   dir + "/pid"});
        if (out < 0)
            out = m_out = open((dir + "/out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return Spawn(args, out, STDOUT_FILENO) &&
               WaitFor([&] { return access((dir + "/port").c_str(), F_OK) == 0 || !Running(); }, 10000) && Running();
    }

    // Runs the server until it ends by itself, its standard error into *err; its exit
    // status, or -1 when it did not start or is still running after the time-out.
    int RunToEnd(const std::vector<std::string>& args, std::string* err)
    {
        int errFd = open((dir + "/err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool started = Spawn(args, errFd, STDERR_FILENO);
        // The child has its own copy by now, so the test's descriptor is no longer needed.
        close(errFd);
        if (!started || !WaitFor([&] { return !Running(); }, 10000))
            return -1;
        *err = ReadText(dir + "/err.log");
        // A signal is reported the way a shell does it: an end by SIGKILL, which is 9, gives 137
        // and cannot be taken for an ordinary small exit status.
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }

    bool Running()
    {
        if (m_pid <= 0)
            return false;
        int status;
        // WNOHANG returns 0 while the child lives. Once it has ended, this call reaps it, and the
        // kernel may give the pid to another process; m_pid is therefore cleared at once, so that
        // no later kill can hit a stranger.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Sends SIGTERM; the exit status once the process has ended, -1 if it did not.
    int Terminate()
    {
        kill(m_pid, SIGTERM);
        if (!WaitFor([&] { return !Running(); }, 10000))
            return -1;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }

    int Port() { return atoi(ReadText(dir + "/port").c_str()); }

    const Bytes cab = Pattern(70000, 2);
    std::string dir, root;
    pid_t m_pid = -1;

private:
    int m_out = -1;
    int m_status = 0;
};

TEST_F(KvrServerProgram, PortAndPidFilesAppearWholeUnderNamesOfTheirOwn)
{
    // A file of that name that the server has no business with.
    WriteFile(dir + "/port.tmp", Bytes{'k', 'e', 'e', 'p'});
    ASSERT_TRUE(Run({}));
    pid_t pid = m_pid;
    std::string port = ReadText(dir + "/port");
    // The newline is part of the check: a file caught half written would lack it.
    EXPECT_TRUE(std::regex_match(port, std::regex("[1-9][0-9]*\n"))) << port;
    EXPECT_EQ(std::to_string(pid) + "\n", ReadText(dir + "/pid"));
    EXPECT_EQ("keep", ReadText(dir + "/port.tmp"));
    // Nothing else is left in the folder: no temporary file stays behind.
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    // readdir gives the names in no particular order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"out.log", "pid", "port", "port.tmp", "root"}), names);
    EXPECT_EQ(cab, Fetch(Port(), "T1", 1).file);
    EXPECT_EQ(0, Terminate());
}

TEST_F(KvrServerProgram, ARootItCannotServeFromStopsTheStartWithOneLine)
{
    WriteFile(dir + "/plain", Bytes{'x'});
    struct Case {
        const char* what;
        std::string root;
        std::string says;
    };
    // says is the complete standard error, newline included, so that any further line of output
    // would fail the comparison.
    std::vector<Case> cases = {
        {"missing", dir + "/missing", "kvrserver: root folder " + dir + "/missing does not exist\n"},
        {"a file", dir + "/plain", "kvrserver: root " + dir + "/plain is not a folder\n"},
    };
    // Permissions do not bind root, so an unreadable folder is a case only for others.
    if (geteuid() != 0) {
        std::string closed = dir + "/closed";
        mkdir(closed.c_str(), 0);
        cases.push_back({"unreadable", closed, "kvrserver: root folder " + closed + " is unreadable: Permission denied\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        // RunToEnd adds no arguments of its own, unlike Run, so the port and the root are given
        // here in full.
        EXPECT_EQ(1, RunToEnd({"--port", "0", "--root", c.root, "--port-file", dir + "/port"}, &err));
        EXPECT_EQ(c.says, err);
        EXPECT_NE(0, access((dir + "/port").c_str(), F_OK)) << "no port was announced";

        // The same check in-process, before anything listens.
        kvr::Options o;
        o.root = c.root;
        kvr::Server server(o, nullptr);
        std::string error;
        EXPECT_FALSE(server.Start(error));
        // The program prints the error text of Start behind its own name, so one expected line
        // serves both checks.
        EXPECT_EQ(c.says, "kvrserver: " + error + "\n");
        EXPECT_EQ(0, server.Port());
    }
}

TEST_F(KvrServerProgram, SigtermEndsItWithAFifoAskedForAndAStallOpen)
{
    // A FIFO in the place of Setup.exe: the request below must be refused at once, and no open on
    // it may keep the process from ending.
    ASSERT_EQ(0, mkfifo((root + "/Setup.exe").c_str(), 0644));
    ASSERT_TRUE(Run({"--fault", "device=HOLD silent"}));
    Exchange x = Fetch(Port(), "T1", 2);
    EXPECT_EQ(kvr::RLST_NO_FILE, x.rlst);
    int held = Connect(Port());
    ASSERT_TRUE(SendAll(held, Request("HOLD", 1, 1)));
    // Status 0 with the HOLD connection still open: the server does not wait for a stalled
    // terminal before it exits.
    EXPECT_EQ(0, Terminate());
    EXPECT_TRUE(EndsWithoutData(held, 3000)) << "the stalled connection was cut";
    close(held);
    std::string log = ReadText(dir + "/out.log");
    EXPECT_NE(std::string::npos, log.find("result=refused with rlst(2) (not a regular file)")) << log;
    EXPECT_NE(std::string::npos, log.find("kvrserver stopped (Terminated)")) << log;
}

TEST_F(KvrServerProgram, AnOutputNobodyReadsHoldsUpNeitherTransfersNorTheEnd)
{
    int pipeFds[2];
    // Close-on-exec keeps the read end out of the child. The test holds it open until the server
    // has ended, because without any reader the writes would fail instead of filling the pipe.
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    ASSERT_TRUE(Run({}, pipeFds[1]));
    close(pipeFds[1]);
    // Far more lines than the pipe holds: wrong requests, each logged as it closes.
    for (int i = 0; i < 1500; ++i) {
        int fd = Connect(Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, Bytes(KVR_REQUEST_SIZE, 0));
        EXPECT_TRUE(EndsWithoutData(fd, 3000)) << i;
        close(fd);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cab, Fetch(Port(), "T1", 1).file) << i;
    EXPECT_EQ(0, Terminate());
    close(pipeFds[0]);
}

}  // namespace
