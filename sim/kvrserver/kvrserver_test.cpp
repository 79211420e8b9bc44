// The management server, in-process on a free loopback port, against a small client
// that speaks the block protocol and records every block it gets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KvrServer.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

Bytes Request(const std::string& device, uint32_t model, unsigned reqId)
{
    Bytes b;
    Put16(b, 56); Put16(b, 27); Put16(b, 0x9000);
    Put16(b, 0xCA01); Put16(b, 0); Put16(b, 0); Put16(b, 46); Put16(b, 0);
    Bytes id(40, 0);
    memcpy(id.data(), device.data(), std::min<size_t>(device.size(), 40));
    b.insert(b.end(), id.begin(), id.end());
    Put16(b, model & 0xFFFF); Put16(b, model >> 16);
    Put16(b, reqId);
    return b;
}

Bytes Result(unsigned rlst)
{
    Bytes b;
    Put16(b, 10); Put16(b, 27); Put16(b, 0x9000);
    Put16(b, 0xCA01); Put16(b, 0x1000); Put16(b, rlst); Put16(b, 0); Put16(b, 0);
    return b;
}

Bytes Pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 13 + seed + (i >> 9)) & 0xFF);
    return b;
}

struct Block {
    uint16_t len, cmd, sts;
    Bytes data;
};

// What a terminal saw of one exchange.
struct Exchange {
    std::vector<Block> blocks;
    Bytes file;               // the data after the prcHeader, over all blocks
    uint16_t magic = 0, flg = 0, rlst = 0;
    uint32_t phSize = 0;
    bool complete = false;    // a block with the last bit arrived
    bool closed = false;      // the server ended the connection before that
    size_t trailing = 0;      // bytes after the last block
};

bool Readable(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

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

int Connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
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

Exchange Talk(int port, const Bytes& request, int waitMs = 3000, bool sendResult = true)
{
    Exchange x;
    int fd = Connect(port);
    if (fd < 0)
        return x;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    for (;;) {
        uint8_t h[6];
        if (!ReadExact(fd, h, 6, waitMs)) {
            x.closed = true;
            break;
        }
        Block b{Get16(h), Get16(h + 2), Get16(h + 4), {}};
        b.data.resize(b.len);
        if (b.len && !ReadExact(fd, b.data.data(), b.len, waitMs)) {
            x.closed = true;
            break;
        }
        size_t skip = 0;
        if (x.blocks.empty() && b.len >= 10) {
            x.magic = Get16(&b.data[0]);
            x.flg = Get16(&b.data[2]);
            x.rlst = Get16(&b.data[4]);
            x.phSize = Get32(&b.data[6]);
            skip = 10;
        }
        x.file.insert(x.file.end(), b.data.begin() + skip, b.data.end());
        x.blocks.push_back(b);
        if ((b.sts & 0x8000) || x.rlst != 0) {
            x.complete = (b.sts & 0x8000) != 0;
            break;
        }
    }
    if (x.complete && x.rlst == 0 && sendResult) {
        Bytes r = Result(0);
        send(fd, r.data(), r.size(), MSG_NOSIGNAL);
    }
    uint8_t buf[4096];
    while (x.complete && Readable(fd, 300)) {
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r <= 0)
            break;
        x.trailing += static_cast<size_t>(r);
    }
    close(fd);
    return x;
}

Exchange Fetch(int port, const std::string& device, unsigned reqId, int waitMs = 3000)
{
    return Talk(port, Request(device, 42, reqId), waitMs);
}

void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class KvrServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvrserver-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        m_top = tmpl;
        root = m_top + "/root";
        ASSERT_EQ(0, mkdir(root.c_str(), 0755));
        ASSERT_EQ(0, mkdir((root + "/T2").c_str(), 0755));
        WriteFile(root + "/Setup.exe", setup);
        WriteFile(root + "/KVRTools.CAB", cab);
        WriteFile(root + "/T2/Setup.exe", setupT2);
        // What a device ID code must never reach.
        WriteFile(m_top + "/Setup.exe", Bytes(10, 'X'));
    }

    void TearDown() override
    {
        if (m_server) {
            m_server->Stop();
            m_runner.join();
        }
        std::string cmd = "rm -rf '" + m_top + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }

    // Starts the server with these rules (each a fault rule's text).
    int Start(const std::vector<std::string>& rules = {}, int timeoutMs = 3000)
    {
        kvr::Options o;
        o.port = 0;
        o.root = root;
        o.requestTimeoutMs = timeoutMs;
        for (const auto& text : rules) {
            kvr::Rule r;
            std::string error;
            EXPECT_TRUE(kvr::ParseRule(text, r, error)) << error;
            o.rules.push_back(r);
        }
        m_server.reset(new kvr::Server(o, [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        }));
        std::string error;
        EXPECT_TRUE(m_server->Start(error)) << error;
        m_runner = std::thread([this] { m_server->Run(); });
        return m_server->Port();
    }

    // Waits for a log line holding every fragment (the server logs after the exchange).
    std::string LogLine(const std::vector<std::string>& fragments)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m_logMutex);
                for (const auto& line : m_log) {
                    bool all = true;
                    for (const auto& f : fragments)
                        all = all && line.find(f) != std::string::npos;
                    if (all)
                        return line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::string all;
        for (const auto& l : m_log)
            all += "\n  " + l;
        ADD_FAILURE() << "no log line with " << testing::PrintToString(fragments) << "; log:" << all;
        return "";
    }

    const Bytes setup = Pattern(150001, 1);
    const Bytes cab = Pattern(70000, 2);
    const Bytes setupT2 = Pattern(999, 3);
    std::string root;

private:
    std::string m_top;
    std::unique_ptr<kvr::Server> m_server;
    std::thread m_runner;
    std::mutex m_logMutex;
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
    int port = Start({}, 500);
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
             EXPECT_EQ(151u, x.blocks.size());
         }, "result=ok"},
        {"refuse-result", [](const Exchange& x, const Bytes& f) { EXPECT_EQ(f, x.file); },
         "result=result message refused (fault)"},
    };
    std::vector<std::string> rules;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        rules.push_back("device=F" + std::to_string(i) + " " + cases[i].rule);
    int port = Start(rules);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(cases[i].rule);
        std::string device = "F" + std::to_string(i);
        Exchange x = Fetch(port, device, 2, 1000);
        cases[i].check(x, setup);
        if (cases[i].logged)
            LogLine({"device=\"" + device + "\"", cases[i].logged});
    }
    // Rules match by device; others are served normally.
    EXPECT_EQ(setup, Fetch(port, "T1", 2).file);
}

TEST_F(KvrServerTest, RulesSelectByRequestAndConnectionNumber)
{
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

TEST(KvrServerRules, ScriptFileAndBadRulesGiveClearErrors)
{
    char path[] = "/tmp/kvrserver-script-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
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
    struct { const char* text; const char* error; } bad[] = {
        {"frobnicate", "unknown fault word 'frobnicate'"},
        {"req=3", "bad value in 'req=3'"},
        {"block=5", "bad value in 'block=5'"},
        {"chcmd=70000", "bad value in 'chcmd=70000'"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(kvr::ParseRule(b.text, r, error)) << b.text;
        EXPECT_EQ(b.error, error);
    }
}

}  // namespace
