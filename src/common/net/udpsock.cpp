#include "net/udpsock.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diag/debug.h"
#include "net/sockaddr.h"
#include "net/sockwait.h"
#include "platform/wintypes.h"

namespace {

const char* wsa_text(int err) { return win_error_text(wsa_error_from_errno(err)); }

}  // namespace

udpsockimpl::udpsockimpl(uint32_t port, uint64_t bufsize, uint32_t broadcast)
    : sockimpl(port, bufsize), broadcast_(broadcast != 0) {}

udpsockimpl::~udpsockimpl() { udpsockimpl::close(); }

bool udpsockimpl::open(const ustring& netbind) {
    debug::trace(debug::current(), "udpsockimpl::open UDP socket requested");
    const int family = sockaddr_type::family();
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (family == AF_INET6) pure_ipv6_ = sockaddr_type::unsetipv6_v6only(fd) != 0 || !sockaddr_type::dual_stack();
    if (broadcast_) {
        debug::trace(debug::current(), "udpsockimpl::open broadcast option requested s=%d", fd);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    if (initserver(fd, netbind)) return true;
    sockimpl::close();
    return false;
}

void udpsockimpl::close() {
    {
        // Wakes a receive waiting on another thread.
        fduse u(*this);
        if (u.fd() >= 0) ::shutdown(u.fd(), SHUT_RD);
    }
    sockimpl::close();
}

ustring udpsockimpl::tostring() const {
    return ustring::format("udp port=%d fd=%u bufsize=%d isclosed=%d", int(port_), unsigned(getsocket()),
                           int(bufsize_), isclosed() ? 1 : 0);
}

int32_t udpsockimpl::sendto(const uint8_t* data, uint32_t len, const ipaddr& to) {
    sockaddr_storage ss;
    const socklen_t sl = to.to_sockaddr(ss);
    if (sl == 0) {
        // In IPv4 mode only an IPv4-mapped destination has an address.
        debug::error(debug::current(), "udpsockimpl::sendto, %s is not an IPv4 address", to.to_string().c_str());
        return -1;
    }
    if (to.port() == 0) debug::error(debug::current(), "port is zero in sendto %s", to.to_string().c_str());
    fduse u(*this);
    int32_t sent = 0;
    if (u.fd() >= 0 && sockwait::poll_until(u.fd(), POLLOUT, sockwait::forever) > 0) {
        ssize_t n;
        do {
            n = ::sendto(u.fd(), data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), sl);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int err = errno;
            debug::error(debug::current(), "udpsockimpl::sendto, ::sendto returned -1, size=%d %s, errno = %d, %s",
                         int(len), to.to_string().c_str(), int(wsa_error_from_errno(err)), wsa_text(err));
        }
        sent = static_cast<int32_t>(n);
    }
    if (sent != static_cast<int32_t>(len))
        debug::error(debug::current(), "udpsockimpl::sendto, ::sendto mismatch %s (req: %d  sent: %d)",
                     to.to_string().c_str(), int(len), sent);
    return sent;
}

int32_t udpsockimpl::recvfrom(fileref& out, double secs, ipaddr& from) {
    if (!waitforsocket(secs, true)) return 0;
    fduse u(*this);
    if (u.fd() < 0) return 0;
    fileref area;
    area.newmem(max_datagram);
    sockaddr_storage ss{};
    iovec iov{area.getbuf(), max_datagram};
    msghdr mh{};
    mh.msg_name = &ss;
    mh.msg_namelen = sizeof ss;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t n;
    do {
        n = ::recvmsg(u.fd(), &mh, 0);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    if (n > 0 && (mh.msg_flags & MSG_TRUNC) != 0) {
        // Longer than the receive area: never handed out as if it were whole.
        debug::error(debug::current(), "udpsockimpl::recvfrom, datagram longer than %d bytes dropped",
                     int(max_datagram));
        out.clear();
        return -1;
    }
    if (n <= 0) {
        out.clear();
        if (n == 0 && isclosed()) return 0;
        if (n < 0) {
            if (isclosed()) {
                debug::trace(debug::current(), "udpsockimpl::recvfrom, someone closed us during a recv (errno=%d, errstr=%s)!",
                             err, wsa_text(err));
                return 0;
            }
            const DWORD code = wsa_error_from_errno(err);
            if (code == WSAECONNREFUSED)
                debug::trace(debug::current(), "udpsockimpl::recvfrom, size=%d %s, returned %d, errno=%d %s", 0,
                             from.to_string().c_str(), int(n), int(code), wsa_text(err));
            else
                debug::error(debug::current(), "udpsockimpl::recvfrom, size=%d %s, returned %d, errno=%d %s", 0,
                             from.to_string().c_str(), int(n), int(code), wsa_text(err));
        }
        return static_cast<int32_t>(n);
    }
    const int family = sockaddr_type::family();
    if ((ss.ss_family == AF_INET && family != AF_INET6) || (ss.ss_family == AF_INET6 && family == AF_INET6))
        from.set_from_sockaddr(reinterpret_cast<sockaddr*>(&ss), mh.msg_namelen);
    out.newmem_copy(area.getconstbuf(), static_cast<uint32_t>(n));
    return static_cast<int32_t>(n);
}

udpsock::udpsock(uint32_t port, uint64_t bufsize, uint32_t broadcast)
    : sock(tsocktype::udp, port, bufsize), broadcast_(broadcast) {}

udpsock::~udpsock() {
    if (impl_) impl_->close();
}

bool udpsock::open(const ustring& netbind) {
    impl_ = std::make_unique<udpsockimpl>(addr_.port(), bufsize_, broadcast_);
    return impl_->open(netbind);
}

void udpsock::close() {
    if (impl_) impl_->close();
}

uint16_t udpsock::port() const {
    if (!impl_) return 0;
    return impl_->getlocalipaddr().port();
}
