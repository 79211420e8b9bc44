// The server's log: lines written out by a thread of their own (LogQueue), and the
// rate limit of the lines a flood would repeat (Throttle).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kvr {

// Local time as "YYYY-MM-DD HH:MM:SS.mmm", the stamp of every log line.
std::string Timestamp();

// Lines go to the sink from a thread of their own, so that a sink that stalls (a full
// pipe, a slow disk) never holds up a connection. The state is shared with the thread,
// which may outlive the queue when the sink never comes back.
class LogQueue {
public:
    using Sink = std::function<void(const std::string&)>;

    LogQueue(Sink sink, size_t capacity);
    ~LogQueue() { Close(2000); }

    // Queues a line; past the capacity the line is dropped and counted. Never blocks
    // on the sink.
    void Push(std::string line);
    // Writes out what waits, for at most drainMs; a sink still stuck then is left to
    // its thread.
    void Close(int drainMs);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> lines;
        size_t capacity = 0;
        long long dropped = 0;
        bool closed = false;
        bool finished = false;
        Sink sink;
    };

    static void Drain(State& s);
    static void Write(State& s, const std::string& line);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// One rate-limited kind of log line: the first at once, then at most one a second,
// each saying how many were left out before it.
class Throttle {
public:
    // Returns true when a line is due; *skipped is how many were held back before it.
    bool Due(long long* skipped)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto now = std::chrono::steady_clock::now();
        if (m_any && now - m_last < std::chrono::seconds(1)) {
            ++m_skipped;
            return false;
        }
        m_any = true;
        m_last = now;
        *skipped = m_skipped;
        m_skipped = 0;
        return true;
    }

    // How many were held back since the last line; they count as told from now on.
    long long TakeSkipped()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        long long n = m_skipped;
        m_skipped = 0;
        return n;
    }

private:
    std::mutex m_mutex;
    bool m_any = false;
    std::chrono::steady_clock::time_point m_last;
    long long m_skipped = 0;
};

}  // namespace kvr
