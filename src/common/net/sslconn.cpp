#include "net/sslconn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "net/sslcontext.h"
#include "platform/uclock.h"

namespace {

int64_t now_s() { return uclock::now() / uclock::ns_per_sec; }

bool set_nonblocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// A peer that went away without close-notify.
bool unexpected_eof(int sslerr) {
    if (sslerr == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return true;
    unsigned long e = ERR_peek_error();
    return sslerr == SSL_ERROR_SSL && ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// The socket under a connection, written with MSG_NOSIGNAL: a peer that went away is an error of
// this connection, never a SIGPIPE of the process.
struct sockbio {
    int fd;
    bool eof;
};

int bio_write(BIO* b, const char* data, size_t n, size_t* written) {
    auto* s = static_cast<sockbio*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    ssize_t r = ::send(s->fd, data, n, MSG_NOSIGNAL);
    if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
        return 0;
    }
    *written = static_cast<size_t>(r);
    return 1;
}

int bio_read(BIO* b, char* data, size_t n, size_t* readbytes) {
    auto* s = static_cast<sockbio*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    ssize_t r = ::recv(s->fd, data, n, 0);
    if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(b);
        return 0;
    }
    if (r == 0) {
        s->eof = true;
        return 0;
    }
    *readbytes = static_cast<size_t>(r);
    return 1;
}

long bio_ctrl(BIO* b, int cmd, long, void*) {
    auto* s = static_cast<sockbio*>(BIO_get_data(b));
    if (cmd == BIO_CTRL_FLUSH) return 1;
    if (cmd == BIO_CTRL_EOF) return s != nullptr && s->eof ? 1 : 0;
    return 0;
}

int bio_destroy(BIO* b) {
    delete static_cast<sockbio*>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

BIO_METHOD* socket_method() {
    static BIO_METHOD* m = [] {
        BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qv socket");
        BIO_meth_set_write_ex(bm, bio_write);
        BIO_meth_set_read_ex(bm, bio_read);
        BIO_meth_set_ctrl(bm, bio_ctrl);
        BIO_meth_set_destroy(bm, bio_destroy);
        BIO_meth_set_create(bm, [](BIO* b) {
            BIO_set_init(b, 1);
            return 1;
        });
        return bm;
    }();
    return m;
}

BIO* socket_bio(int fd) {
    BIO* b = BIO_new(socket_method());
    if (b != nullptr) BIO_set_data(b, new sockbio{fd, false});
    return b;
}

}  // namespace

sslconn::sslconn(int fd, const sslpeer& peer, bool owns_fd) : fd_(fd), owns_fd_(owns_fd), peer_(peer), last_handshake_(now_s()) {}

sslconn::~sslconn() {
    close();
    SSL_free(ssl_);
}

void sslconn::setcertoptions(bool loadchain, bool loadcert, bool verify) {
    loadchain_ = loadchain;
    loadcert_ = loadcert;
    verify_ = verify;
}

void sslconn::setencryption(const ustring& method, const ustring& strength) {
    method_ = method;
    strength_ = strength;
}

void sslconn::setaltcertdir(const ustring& dir) {
    altdir_ = dir;
    altset_ = true;
}

bool sslconn::isclosed() const {
    std::lock_guard<std::recursive_mutex> g(tls_lock_);
    return closed_;
}

ustring sslconn::describe() const {
    ustring kind = sslcontext::verifypeer() ? "SSLVerify" : "SSL";
    return cipher_.empty() ? kind : kind + " Cipher=" + cipher_;
}

const char* sslconn::errtext(int sslerr) {
    switch (sslerr) {
    case 0: return "No Error";
    case 1: return "SSL Protocol Error";
    case 2: return "Want Read (try again)";
    case 3: return "Want Write (try again)";
    case 4: return "Want x509 lookup";
    case 5: return "I/O Syscall error";
    case 6: return "Zero return (connection closed)";
    case 7: return "Want Connect";
    default: return "Unknown Error";
    }
}

void sslconn::showerr(int ret, int sslerr, const char* caller) {
    debug::log(debug::current(), "sslsockimpl::showerr(ret=%d, sslerr=%d) - %s (%s)", ret, sslerr, errtext(sslerr), caller);
    if (sslerr != SSL_ERROR_SSL) return;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        debug::log(debug::current(), "    SSL_ERROR_SSL: %s", buf);
    }
}

void sslconn::dumpErrors() {
    if ((xflag[6] & 0x20) != 0 || debug::current() == nullptr) return;
    if ((xflag[19] & 0x400) != 0) debug::log(debug::current(), "Printing ssl error stack");
    if (ERR_peek_error() == 0) return;
    debug::log(debug::current(), "sslsockimpl::dumpErrors:");
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        debug::log(debug::current(), "   %s", buf);
    }
}

int sslconn::wait_for(short events, int64_t ns) const {
    const int64_t deadline = ns < 0 ? INT64_MAX : uclock::now() + ns;
    for (;;) {
        pollfd p{fd_, events, 0};
        bool real = uclock::current_mode() == uclock::mode::real;
        int64_t left_ms = std::max<int64_t>(0, (deadline - uclock::now()) / uclock::ns_per_ms);
        int r = ::poll(&p, 1, real ? static_cast<int>(std::min<int64_t>(left_ms, 20)) : 0);
        if (r > 0) return (p.revents & POLLNVAL) != 0 ? -1 : 1;
        if (r < 0 && errno != EINTR) return -1;
        if (uclock::now() >= deadline) return 0;
        if (!real) uclock::sleep_ms(1);
    }
}

bool sslconn::prepare() {
    SSL_CTX* ctx = sslcontext::gctx();
    if (ctx == nullptr || !set_nonblocking(fd_)) {
        if (ctx != nullptr) debug::error(debug::current(), "sslsockimpl::setnb  Fatal error. Can not set to nonblocking I/O");
        return false;
    }
    ssl_ = SSL_new(ctx);
    if (ssl_ == nullptr) {
        if (sslcontext::tracing()) dumpErrors();
        debug::error(debug::current(), "sslsockimpl::open  SSL_new failure");
        return false;
    }
    if (loadchain_ || loadcert_ || altset_) cert_.load_certificates(ssl_, loadchain_, loadcert_, verify_, altdir_);
    // A socket may raise verification, never lower it.
    if (method_.equal_nocase("tls-sa")) sslcontext::setverifymode(nullptr, ssl_, true);
    if (!strength_.empty() && !sslcontext::setstrength(nullptr, ssl_, strength_)) return false;
    sslcertificate::attach_peer(ssl_, &peer_);
    if (!peer_.host.empty() && ipaddr::from_numeric(peer_.host).isempty())
        SSL_set_tlsext_host_name(ssl_, peer_.host.c_str());
    BIO* b = socket_bio(fd_);
    if (b == nullptr) return false;
    SSL_set_bio(ssl_, b, b);
    return true;
}

void sslconn::after_handshake() {
    const SSL_CIPHER* c = SSL_get_current_cipher(ssl_);
    cipher_ = c != nullptr ? SSL_CIPHER_get_name(c) : "";
    pending_ = false;
    last_handshake_ = now_s();
    if (c != nullptr && SSL_CIPHER_get_cipher_nid(c) == NID_undef)
        user_message(output::WARNING, "ssl: the connection with %s is not encrypted (%s)", peer_.addr.to_string(false).c_str(),
                     cipher_.c_str());
}

bool sslconn::connect(int64_t timeout_ns) {
    std::unique_lock<std::recursive_mutex> g(tls_lock_);
    if (sslcontext::structure_check_on()) sslcontext::check_global_context_struct("sslsockimpl::open");
    if (!prepare()) {
        debug::log(debug::current(), "sslsockimpl::open  failure");
        g.unlock();
        close();
        return false;
    }
    const int64_t deadline = timeout_ns < 0 ? INT64_MAX : uclock::now() + timeout_ns;
    int rc = 0, err = 0;
    for (;;) {
        ERR_clear_error();
        rc = SSL_connect(ssl_);
        if (rc == 1) break;
        err = SSL_get_error(ssl_, rc);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) break;
        g.unlock();
        int64_t left = deadline == INT64_MAX ? -1 : deadline - uclock::now();
        int w = left == 0 ? 0 : wait_for(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left < 0 ? -1 : std::max<int64_t>(left, 0));
        g.lock();
        if (w <= 0) {
            debug::log(debug::current(), "sslsockimpl::open  handshake %s", w == 0 ? "timed out" : "wait failed");
            rc = 0;
            break;
        }
    }
    if (rc == 1) {
        after_handshake();
        debug::log(debug::current(), "sslsockimpl::open  initclient success, cipher: %s", cipher_.c_str());
        if (sslcontext::tracing()) save_server_cert();
        return true;
    }
    debug::log(debug::current(), "sslsockimpl::open  connect failure  (setrslt %d)  (conrslt %d)", 1, rc);
    if (sslcontext::tracing()) {
        dumpErrors();
        save_server_cert();
    } else {
        debug::log(debug::current(), "sslsockimpl::open  SSL_get_err: %d ", err);
    }
    debug::log(debug::current(), "sslsockimpl::open  failure");
    g.unlock();
    close();
    return false;
}

int sslconn::accept() {
    {
        std::lock_guard<std::recursive_mutex> g(tls_lock_);
        debug::log(debug::current(), "sslsockimpl::createacceptedsocket");
        if (sslcontext::structure_check_on()) sslcontext::check_global_context_struct("sslsockimpl::accept");
        if (!prepare()) return 0;
        SSL_set_accept_state(ssl_);
    }
    int empty = 0;
    for (;;) {
        errno = 0;
        int w = wait_for(POLLIN, uclock::ns_per_sec);
        if (w < 0) return 0;
        if (w == 0) {
            if (++empty >= 30) {
                debug::log(debug::current(), "sslsockimpl::doprotocolhandshake timed out on SSL_accept");
                return timed_out;
            }
            continue;
        }
        std::lock_guard<std::recursive_mutex> g(tls_lock_);
        ERR_clear_error();
        int rc = SSL_accept(ssl_);
        if (rc == 1) {
            after_handshake();
            configured_interval_ = interval_ = 0;
            return 1;
        }
        int err = SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_WANT_READ) continue;
        if (err == SSL_ERROR_WANT_WRITE) {
            wait_for(POLLOUT, uclock::ns_per_sec);
            continue;
        }
        int e = errno;
        debug::log(debug::current(), "sslsockimpl::doprotocolhandshake SSL_accept ERROR! sslret=%d sslerr=%d errno=%d(%s)", rc, err, e,
                   std::strerror(e));
        showerr(rc, err, "doprotocolhandshake");
        return 0;
    }
}

// The library is asked first and the socket waited on only for what it wants, so a transfer that
// can go ahead costs no wait.
int sslconn::sendfunc(const void* bytes, int length, int waits) {
    int empty = 0;
    while (!isclosed()) {
        std::unique_lock<std::recursive_mutex> g(tls_lock_);
        if (closed_) break;
        ERR_clear_error();
        int rc = SSL_write(ssl_, bytes, length);
        if (rc >= 0) return rc;
        int err = SSL_get_error(ssl_, rc), e = errno;
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
            // The same buffer and length go again once the socket is ready.
            g.unlock();
            int w = wait_for(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, uclock::ns_per_sec);
            if (w < 0) return 0;
            if (w == 0 && waits > 0 && ++empty >= waits) return timed_out;
            continue;
        }
        debug::log(debug::current(), "sslsockimpl::sendfunc SSL_write ERROR! ret=%d sslerr=%d errno=%d", rc, err, e);
        showerr(rc, err, "sendfunc");
        g.unlock();
        close();
        errno = e;
        return rc;
    }
    return 0;
}

int sslconn::recvfunc(void* bytes, int length, int waits) {
    int empty = 0;
    while (!isclosed()) {
        std::unique_lock<std::recursive_mutex> g(tls_lock_);
        if (closed_) break;
        ERR_clear_error();
        int rc = SSL_read(ssl_, bytes, length);
        if (rc > 0) {
            pending_ = SSL_pending(ssl_) > 0;
            return rc;
        }
        pending_ = false;
        int err = SSL_get_error(ssl_, rc), e = errno;
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            g.unlock();
            int w = wait_for(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, uclock::ns_per_sec);
            if (w < 0) return 0;
            if (w == 0 && waits > 0 && ++empty >= waits) return timed_out;
            continue;
        }
        if (err == SSL_ERROR_ZERO_RETURN || unexpected_eof(err)) {
            ERR_clear_error();
            return 0;  // the peer closed, with or without close-notify
        }
        debug::log(debug::current(), "sslsockimpl::recvfunc SSL_read ERROR! ret=%d sslerr=%d errno=%d", rc, err, e);
        showerr(rc, err, "recvfunc");
        g.unlock();
        close();
        errno = e;
        return rc;
    }
    return 0;
}

void sslconn::check_for_renegotiate() {
    if (interval_ == 0) return;
    std::lock_guard<std::recursive_mutex> g(tls_lock_);
    if (closed_ || ssl_ == nullptr || now_s() < last_handshake_ + interval_) return;
    last_handshake_ = now_s();
    ++renegotiations_;
    if (SSL_version(ssl_) >= TLS1_3_VERSION)
        SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED);
    else
        SSL_renegotiate(ssl_);
    debug::log(debug::current(), "sslsockimpl::check_for_renegotiate requesting renegotiation");
}

void sslconn::close() {
    std::lock_guard<std::recursive_mutex> g(tls_lock_);
    if (closed_) return;
    if (ssl_ != nullptr && (xflag[13] & 0x80) == 0 && SSL_is_init_finished(ssl_)) {
        if (sslcontext::structure_check_on()) sslcontext::check_global_context_struct("sslsockimpl::close");
        for (int retry = 0;; ++retry) {
            ERR_clear_error();
            int r = SSL_shutdown(ssl_);
            if (r == 1) break;
            if (r == 0 && retry < 10) {
                debug::log(debug::current(), "sslsockimpl::close  waiting for peer shutdown (retry=%d)", retry);
                wait_for(POLLIN, uclock::ns_per_sec);
                continue;
            }
            debug::log(debug::current(), "sslsockimpl::close  SSL shutdown error rslt=%d, retry=%d, SSL_get_err=%d", r, retry,
                       SSL_get_error(ssl_, r));
            break;
        }
    }
    closed_ = true;
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void sslconn::save_server_cert() {
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (peer != nullptr) {
        ustring path = sslcontext::getpemdir().path_concat("servercert.pem");
        sslcertificate::write_certificate_obj(peer, path, "w");
        X509_free(peer);
        debug::log(debug::current(), "sslsockimpl::save_server_cert saving cert='%s'", path.c_str());
    } else {
        debug::log(debug::current(), "sslsockimpl::save_server_cert server cert is null");
    }
    const SSL_CIPHER* c = SSL_get_current_cipher(ssl_);
    debug::log(debug::current(), "sslsockimpl::save_server_cert cipher='%s'", c != nullptr ? SSL_CIPHER_get_name(c) : "");
}
