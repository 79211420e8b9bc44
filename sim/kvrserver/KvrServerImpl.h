// What the server's files share inside: the server's state (Server::Impl), which its
// connections (KvrSession.cpp) read their options and faults from and report to.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio.hpp>

#include "KvrLogQueue.h"
#include "KvrServer.h"

namespace kvr {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// One connection (KvrSession.cpp).
class Session;

class Server::Impl {
public:
    Impl(Options options, LogFn log)
        : opt(std::move(options)),
          log(std::move(log), opt.logQueueLines),
          work(asio::make_work_guard(io)),
          acceptor(asio::make_strand(io)),
          backoff(acceptor.get_executor())
    {
        for (int i = 1; i < Threads(); ++i) {
            pool.push_back(std::make_unique<asio::io_context>(1));
            poolWork.push_back(asio::make_work_guard(*pool.back()));
        }
        homeLoad.reset(new std::atomic<int>[pool.size() + 1]);
        for (size_t i = 0; i <= pool.size(); ++i)
            homeLoad[i] = 0;
    }

    ~Impl() { Stop(); }

    bool Start(std::string& error);
    void Run();
    void Stop();
    void Log(const std::string& line) { log.Push(Timestamp() + " " + line); }
    const Fault* FindFault(int reqId, const std::string& device, int nth) const;
    int Threads() const;

    void Opened(Session* s, const std::shared_ptr<Session>& p, int home)
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        sessions[s] = Tracked{p, home};
        ++homeLoad[home];
    }

    void Closed(Session* s)
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        auto it = sessions.find(s);
        if (it != sessions.end()) {
            --homeLoad[it->second.home];
            sessions.erase(it);
        }
        --open;
        if (sessions.empty())
            allClosed.notify_all();
    }

    const Options opt;
    LogQueue log;
    int port = 0;
    int cap = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> open{0};
    std::atomic<int> served{0};
    std::atomic<long long> acceptFailures{0};
    Throttle refusalLines, failureLines;
    std::mutex sessionsMutex;
    std::condition_variable allClosed;
    struct Tracked {
        std::weak_ptr<Session> session;
        int home;                       // its thread: 0 for io, i for pool[i - 1]
    };
    std::unordered_map<Session*, Tracked> sessions;
    // Declared after what sessions use, so that the sessions its handlers still hold
    // are gone before it.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    tcp::acceptor acceptor;             // and its back-off timer, on a strand of their own
    asio::steady_timer backoff;
    // A connection lives on one thread from its start to its end: each thread but the
    // first runs an io_context of its own, and a new connection goes to the one with
    // the fewest open connections of those that have their thread, the acceptor's (io)
    // first, so that a lone terminal is served where it was accepted. Handing a
    // connection's handlers from thread to thread cost the sending a third of its speed.
    std::vector<std::unique_ptr<asio::io_context>> pool;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> poolWork;
    std::unique_ptr<std::atomic<int>[]> homeLoad;   // open connections per thread
    std::atomic<int> poolServed{0};     // how many of pool have their thread

private:
    int Home() const;
    void Accept();
    void OnAccept(const asio::error_code& ec, tcp::socket socket);
};

}  // namespace kvr
