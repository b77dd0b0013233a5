// Sending and receiving server messages on a message socket: the frame codec (net/msgframe.h)
// lays a message out and takes it apart; this side moves the bytes, keeps the connection's
// switches (compression agreed, scramble, CRC, the first-message scramble detection) and counts.
#include <cerrno>
#include <cstring>

#include "diag/debug.h"
#include "net/msgframe.h"
#include "net/sock.h"

bool sock::send(const message& m, double timeout) {
    sockimpl* impl = getimpl();
    if (impl == nullptr || impl->isclosed()) return false;
    m.makebody();
    msgframe::sendopts opts;
    opts.compress = compress_;
    opts.threshold = compressthreshold_;
    opts.scramble = impl->getscramble() != 0 && !impl->isssl();
    fileref frame;
    uint32_t length = 0;
    if (!msgframe::encode(m, opts, frame, length)) return false;
    if (length > message::max_framing && !message::checkmaxmessagedatasize(length - message::max_framing)) {
        debug::error(debug::current(), "sock::send message too large in send msgsize=%d datasize=%d maxsize=%d %s",
                     int(length), int(m.datasize()), int(message::maxmessagedatasize() + message::max_framing),
                     m.image().c_str());
        return false;
    }
    msgframe::trace(m, "send", addr_.to_string());
    uint8_t* body = frame.getbuf() + msgframe::length_size;
    const int32_t r = stream_ ? impl->send(body, length, timeout) : impl->sendto(body, length, m.info().peer);
    if (r < 0) return false;
    if (stats_) {
        stats_->msgs_sent.increment();
        stats_->bytes_sent.add(r);
    }
    return r == static_cast<int32_t>(length);
}

message sock::recv(double timeout) {
    sockimpl* impl = getimpl();
    if (impl == nullptr || impl->isclosed()) return msgframe::failure(msgframe::kind_closed, 0);
    fileref bytes;
    ipaddr from;
    errno = 0;
    const int32_t n = impl->recvfrom(bytes, timeout, from);
    if (n == 0) return msgframe::failure(msgframe::kind_closed, static_cast<uint32_t>(errno));
    if (n < 0) {
        const int err = errno;
        debug::trace(debug::current(), "sock::recv RECV_UNKNOWN recvbytes=%d", n);
        return msgframe::failure(msgframe::kind_recvfailed, static_cast<uint32_t>(err));
    }
    if (stats_) {
        stats_->msgs_received.increment();
        stats_->bytes_received.add(n);
    }
    if (statistics* x = extstats_.load(std::memory_order_acquire)) {
        x->msgs_received.increment();
        x->bytes_received.add(n);
    }
    msgframe::recvstate st;
    st.scramble = impl->getscramble() != 0;
    st.detected = scrambledetected_;
    st.crc = impl->getcrc() != 0;
    st.tls = impl->isssl();
    message m = msgframe::decode(bytes, from, st);
    impl->setscramble(st.scramble ? 1 : 0);
    scrambledetected_ = st.detected;
    msgframe::trace(m, "recv", addr_.to_string());
    return m;
}

bool sock::send_raw(const fileref& bytes, double timeout) {
    sockimpl* impl = getimpl();
    if (!stream_) {
        debug::assert_check(debug::current(), false, "false", "sock", __LINE__);
        return false;
    }
    if (impl == nullptr) {
        debug::assert_check(debug::current(), false, "getimpl() != 0", "sock", __LINE__);
        return false;
    }
    const uint64_t size = bytes.size64();
    if (size > message::max_framing &&
        (size - message::max_framing > UINT32_MAX ||
         !message::checkmaxmessagedatasize(static_cast<uint32_t>(size - message::max_framing)))) {
        debug::trace(debug::current(), "sock::send_raw() fileref too large!");
        return false;
    }
    // The bytes behind a free 4-byte word, in one piece.
    fileref frame;
    frame.newmem(static_cast<uint32_t>(size) + msgframe::length_size);
    if (size > 0 && bytes.readfile(static_cast<uint32_t>(size), 0, frame.getbuf() + msgframe::length_size) !=
                            static_cast<int32_t>(size)) {
        debug::trace(debug::current(), "sock::send_raw() fileref not contiguous!");
        debug::assert_check(debug::current(), false, "false", "sock", __LINE__);
        return false;
    }
    const int32_t r = impl->send(frame.getbuf() + msgframe::length_size, static_cast<uint32_t>(size), timeout);
    return r == static_cast<int32_t>(size);
}
