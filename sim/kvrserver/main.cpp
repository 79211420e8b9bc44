// kvrserver: the simulated KVR management server, from the command line.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "KvrServer.h"

namespace {

// Turns command-line options into a kvr::Options, starts a kvr::Server with it and keeps that
// running until SIGINT or SIGTERM arrives. Startup order matters: the stop signals are blocked
// before the server object exists, and the pid and port files are written only once Start has
// succeeded. After that the server runs on a thread of its own while the main thread waits for a
// signal, then stops it and joins the thread. Log lines go to standard output and, when --log is
// given, to a file as well.
const char USAGE[] =
    "usage: kvrserver [--port N] [--bind ADDR] [--root DIR] [--block N]\n"
    "                 [--fault RULE]... [--script FILE] [--port-file FILE] [--pid-file FILE]\n"
    "                 [--log FILE] [--timeout MS] [--send-timeout MS]\n"
    "                 [--max-connections N] [--threads N] [--send-buffer BYTES]\n"
    "Serves Setup.exe (reqID 2) and KVRTools.CAB (reqID 1) from DIR, or from DIR/<device ID>\n"
    "when that folder holds the file. --port 0 picks a free port (see --port-file).\n"
    "RULE: words such as \"req=1 device=T9 rlst=5\"; see docs/kvrserver.md.\n";

// write may take only part of the data, so the loop moves on by what was accepted; of 100 bytes
// with 60 taken, the next call offers the last 40. An interrupted call is repeated, and a return
// of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const char* data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Written under a name of its own in the same folder, flushed to disk and renamed: a
// reader sees no file or the whole line, and two servers never share a temporary file.
bool WriteSmallFile(const std::string& path, const std::string& text, std::string& error)
{
    // mkostemp overwrites the six X's in place, so from then on tmp holds the real name that
    // rename and unlink need.
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        error = strerror(errno);
        return false;
    }
    std::string line = text + "\n";
    // mkostemp creates the file readable by its owner only, hence the fchmod. The chain stops at
    // the first failure, so errno still belongs to that step when it is read below, before close
    // can change it.
    bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, line.data(), line.size()) && fsync(fd) == 0;
    if (!ok)
        error = strerror(errno);
    // The descriptor is closed in either case, but a close error is reported only when nothing
    // failed earlier, so the first cause is kept.
    if (close(fd) != 0 && ok) {
        error = strerror(errno);
        ok = false;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        error = strerror(errno);
        ok = false;
    }
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

// As many descriptors as the system lets this process have: one per connection.
void RaiseDescriptorLimit()
{
    rlimit lim;
    // A process may raise its soft limit up to the hard one without privileges. If either call
    // fails, the server carries on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

}  // namespace

// Exit code 2 means a bad command line, 1 a failure while starting, 0 a normal stop or --help.
int main(int argc, char** argv)
{
    kvr::Options options;
    std::string portFile, pidFile, logFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances the loop's own i, so the value is not read again as an option. Each call
        // consumes one argument, so a branch must call it just once.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "kvrserver: " << a << " needs a value\n" << USAGE;
                exit(2);
            }
            return argv[++i];
        };
        // Both bounds are inclusive. "80x" fails because end stops at the x, an empty value by its
        // own test, and a number too large for long through errno, which is why errno is cleared
        // first.
        auto number = [&](long min, long max) {
            std::string v = value();
            char* end = nullptr;
            errno = 0;
            long n = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || errno || n < min || n > max) {
                std::cerr << "kvrserver: bad value for " << a << ": " << v << "\n";
                exit(2);
            }
            return n;
        };
        std::string error;
        if (a == "--port") {
            options.port = static_cast<int>(number(0, 65535));
        } else if (a == "--bind") {
            options.bind = value();
        } else if (a == "--root") {
            options.root = value();
        } else if (a == "--block") {
            options.blockSize = static_cast<size_t>(number(KVR_PRCHEADER_SIZE + 1, KVR_MAX_BLOCK));
        } else if (a == "--timeout") {
            options.requestTimeoutMs = static_cast<int>(number(1, 3600000));
        } else if (a == "--send-timeout") {
            options.sendTimeoutMs = static_cast<int>(number(1, 3600000));
        } else if (a == "--max-connections") {
            options.maxConnections = static_cast<int>(number(1, 10000000));
        } else if (a == "--threads") {
            options.threads = static_cast<int>(number(1, 1024));
        } else if (a == "--send-buffer") {
            options.sendBufferBytes = static_cast<int>(number(4096, 1 << 30));
        } else if (a == "--fault") {
            kvr::Rule rule;
            if (!kvr::ParseRule(value(), rule, error)) {
                std::cerr << "kvrserver: --fault: " << error << "\n";
                return 2;
            }
            // Rules from --fault and --script gather in the same vector as the options are read.
            options.rules.push_back(rule);
        } else if (a == "--script") {
            if (!kvr::LoadScript(value(), options.rules, error)) {
                std::cerr << "kvrserver: " << error << "\n";
                return 2;
            }
        } else if (a == "--port-file") {
            portFile = value();
        } else if (a == "--pid-file") {
            pidFile = value();
        } else if (a == "--log") {
            logFile = value();
        } else if (a == "--help" || a == "-h") {
            std::cout << USAGE;
            return 0;
        } else {
            std::cerr << "kvrserver: unknown option " << a << "\n" << USAGE;
            return 2;
        }
    }

    int logFd = -1;
    if (!logFile.empty()) {
        logFd = open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (logFd < 0) {
            std::cerr << "kvrserver: cannot open log " << logFile << ": " << strerror(errno) << "\n";
            return 1;
        }
    }
    // Runs on the server's log thread only: a standard output nobody reads holds up the
    // log, never a connection.
    auto log = [logFd](const std::string& line) {
        // The line break is joined on first so that text and break go out together. Write results
        // are ignored: a failing standard output does not keep the line from the log file.
        std::string out = line + "\n";
        WriteAll(STDOUT_FILENO, out.data(), out.size());
        if (logFd >= 0)
            WriteAll(logFd, out.data(), out.size());
    };

    RaiseDescriptorLimit();
    // Signals are taken by sigwait below, not by whichever thread they hit; a peer that
    // goes away never raises SIGPIPE (sends say MSG_NOSIGNAL, the log may meet a pipe).
    signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, so it must be set before any are started; a thread with
    // SIGTERM unblocked could take it and end the process without Stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kvr::Server server(options, log);
    std::string error;
    if (!server.Start(error)) {
        std::cerr << "kvrserver: " << error << "\n";
        return 1;
    }
    if (!pidFile.empty() && !WriteSmallFile(pidFile, std::to_string(getpid()), error)) {
        std::cerr << "kvrserver: cannot write " << pidFile << ": " << error << "\n";
        return 1;
    }
    // Written after the pid file, so whoever waits for the port file finds the pid file already in
    // place when both were asked for. The number comes from the server, since with --port 0 the
    // option does not hold the real port.
    if (!portFile.empty() && !WriteSmallFile(portFile, std::to_string(server.Port()), error)) {
        std::cerr << "kvrserver: cannot write " << portFile << ": " << error << "\n";
        return 1;
    }
    server.Log("kvrserver listening on " + options.bind + ":" + std::to_string(server.Port()) + ", root " +
               options.root + ", " + std::to_string(options.rules.size()) + " fault rule(s), at most " +
               std::to_string(server.ConnectionCap()) + " connections");

    std::thread runner([&] { server.Run(); });
    int sig = 0;
    // A signal that came during startup has stayed pending, so sigwait then returns at once.
    sigwait(&stopSignals, &sig);
    server.Stop();
    runner.join();
    server.Log(std::string("kvrserver stopped (") + strsignal(sig) + ")");
    return 0;
}
