// Stream transfer of tcpsockimpl: frames with a 32-bit little-endian length word in front, read
// through one receive buffer per connection and handed out as slices of it.
//
// The receive buffer starts at 64 KiB (or the largest frame allowed, when that is smaller) and
// grows to the frames that arrive, never past the largest frame allowed (the maximum message data
// size + 124); a server-negotiated limit of up to 2 GiB therefore costs nothing until such a frame
// comes. A frame that does not fit behind the offset moves the unread bytes into a new buffer;
// slices handed out keep the old one alive.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag/debug.h"
#include "net/sockimpl.h"
#include "net/sockwait.h"
#include "platform/wintypes.h"
#include "server/message.h"

namespace {

const char* wsa_text(int err) { return win_error_text(wsa_error_from_errno(err)); }

constexpr uint32_t k_initial_buffer = 65536;
constexpr uint32_t k_buffer_slack = 124;  // length word and framing beyond the data

uint64_t largest_frame() { return uint64_t(message::maxmessagedatasize()) + k_buffer_slack; }

// Whether a frame length read from the wire is acceptable.
bool length_ok(int64_t len) {
    if (len < 0) return false;
    if (len <= message::max_framing) return true;
    return len - message::max_framing <= UINT32_MAX &&
           message::checkmaxmessagedatasize(static_cast<uint32_t>(len - message::max_framing));
}

}  // namespace

int32_t tcpsockimpl::sendfunc(const uint8_t* data, uint32_t len, double secs) {
    if (secs > 0) debug::trace(debug::current(), "tcpsockimpl::sendfunc ignoring timeout=%d", static_cast<int>(secs));
    fduse u(*this);
    if (u.fd() < 0) {
        errno = ENOTCONN;
        return -1;
    }
    for (;;) {
        ssize_t n = ::send(u.fd(), data, len, MSG_NOSIGNAL);
        if (n >= 0) {
            if (n > 0 && inject()) {
                std::printf("*** TCPSEND inserting error (type=2)\n");
                return -1;
            }
            return static_cast<int32_t>(n);
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // Writes have no time limit; a close from another thread wakes the wait.
        if (sockwait::poll_until(u.fd(), POLLOUT, sockwait::forever) < 0) return -1;
    }
}

int32_t tcpsockimpl::recvfunc(uint8_t* buf, uint32_t size, double secs, ipaddr& from) {
    fduse u(*this);
    if (u.fd() < 0) {
        errno = 0;
        return -1;
    }
    // Time-outs below one second mean no limit.
    const int64_t deadline = secs >= 1 ? sockwait::deadline_after(secs) : sockwait::forever;
    for (;;) {
        ssize_t n = ::recv(u.fd(), buf, size, 0);
        if (n >= 0) {
            from = peer();
            if (n > 0 && inject()) {
                debug::trace(debug::current(), "*** tcpsockimpl::recvfunc inserting error (type=1)\n");
                return -1;
            }
            return static_cast<int32_t>(n);
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        int rc = sockwait::poll_until(u.fd(), POLLIN, deadline);
        if (rc == 0) throw tcpsock_timeout();
        if (rc < 0) return -1;
    }
}

int32_t tcpsockimpl::sendall(const uint8_t* data, uint32_t len, double secs) {
    std::unique_lock<std::mutex> g(sendlock_, std::defer_lock);
    if (!sendnolock()) g.lock();
    uint32_t done = 0;
    while (done < len) {
        int32_t n = sendfunc(data + done, len - done, secs);
        if (n == 0) return 0;
        if (n < 0) return n;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(len);
}

int32_t tcpsockimpl::send(uint8_t* data, uint32_t len, double secs) {
    if (isclosed()) {
        debug::trace(debug::current(), "tcpsockimpl::send sending 0 bytes, socket CLOSED");
        return 0;
    }
    uint8_t* frame = data - 4;
    frame[0] = static_cast<uint8_t>(len);
    frame[1] = static_cast<uint8_t>(len >> 8);
    frame[2] = static_cast<uint8_t>(len >> 16);
    frame[3] = static_cast<uint8_t>(len >> 24);
    int32_t r = sendall(frame, len + 4, secs);
    const int err = errno;
    if (r > 0) {
        r -= 4;
        if (inject()) {
            std::printf("*** TCPSEND inserting error (type=3)\n");
            r = -1;
        }
    }
    if (r != static_cast<int32_t>(len)) {
        if (r == -1)
            debug::trace(debug::current(), "tcpsockimpl::send mismatch %d %d %s\n", int(len), r, wsa_text(err));
        else
            debug::error(debug::current(), "tcpsockimpl::send mismatch %d %d %s\n", int(len), r, wsa_text(err));
    }
    errno = err;
    return r;
}

int32_t tcpsockimpl::fill(uint32_t want, double secs, ipaddr& from) {
    while (rbcount_ < want) {
        errno = 0;
        uint8_t* base = rbuf_.getbuf();
        const uint32_t used = rboff_ + rbcount_;
        int32_t n = recvfunc(base + used, rbuf_.size() - used, secs, from);
        const int err = errno;
        if (n == 0 || (n < 0 && (err == EPIPE || err == ECONNRESET || err == ETIMEDOUT))) {
            close();
            return 0;
        }
        if (n > 0) {
            if (inject()) {
                std::printf("*** TCPRECV inserting error (type=1)\n");
                errno = EINTR;
                n = -1;
            } else {
                rbcount_ += static_cast<uint32_t>(n);
                continue;
            }
        }
        rboff_ = rbcount_ = 0;
        if (errno == 0 || isclosed()) return 0;
        debug::trace(debug::current(), "tcpsockimpl::rawrecv %p recvfrom=%d errno=%s", static_cast<void*>(this), n,
                     wsa_text(errno));
        return n;
    }
    return static_cast<int32_t>(want);
}

int32_t tcpsockimpl::rawrecv_frame(fileref& out, uint32_t len, double secs, ipaddr& from) {
    std::unique_lock<std::mutex> g(recvlock_, std::defer_lock);
    if (!recvnolock()) g.lock();
    const uint64_t limit = largest_frame();
    if (len > limit) {
        debug::error(debug::current(), "tcpsockimpl::rawrecv bad message length max=%d len=%d", int(limit), int(len));
        return -1;
    }
    if (rbuf_.isnull() || rbuf_.size() == 0) {
        rbuf_.newmem(static_cast<uint32_t>(std::min<uint64_t>(limit, k_initial_buffer)));
        rboff_ = rbcount_ = 0;
    }
    if (uint64_t(rboff_) + len > rbuf_.size()) {
        // A new buffer: at least the frame and what is buffered already, grown by doubling, never
        // past the limit.
        uint64_t size = std::max<uint64_t>(std::min<uint64_t>(limit, k_initial_buffer), rbuf_.size());
        const uint64_t need = std::max<uint64_t>(len, rbcount_);
        if (size < need) size = std::min<uint64_t>(limit, std::max<uint64_t>(need, size * 2));
        fileref fresh;
        fresh.newmem(static_cast<uint32_t>(size));
        if (rbcount_ > 0) std::memcpy(fresh.getbuf(), rbuf_.getbuf() + rboff_, rbcount_);
        rbuf_ = fresh;
        rboff_ = 0;
    }
    int32_t r = fill(len, secs, from);
    if (r <= 0) {
        if (r < 0) {
            rbuf_.clear();
            rboff_ = rbcount_ = 0;
        }
        return r;
    }
    if (uint64_t(rboff_) + len > rbuf_.size()) {
        debug::info(debug::current(), "tcpsockimpl::rawrecv bufoff + len > buffer.size()");
        return -1;
    }
    out = rbuf_.getslice_ref(rboff_, len);
    rboff_ += len;
    rbcount_ -= len;
    return static_cast<int32_t>(len);
}

int32_t tcpsockimpl::rawrecv_into(uint8_t* buf, uint32_t len, double secs, ipaddr& from) {
    uint32_t done = 0;
    // Bytes read ahead into the receive buffer come first.
    if (rbcount_ > 0 && !rbuf_.isnull()) {
        done = std::min(rbcount_, len);
        std::memcpy(buf, rbuf_.getbuf() + rboff_, done);
        rboff_ += done;
        rbcount_ -= done;
    }
    while (done < len) {
        errno = 0;
        int32_t n = recvfunc(buf + done, len - done, secs, from);
        if (n == 0 || (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ETIMEDOUT))) {
            close();
            return 0;
        }
        if (n < 0) return errno == 0 || isclosed() ? 0 : n;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(len);
}

int32_t tcpsockimpl::recvword(uint32_t& word, double secs, ipaddr& from) {
    fileref f;
    int32_t r = rawrecv_frame(f, 4, secs, from);
    if (r == 4) {
        const unsigned char* p = f.getconstbuf();
        word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return r;
}

int32_t tcpsockimpl::recvfrom(fileref& out, double secs, ipaddr& from) {
    fileref lenword;
    int32_t r = rawrecv_frame(lenword, 4, secs, from);
    if (r <= 0) return r;
    if (r < 4) {
        debug::warning(debug::current(), "tcpsockimpl::recvfrom wrong size nbytes=%d addr=%s", r,
                       from.to_string().c_str());
        const int err = errno;
        close();
        errno = err;
        return -1;
    }
    const unsigned char* p = lenword.getconstbuf();
    const int32_t len = static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                             uint32_t(p[3]) << 24);
    if (!length_ok(len)) {
        debug::warning(debug::current(), "tcpsockimpl::recvfrom bad length len=%d maxmessagesize=%u addr=%s", len,
                       unsigned(message::maxmessagedatasize() + message::max_framing), from.to_string().c_str());
        close();
        return -1;
    }
    r = rawrecv_frame(out, static_cast<uint32_t>(len), secs, from);
    if (r == 0)
        debug::trace(debug::current(), "tcpsockimpl::recvfrom wrong length len=%d nbytes=%d addr=%s", len, 0,
                     from.to_string().c_str());
    return r;
}
