// The simulated KVR management server: serves "Setup.exe" (reqID 2) and "KVRTools.CAB"
// (reqID 1) to the installer over the block protocol, one thread per connection, with
// faults on demand for tests. See docs/kvrserver.md.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kvr {

constexpr uint16_t CMD = 27;
constexpr uint16_t STS_FIRST = 0x1000;
constexpr uint16_t STS_LAST = 0x8000;
constexpr uint16_t MAGIC = 0xCA01;
constexpr uint16_t FLG_REPLY = 0x1000;
constexpr size_t COMHEADER_SIZE = 6;
constexpr size_t PRCHEADER_SIZE = 10;
constexpr size_t REQUEST_SIZE = 62;
constexpr size_t RESULT_SIZE = 16;
constexpr size_t DEVICE_ID_BYTES = 40;
constexpr size_t DEVICE_ID_CHARS = 32;
constexpr size_t MAX_BLOCK = 65535;

// rlst values this server replies with on its own.
constexpr uint16_t RLST_NO_FILE = 2;    // the file is missing or unreadable
constexpr uint16_t RLST_TOO_LARGE = 3;  // the file does not fit phSize

constexpr int FOREVER = -1;             // a stall that lasts until the peer closes

// What to do wrong (or differently) in one reply.
struct Fault {
    std::optional<uint16_t> rlst;       // reply with this result and nothing else
    std::optional<uint16_t> chCmd;      // first block's fields as given
    std::optional<uint16_t> chSts;
    std::optional<uint16_t> chLen;      // payload cut or zero-padded to this length
    std::optional<uint16_t> magic;
    std::optional<uint16_t> phFlg;
    std::optional<uint32_t> phSize;     // announced size; the real file is still sent
    int extraBlocks = 0;                // blocks sent after the last one
    int stallBeforeMs = 0;              // pause before the reply (FOREVER: until closed)
    int stallAtBlock = -1;              // pause after this many blocks...
    int stallMs = 0;                    // ...for this long (FOREVER: until closed)
    int closeAfterBlocks = -1;          // close after this many blocks (0: after request)
    bool refuseResult = false;          // reset the connection instead of reading the result
    int slowMs = 0;                     // pause before every block after the first
    size_t blockSize = MAX_BLOCK;       // largest chLen
};

// A fault for the requests it matches: by reqID, device ID code and/or the number of the
// connection (1 = first accepted). The first matching rule applies.
struct Rule {
    int reqId = 0;                      // 0: any
    std::optional<std::string> device;
    int nth = 0;                        // 0: any
    Fault fault;
};

// "req=1 device=T9 rlst=5 ..." -> rule; false with a message naming the bad word.
bool ParseRule(const std::string& text, Rule& rule, std::string& error);
// One rule per line; blank lines and lines starting with '#' are skipped.
bool LoadScript(const std::string& path, std::vector<Rule>& rules, std::string& error);

// A device ID code usable as a folder name below the root: letters, digits, '-', '_'
// and '.', not starting with '.', at most 32 characters.
bool SafeDeviceFolder(const std::string& device);

struct Options {
    std::string bind = "127.0.0.1";
    int port = 0;                       // 0: any free port
    std::string root = ".";
    std::vector<Rule> rules;
    size_t blockSize = MAX_BLOCK;
    int requestTimeoutMs = 10000;       // for the request and for the result message
};

class Server {
public:
    using LogFn = std::function<void(const std::string&)>;
    Server(Options options, LogFn log);
    ~Server();

    // Binds and listens; false with a message on failure.
    bool Start(std::string& error);
    int Port() const { return m_port; }
    // Accepts until Stop; every connection on its own thread.
    void Run();
    // Ends Run, cuts every open connection and waits for their threads.
    void Stop();

private:
    void Handle(int fd, std::string peer, int nth);
    const Fault* FindFault(int reqId, const std::string& device, int nth) const;
    bool Pause(int fd, int ms);
    void Log(const std::string& line);

    Options m_options;
    LogFn m_log;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::set<int> m_open;
    int m_running = 0;
};

}  // namespace kvr
