// kvrfleet: a fleet of simulated terminals against one kvrserver, for its load benchmark.
//
//   kvrfleet --port P [--pid PID]... --terminals N [--size BYTES] [--threads T] [--deadline S]
//       N terminals at once each download Setup.exe, then KVRTools.CAB, as the installer
//       does (request, blocks, result message); prints the time of the whole fleet and
//       per terminal (p50, p99).
//   kvrfleet --port P [--pid PID]... --idle N [--deadline S]
//       holds N connections open that send nothing, then one terminal downloads both
//       files; prints how many connections the server refused.
//
// Both print the server's peak threads, descriptors and resident memory, sampled from
// /proc/PID, and the CPU time it spent meanwhile (user and system). With several --pid
// (instances behind a balancer) each figure is their sum. Loopback only; everything
// ends by the deadline (default 300 s).

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "KVRWire.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Measures a server under load by running asynchronous download clients against it on loopback
// while a background thread reads /proc. main parses the options and builds a Sampler, then either
// runs a whole fleet of Terminal objects through RunFleet or opens silent connections first and
// runs a single Terminal. Each Terminal is a chain of asio callbacks, Next to ReadHead to Block
// and back, which ends by setting an atomic flag that RunFleet polls. RunFleet joins its threads
// before returning, so main reads errors and times without locks. Sampler::Finish must come before
// Report, as it takes the last sample and the closing CPU reading.
double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The servers' use of the machine, sampled while the fleet runs: the peaks of the sums
// over all processes, and the CPU time they spent from the start to Finish.
class Sampler {
public:
    explicit Sampler(std::vector<int> pids) : m_pids(std::move(pids))
    {
        // The baseline is read before the thread starts and before main opens any connection, so
        // the servers' earlier CPU time is left out of the report.
        m_cpuStart = CpuTicks();
        if (!m_pids.empty())
            m_thread = std::thread([this] { Loop(); });
    }

    ~Sampler() { Finish(); }

    // May be called twice: main calls it as soon as the run ends and the destructor calls it
    // again. m_finished keeps the second call from moving the CPU reading.
    void Finish()
    {
        m_stop = true;
        // The thread is joined before the last Sample, because Sample raises each peak with a
        // separate load and store and so allows only one writer at a time.
        if (m_thread.joinable())
            m_thread.join();
        if (!m_pids.empty() && !m_finished) {
            Sample();   // VmHWM holds the peak even between samples
            m_cpuEnd = CpuTicks();
        }
        m_finished = true;
    }

    // Counts afresh instead of returning the peak. It reads only m_pids, which is fixed after
    // construction, so main may call it while the sampling thread runs.
    int Fds() const
    {
        int n = 0;
        for (int pid : m_pids)
            n += CountFds(pid);
        return n;
    }

    std::string Report() const
    {
        std::ostringstream s;
        char cpu[32];
        // Ticks become seconds through the system's tick rate: at 100 ticks a second, a difference
        // of 250 prints as 2.50.
        snprintf(cpu, sizeof(cpu), "%.2f",
                 static_cast<double>(m_cpuEnd - m_cpuStart) / static_cast<double>(sysconf(_SC_CLK_TCK)));
        s << "server peak_threads=" << m_threads << " peak_fds=" << m_fds << " peak_rss_kib=" << m_rssKib
          << " cores=" << std::thread::hardware_concurrency() << " processes=" << m_pids.size()
          << " cpu_s=" << cpu;
        return s.str();
    }

private:
    void Loop()
    {
        while (!m_stop) {
            Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Sums each figure over the processes first and then raises the peak, so a peak is the highest
    // simultaneous sum and not the sum of separate peaks. A process whose status file cannot be
    // opened adds nothing.
    void Sample()
    {
        long long threads = 0, rssKib = 0;
        for (int pid : m_pids) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/status");
            std::string key;
            long long value, rss = 0;
            // Each pass takes the first word of a line as the key, and the ignore below drops the
            // rest of that line, so values and units are not mistaken for keys.
            while (in >> key) {
                if (key == "Threads:" && in >> value)
                    threads += value;
                else if ((key == "VmHWM:" || key == "VmRSS:") && in >> value)
                    rss = std::max(rss, value);
                in.ignore(1 << 20, '\n');
            }
            rssKib += rss;
        }
        m_threads = std::max(m_threads.load(), threads);
        m_rssKib = std::max(m_rssKib.load(), rssKib);
        m_fds = std::max<long long>(m_fds.load(), Fds());
    }

    // utime + stime of every process, in clock ticks (fields 14 and 15 of /proc/PID/stat,
    // counted after the command name, which may hold spaces and parentheses).
    long long CpuTicks() const
    {
        long long ticks = 0;
        for (int pid : m_pids) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
            std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Searching from the end finds the parenthesis that closes the command name even when
            // the name has one of its own.
            size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            // Skips the parenthesis and the space after it, so the first word read is field 3. In
            // "12 (a b) S 1 ..." that word is "S", which is why the loop counts from 3.
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            long long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && fields >> field; ++i) {
                if (i == 14)
                    utime = atoll(field.c_str());
                else if (i == 15)
                    stime = atoll(field.c_str());
            }
            ticks += utime + stime;
        }
        return ticks;
    }

    static int CountFds(int pid)
    {
        int n = 0;
        // Each entry is one open descriptor, except "." and "..", which the test on the first
        // character leaves out. A directory that cannot be opened counts as 0.
        if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }

    std::vector<int> m_pids;
    long long m_cpuStart = 0, m_cpuEnd = 0;
    bool m_finished = false;
    // Atomic because Finish sets it on one thread while Loop reads it on another. Loop notices it
    // after at most one 20 ms sleep and one sample.
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_threads{0}, m_fds{0}, m_rssKib{0};
    std::thread m_thread;
};

// One terminal: both files, one connection each, as the installer fetches them.
class Terminal : public std::enable_shared_from_this<Terminal> {
public:
    Terminal(asio::io_context& io, tcp::endpoint server, int index, uint32_t expectedSize)
        : m_socket(asio::make_strand(io)), m_server(server), m_expected(expectedSize)
    {
        // Index 42 gives "FLEET00042". Even a ten-digit index makes 15 characters, which with the
        // terminator just fills m_device.
        snprintf(m_device, sizeof(m_device), "FLEET%05d", index);
        m_payload.resize(KVR_MAX_BLOCK);
    }

    // The start is shared by the whole fleet, so Elapsed also includes the time this terminal
    // waited for a free thread.
    void Begin(Clock::time_point start)
    {
        m_start = start;
        Next();
    }

    // Error and Elapsed are meant to be read only once this is true, since m_error and m_end are
    // written before the flag is set.
    bool Done() const { return m_done; }
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    double Elapsed() const { return Seconds(m_end - m_start); }

private:
    void Next()
    {
        static const uint16_t ORDER[] = {KVR_REQID_SETUP, KVR_REQID_CAB};
        // Reached after both files have been received in full and their result messages written.
        // m_done is set last, as it publishes m_end to the polling thread.
        if (m_file == 2) {
            m_end = Clock::now();
            m_done = true;
            return;
        }
        m_reqId = ORDER[m_file++];
        m_got = 0;
        m_first = true;
        // Every pending callback holds this pointer, which keeps the terminal and the buffers
        // inside it alive until the operation completes.
        auto self = shared_from_this();
        // async_connect opens the socket itself if it is closed, so the same object serves the
        // second file after Block has closed it.
        m_socket.async_connect(m_server, [self](const asio::error_code& ec) {
            if (ec)
                return self->Fail("connect: " + ec.message());
            KvrPutRequest(self->m_request, self->m_device, 7700, self->m_reqId);
            asio::async_write(self->m_socket, asio::buffer(self->m_request),
                              [self](const asio::error_code& e, size_t) {
                                  if (e)
                                      return self->Fail("request: " + e.message());
                                  self->ReadHead();
                              });
        });
    }

    void ReadHead()
    {
        auto self = shared_from_this();
        asio::async_read(m_socket, asio::buffer(m_head), [self](const asio::error_code& ec, size_t) {
            if (ec)
                return self->Fail("block header: " + ec.message());
            KVR_COMHEADER com = KvrGetComHeader(self->m_head);
            // The first-block flag must be set on the first block and clear on every later one; a
            // mismatch either way ends the download.
            if (com.chCmd != KVR_CMD || (self->m_first != ((com.chSts & KVR_STS_FIRST) != 0)))
                return self->Fail("unexpected block header");
            self->m_com = com;
            asio::async_read(self->m_socket, asio::buffer(self->m_payload.data(), com.chLen),
                             [self](const asio::error_code& e, size_t) {
                                 if (e)
                                     return self->Fail("block: " + e.message());
                                 self->Block();
                             });
        });
    }

    void Block()
    {
        size_t data = m_com.chLen;
        // The first block's payload begins with the reply header, which counts in chLen but not as
        // file data: a block of KVR_PRCHEADER_SIZE + 100 bytes adds 100 to m_got.
        if (m_first) {
            if (data < KVR_PRCHEADER_SIZE)
                return Fail("first block too short");
            KVR_PRCHEADER prc = KvrGetPrcHeader(m_payload.data());
            if (prc.phMgc != KVR_MAGIC || prc.phFlg != KVR_FLG_REPLY || prc.rlst != KVR_RLST_OK)
                return Fail("server refused: rlst " + std::to_string(prc.rlst));
            // An expected size of 0, the default without --size, accepts whatever size the server
            // announces.
            if (m_expected && prc.phSize != m_expected)
                return Fail("announced " + std::to_string(prc.phSize) + " bytes");
            m_size = prc.phSize;
            data -= KVR_PRCHEADER_SIZE;
            m_first = false;
        }
        m_got += data;
        // Checked on every block, so a server that sends too much is caught at once and not only
        // at the last block.
        if (m_got > m_size)
            return Fail("more bytes than announced");
        if (!(m_com.chSts & KVR_STS_LAST))
            return ReadHead();
        if (m_got != m_size)
            return Fail("fewer bytes than announced");
        // The success message goes out only after the byte count has matched the announced size;
        // the paths through Fail close the connection without sending one.
        KvrPutResult(m_result, KVR_RLST_OK);
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_result), [self](const asio::error_code& ec, size_t) {
            if (ec)
                return self->Fail("result message: " + ec.message());
            asio::error_code ignored;
            self->m_socket.close(ignored);
            self->Next();
        });
    }

    void Fail(const std::string& why)
    {
        // m_file was already advanced in Next, so the message numbers the files 1 and 2.
        m_error = std::string(m_device) + " file " + std::to_string(m_file) + ": " + why;
        m_end = Clock::now();
        // Set after m_error and m_end, so a thread that sees Done also sees both of them complete.
        m_done = true;
        asio::error_code ignored;
        m_socket.close(ignored);
    }

    tcp::socket m_socket;
    tcp::endpoint m_server;
    uint32_t m_expected;
    char m_device[16];
    // Number of files started so far, and so the index in ORDER of the next one.
    int m_file = 0;
    uint16_t m_reqId = 0;
    uint8_t m_request[KVR_REQUEST_SIZE];
    uint8_t m_result[KVR_RESULT_SIZE];
    uint8_t m_head[KVR_COMHEADER_SIZE];
    KVR_COMHEADER m_com = {};
    std::vector<uint8_t> m_payload;
    bool m_first = true;
    // Announced size and file bytes received for the current file, both without the headers. 64
    // bits keep the running sum from wrapping past a 32-bit announced size.
    uint64_t m_size = 0, m_got = 0;
    std::atomic<bool> m_done{false};
    std::string m_error;
    Clock::time_point m_start, m_end;
};

// Takes the nearest rank without interpolating, on its own sorted copy. For 100 values and p =
// 0.99 the index is 0.99 * 99 + 0.5 = 98.51, cut to 98, the 99th smallest; an empty list gives 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Runs the terminals on `threads` threads until all are done or the deadline passes.
// Returns the fleet's time.
double RunFleet(const std::vector<std::shared_ptr<Terminal>>& fleet, asio::io_context& io, int threads,
                Clock::time_point deadline)
{
    auto start = Clock::now();
    // The starts are queued before any thread runs, so building the pool does not give the first
    // terminals a head start.
    for (auto& t : fleet)
        asio::post(io, [t, start] { t->Begin(start); });
    // Keeps run() from returning when no work is pending, so the threads stay until the stop
    // below.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&io] { io.run(); });
    // Polling every 5 ms means the returned time can exceed the last terminal's own finish by
    // about that much.
    while (Clock::now() < deadline &&
           !std::all_of(fleet.begin(), fleet.end(), [](const std::shared_ptr<Terminal>& t) { return t->Done(); }))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double elapsed = Seconds(Clock::now() - start);
    // Drops callbacks still pending at the deadline, so unfinished terminals stay not Done. After
    // the joins no callback is running, and the caller may read every terminal freely.
    io.stop();
    for (auto& t : pool)
        t.join();
    return elapsed;
}

[[noreturn]] void Usage()
{
    fprintf(stderr,
            "usage: kvrfleet --port P [--pid PID]... (--terminals N [--size BYTES] [--threads T] | --idle N)\n"
            "                [--deadline SECONDS]\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    int port = 0, terminals = 0, idle = 0, threads = 4, deadlineS = 300;
    long long size = 0;
    std::vector<int> pids;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Every option takes a value, so a last argument standing alone is an error.
        if (i + 1 >= argc)
            Usage();
        long long v = atoll(argv[++i]);
        if (v < 0)
            Usage();
        if (a == "--port") port = static_cast<int>(v);
        else if (a == "--pid") { if (v > 0) pids.push_back(static_cast<int>(v)); }
        else if (a == "--terminals") terminals = static_cast<int>(v);
        else if (a == "--idle") idle = static_cast<int>(v);
        else if (a == "--size") size = v;
        else if (a == "--threads") threads = std::max(1, static_cast<int>(v));
        else if (a == "--deadline") deadlineS = static_cast<int>(v);
        else Usage();
    }
    // The equality rejects both modes together as well as neither. The size must fit the 32 bits
    // in which a terminal compares it with the announced size.
    if (port <= 0 || port > 65535 || (terminals <= 0) == (idle <= 0) || size > 0xFFFFFFFFLL)
        Usage();
    rlimit lim;
    // Each connection costs a descriptor here too, so the soft limit is raised to the hard one. If
    // that fails the run goes on, and connections beyond the limit fail with their own error.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    // One deadline covers everything that follows: opening the idle connections, waiting for the
    // server and the downloads share the same allowance.
    const auto deadline = Clock::now() + std::chrono::seconds(deadlineS);
    const tcp::endpoint server(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    Sampler sampler(pids);
    asio::io_context io;

    if (terminals > 0) {
        std::vector<std::shared_ptr<Terminal>> fleet;
        for (int i = 0; i < terminals; ++i)
            fleet.push_back(std::make_shared<Terminal>(io, server, i + 1, static_cast<uint32_t>(size)));
        double elapsed = RunFleet(fleet, io, threads, deadline);
        // Stops the sampling before the results are worked out, so the CPU figure covers the run
        // alone.
        sampler.Finish();
        std::vector<double> times;
        int failed = 0, unfinished = 0;
        for (auto& t : fleet) {
            if (!t->Done()) {
                ++unfinished;
            } else if (t->Failed()) {
                // Every failure is counted but only the first five are printed, so a large fleet
                // does not flood the output.
                if (failed++ < 5)
                    fprintf(stderr, "kvrfleet: %s\n", t->Error().c_str());
            } else {
                times.push_back(t->Elapsed());
            }
        }
        // Only completed terminals count, each with two files of the given size: 100 terminals at
        // 1048576 bytes make 200 MiB, or 50 MiB/s over 4 seconds. Without --size the throughput
        // prints as 0.
        double mib = static_cast<double>(times.size()) * 2.0 * static_cast<double>(size) / 1048576.0;
        printf("fleet terminals=%d completed=%zu failed=%d unfinished=%d time_s=%.2f p50_s=%.2f p99_s=%.2f "
               "throughput_mibs=%.0f\n",
               terminals, times.size(), failed, unfinished, elapsed, Percentile(times, 0.50),
               Percentile(times, 0.99), elapsed > 0 ? mib / elapsed : 0.0);
        printf("%s\n", sampler.Report().c_str());
        return failed || unfinished ? 1 : 0;
    }

    // Idle connections first, each sending nothing.
    const int baseFds = sampler.Fds();
    std::vector<std::unique_ptr<tcp::socket>> held;
    int connectFailures = 0;
    for (int i = 0; i < idle && Clock::now() < deadline; ++i) {
        auto s = std::make_unique<tcp::socket>(io);
        asio::error_code ec;
        s->connect(server, ec);
        if (ec) {
            if (connectFailures++ < 5)
                fprintf(stderr, "kvrfleet: idle connection %d: %s\n", i + 1, ec.message().c_str());
            continue;
        }
        held.push_back(std::move(s));
    }
    // Once the server holds them all, one terminal fetches its two files.
    bool accepted = pids.empty();
    while (!accepted && Clock::now() < deadline) {
        // A connect can succeed before the server has accepted it, so the server's descriptors are
        // the sign: from a base of 12 with 500 held, the wait lasts until 512.
        accepted = sampler.Fds() >= baseFds + static_cast<int>(held.size());
        if (!accepted)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::shared_ptr<Terminal>> one{std::make_shared<Terminal>(io, server, 0, static_cast<uint32_t>(size))};
    double elapsed = RunFleet(one, io, 1, deadline);
    bool served = one[0]->Done() && !one[0]->Failed();
    if (!served)
        fprintf(stderr, "kvrfleet: the terminal: %s\n", one[0]->Done() ? one[0]->Error().c_str() : "unfinished");
    // A refused connection has been closed by the server: it reads as ended.
    int refused = 0;
    for (auto& s : held) {
        // The zero timeout only asks for the present state. A connection that is open and silent
        // gives 0; one that has ended, failed or has data waiting gives 1 and counts as refused.
        pollfd p = {s->native_handle(), POLLIN, 0};
        refused += poll(&p, 1, 0) > 0;
    }
    // The idle sockets are still open on this side here, so the last sample is taken before main's
    // return closes them.
    sampler.Finish();
    printf("idle connections=%d held=%d refused=%d connect_failed=%d terminal=%s terminal_s=%.3f\n", idle,
           static_cast<int>(held.size()) - refused, refused, connectFailures, served ? "served" : "FAILED",
           elapsed);
    printf("%s\n", sampler.Report().c_str());
    return served && refused == 0 && connectFailures == 0 ? 0 : 1;
}
