// The version handshake that opens every message-socket connection, and accepting connections.
//
// The connecting side sends one version word (privilege, compression accepted, the buffer size it
// asks for); the accepting side answers with one reply word (13 accepted, another version a
// mismatch, 0 bounced; compression and scrambling bits). Both are raw little-endian words, before
// the first frame. The waits (120 s for the reply, 30 s per word, the 30 s pause after a bounce)
// run on the process clock.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diag/debug.h"
#include "logs/output.h"
#include "net/msgframe.h"
#include "net/sock.h"
#include "platform/uclock.h"
#include "platform/wintypes.h"

bool tcpsock::sendversion(uint32_t word) {
    if (!handshake_) return true;
    uint8_t b[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                    static_cast<uint8_t>(word >> 24)};
    int32_t r = impl_ ? tcpimpl()->sendall(b, 4, 0) : -1;
    if (r <= 0) {
        const int err = errno;
        debug::trace(debug::current(), "tcpsock::sendversion  invalid msg format %d %d %s", r, err,
                     win_error_text(wsa_error_from_errno(err)));
        return false;
    }
    return true;
}

int64_t tcpsock::recvversion() {
    if (!handshake_) return 0;
    if (!impl_) return -1;
    uint32_t word = 0;
    ipaddr from;
    int32_t r = tcpimpl()->recvword(word, word_wait_secs, from);
    if (r == 4) return word;
    if (r == 0)
        debug::trace(debug::current(), "tcpsock::recvversion socket is closed");
    else
        debug::trace(debug::current(), "tcpsock::recvversion invalid msg format");
    return -1;
}

bool tcpsock::chkver() {
    if (!handshake_ || !client_) return true;
    if (!sendversion(msgframe::version_word(privilege_, static_cast<uint32_t>(serverbufsize_)))) return false;
    if (!impl_->waitforsocket(reply_wait_secs, true)) {
        debug::warning(debug::current(),
                       "tcpsock::chkver timed-out reading message version number (waited %d secs) pid=%d",
                       reply_wait_secs, int(getpid()));
        close();
        return false;
    }
    const int64_t r = recvversion();
    if (r < 0) return false;
    const uint32_t reply = static_cast<uint32_t>(r);
    impl_->setscramble((reply & msgframe::reply_bits::no_scramble) == 0 ? 1 : 0);
    if ((reply & msgframe::reply_bits::new_checksum) == 0 && reply != 0)
        debug::warning(debug::current(), "tcpsock::chkver MSG_ACCEPT_NEW_CHKSUM was not set");
    if ((reply & msgframe::reply_bits::multipart) != 0)
        debug::trace(debug::current(), "tcpsock::chkver message multipart set");
    compress_ = (reply & msgframe::reply_bits::compression) != 0;
    const uint32_t version = reply & msgframe::reply_bits::version_mask;
    if (version == msgframe::protocol_version) return true;
    if (version != 0) {
        debug::trace(debug::current(), "tcpsock::chkver message version mismatch, srv=%d, cli=%d", int(version),
                     int(msgframe::protocol_version));
        if (output* o = output::current())
            o->message(output::ERROR, "Message version mismatch, srv=%d, cli=%d", int(version),
                       int(msgframe::protocol_version));
        return false;
    }
    debug::trace(debug::current(), "tcpsock::chver message connection refused from bouncer");
    if (output* o = output::current())
        o->message_indented(output::INFO, 2, "Connection bounced by server, pausing %d seconds before retrying",
                            bounce_pause_secs);
    uclock::sleep(int64_t(bounce_pause_secs) * uclock::ns_per_sec);
    return false;
}

bool tcpsock::accept(acceptfilter* filter) {
    const int64_t v = recvversion();
    if (v < 0) {
        debug::trace(debug::current(), "tcpsock:accept bad version addr=%s ver=%d", addr_.to_string().c_str(), int(v));
        return false;
    }
    const uint32_t word = static_cast<uint32_t>(v);
    privilege_ = word & msgframe::version_bits::privilege_mask;
    if (privilege_ >= 6) {
        debug::trace(debug::current(), "tcpsock:accept bad privilege addr=%s priv=%d", addr_.to_string().c_str(),
                     int(privilege_));
        return false;
    }
    if (filter != nullptr && !filter->allowprivilege(privilege_)) {
        debug::trace(debug::current(), "tcpsock:accept bounced addr=%s priv=%d", addr_.to_string().c_str(),
                     int(privilege_));
        sendversion(msgframe::reply_bounced);
        return false;
    }
    const uint32_t units = word >> msgframe::version_bits::buffer_shift;
    if (units != 0 && impl_) impl_->setbuffersizes(uint64_t(units) * msgframe::version_bits::buffer_unit);
    if (!sendversion(msgframe::reply_word(impl_ && impl_->getscramble() != 0))) {
        debug::trace(debug::current(), "tcpsock::accept sendversion error");
        return false;
    }
    if ((word & msgframe::version_bits::multipart) != 0)
        debug::trace(debug::current(), "tcpsock::accept message multipart set");
    compress_ = (word & msgframe::version_bits::compression) != 0;
    return true;
}

bool tcpsock::startup_server(acceptfilter* filter) {
    if (!doprotocolhandshake(filter)) return false;
    serverhandshakedone_ = true;
    return accept(filter);
}

tcpsock* tcpsock::acceptsock(ipaddr& peer, acceptfilter* filter, bool skiphandshake) {
    if (!impl_) return nullptr;
    for (;;) {
        sockimpl* fresh = impl_->accept(peer);
        if (fresh == nullptr) return nullptr;
        if (filter != nullptr && !filter->allowaddress(peer)) {
            debug::trace(debug::current(), "tcpsock:accept bounced addr=%s", peer.to_string().c_str());
            fresh->close();
            delete fresh;
            return nullptr;
        }
        // A new socket has no reference yet: the caller's holder takes the first.
        auto* s = new tcpsock(fresh, handshake_);
        fresh->setscramble(impl_->getscramble());
        s->addr_ = peer;
        if (skiphandshake) return s;
        bool ok = false;
        try {
            ok = s->startup_server(filter);
        } catch (const tcpsock_timeout&) {
            debug::trace(debug::current(), "tcpsock::accept tcpsock::timeout exception caught");
            if (filter != nullptr) filter->handshaketimedout(peer);
        } catch (...) {
            debug::trace(debug::current(), "tcpsock::accept unknown exception caught");
        }
        if (ok) return s;
        delete s;
    }
}

bool tcpsock::accept_into(tcpsockp& out, ipaddr& peer, acceptfilter* filter, bool skiphandshake) {
    tcpsock* s = acceptsock(peer, filter, skiphandshake);
    out = s;
    return s != nullptr;
}
