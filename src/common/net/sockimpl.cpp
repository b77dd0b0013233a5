#include "net/sockimpl.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "flags/client_config_flags.h"
#include "net/netsys.h"
#include "net/sockaddr.h"
#include "net/sockwait.h"
#include "platform/uclock.h"
#include "platform/wintypes.h"

namespace {

const char* wsa_text(int err) { return win_error_text(wsa_error_from_errno(err)); }

int32_t initial_countdown() {
    if (xflag[7] == 0) return 0;
    return static_cast<int32_t>(xflag[8] + static_cast<uint32_t>(std::rand()) % xflag[7] + 100);
}

}  // namespace

// ---- sockimpl ----

sockimpl::sockimpl(uint32_t port, uint64_t bufsize) : port_(port & 0xFFFF), bufsize_(bufsize) {}

sockimpl::~sockimpl() { sockimpl::close(); }

sockimpl::fduse::fduse(const sockimpl& s) : s_(s) {
    std::lock_guard<std::mutex> g(s.socklock_);
    fd_ = s.fd_;
    if (fd_ >= 0) ++s.users_;
}

sockimpl::fduse::~fduse() {
    if (fd_ >= 0) s_.release_fd();
}

void sockimpl::release_fd() const {
    std::vector<int> to_close;
    {
        std::lock_guard<std::mutex> g(socklock_);
        if (--users_ == 0) to_close.swap(pending_close_);
    }
    for (int fd : to_close) ::close(fd);
}

int sockimpl::getsocket() const {
    std::lock_guard<std::mutex> g(socklock_);
    return fd_;
}

void sockimpl::close() {
    int fd;
    {
        std::lock_guard<std::mutex> g(socklock_);
        fd = fd_;
        fd_ = -1;
        if (fd < 0) return;
        // A call still using the number closes it when it ends.
        if (users_ > 0) {
            pending_close_.push_back(fd);
            return;
        }
    }
    if (::close(fd) != 0)
        debug::trace(debug::current(), "sockimpl::close  close(socket) error %d", int(wsa_error_from_errno(errno)));
}

int32_t sockimpl::send(uint8_t*, uint32_t, double) {
    debug::assert_check(debug::current(), false, "false", "sockimpl", __LINE__);
    return 0;
}

int32_t sockimpl::sendto(const uint8_t*, uint32_t, const ipaddr&) {
    debug::assert_check(debug::current(), false, "false", "sockimpl", __LINE__);
    return 0;
}

int32_t sockimpl::recvfrom(fileref&, double, ipaddr&) {
    debug::assert_check(debug::current(), false, "false", "sockimpl", __LINE__);
    return 0;
}

int sockimpl::listen(int) {
    debug::assert_check(debug::current(), false, "false", "sockimpl", __LINE__);
    return -1;
}

sockimpl* sockimpl::accept(ipaddr&) {
    debug::assert_check(debug::current(), false, "false", "sockimpl", __LINE__);
    return nullptr;
}

bool sockimpl::doprotocolhandshake(acceptfilter*) { return true; }

sockimpl* sockimpl::createacceptedsocket(int) { return nullptr; }

bool sockimpl::setbuffersize(int option, uint64_t request, const char* name) {
    fduse u(*this);
    if (u.fd() < 0) return false;
    if (request == UINT64_MAX) {
        int v = 0;
        socklen_t l = sizeof v;
        ::getsockopt(u.fd(), SOL_SOCKET, option, &v, &l);
        debug::trace(debug::current(), "System default %s socket buffer size is %u", name, unsigned(v));
        return true;
    }
    if (request > static_cast<uint64_t>(INT_MAX)) {
        debug::trace(debug::current(), "Socket buffer size %s requested, will set to %d",
                     ustring::format("%I64u", request).c_str(), INT_MAX);
        request = INT_MAX;
    }
    int v = static_cast<int>(request);
    int rc = ::setsockopt(u.fd(), SOL_SOCKET, option, &v, sizeof v);
    if (rc < 0)
        debug::trace(debug::current(), "setsockopt %s = %d errno=%d %s", name, rc, errno, wsa_text(errno));
    int got = 0;
    socklen_t l = sizeof got;
    ::getsockopt(u.fd(), SOL_SOCKET, option, &got, &l);
    if (request != default_buffer_size)
        debug::trace(debug::current(), "Socket buffer size (%s) requested %u, was set to %u", name, unsigned(request),
                     unsigned(got));
    if (static_cast<uint64_t>(got) < request) {
        debug::trace(debug::current(), "%s socket buffer too small, request=%d actual=%d", name, int(request), got);
        debug::trace(debug::current(), "add to rc.d: /sbin/sysctl -w net.core.rmem_max=8388608");
        debug::trace(debug::current(), "add to rc.d: /sbin/sysctl -w net.core.wmem_max=8388608");
    }
    return true;
}

void sockimpl::setbuffersizes(uint64_t bytes) {
    bufsize_ = bytes;
    if (setbuffersize(SO_RCVBUF, bytes, "recv")) setbuffersize(SO_SNDBUF, bytes, "send");
}

bool sockimpl::initsocket(int fd) {
    if (fd < 0) {
        debug::error(debug::current(), "sockimpl::initsock null socket");
        return false;
    }
    {
        std::lock_guard<std::mutex> g(socklock_);
        fd_ = fd;
    }
    if (bufsize_ == 0) bufsize_ = default_buffer_size;
    if (setbuffersize(SO_RCVBUF, bufsize_, "recv")) setbuffersize(SO_SNDBUF, bufsize_, "send");
    int one = 1;
    int rc = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (rc != 0) {
        debug::error(debug::current(), "sockimpl::initsocket, setsockopt got error res=%d, %s", rc, wsa_text(errno));
        return false;
    }
    return true;
}

int sockimpl::bindlocal(int fd, uint32_t port, const ustring& netbind) {
    ipaddr local = ipaddr::wildcard(port);
    if (!netbind.empty()) {
        addrhints h;
        if (port != 0) h.passive();
        hostaddresses r;
        if (netsys::resolve(netbind, h, r) && !r.addresses.empty()) local = ipaddr(r.addresses.front(), port);
    }
    sockaddr_storage ss;
    socklen_t len = local.to_sockaddr(ss);
    if (len == 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len);
}

namespace {

// In pure IPv6 mode the IPv4 loopback is reached as ::1.
ustring loopback_netbind(bool pure_ipv6, const ustring& netbind) {
    if (pure_ipv6 && netbind == "127.0.0.1") return ustring("::1");
    return netbind;
}

}  // namespace

bool sockimpl::initserver(int fd, const ustring& netbind) {
    if (!initsocket(fd)) return false;
    ustring modified = loopback_netbind(pure_ipv6_, netbind);
    debug::trace(debug::current(), "sockimpl::initserver netbind:%s, modified_netbind:%s", netbind.c_str(),
                 modified.c_str());
    int rc = bindlocal(fd, port_, modified);
    if (rc != 0) debug::trace(debug::current(), "sockimpl::initserver() bind returns %d '%s'", rc, wsa_text(errno));
    return rc == 0;
}

bool sockimpl::initclient(int fd, const ipaddr& remote, double conntimeout, const ustring& netbind) {
    if (!initsocket(fd)) return false;
    ipaddr target = remote;
    if (pure_ipv6_ && target.isv4() && target.isloopback()) target = ipaddr(ipaddr::from_numeric("::1"), remote.port());
    sockaddr_storage ss;
    socklen_t len = target.to_sockaddr(ss);
    ustring modified = loopback_netbind(pure_ipv6_, netbind);
    if (!modified.empty()) bindlocal(fd, 0, modified);
    debug::trace(debug::current(), "sockimpl::initclient connect timeout = %g ipaddr:%s netbind:%s, modified_netbind:%s",
                 conntimeout, remote.to_string().c_str(), netbind.c_str(), modified.c_str());
    if (len == 0) {
        debug::trace(debug::current(), "Windows ::connect() %s", win_error_text(WSAEAFNOSUPPORT));
        return false;
    }
    // Non-blocking connect, then a poll for its end with the time-out, then SO_ERROR.
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
    } while (rc != 0 && errno == EINTR);
    int err = rc == 0 ? 0 : errno;
    bool expired = false;
    if (rc != 0 && (err == EINPROGRESS || err == EALREADY)) {
        const int64_t ms = sockwait::connect_timeout_ms(conntimeout);
        const int64_t deadline = ms > 0 ? uclock::now() + ms * uclock::ns_per_ms : sockwait::forever;
        int ready = sockwait::poll_until(fd, POLLOUT, deadline);
        if (ready == 0) {
            expired = true;
            err = ETIMEDOUT;
        } else if (ready < 0) {
            err = errno;
        } else {
            int soerr = 0;
            socklen_t l = sizeof soerr;
            err = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &l) == 0 ? soerr : errno;
        }
        rc = err == 0 ? 0 : -1;
    }
    if (rc != 0) debug::trace(debug::current(), "Windows ::connect() %s", wsa_text(err));
    if (conntimeout != 0) {
        debug::trace(debug::current(), "back from connect");
        debug::trace(debug::current(), "res = %d, expired = %d", rc, expired ? 1 : 0);
    } else if (rc != 0) {
        debug::trace(debug::current(), "sockimpl::init connect returns %d errno=%d %s\n", rc,
                     int(wsa_error_from_errno(err)), wsa_text(err));
    }
    errno = err;
    return rc == 0;
}

bool sockimpl::waitforsocket(double secs, bool forread) {
    fduse u(*this);
    if (u.fd() < 0) return false;
    int rc = sockwait::poll_until(u.fd(), forread ? POLLIN : POLLOUT, sockwait::deadline_after(secs));
    if (rc < 0)
        debug::trace(debug::current(), "sockimpl::waitforsocket failed ret=%d timeout=%d isread=%d %s", rc,
                     static_cast<int>(secs), forread ? 1 : 0, tostring().c_str());
    return rc > 0;
}

bool sockimpl::getlocalipaddr(ipaddr& out) const {
    fduse u(*this);
    if (u.fd() < 0) return false;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(u.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
    const int family = sockaddr_type::family();
    if ((ss.ss_family == AF_INET && family != AF_INET6) || (ss.ss_family == AF_INET6 && family == AF_INET6))
        out.set_from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    return true;
}

ipaddr sockimpl::getlocalipaddr() const {
    ipaddr a;
    getlocalipaddr(a);
    return a;
}

// ---- tcpsockimpl: connections ----

tcpsockimpl::tcpsockimpl(const ipaddr& remote, uint64_t bufsize)
    : sockimpl(remote.port(), bufsize), connect_(true), shutdownonclose_(true), addr_(remote), peer_(remote),
      errcountdown_(initial_countdown()) {}

tcpsockimpl::tcpsockimpl(uint32_t port, uint64_t bufsize)
    : sockimpl(port, bufsize), addr_(ipaddr::local(port)), errcountdown_(initial_countdown()) {}

tcpsockimpl::tcpsockimpl(const ipaddr& local, uint32_t port, uint64_t bufsize)
    : sockimpl(port, bufsize), addr_(local, port), errcountdown_(initial_countdown()) {}

tcpsockimpl::tcpsockimpl(int fd, const tcpsockimpl& listener)
    : sockimpl(listener.port_, listener.bufsize_), closed_(false), shutdownonclose_(true), addr_(listener.addr_),
      peer_(listener.lastpeer_), lastpeer_(listener.lastpeer_), errcountdown_(initial_countdown()) {
    initsocket(fd);
}

tcpsockimpl::~tcpsockimpl() {
    if (!isclosed() && !recvnolock()) {
        std::lock_guard<std::mutex> g(recvlock_);
    }
    rbuf_.clear();
    tcpsockimpl::close();
}

bool tcpsockimpl::isclosed() const {
    std::lock_guard<std::mutex> g(const_cast<std::mutex&>(closedlock_));
    return closed_;
}

ustring tcpsockimpl::tostring() const {
    return ustring::format("tcp servaddr=%s fd=%u bufsize=%d isclosed=%d", addr_.to_string().c_str(),
                           unsigned(getsocket()), int(bufsize_), isclosed() ? 1 : 0);
}

bool tcpsockimpl::open(const ustring& netbind) {
    if (!isclosed()) {
        debug::error(debug::current(), "tcpsockimpl::open socket already open");
        return false;
    }
    const int family = sockaddr_type::family();
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        debug::error(debug::current(), "tcpsockimpl::open failed to allocate socket, %s", wsa_text(errno));
        return false;
    }
    pure_ipv6_ = family == AF_INET6 && (sockaddr_type::unsetipv6_v6only(fd) != 0 || !sockaddr_type::dual_stack());
    if (!socket_nagle) {
        int one = 1;
        int rc = ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (rc != 0)
            debug::error(debug::current(), "tcpsockimpl::open failed to turn off nagle'ing, ret=%d, %s", rc,
                         wsa_text(errno));
    }
    bool ok;
    if (connect_) {
        ok = initclient(fd, addr_, conntimeout_, netbind);
    } else {
        if (conntimeout_ != 0) debug::assert_check(debug::current(), false, "conntimeout == 0", "tcpsockimpl", __LINE__);
        ok = initserver(fd, netbind);
    }
    if (ok) {
        // Reads start from an empty buffer: nothing of an earlier connection is handed out.
        rboff_ = rbcount_ = 0;
        rbuf_.clear();
        std::lock_guard<std::mutex> g(closedlock_);
        closed_ = false;
        return true;
    }
    const int err = errno;
    sockimpl::close();
    {
        std::lock_guard<std::mutex> g(closedlock_);
        closed_ = true;
    }
    errno = err;
    return false;
}

void tcpsockimpl::close() {
    bool was;
    {
        std::lock_guard<std::mutex> g(closedlock_);
        was = closed_;
        closed_ = true;
    }
    if (was) {
        sockimpl::close();
        return;
    }
    {
        fduse u(*this);
        if (u.fd() >= 0) {
            if (shutdownonclose_) {
                if (::shutdown(u.fd(), SHUT_RDWR) != 0 && errno != ENOTCONN)
                    debug::error(debug::current(), "tcpsockimpl::close shutdown error %d %s",
                                 int(wsa_error_from_errno(errno)), wsa_text(errno));
            } else if (listening_) {
                // Wakes a thread waiting in accept.
                ::shutdown(u.fd(), SHUT_RD);
            }
        }
    }
    sockimpl::close();
}

void tcpsockimpl::reset() {
    debug::trace(debug::current(), "tcpsockimpl::reset++ s=%d", getsocket());
    bool was;
    {
        std::lock_guard<std::mutex> g(closedlock_);
        was = closed_;
        closed_ = true;
    }
    if (!was) {
        fduse u(*this);
        if (u.fd() >= 0) {
            linger l{1, 0};
            int rc = ::setsockopt(u.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            if (rc != 0)
                debug::warning(debug::current(), "tcpsockimpl::reset SO_LINGER ret=%d errobj=%s", rc, wsa_text(errno));
            // Wakes blocked readers without sending anything to the peer; the close below (or the
            // last call still using the descriptor) then aborts the connection.
            ::shutdown(u.fd(), SHUT_RD);
        }
    }
    if (!was) sockimpl::close();
    debug::trace(debug::current(), "tcpsockimpl::reset--");
}

int tcpsockimpl::listen(int backlog) {
    fduse u(*this);
    int rc = ::listen(u.fd(), backlog);
    if (rc != 0) {
        debug::error(debug::current(), "tcpsockimpl::listen error = %s", wsa_text(errno));
    } else {
        listening_ = true;
    }
    return rc;
}

int tcpsockimpl::genAccept(ipaddr& peer) {
    fduse u(*this);
    if (u.fd() < 0) return -1;
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(u.fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            peer.set_from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
            return fd;
        }
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED) continue;
        if ((err == EAGAIN || err == EWOULDBLOCK) && !isclosed()) {
            if (sockwait::poll_until(u.fd(), POLLIN, sockwait::forever) >= 0 && !isclosed()) continue;
        }
        debug::trace(debug::current(), "tcpsockimpl::genAccept %s", wsa_text(err));
        return -1;
    }
}

sockimpl* tcpsockimpl::accept(ipaddr& peer) {
    int fd = genAccept(peer);
    if (fd < 0) return nullptr;
    lastpeer_ = peer;
    return createacceptedsocket(fd);
}

sockimpl* tcpsockimpl::createacceptedsocket(int fd) { return new tcpsockimpl(fd, *this); }

bool tcpsockimpl::inject() {
    int32_t c = errcountdown_.load(std::memory_order_relaxed);
    if (c == 0) return false;
    if (c == 1) return true;
    return errcountdown_.fetch_sub(1) - 1 == 1;
}
