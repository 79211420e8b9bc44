// The simulated KVR management server (see KvrServer.h).

#include "KvrServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kvr {

namespace {

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, static_cast<uint16_t>(v & 0xFFFF));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(Get16(p)) | (static_cast<uint32_t>(Get16(p + 2)) << 16);
}

bool ParseNumber(const std::string& text, long long min, long long max, long long& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

// Milliseconds, or "forever".
bool ParseDuration(const std::string& text, int& ms)
{
    if (text == "forever") {
        ms = FOREVER;
        return true;
    }
    long long v;
    if (!ParseNumber(text, 0, 3600000, v))
        return false;
    ms = static_cast<int>(v);
    return true;
}

// Device ID codes are data from the network: shown printable, never raw.
std::string Printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Waits until fd is readable; false on time-out, error or stop.
bool WaitReadable(int fd, int timeoutMs, const std::atomic<bool>& stop)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
    return false;
}

enum class ReadResult { Ok, Closed, TimedOut, Failed };

ReadResult ReadExact(int fd, uint8_t* buf, size_t len, int timeoutMs, const std::atomic<bool>& stop)
{
    size_t got = 0;
    while (got < len) {
        if (!WaitReadable(fd, timeoutMs, stop))
            return ReadResult::TimedOut;
        ssize_t n = recv(fd, buf + got, len - got, 0);
        if (n == 0)
            return ReadResult::Closed;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        got += static_cast<size_t>(n);
    }
    return ReadResult::Ok;
}

bool SendExact(int fd, const uint8_t* buf, size_t len)
{
    while (len > 0) {
        ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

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

}  // namespace

bool ParseRule(const std::string& text, Rule& rule, std::string& error)
{
    rule = Rule();
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        std::string key = word, value;
        size_t eq = word.find('=');
        if (eq != std::string::npos) {
            key = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        Fault& f = rule.fault;
        long long v = 0;
        bool ok = true;
        auto num16 = [&](std::optional<uint16_t>& field) {
            ok = ParseNumber(value, 0, 0xFFFF, v);
            if (ok)
                field = static_cast<uint16_t>(v);
        };
        if (key == "req") {
            ok = ParseNumber(value, 1, 2, v);
            rule.reqId = static_cast<int>(v);
        } else if (key == "device") {
            rule.device = value;
        } else if (key == "nth") {
            ok = ParseNumber(value, 1, 1000000000, v);
            rule.nth = static_cast<int>(v);
        } else if (key == "rlst") {
            num16(f.rlst);
        } else if (key == "chcmd") {
            num16(f.chCmd);
        } else if (key == "chsts") {
            num16(f.chSts);
        } else if (key == "chlen") {
            num16(f.chLen);
        } else if (key == "magic") {
            num16(f.magic);
        } else if (key == "phflg") {
            num16(f.phFlg);
        } else if (key == "phsize") {
            ok = ParseNumber(value, 0, 0xFFFFFFFFLL, v);
            f.phSize = static_cast<uint32_t>(v);
        } else if (key == "extra-blocks") {
            ok = ParseNumber(value, 0, 1000000, v);
            f.extraBlocks = static_cast<int>(v);
        } else if (key == "stall-before") {
            ok = ParseDuration(value, f.stallBeforeMs);
        } else if (key == "stall-at") {
            // stall-at=BLOCKS:MS
            size_t colon = value.find(':');
            ok = colon != std::string::npos && ParseNumber(value.substr(0, colon), 0, 1000000000, v) &&
                 ParseDuration(value.substr(colon + 1), f.stallMs);
            f.stallAtBlock = static_cast<int>(v);
        } else if (key == "close-after") {
            ok = ParseNumber(value, 0, 1000000000, v);
            f.closeAfterBlocks = static_cast<int>(v);
        } else if (key == "silent" && eq == std::string::npos) {
            f.stallBeforeMs = FOREVER;
        } else if (key == "refuse-result" && eq == std::string::npos) {
            f.refuseResult = true;
        } else if (key == "slow") {
            ok = ParseDuration(value, f.slowMs) && f.slowMs != FOREVER;
        } else if (key == "block") {
            ok = ParseNumber(value, PRCHEADER_SIZE + 1, MAX_BLOCK, v);
            f.blockSize = static_cast<size_t>(v);
        } else {
            error = "unknown fault word '" + word + "'";
            return false;
        }
        if (!ok) {
            error = "bad value in '" + word + "'";
            return false;
        }
    }
    return true;
}

bool LoadScript(const std::string& path, std::vector<Rule>& rules, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read script " + path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        Rule rule;
        std::string why;
        if (!ParseRule(line, rule, why)) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        rules.push_back(rule);
    }
    return true;
}

bool SafeDeviceFolder(const std::string& device)
{
    if (device.empty() || device.size() > DEVICE_ID_CHARS || device[0] == '.')
        return false;
    for (unsigned char c : device)
        if (!isalnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

Server::Server(Options options, LogFn log) : m_options(std::move(options)), m_log(std::move(log)) {}

Server::~Server()
{
    Stop();
    if (m_listener >= 0)
        close(m_listener);
}

void Server::Log(const std::string& line)
{
    if (m_log)
        m_log(Timestamp() + " " + line);
}

bool Server::Start(std::string& error)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        error = std::string("socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_options.port));
    if (inet_pton(AF_INET, m_options.bind.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + m_options.bind;
        return false;
    }
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_listener, 64) != 0) {
        error = "cannot listen on " + m_options.bind + ":" + std::to_string(m_options.port) + ": " +
                strerror(errno);
        return false;
    }
    socklen_t len = sizeof(addr);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    return true;
}

void Server::Run()
{
    while (!m_stop) {
        if (!WaitReadable(m_listener, 1000000, m_stop))
            continue;
        sockaddr_in peer = {};
        socklen_t len = sizeof(peer);
        int fd = accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
        std::string name = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
        int nth = ++m_accepted;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.insert(fd);
            ++m_running;
        }
        std::thread([this, fd, name, nth] {
            Handle(fd, name, nth);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.erase(fd);
            close(fd);
            --m_running;
            m_idle.notify_all();
        }).detach();
    }
}

void Server::Stop()
{
    m_stop = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (int fd : m_open)
        shutdown(fd, SHUT_RDWR);
    m_idle.wait(lock, [this] { return m_running == 0; });
}

const Fault* Server::FindFault(int reqId, const std::string& device, int nth) const
{
    for (const Rule& r : m_options.rules) {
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

// Waits ms (FOREVER: until the peer closes); false when the connection should end.
bool Server::Pause(int fd, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop) {
        if (ms != FOREVER && std::chrono::steady_clock::now() >= deadline)
            return true;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            // Data (a result message after the client gave up) is left for later; an
            // end of the connection ends the pause.
            uint8_t b;
            ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return false;
            if (n > 0 && ms == FOREVER)
                return true;
            if (n > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return false;
}

void Server::Handle(int fd, std::string peer, int nth)
{
    const int timeout = m_options.requestTimeoutMs;
    uint8_t req[REQUEST_SIZE];
    ReadResult rr = ReadExact(fd, req, REQUEST_SIZE, timeout, m_stop);
    if (rr != ReadResult::Ok) {
        Log("peer=" + peer + " bad request: " +
            (rr == ReadResult::TimedOut ? "no request within the time-out" : "connection ended before the request"));
        return;
    }

    // The request: one block of 56 bytes with a prcHeader of 46 data bytes.
    std::string why;
    uint16_t chLen = Get16(req), chCmd = Get16(req + 2), chSts = Get16(req + 4);
    uint16_t mgc = Get16(req + 6), flg = Get16(req + 8), rlst = Get16(req + 10);
    uint32_t size = Get32(req + 12);
    uint16_t reqId = Get16(req + 60);
    if (chLen != REQUEST_SIZE - COMHEADER_SIZE) why = "chLen(" + std::to_string(chLen) + ")";
    else if (chCmd != CMD) why = "chCmd(" + std::to_string(chCmd) + ")";
    else if ((chSts & (STS_FIRST | STS_LAST)) != (STS_FIRST | STS_LAST)) why = "chSts(" + std::to_string(chSts) + ")";
    else if (mgc != MAGIC) why = "phMgc(" + std::to_string(mgc) + ")";
    else if (flg != 0) why = "phFlg(" + std::to_string(flg) + ")";
    else if (rlst != 0) why = "rlst(" + std::to_string(rlst) + ")";
    else if (size != REQUEST_SIZE - COMHEADER_SIZE - PRCHEADER_SIZE) why = "phSize(" + std::to_string(size) + ")";
    else if (reqId != 1 && reqId != 2) why = "reqID(" + std::to_string(reqId) + ")";
    if (!why.empty()) {
        Log("peer=" + peer + " bad request: " + why + "; connection closed");
        return;
    }

    const char* idBytes = reinterpret_cast<const char*>(req + 16);
    std::string device(idBytes, strnlen(idBytes, DEVICE_ID_BYTES));
    uint32_t model = Get32(req + 56);
    const std::string fileName = reqId == 2 ? "Setup.exe" : "KVRTools.CAB";

    Fault fault;
    if (const Fault* f = FindFault(reqId, device, nth))
        fault = *f;
    if (fault.blockSize == MAX_BLOCK)
        fault.blockSize = m_options.blockSize;

    // A device's own folder overrides the root, when its name is safe to use as one.
    std::string source = "root";
    std::string path = m_options.root + "/" + fileName;
    struct stat st;
    if (SafeDeviceFolder(device)) {
        std::string own = m_options.root + "/" + device + "/" + fileName;
        if (stat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            path = own;
            source = "device";
        }
    } else if (!device.empty()) {
        source = "root (device ID not usable as a folder name)";
    }

    std::string head = "peer=" + peer + " device=\"" + Printable(device) + "\" model=" + std::to_string(model) +
                       " req=" + std::to_string(reqId) + " file=" + fileName;
    long long blocks = 0;
    long long sent = 0;
    auto finish = [&](const std::string& result) {
        Log(head + " source=" + source + " size=" + std::to_string(sent) + " blocks=" + std::to_string(blocks) +
            " result=" + result);
    };

    uint16_t replyRlst = fault.rlst.value_or(0);
    int in = -1;
    long long fileSize = 0;
    if (!fault.rlst) {
        in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            replyRlst = RLST_NO_FILE;
        } else if (st.st_size > 0xFFFFFFFFLL) {
            replyRlst = RLST_TOO_LARGE;
        }
        fileSize = st.st_size;
        if (replyRlst != 0 && in >= 0) {
            close(in);
            in = -1;
        }
    }
    struct FileCloser {
        int& fd;
        ~FileCloser() { if (fd >= 0) close(fd); }
    } closer{in};

    if (fault.stallBeforeMs != 0 && !Pause(fd, fault.stallBeforeMs)) {
        finish("stalled; peer closed");
        return;
    }
    if (fault.closeAfterBlocks == 0) {
        finish("closed after the request (fault)");
        return;
    }

    // The reply, block by block; only the first block carries the prcHeader.
    std::vector<uint8_t> block(COMHEADER_SIZE + MAX_BLOCK);
    long long left = replyRlst == 0 ? fileSize : 0;
    bool first = true;
    for (;;) {
        if (!first && fault.slowMs > 0 && !Pause(fd, fault.slowMs)) {
            finish("peer closed during the reply");
            return;
        }
        uint8_t* payload = block.data() + COMHEADER_SIZE;
        size_t len = 0;
        if (first) {
            Put16(payload, fault.magic.value_or(MAGIC));
            Put16(payload + 2, fault.phFlg.value_or(FLG_REPLY));
            Put16(payload + 4, replyRlst);
            Put32(payload + 6, fault.phSize.value_or(static_cast<uint32_t>(left)));
            len = PRCHEADER_SIZE;
        }
        size_t room = fault.blockSize - len;
        size_t take = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(room)));
        size_t got = 0;
        while (got < take) {
            ssize_t n = read(in, payload + len + got, take - got);
            if (n <= 0) {
                finish("file read failed");
                return;
            }
            got += static_cast<size_t>(n);
        }
        len += take;
        left -= static_cast<long long>(take);
        bool last = left == 0;
        uint16_t sts = static_cast<uint16_t>((first ? STS_FIRST : 0) | (last ? STS_LAST : 0));
        if (first && fault.chLen) {
            if (*fault.chLen > len)
                memset(payload + len, 0, *fault.chLen - len);
            len = *fault.chLen;
        }
        Put16(block.data(), static_cast<uint16_t>(len));
        Put16(block.data() + 2, first && fault.chCmd ? *fault.chCmd : CMD);
        Put16(block.data() + 4, first && fault.chSts ? *fault.chSts : sts);
        if (!SendExact(fd, block.data(), COMHEADER_SIZE + len)) {
            finish("peer closed during the reply");
            return;
        }
        ++blocks;
        sent += static_cast<long long>(take);
        first = false;
        if (fault.closeAfterBlocks > 0 && blocks == fault.closeAfterBlocks && !last) {
            finish("closed in the middle of the reply (fault)");
            return;
        }
        if (fault.stallAtBlock > 0 && blocks == fault.stallAtBlock && !last && !Pause(fd, fault.stallMs)) {
            finish("stalled; peer closed");
            return;
        }
        if (last)
            break;
    }
    for (int i = 0; i < fault.extraBlocks; ++i) {
        std::vector<uint8_t> extra(COMHEADER_SIZE + 100, 0);
        Put16(extra.data(), 100);
        Put16(extra.data() + 2, CMD);
        Put16(extra.data() + 4, STS_LAST);
        if (!SendExact(fd, extra.data(), extra.size()))
            break;
    }

    if (replyRlst != 0) {
        finish("refused with rlst(" + std::to_string(replyRlst) + ")");
        return;
    }
    if (fault.refuseResult) {
        // The reply has reached the terminal once its result message arrives; that
        // message is then thrown away with the connection.
        (void)WaitReadable(fd, timeout, m_stop);
        linger lg = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        finish("result message refused (fault)");
        return;
    }

    uint8_t res[RESULT_SIZE];
    rr = ReadExact(fd, res, RESULT_SIZE, timeout, m_stop);
    if (rr != ReadResult::Ok) {
        finish(rr == ReadResult::TimedOut ? "no result message within the time-out" : "no result message");
        return;
    }
    if (Get16(res) != PRCHEADER_SIZE || Get16(res + 2) != CMD ||
        (Get16(res + 4) & (STS_FIRST | STS_LAST)) != (STS_FIRST | STS_LAST) || Get16(res + 6) != MAGIC ||
        Get16(res + 8) != FLG_REPLY || Get32(res + 12) != 0) {
        finish("bad result message");
        return;
    }
    uint16_t termRlst = Get16(res + 10);
    finish(termRlst == 0 ? "ok" : termRlst == 1 ? "failed (terminal rlst 1)"
                                                : "terminal rlst(" + std::to_string(termRlst) + ")");
}

}  // namespace kvr
