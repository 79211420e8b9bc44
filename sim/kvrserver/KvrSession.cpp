// One connection of the server (see KvrSession.h).

#include "KvrSession.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kvr {

namespace {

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

// What is wrong with a request, as the field and its value ("chCmd(7)"); empty for a
// good one: one block of 56 bytes with a prcHeader of 46 data bytes, for a file this
// server has.
std::string RequestFault(const KVR_REQUEST& r)
{
    auto field = [](const char* name, unsigned long value) { return name + ("(" + std::to_string(value) + ")"); };
    if (r.com.chLen != KVR_REQUEST_SIZE - KVR_COMHEADER_SIZE)
        return field("chLen", r.com.chLen);
    if (r.com.chCmd != KVR_CMD)
        return field("chCmd", r.com.chCmd);
    if ((r.com.chSts & (KVR_STS_FIRST | KVR_STS_LAST)) != (KVR_STS_FIRST | KVR_STS_LAST))
        return field("chSts", r.com.chSts);
    if (r.prc.phMgc != KVR_MAGIC)
        return field("phMgc", r.prc.phMgc);
    if (r.prc.phFlg != 0)
        return field("phFlg", r.prc.phFlg);
    if (r.prc.rlst != 0)
        return field("rlst", r.prc.rlst);
    if (r.prc.phSize != KVR_REQUEST_DATA)
        return field("phSize", r.prc.phSize);
    if (r.wReqID != KVR_REQID_CAB && r.wReqID != KVR_REQID_SETUP)
        return field("reqID", r.wReqID);
    return std::string();
}

// One part of a block on the wire: bytes in memory, a range of the file (read just
// before it is sent), or zeros.
struct Piece {
    enum Kind { Memory, File, Zeros } kind;
    const uint8_t* data;
    off_t offset;
    size_t len;
};

const uint8_t ZEROS[4096] = {};

// The file bytes a thread read last, and for which connection and where: a block the
// socket took only part of is sent on from here rather than read again, as long as
// the connection goes on on the same thread and no other used it meanwhile.
struct Scratch {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(KVR_MAX_BLOCK);
    unsigned long long owner = 0;   // a connection's serial; 0 for none
    off_t offset = 0;
    size_t len = 0;
};

std::atomic<unsigned long long> g_sessions{0};

// Keeps the first n bytes of the pieces.
void Limit(std::vector<Piece>& pieces, size_t n)
{
    std::vector<Piece> kept;
    for (Piece p : pieces) {
        if (n == 0)
            break;
        p.len = std::min(p.len, n);
        n -= p.len;
        kept.push_back(p);
    }
    pieces.swap(kept);
}

}  // namespace

bool SafeDeviceFolder(const std::string& device)
{
    if (device.empty() || device.size() > KVR_DEVICE_ID_CHARS || device[0] == '.')
        return false;
    for (unsigned char c : device)
        if (!isalnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

// A connection moves through its phases on its own strand:
//
//   Request     the 56 bytes of the request, under the request deadline
//      |        (a bad or missing request closes the connection)
//   Reply       the blocks of the file, or the refusal, with the fault's stalls, each
//      |        block under the send deadline
//   Extra       blocks a fault sends after the last one
//      |
//   Result      the terminal's result message, under the result deadline; or, for a
//      |        refuse-result fault, RefuseWait: the connection is reset once it comes
//   Done        logged once (Finish) and closed
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Server::Impl& server, tcp::socket socket, std::string peer, int nth)
        : m_server(server),
          m_socket(std::move(socket)),
          m_deadline(m_socket.get_executor()),
          m_sendTimer(m_socket.get_executor()),
          m_pauseTimer(m_socket.get_executor()),
          m_peer(std::move(peer)),
          m_nth(nth),
          m_serial(++g_sessions)
    {
    }

    ~Session()
    {
        if (m_file >= 0)
            close(m_file);
        m_server.Closed(this);
    }

    void Start()
    {
        auto self = shared_from_this();
        asio::dispatch(m_socket.get_executor(), [self] { self->ReadRequest(); });
    }

    // Ends the connection without a word, as the server stops.
    void Cut()
    {
        auto self = shared_from_this();
        asio::dispatch(m_socket.get_executor(), [self] { self->Close(); });
    }

private:
    enum class Phase { Request, Reply, Extra, RefuseWait, Result, Done };

    void ReadRequest()
    {
        auto self = shared_from_this();
        asio::error_code ec;
        m_socket.native_non_blocking(true, ec);
        if (m_server.opt.sendBufferBytes > 0)
            m_socket.set_option(asio::socket_base::send_buffer_size(m_server.opt.sendBufferBytes), ec);
        // One deadline for the whole request, however its bytes trickle in.
        ArmDeadline();
        asio::async_read(m_socket, asio::buffer(m_request),
                         [self](const asio::error_code& e, size_t) { self->OnRequest(e); });
    }

    // A timer's handler may already be on its way when the timer is cancelled or set
    // again: each setting has a number, and a handler of an older one does nothing.
    void ArmDeadline()
    {
        auto self = shared_from_this();
        unsigned armed = ++m_deadlineSet;
        m_deadline.expires_after(Ms(m_server.opt.requestTimeoutMs));
        m_deadline.async_wait([self, armed](const asio::error_code& e) {
            if (armed == self->m_deadlineSet)
                self->OnDeadline(e);
        });
    }

    void OnDeadline(const asio::error_code& ec)
    {
        if (ec || m_phase == Phase::Done)
            return;
        if (m_phase == Phase::Request) {
            m_server.Log("peer=" + m_peer + " bad request: no request within the time-out");
            Close();
        } else if (m_phase == Phase::Result) {
            Finish("no result message within the time-out");
        } else if (m_phase == Phase::RefuseWait) {
            Refuse();
        }
    }

    void OnRequest(const asio::error_code& ec)
    {
        if (m_phase != Phase::Request)
            return;
        if (ec) {
            m_server.Log("peer=" + m_peer + " bad request: connection ended before the request");
            Close();
            return;
        }
        ++m_deadlineSet;
        m_deadline.cancel();

        KVR_REQUEST r = KvrGetRequest(m_request);
        std::string why = RequestFault(r);
        if (!why.empty()) {
            m_server.Log("peer=" + m_peer + " bad request: " + why + "; connection closed");
            Close();
            return;
        }

        std::string device(r.szDeviceID, strnlen(r.szDeviceID, KVR_DEVICE_ID_BYTES));
        const char* fileName = r.wReqID == KVR_REQID_SETUP ? "Setup.exe" : "KVRTools.CAB";
        if (const Fault* f = m_server.FindFault(r.wReqID, device, m_nth))
            m_fault = *f;
        if (m_fault.blockSize == KVR_MAX_BLOCK)
            m_fault.blockSize = m_server.opt.blockSize;
        m_head = "peer=" + m_peer + " device=\"" + Printable(device) + "\" model=" + std::to_string(r.dwModelCode) +
                 " req=" + std::to_string(r.wReqID) + " file=" + fileName;

        m_replyRlst = m_fault.rlst.value_or(KVR_RLST_OK);
        if (!m_fault.rlst)
            OpenFile(device, fileName);
        m_left = m_replyRlst == KVR_RLST_OK ? m_fileSize : 0;

        m_phase = Phase::Reply;
        ReadOn();
        if (m_fault.stallBeforeMs != 0)
            Pause(m_fault.stallBeforeMs, &Session::AfterStall, "stalled; peer closed");
        else
            AfterStall();
    }

    // Opens the file inside the root without following a symbolic link and without
    // waiting on anything that is not a regular file (a FIFO, a device).
    void OpenFile(const std::string& device, const char* name)
    {
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        int root = open(m_server.opt.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
            Refused(RLST_NO_FILE, std::string("root folder unreadable: ") + strerror(errno));
            return;
        }
        int dir = root;
        struct stat st;
        if (SafeDeviceFolder(device)) {
            // A device's own folder overrides the root, file by file.
            int own = openat(root, device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (own >= 0 && fstatat(own, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                dir = own;
                m_source = "device";
            } else if (own >= 0) {
                close(own);
            }
        } else if (!device.empty()) {
            m_source = "root (device ID not usable as a folder name)";
        }
        int fd = openat(dir, name, flags);
        int err = errno;
        if (dir != root)
            close(dir);
        close(root);
        if (fd < 0) {
            if (err == ENOENT)
                Refused(RLST_NO_FILE, "missing");
            else if (err == ELOOP)
                Refused(RLST_NO_FILE, "a symbolic link, not served");
            else
                Refused(RLST_NO_FILE, std::string("unreadable: ") + strerror(err));
            return;
        }
        if (fstat(fd, &st) != 0) {
            Refused(RLST_NO_FILE, std::string("unreadable: ") + strerror(errno));
            close(fd);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            Refused(RLST_NO_FILE, "not a regular file");
            close(fd);
            return;
        }
        if (st.st_size > 0xFFFFFFFFLL) {
            Refused(RLST_TOO_LARGE, "4 GiB or more");
            close(fd);
            return;
        }
        m_file = fd;
        m_opened = st;
        m_fileSize = st.st_size;
    }

    void Refused(uint16_t rlst, const std::string& why)
    {
        m_replyRlst = rlst;
        m_refusal = why;
    }

    // Whether the file is still what was opened: same size, same change times.
    bool Unchanged(std::string& why) const
    {
        if (m_file < 0)
            return true;
        struct stat st;
        if (fstat(m_file, &st) != 0) {
            why = strerror(errno);
            return false;
        }
        if (st.st_size != m_opened.st_size) {
            why = "size " + std::to_string(m_opened.st_size) + ", now " + std::to_string(st.st_size);
            return false;
        }
        if (st.st_mtim.tv_sec != m_opened.st_mtim.tv_sec || st.st_mtim.tv_nsec != m_opened.st_mtim.tv_nsec ||
            st.st_ctim.tv_sec != m_opened.st_ctim.tv_sec || st.st_ctim.tv_nsec != m_opened.st_ctim.tv_nsec) {
            why = "written to";
            return false;
        }
        return true;
    }

    void FileChanged(const std::string& why)
    {
        Finish("error: the file changed while it was sent (" + why + "); no last block sent");
    }

    // Reads whatever the terminal sends after its request, to the end of the
    // connection: the result message (kept), anything else (dropped), and the close
    // that ends a stall.
    void ReadOn()
    {
        auto self = shared_from_this();
        m_socket.async_read_some(asio::buffer(m_in), [self](const asio::error_code& ec, size_t n) {
            self->OnRead(ec, n);
        });
    }

    void OnRead(const asio::error_code& ec, size_t n)
    {
        if (m_phase == Phase::Done)
            return;
        if (ec) {
            m_peerClosed = true;
            if (m_pausing) {
                m_pausing = false;
                m_pauseTimer.cancel();
                Finish(m_pauseClosed);
            } else if (m_phase == Phase::Result) {
                Finish(m_result.size() == KVR_RESULT_SIZE ? Judge() : "no result message");
            } else if (m_phase == Phase::RefuseWait) {
                Refuse();
            }
            return;
        }
        size_t keep = std::min(n, KVR_RESULT_SIZE - m_result.size());
        m_result.insert(m_result.end(), m_in, m_in + keep);
        if (m_phase == Phase::Result && m_result.size() == KVR_RESULT_SIZE) {
            Finish(Judge());
            return;
        }
        if (m_phase == Phase::RefuseWait) {
            Refuse();
            return;
        }
        ReadOn();
    }

    // Waits ms (FOREVER: until the peer closes), then goes on with next; the peer's
    // closing ends it early with closed as the result. Bytes the peer sends meanwhile
    // do not end it.
    void Pause(int ms, void (Session::*next)(), const char* closed)
    {
        if (m_peerClosed) {
            Finish(closed);
            return;
        }
        m_pausing = true;
        m_pauseNext = next;
        m_pauseClosed = closed;
        if (ms == FOREVER)
            return;
        auto self = shared_from_this();
        unsigned armed = ++m_pauseSet;
        m_pauseTimer.expires_after(Ms(ms));
        m_pauseTimer.async_wait([self, armed](const asio::error_code& ec) {
            if (ec || self->m_phase == Phase::Done || !self->m_pausing || armed != self->m_pauseSet)
                return;
            self->m_pausing = false;
            (self.get()->*(self->m_pauseNext))();
        });
    }

    void AfterStall()
    {
        if (m_fault.closeAfterBlocks == 0) {
            Finish("closed after the request (fault)");
            return;
        }
        SendBlock();
    }

    void NextBlock()
    {
        if (m_fault.slowMs > 0)
            Pause(m_fault.slowMs, &Session::SendBlock, "peer closed during the reply");
        else
            SendBlock();
    }

    // The reply, block by block; only the first block carries the prcHeader.
    void SendBlock()
    {
        const bool first = m_blocks == 0;
        size_t len = first ? KVR_PRCHEADER_SIZE : 0;
        m_take = static_cast<size_t>(std::min<long long>(m_left, static_cast<long long>(m_fault.blockSize - len)));
        len += m_take;
        m_last = static_cast<long long>(m_take) == m_left;
        m_pieces.clear();

        const uint16_t sts = static_cast<uint16_t>((first ? KVR_STS_FIRST : 0) | (m_last ? KVR_STS_LAST : 0));
        size_t wire = len;
        if (first && m_fault.chLen)
            wire = *m_fault.chLen;
        KvrPutComHeader(m_headBytes, KVR_COMHEADER{static_cast<uint16_t>(wire),
                                                   first && m_fault.chCmd ? *m_fault.chCmd : static_cast<uint16_t>(KVR_CMD),
                                                   first && m_fault.chSts ? *m_fault.chSts : sts});
        m_pieces.push_back(Piece{Piece::Memory, m_headBytes, 0, KVR_COMHEADER_SIZE});
        if (first) {
            KvrPutPrcHeader(m_headBytes + KVR_COMHEADER_SIZE,
                            KVR_PRCHEADER{m_fault.magic.value_or(KVR_MAGIC), m_fault.phFlg.value_or(KVR_FLG_REPLY),
                                          m_replyRlst, m_fault.phSize.value_or(static_cast<uint32_t>(m_left))});
            m_pieces.push_back(Piece{Piece::Memory, m_headBytes + KVR_COMHEADER_SIZE, 0, KVR_PRCHEADER_SIZE});
        }
        if (m_last) {
            // The last block is read before it goes, and the file checked after that
            // read: a file that changed on the way gets no last block.
            m_lastBlock.resize(m_take);
            size_t got = 0;
            while (got < m_take) {
                ssize_t n = pread(m_file, m_lastBlock.data() + got, m_take - got, m_offset + static_cast<off_t>(got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    FileChanged(n == 0 ? "shorter than at the start" : strerror(errno));
                    return;
                }
                got += static_cast<size_t>(n);
            }
            std::string why;
            if (!Unchanged(why)) {
                FileChanged(why);
                return;
            }
            if (m_take)
                m_pieces.push_back(Piece{Piece::Memory, m_lastBlock.data(), 0, m_take});
        } else if (m_take) {
            m_pieces.push_back(Piece{Piece::File, nullptr, m_offset, m_take});
        }
        if (wire < len)
            Limit(m_pieces, KVR_COMHEADER_SIZE + wire);
        else if (wire > len)
            m_pieces.push_back(Piece{Piece::Zeros, nullptr, 0, wire - len});

        m_offset += static_cast<off_t>(m_take);
        m_left -= static_cast<long long>(m_take);
        Send(&Session::BlockSent);
    }

    void BlockSent()
    {
        if (!m_last)
            m_lastBlock.clear();
        ++m_blocks;
        m_sent += static_cast<long long>(m_take);
        if (m_fault.closeAfterBlocks > 0 && m_blocks == m_fault.closeAfterBlocks && !m_last) {
            Finish("closed in the middle of the reply (fault)");
            return;
        }
        if (m_fault.stallAtBlock > 0 && m_blocks == m_fault.stallAtBlock && !m_last) {
            Pause(m_fault.stallMs, &Session::NextBlock, "stalled; peer closed");
            return;
        }
        if (m_last) {
            m_lastBlock = std::vector<uint8_t>();
            m_phase = Phase::Extra;
            ExtraBlock();
        } else {
            NextBlock();
        }
    }

    void ExtraBlock()
    {
        if (m_extraSent >= m_fault.extraBlocks) {
            AfterReply();
            return;
        }
        ++m_extraSent;
        KvrPutComHeader(m_headBytes, KVR_COMHEADER{100, KVR_CMD, KVR_STS_LAST});
        m_pieces.assign({Piece{Piece::Memory, m_headBytes, 0, KVR_COMHEADER_SIZE}, Piece{Piece::Zeros, nullptr, 0, 100}});
        Send(&Session::ExtraBlock);
    }

    void AfterReply()
    {
        if (m_replyRlst != KVR_RLST_OK) {
            Finish("refused with rlst(" + std::to_string(m_replyRlst) + ")" +
                   (m_refusal.empty() ? "" : " (" + m_refusal + ")"));
            return;
        }
        ArmDeadline();
        if (m_fault.refuseResult) {
            // The reply has reached the terminal once its result message arrives; that
            // message is then thrown away with the connection.
            m_phase = Phase::RefuseWait;
            if (!m_result.empty() || m_peerClosed)
                Refuse();
            return;
        }
        m_phase = Phase::Result;
        if (m_result.size() == KVR_RESULT_SIZE)
            Finish(Judge());
        else if (m_peerClosed)
            Finish("no result message");
    }

    void Refuse()
    {
        asio::error_code ec;
        m_socket.set_option(asio::socket_base::linger(true, 0), ec);
        Finish("result message refused (fault)");
    }

    std::string Judge() const
    {
        KVR_COMHEADER com = KvrGetComHeader(m_result.data());
        KVR_PRCHEADER prc = KvrGetPrcHeader(m_result.data() + KVR_COMHEADER_SIZE);
        if (com.chLen != KVR_PRCHEADER_SIZE || com.chCmd != KVR_CMD ||
            (com.chSts & (KVR_STS_FIRST | KVR_STS_LAST)) != (KVR_STS_FIRST | KVR_STS_LAST) || prc.phMgc != KVR_MAGIC ||
            prc.phFlg != KVR_FLG_REPLY || prc.phSize != 0)
            return "bad result message";
        if (prc.rlst == KVR_RLST_OK)
            return "ok";
        if (prc.rlst == KVR_RLST_FAILED)
            return "failed (terminal rlst 1)";
        return "terminal rlst(" + std::to_string(prc.rlst) + ")";
    }

    // Sends m_pieces, then calls done; the terminal must take them within the send
    // deadline.
    void Send(void (Session::*done)())
    {
        m_sendDone = done;
        m_sending = true;
        m_sendDeadline = Clock::now() + Ms(m_server.opt.sendTimeoutMs);
        if (!m_sendTimerSet)
            WatchSend();
        m_piece = 0;
        Pump();
    }

    // The send timer is set once and moved on lazily: setting a timer per block would
    // cost more than sending the block. When it goes off, it looks at the block being
    // sent now and its deadline.
    void WatchSend()
    {
        auto self = shared_from_this();
        m_sendTimerSet = true;
        m_sendTimer.expires_at(m_sendDeadline);
        m_sendTimer.async_wait([self](const asio::error_code& ec) {
            self->m_sendTimerSet = false;
            if (ec || self->m_phase == Phase::Done || !self->m_sending)
                return;
            if (Clock::now() < self->m_sendDeadline) {
                self->WatchSend();
                return;
            }
            self->Finish("send deadline passed: the terminal took no block within " +
                         std::to_string(self->m_server.opt.sendTimeoutMs) + " ms");
        });
    }

    // The pieces from the current one on as buffers for one sendmsg: memory pieces as
    // they are, up to the first zeros or file piece; a file piece's bytes from the
    // thread's Scratch (so a connection keeps no block buffer of its own, and a terminal
    // that reads slowly costs no memory), read from the file unless they are there
    // already. 0 when the file could not be read as it was (the reply is then ended).
    size_t Gather(iovec* iov, size_t most, Scratch& scratch)
    {
        size_t count = 0;
        for (size_t i = m_piece; i < m_pieces.size() && count < most; ++i) {
            const Piece& p = m_pieces[i];
            if (p.kind == Piece::Memory) {
                iov[count++] = iovec{const_cast<uint8_t*>(p.data), p.len};
            } else if (p.kind == Piece::Zeros) {
                iov[count++] = iovec{const_cast<uint8_t*>(ZEROS), std::min(p.len, sizeof(ZEROS))};
                break;
            } else {
                size_t want = std::min(p.len, scratch.bytes.size());
                if (scratch.owner == m_serial && p.offset >= scratch.offset &&
                    p.offset - scratch.offset + static_cast<off_t>(want) <= static_cast<off_t>(scratch.len)) {
                    iov[count++] = iovec{scratch.bytes.data() + (p.offset - scratch.offset), want};
                    break;
                }
                scratch.owner = 0;
                size_t got = 0;
                while (got < want) {
                    ssize_t r = pread(m_file, scratch.bytes.data() + got, want - got, p.offset + static_cast<off_t>(got));
                    if (r < 0 && errno == EINTR)
                        continue;
                    if (r <= 0) {
                        FileChanged(r == 0 ? "shorter than at the start" : strerror(errno));
                        return 0;
                    }
                    got += static_cast<size_t>(r);
                }
                scratch.owner = m_serial;
                scratch.offset = p.offset;
                scratch.len = want;
                iov[count++] = iovec{scratch.bytes.data(), want};
                break;
            }
        }
        return count;
    }

    // Moves past the n bytes the socket took.
    void Consume(size_t n)
    {
        while (n > 0 && m_piece < m_pieces.size()) {
            Piece& p = m_pieces[m_piece];
            size_t used = std::min(n, p.len);
            p.len -= used;
            n -= used;
            if (p.kind == Piece::Memory)
                p.data += used;
            else if (p.kind == Piece::File)
                p.offset += static_cast<off_t>(used);
            if (p.len == 0)
                ++m_piece;
        }
    }

    // Sends the pieces as far as the socket takes them without waiting; waits for room
    // and goes on, and calls m_sendDone once every piece is out.
    void Pump()
    {
        static thread_local Scratch scratch;
        const int fd = m_socket.native_handle();
        while (m_piece < m_pieces.size()) {
            if (m_pieces[m_piece].len == 0) {
                ++m_piece;
                continue;
            }
            iovec iov[8];
            size_t count = Gather(iov, 8, scratch);
            if (count == 0)
                return;   // the file changed under the reply (FileChanged has ended it)
            msghdr msg = {};
            msg.msg_iov = iov;
            msg.msg_iovlen = count;
            size_t offered = 0;
            for (size_t i = 0; i < count; ++i)
                offered += iov[i].iov_len;
            ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                Consume(static_cast<size_t>(n));
            // All taken: go on. Part taken: the socket is full, and trying again now
            // would only fail; wait for room as for a refusal.
            if (n > 0 && static_cast<size_t>(n) == offered)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
                auto self = shared_from_this();
                m_socket.async_wait(tcp::socket::wait_write, [self](const asio::error_code& ec) {
                    if (self->m_phase == Phase::Done)
                        return;
                    if (ec)
                        self->SendFailed();
                    else
                        self->Pump();
                });
                return;
            }
            SendFailed();
            return;
        }
        m_sending = false;
        (this->*m_sendDone)();
    }

    void SendFailed()
    {
        m_sending = false;
        if (m_phase == Phase::Extra) {
            AfterReply();
            return;
        }
        // A terminal that gave up may have said so before it closed.
        if (m_result.size() == KVR_RESULT_SIZE)
            Finish(Judge());
        else
            Finish("peer closed during the reply");
    }

    void Finish(const std::string& result)
    {
        if (m_phase == Phase::Done)
            return;
        m_server.Log(m_head + " source=" + m_source + " size=" + std::to_string(m_sent) +
                     " blocks=" + std::to_string(m_blocks) + " result=" + result);
        Close();
    }

    void Close()
    {
        m_phase = Phase::Done;
        m_pausing = false;
        m_sending = false;
        asio::error_code ec;
        m_socket.close(ec);
        m_deadline.cancel();
        m_sendTimer.cancel();
        m_pauseTimer.cancel();
    }

    Server::Impl& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;      // the request, then the result message
    asio::steady_timer m_sendTimer;     // the block being sent
    asio::steady_timer m_pauseTimer;    // stalls and slow blocks
    const std::string m_peer;
    const int m_nth;
    const unsigned long long m_serial;   // names the connection's bytes in a thread's Scratch
    Phase m_phase = Phase::Request;
    unsigned m_deadlineSet = 0, m_pauseSet = 0;

    uint8_t m_request[KVR_REQUEST_SIZE];
    uint8_t m_in[64];
    std::vector<uint8_t> m_result;      // the first bytes after the request
    bool m_peerClosed = false;

    Fault m_fault;
    std::string m_head;
    std::string m_source = "root";
    uint16_t m_replyRlst = KVR_RLST_OK;
    std::string m_refusal;              // why the server refused the file
    int m_file = -1;
    struct stat m_opened = {};
    long long m_fileSize = 0;

    long long m_left = 0;               // file bytes still to send
    off_t m_offset = 0;                 // where they start
    size_t m_take = 0;                  // file bytes in the block being sent
    bool m_last = false;
    long long m_blocks = 0;
    long long m_sent = 0;
    int m_extraSent = 0;
    uint8_t m_headBytes[KVR_COMHEADER_SIZE + KVR_PRCHEADER_SIZE];
    std::vector<uint8_t> m_lastBlock;
    std::vector<Piece> m_pieces;
    size_t m_piece = 0;
    bool m_sending = false;
    bool m_sendTimerSet = false;
    Clock::time_point m_sendDeadline;
    void (Session::*m_sendDone)() = nullptr;

    bool m_pausing = false;
    void (Session::*m_pauseNext)() = nullptr;
    std::string m_pauseClosed;
};

std::shared_ptr<Session> MakeSession(Server::Impl& server, tcp::socket socket, std::string peer, int nth)
{
    return std::make_shared<Session>(server, std::move(socket), std::move(peer), nth);
}

void StartSession(Session& session) { session.Start(); }

void CutSession(Session& session) { session.Cut(); }

}  // namespace kvr
