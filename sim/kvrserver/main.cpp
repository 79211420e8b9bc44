// kvrserver: the simulated KVR management server, from the command line.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "KvrServer.h"

namespace {

const char USAGE[] =
    "usage: kvrserver [--port N] [--bind ADDR] [--root DIR] [--block N]\n"
    "                 [--fault RULE]... [--script FILE] [--port-file FILE] [--pid-file FILE]\n"
    "                 [--log FILE] [--timeout MS]\n"
    "Serves Setup.exe (reqID 2) and KVRTools.CAB (reqID 1) from DIR, or from DIR/<device ID>\n"
    "when that folder holds the file. --port 0 picks a free port (see --port-file).\n"
    "RULE: words such as \"req=1 device=T9 rlst=5\"; see docs/kvrserver.md.\n";

bool WriteSmallFile(const std::string& path, const std::string& text)
{
    // Written under a temporary name and renamed, so a reader never sees half a number.
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!(out << text << "\n"))
            return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    kvr::Options options;
    std::string portFile, pidFile, logFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "kvrserver: " << a << " needs a value\n" << USAGE;
                exit(2);
            }
            return argv[++i];
        };
        auto number = [&](long min, long max) {
            std::string v = value();
            char* end = nullptr;
            long n = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < min || n > max) {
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
            options.blockSize = static_cast<size_t>(number(kvr::PRCHEADER_SIZE + 1, kvr::MAX_BLOCK));
        } else if (a == "--timeout") {
            options.requestTimeoutMs = static_cast<int>(number(1, 3600000));
        } else if (a == "--fault") {
            kvr::Rule rule;
            if (!kvr::ParseRule(value(), rule, error)) {
                std::cerr << "kvrserver: --fault: " << error << "\n";
                return 2;
            }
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

    std::mutex logMutex;
    std::ofstream logOut;
    if (!logFile.empty()) {
        logOut.open(logFile, std::ios::app);
        if (!logOut) {
            std::cerr << "kvrserver: cannot open log " << logFile << "\n";
            return 1;
        }
    }
    auto log = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        std::cout << line << std::endl;
        if (logOut.is_open())
            logOut << line << std::endl;
    };

    // Signals are taken by sigwait below, not by whichever thread they hit.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kvr::Server server(options, log);
    std::string error;
    if (!server.Start(error)) {
        std::cerr << "kvrserver: " << error << "\n";
        return 1;
    }
    if (!pidFile.empty() && !WriteSmallFile(pidFile, std::to_string(getpid()))) {
        std::cerr << "kvrserver: cannot write " << pidFile << "\n";
        return 1;
    }
    if (!portFile.empty() && !WriteSmallFile(portFile, std::to_string(server.Port()))) {
        std::cerr << "kvrserver: cannot write " << portFile << "\n";
        return 1;
    }
    log("kvrserver listening on " + options.bind + ":" + std::to_string(server.Port()) + ", root " +
        options.root + ", " + std::to_string(options.rules.size()) + " fault rule(s)");

    std::thread runner([&] { server.Run(); });
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.Stop();
    runner.join();
    log(std::string("kvrserver stopped (") + strsignal(sig) + ")");
    return 0;
}
