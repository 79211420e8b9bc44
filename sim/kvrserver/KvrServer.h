// The simulated KVR management server: serves "Setup.exe" (reqID 2) and "KVRTools.CAB"
// (reqID 1) to the installer over the block protocol, with faults on demand for tests.
// Event-driven: a few I/O threads serve every connection, each under its own deadlines,
// so that no peer can tie up the others or the server. See docs/kvrserver.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KVRWire.h"
#include "KvrRules.h"

namespace kvr {

// rlst values this server replies with on its own.
constexpr uint16_t RLST_NO_FILE = 2;    // the file is missing, unreadable or not a regular file
constexpr uint16_t RLST_TOO_LARGE = 3;  // the file does not fit phSize

// A device ID code usable as a folder name below the root: letters, digits, '-', '_'
// and '.', not starting with '.', at most 32 characters.
bool SafeDeviceFolder(const std::string& device);

struct Options {
    std::string bind = "127.0.0.1";
    int port = 0;                       // 0: any free port
    std::string root = ".";
    std::vector<Rule> rules;
    size_t blockSize = KVR_MAX_BLOCK;
    // Whole deadlines, from the connection's start for the request and from the last
    // block for the result message; not restarted by each byte that arrives.
    int requestTimeoutMs = 10000;
    int sendTimeoutMs = 30000;          // for every block to be taken by the terminal
    // Connections open at once; more are accepted, logged as refused and closed. Never
    // more than the descriptor limit allows (less RESERVED_DESCRIPTORS).
    int maxConnections = 50000;
    int threads = 0;                    // I/O threads; 0: one per core
    int sendBufferBytes = 0;            // each connection's SO_SNDBUF; 0: the system's, growing
    int acceptBackoffMs = 100;          // pause after accept failed for want of resources
    size_t logQueueLines = 10000;       // lines waiting for the log output; more are dropped
    int logDrainMs = 2000;              // how long the end waits for the log output
};

constexpr int RESERVED_DESCRIPTORS = 64;   // for files, the log and the listener

class Server {
public:
    // Called on the server's own log thread, never on a connection's: a sink that
    // blocks holds up only the log, whose lines then wait (and, past logQueueLines,
    // are dropped and counted).
    using LogFn = std::function<void(const std::string&)>;
    Server(Options options, LogFn log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Checks the root (a folder it can read) and binds and listens; false with a
    // one-line message on failure.
    bool Start(std::string& error);
    int Port() const;
    // The cap actually in force: maxConnections, or less when descriptors are short.
    int ConnectionCap() const;
    // Serves on the I/O threads until Stop.
    void Run();
    // Ends Run and cuts every open connection. Safe from any thread.
    void Stop();
    // A line of the server's log, time-stamped; never blocks.
    void Log(const std::string& line);
    // Times accept failed for want of descriptors or memory since the start.
    long long AcceptFailures() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kvr
