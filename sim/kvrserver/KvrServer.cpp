// The simulated KVR management server (see KvrServer.h): the acceptor, the I/O threads
// and the stop.
//
// Every connection is a Session (KvrSession.cpp) whose handlers run on its own strand of
// one io_context, served by a few threads. Nothing in a handler waits: the request, the
// blocks and the result message move on when the socket is ready, each step under a
// deadline, and the log is a queue that its own thread writes out (KvrLogQueue.cpp).

#include "KvrServer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "KvrServerImpl.h"
#include "KvrSession.h"

namespace kvr {

namespace {

// Whether accept failed for want of resources, which waiting may bring back (rather than
// for a connection that went away before it was taken).
bool OutOfResources(const asio::error_code& ec)
{
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec.value() == ENFILE;
}

// The listen backlog: the system's maximum, which it would cut a larger value down to.
int Backlog()
{
    int n = SOMAXCONN;
    std::ifstream in("/proc/sys/net/core/somaxconn");
    int sys = 0;
    if (in >> sys && sys > n)
        n = sys;
    return n;
}

// A root that cannot serve would refuse every request: it stops the start instead. The
// folder is opened again for each request, so one that goes later is still refused then.
bool CheckRoot(const std::string& root, std::string& error)
{
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = errno;
    if (fd >= 0) {
        close(fd);
        if (access(root.c_str(), X_OK) == 0)
            return true;
        err = errno;
    }
    if (err == ENOENT)
        error = "root folder " + root + " does not exist";
    else if (err == ENOTDIR)
        error = "root " + root + " is not a folder";
    else
        error = "root folder " + root + " is unreadable: " + strerror(err);
    return false;
}

}  // namespace

bool Server::Impl::Start(std::string& error)
{
    if (!CheckRoot(opt.root, error))
        return false;
    asio::error_code ec;
    asio::ip::address_v4 address = asio::ip::make_address_v4(opt.bind, ec);
    if (ec) {
        error = "not an IPv4 address: " + opt.bind;
        return false;
    }
    tcp::endpoint endpoint(address, static_cast<unsigned short>(opt.port));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(Backlog(), ec);
    if (ec) {
        error = "cannot listen on " + opt.bind + ":" + std::to_string(opt.port) + ": " + ec.message();
        return false;
    }
    port = acceptor.local_endpoint(ec).port();
    fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);

    // Every connection holds a descriptor: the cap leaves room for the files being
    // sent, the log and the listener, so that a refusal is logged before accept fails.
    rlimit lim = {};
    long long byDescriptors = 1LL << 30;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        byDescriptors = std::max<long long>(static_cast<long long>(lim.rlim_cur) - RESERVED_DESCRIPTORS, 1);
    cap = static_cast<int>(std::min<long long>(std::max(opt.maxConnections, 1), byDescriptors));
    Accept();
    return true;
}

void Server::Impl::Accept()
{
    if (stopping)
        return;
    acceptor.async_accept(asio::make_strand(io), [this](const asio::error_code& ec, tcp::socket socket) {
        OnAccept(ec, std::move(socket));
    });
}

void Server::Impl::OnAccept(const asio::error_code& ec, tcp::socket socket)
{
    if (stopping || ec == asio::error::operation_aborted)
        return;
    if (ec) {
        if (!OutOfResources(ec)) {
            Accept();   // a connection that went away before it was taken
            return;
        }
        // Out of descriptors or memory: the waiting connection stays ready, so accepting
        // again at once would only spin. Pause and try again.
        ++acceptFailures;
        long long skipped = 0;
        if (failureLines.Due(&skipped))
            Log("accept failed: " + ec.message() + "; trying again in " + std::to_string(opt.acceptBackoffMs) +
                " ms" + (skipped ? " (" + std::to_string(skipped) + " more failures since the last line)" : ""));
        backoff.expires_after(Ms(opt.acceptBackoffMs));
        backoff.async_wait([this](const asio::error_code& e) {
            if (!e)
                Accept();
        });
        return;
    }
    asio::error_code pe;
    tcp::endpoint remote = socket.remote_endpoint(pe);
    std::string peer = pe ? "?" : remote.address().to_string() + ":" + std::to_string(remote.port());
    fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    if (open >= cap) {
        long long skipped = 0;
        if (refusalLines.Due(&skipped))
            Log("peer=" + peer + " refused: " + std::to_string(cap) + " connections open, the most allowed" +
                (skipped ? " (" + std::to_string(skipped) + " more refused since the last line)" : ""));
        asio::error_code ce;
        socket.close(ce);
        Accept();
        return;
    }
    ++open;
    const int home = Home();
    std::shared_ptr<Session> session;
    try {
        if (home != 0) {
            tcp::socket moved(asio::make_strand(*pool[home - 1]));
            asio::error_code me;
            const tcp protocol = acceptor.local_endpoint(me).protocol();
            tcp::socket::native_handle_type fd = socket.release(me);
            if (!me)
                moved.assign(protocol, fd, me);
            if (me) {
                if (fd >= 0)
                    close(fd);
                throw std::system_error(me);
            }
            socket = std::move(moved);
        }
        session = MakeSession(*this, std::move(socket), peer, ++served);
    } catch (const std::exception& e) {
        --open;   // no session took it, so none gives it back
        Log("peer=" + peer + " connection dropped: " + e.what());
    }
    if (session) {
        try {
            Opened(session.get(), session, home);
        } catch (const std::exception& e) {
            Log("peer=" + peer + " connection not tracked: " + e.what());
        }
        StartSession(*session);
    }
    Accept();
}

int Server::Impl::Threads() const
{
    return opt.threads > 0 ? opt.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int Server::Impl::Home() const
{
    int best = 0;
    for (int i = 1, n = poolServed; i <= n; ++i)
        if (homeLoad[i] < homeLoad[best])
            best = i;
    return best;
}

void Server::Impl::Run()
{
    auto serve = [this](asio::io_context& context) {
        // A handler that throws (out of memory) loses its connection, not the server.
        for (;;) {
            try {
                context.run();
                return;
            } catch (const std::exception& e) {
                Log(std::string("internal error: ") + e.what());
            }
        }
    };
    std::vector<std::thread> threads;
    for (auto& context : pool) {
        try {
            threads.emplace_back(serve, std::ref(*context));
            ++poolServed;
        } catch (const std::system_error& e) {
            Log(std::string("serving with fewer threads: ") + e.what());
            break;
        }
    }
    serve(io);
    for (std::thread& t : threads)
        t.join();
}

void Server::Impl::Stop()
{
    if (stopping.exchange(true))
        return;
    // What a flood left out of the log is at least counted at the end.
    if (long long n = refusalLines.TakeSkipped())
        Log(std::to_string(n) + " more connection(s) refused since the last line");
    if (long long n = failureLines.TakeSkipped())
        Log(std::to_string(n) + " more accept failure(s) since the last line");
    // On the acceptor's strand, where its handlers run.
    asio::post(acceptor.get_executor(), [this] {
        asio::error_code ec;
        acceptor.close(ec);
        backoff.cancel();
    });
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        for (auto& entry : sessions)
            if (auto s = entry.second.session.lock())
                open.push_back(s);
    }
    for (auto& s : open)
        CutSession(*s);
    open.clear();
    {
        // Cut sessions end as their pending handlers see the closed socket.
        std::unique_lock<std::mutex> lock(sessionsMutex);
        allClosed.wait_for(lock, std::chrono::seconds(2), [this] { return sessions.empty(); });
    }
    work.reset();
    io.stop();
    for (size_t i = 0; i < pool.size(); ++i) {
        poolWork[i].reset();
        pool[i]->stop();
    }
}

const Fault* Server::Impl::FindFault(int reqId, const std::string& device, int nth) const
{
    for (const Rule& r : opt.rules) {
        if (r.reqId && r.reqId != reqId)
            continue;
        if (r.device && *r.device != device)
            continue;
        if (r.nth && r.nth != nth)
            continue;
        return &r.fault;
    }
    return nullptr;
}

Server::Server(Options options, LogFn log) : m_impl(new Impl(std::move(options), std::move(log))) {}

Server::~Server()
{
    m_impl->Stop();
    m_impl->log.Close(m_impl->opt.logDrainMs);
}

bool Server::Start(std::string& error) { return m_impl->Start(error); }
int Server::Port() const { return m_impl->port; }
int Server::ConnectionCap() const { return m_impl->cap; }
void Server::Run() { m_impl->Run(); }
void Server::Stop() { m_impl->Stop(); }
void Server::Log(const std::string& line) { m_impl->Log(line); }
long long Server::AcceptFailures() const { return m_impl->acceptFailures; }

}  // namespace kvr
