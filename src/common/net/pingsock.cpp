#include "net/pingsock.h"

#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "diag/debug.h"
#include "net/ipaddr.h"
#include "net/netsys.h"
#include "net/sockwait.h"
#include "platform/uclock.h"
#include "util/ustrerror.h"

namespace {

std::mutex g_seq_lock;
uint16_t g_seq = 0;

uint16_t next_sequence() {
    std::lock_guard<std::mutex> g(g_seq_lock);
    return ++g_seq;
}

uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

uint16_t icmp_checksum(const uint8_t* packet) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < pingsock::request_size; i += 2) sum += load16(packet + i);
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

void pingsock::build_request(uint8_t (&out)[request_size], uint16_t id, uint16_t seq) {
    std::memset(out, 0x0F, sizeof out);
    out[0] = 8;
    out[1] = 0;
    out[2] = out[3] = 0;
    std::memcpy(out + 4, &id, 2);
    std::memcpy(out + 6, &seq, 2);
    const uint16_t sum = icmp_checksum(out);
    std::memcpy(out + 2, &sum, 2);
}

pingsock::pingsock(const char* target, int timeout)
    : timeout_(timeout == 0 ? 2 : timeout), id_(static_cast<uint16_t>(getpid() & 0xFFFF)), seq_(next_sequence()) {
    dest_.sin_family = AF_INET;
    protoentry proto;
    if (!netsys4::getprotobyname(proto)) return;
    uint32_t addr = 0;
    if (!netsys4::inet_addr(target, addr)) {
        hostentry4 e;
        if (!netsys4::gethostbyname(target, e) || e.addresses.empty()) return;
        addr = e.addresses.front().network_address();
    }
    dest_.sin_addr.s_addr = addr;
    const uint8_t last = reinterpret_cast<const uint8_t*>(&addr)[3];
    if (last == 0 || last == 255) return;
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, proto.number);
    if (fd_ >= 0) {
        // Our own echo request comes back on a raw socket over loopback: leave it to the kernel.
        icmp_filter f{};
        f.data = 1u << ICMP_ECHO;
        ::setsockopt(fd_, SOL_RAW, ICMP_FILTER, &f, sizeof f);
        return;
    }
    // Without the right to a raw socket: the kernel's ICMP datagram socket, which sets the id.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, proto.number);
    if (fd_ < 0) return;
    raw_ = false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t len = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) == 0) id_ = ntohs(local.sin_port);
}

pingsock::~pingsock() { close(); }

void pingsock::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool pingsock::send() {
    if (fd_ < 0) return false;
    uint8_t req[request_size];
    build_request(req, id_, seq_);
    ssize_t n;
    do {
        n = ::sendto(fd_, req, sizeof req, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dest_), sizeof dest_);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(request_size)) return true;
    if (n >= 0) {
        debug::warning(debug::current(), "pingsock::send malformed packet ss=%d len=%I64u", int(n),
                       static_cast<uint64_t>(request_size));
        return false;
    }
    const int err = errno;
    ustring why;
    safe_strerror(why, err);
    debug::warning(debug::current(), "pingsock::send sendto failed dest=%s (%s)",
                   ipaddr4(ntohl(dest_.sin_addr.s_addr), 0).to_string().c_str(), why.c_str());
    return false;
}

int pingsock::wait_readable() {
    if (fd_ < 0) return -1;
    return sockwait::poll_until(fd_, POLLIN, sockwait::deadline_after(timeout_)) > 0 ? 1 : 0;
}

int pingsock::recv() {
    if (fd_ < 0 || wait_readable() != 1) return none;
    uint8_t buf[reply_area];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n;
    do {
        n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        ustring why;
        safe_strerror(why, errno);
        debug::warning(debug::current(), "pingsock::recv failed (%s)", why.c_str());
        return recv_failed;
    }
    // A raw socket gives the IP header first; the datagram socket the ICMP message alone.
    const size_t hl = raw_ ? size_t(buf[0] & 0x0F) * 4 : 0;
    if (size_t(n) < hl + 8) {
        debug::warning(debug::current(), "pingsock::recv too small bytes=%d", int(n));
        return too_short;
    }
    const uint8_t* icmp = buf + hl;
    const uint16_t rid = load16(icmp + 4), rseq = load16(icmp + 6);
    switch (icmp[0]) {
        case 0:
            if (rid == id_ && rseq == seq_) return ours;
            debug::trace(debug::current(), "pingsock::recv wrong reply id=%d seq=%d echoid=%d echoseq=%d", rid, rseq,
                         id_, seq_);
            return not_ours;
        case 8:
            return not_ours;  // a request (ours, seen on loopback), not an answer
        case 11: {
            // The quoted IP header of the expired packet and the first 8 bytes of its ICMP message.
            const size_t qoff = hl + 8;
            if (size_t(n) >= qoff + 1) {
                const size_t qhl = size_t(buf[qoff] & 0x0F) * 4;
                if (size_t(n) >= qoff + qhl + 8) {
                    const uint8_t* q = buf + qoff + qhl;
                    if (load16(q + 4) == id_ && load16(q + 6) == seq_) return time_exceeded;
                }
            }
            debug::trace(debug::current(), "pingsock::recv wrong reply id=%d seq=%d echoid=%d echoseq=%d", rid, rseq,
                         id_, seq_);
            return not_ours;
        }
        default:
            return other_type;
    }
}

int pingsock::exchange(pingsock& p) {
    const int64_t start = uclock::now();
    if (!p.send()) return none;
    int r;
    do {
        r = p.recv();
    } while (r == not_ours && uclock::now() - start < int64_t(p.timeout_) * uclock::ns_per_sec);
    return r;
}

int pingsock::ping_once(pingsock& p) { return exchange(p); }

int pingsock::ping(const char* target, int timeout) {
    pingsock p(target, timeout);
    if (!p.hassocket()) return none;
    int r = exchange(p);
    p.close();
    return r;
}
