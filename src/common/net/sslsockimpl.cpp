#include "net/sslsockimpl.h"

#include "diag/debug.h"
#include "net/sockwait.h"
#include "net/sslcontext.h"
#include "platform/uclock.h"

sslsockimpl::sslsockimpl(const ipaddr& remote, uint64_t bufsize) : tcpsockimpl(remote, bufsize) {}

sslsockimpl::sslsockimpl(uint32_t port, uint64_t bufsize) : tcpsockimpl(port, bufsize) {}

sslsockimpl::sslsockimpl(const ipaddr& local, uint32_t port, uint64_t bufsize) : tcpsockimpl(local, port, bufsize) {}

sslsockimpl::sslsockimpl(int fd, const sslsockimpl& listener)
    : tcpsockimpl(fd, listener), loadchain_(listener.loadchain_), loadcert_(listener.loadcert_), verify_(listener.verify_) {}

sslsockimpl::~sslsockimpl() { sslsockimpl::close(); }

void sslsockimpl::setcertoptions(bool loadchain, bool loadcert, bool verify) {
    loadchain_ = loadchain;
    loadcert_ = loadcert;
    verify_ = verify;
}

void sslsockimpl::setencryption(const ustring& method, const ustring& strength) {
    method_ = method;
    strength_ = strength;
}

void sslsockimpl::setaltcertdir(const ustring& dir) {
    altdir_ = dir;
    altset_ = true;
}

ustring sslsockimpl::describe() const {
    if (conn_) return conn_->describe();
    return sslcontext::verifypeer() ? "SSLVerify" : "SSL";
}

bool sslsockimpl::open(const ustring& netbind) {
    if (!tcpsockimpl::open(netbind)) return false;
    if (peer().isempty()) return true;  // a listener: the handshakes run per accepted connection
    debug::log(debug::current(), "sslsockimpl::open  initclient success");
    int fd;
    {
        fduse u(*this);
        fd = u.fd();
    }
    conn_ = std::make_unique<sslconn>(fd, sslpeer{peer(), peername_});
    conn_->setcertoptions(loadchain_, loadcert_, verify_);
    conn_->setencryption(method_, strength_);
    if (altset_) conn_->setaltcertdir(altdir_);
    const double secs = connecttimeout();
    if (conn_->connect(secs > 0 ? static_cast<int64_t>(secs * uclock::ns_per_sec) : -1)) return true;
    close();
    return false;
}

sockimpl* sslsockimpl::createacceptedsocket(int fd) {
    debug::log(debug::current(), "sslsockimpl::createacceptedsocket");
    return new sslsockimpl(fd, *this);
}

bool sslsockimpl::doprotocolhandshake(acceptfilter*) {
    int fd;
    {
        fduse u(*this);
        fd = u.fd();
    }
    conn_ = std::make_unique<sslconn>(fd, sslpeer{peer(), ustring()});
    conn_->setcertoptions(loadchain_, loadcert_, verify_);
    int rc = conn_->accept();
    if (rc == sslconn::timed_out) throw tcpsock_timeout();
    return rc == 1;
}

int32_t sslsockimpl::sendfunc(const uint8_t* data, uint32_t len, double secs) {
    if (!conn_) return -1;
    int32_t n = conn_->sendfunc(data, static_cast<int>(len), secs >= 1 ? static_cast<int>(secs) : 0);
    if (n == sslconn::timed_out) throw tcpsock_timeout();
    return n;
}

int32_t sslsockimpl::recvfunc(uint8_t* buf, uint32_t size, double secs, ipaddr& from) {
    if (!conn_) return -1;
    from = peer();
    int32_t n = conn_->recvfunc(buf, static_cast<int>(size), secs >= 1 ? static_cast<int>(secs) : 0);
    if (n == sslconn::timed_out) throw tcpsock_timeout();
    return n;
}

void sslsockimpl::close() {
    if (conn_) conn_->close();
    tcpsockimpl::close();
}
