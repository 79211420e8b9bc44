// The server's log queue and its time stamps (see KvrLogQueue.h).

#include "KvrLogQueue.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kvr {

// Stamps log lines and passes them from their callers to a single writer thread. Push only adds to
// a bounded deque under the mutex; Drain swaps the whole deque out, unlocks, and gives the lines
// to the sink in order, so a slow sink delays that thread and not the callers. Close marks the
// state closed, waits for Drain to finish, then joins or detaches the thread.
std::string Timestamp()
{
    auto now = std::chrono::system_clock::now();
    time_t t = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    tm local;
    localtime_r(&t, &local);
    char buf[40];
    strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local);
    char out[48];
    snprintf(out, sizeof(out), "%s.%03d", buf, ms);
    return out;
}

LogQueue::LogQueue(Sink sink, size_t capacity) : m_state(std::make_shared<State>())
{
    m_state->sink = std::move(sink);
    m_state->capacity = std::max<size_t>(capacity, 1);
    // The thread captures this copy and not the queue, so the state lives on after Close detaches.
    std::shared_ptr<State> state = m_state;
    m_thread = std::thread([state] { Drain(*state); });
}

void LogQueue::Push(std::string line)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->closed)
        return;
    if (m_state->lines.size() >= m_state->capacity)
        ++m_state->dropped;
    else
        m_state->lines.push_back(std::move(line));
    m_state->wake.notify_all();
}

void LogQueue::Close(int drainMs)
{
    if (!m_thread.joinable())
        return;
    bool drained;
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->closed = true;
        m_state->wake.notify_all();
        // Waiting releases the mutex, which Drain needs to take the last batch and set finished.
        drained = m_state->wake.wait_for(lock, std::chrono::milliseconds(drainMs),
                                         [this] { return m_state->finished; });
    }
    if (drained)
        m_thread.join();
    else
        m_thread.detach();
}

void LogQueue::Drain(State& s)
{
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.closed || !s.lines.empty() || s.dropped > 0; });
        // Being closed does not end the loop by itself: waiting lines and an untold drop count are
        // written first.
        if (s.lines.empty() && s.dropped == 0)
            break;
        std::deque<std::string> batch;
        batch.swap(s.lines);
        long long dropped = s.dropped;
        s.dropped = 0;
        lock.unlock();
        for (const std::string& line : batch)
            Write(s, line);
        if (dropped > 0)
            Write(s, Timestamp() + " kvrserver: " + std::to_string(dropped) +
                         " log line(s) dropped: the log output did not keep up");
        lock.lock();
    }
    s.finished = true;
    // Wakes Close, which waits on the same condition variable.
    s.wake.notify_all();
}

void LogQueue::Write(State& s, const std::string& line)
{
    try {
        if (s.sink)
            s.sink(line);
    } catch (...) {
        // A sink that fails loses its line, nothing more.
    }
}

}  // namespace kvr
