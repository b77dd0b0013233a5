#include "peer_tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace agentpeer {

namespace {

// The file whole, read through a descriptor opened close-on-exec.
bool read_file(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

std::string ssl_error_text(const char* what) {
    std::string s = what;
    const unsigned long e = ERR_get_error();
    if (e) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        s += ": ";
        s += buf;
    }
    ERR_clear_error();
    return s;
}

struct bio_deleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using bio_ptr = std::unique_ptr<BIO, bio_deleter>;

bio_ptr memory_bio(const std::string& text) { return bio_ptr(BIO_new_mem_buf(text.data(), int(text.size()))); }

// A socket BIO that never raises SIGPIPE (send with MSG_NOSIGNAL) and leaves the descriptor open.
int sock_write(BIO* b, const char* p, int n) {
    const int fd = int(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    for (;;) {
        const ssize_t r = ::send(fd, p, size_t(n), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
        return int(r);
    }
}

int sock_read(BIO* b, char* p, int n) {
    const int fd = int(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    for (;;) {
        const ssize_t r = ::recv(fd, p, size_t(n), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
        return int(r);
    }
}

long sock_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO* socket_bio(int fd) {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "agent peer socket");
        BIO_meth_set_write(m, sock_write);
        BIO_meth_set_read(m, sock_read);
        BIO_meth_set_ctrl(m, sock_ctrl);
        return m;
    }();
    BIO* b = BIO_new(method);
    if (!b) return nullptr;
    BIO_set_data(b, reinterpret_cast<void*>(intptr_t(fd)));
    BIO_set_init(b, 1);
    return b;
}

bool is_address(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

std::shared_ptr<tls_context> tls_context::server(const std::string& cert, const std::string& key,
                                                 std::string& error) {
    std::string cert_text, key_text;
    if (!read_file(cert, cert_text)) {
        error = "cannot read " + cert;
        return nullptr;
    }
    if (!read_file(key, key_text)) {
        error = "cannot read " + key;
        return nullptr;
    }
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    if (!c) {
        error = ssl_error_text("SSL_CTX_new");
        return nullptr;
    }
    std::shared_ptr<tls_context> ctx(new tls_context(c));
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    bio_ptr cb = memory_bio(cert_text);
    X509* leaf = cb ? PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!leaf || SSL_CTX_use_certificate(c, leaf) != 1) {
        X509_free(leaf);
        error = ssl_error_text(("no certificate in " + cert).c_str());
        return nullptr;
    }
    X509_free(leaf);
    while (X509* more = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr))
        SSL_CTX_add0_chain_cert(c, more);  // the context takes it
    ERR_clear_error();  // the end of the chain
    bio_ptr kb = memory_bio(key_text);
    EVP_PKEY* pkey = kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr) : nullptr;
    const bool key_ok = pkey && SSL_CTX_use_PrivateKey(c, pkey) == 1 && SSL_CTX_check_private_key(c) == 1;
    EVP_PKEY_free(pkey);
    if (!key_ok) {
        error = ssl_error_text(("no key for the certificate in " + key).c_str());
        return nullptr;
    }
    return ctx;
}

std::shared_ptr<tls_context> tls_context::client(const std::string& ca, std::string& error) {
    std::string ca_text;
    if (!read_file(ca, ca_text)) {
        error = "cannot read " + ca;
        return nullptr;
    }
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c) {
        error = ssl_error_text("SSL_CTX_new");
        return nullptr;
    }
    std::shared_ptr<tls_context> ctx(new tls_context(c));
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    bio_ptr b = memory_bio(ca_text);
    STACK_OF(X509_INFO)* infos = b ? PEM_X509_INFO_read_bio(b.get(), nullptr, nullptr, nullptr) : nullptr;
    int added = 0;
    X509_STORE* store = SSL_CTX_get_cert_store(c);
    for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    if (added == 0) {
        error = "no certificate in " + ca;
        return nullptr;
    }
    return ctx;
}

tls_context::~tls_context() { SSL_CTX_free(ctx_); }

tls_session::tls_session(std::shared_ptr<tls_context> ctx, int fd) : ctx_(std::move(ctx)), fd_(fd) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ssl_ = SSL_new(ctx_->get());
    if (BIO* b = ssl_ ? socket_bio(fd_) : nullptr) {
        SSL_set_bio(ssl_, b, b);
    } else {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
}

tls_session::~tls_session() {
    std::lock_guard<std::mutex> g(m_);
    SSL_free(ssl_);
}

// Runs one OpenSSL call until it gets somewhere; the socket is waited for outside the lock, in
// slices of wait_ms (-1: until it is ready), asking give_up between them.
template <class Op>
bool tls_session::step(Op op, int wait_ms, const std::function<bool()>* give_up, int* ssl_error) {
    for (;;) {
        int err;
        {
            std::lock_guard<std::mutex> g(m_);
            if (!ssl_) return false;
            ERR_clear_error();
            const int r = op();
            if (r == 1) return true;
            err = SSL_get_error(ssl_, r);
        }
        if (ssl_error) *ssl_error = err;
        short events;
        if (err == SSL_ERROR_WANT_READ) events = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        else return false;
        for (;;) {
            if (give_up && (*give_up)()) return false;
            pollfd p{fd_, events, 0};
            const int r = ::poll(&p, 1, wait_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r > 0) break;
        }
    }
}

bool tls_session::handshake(bool server, const std::string& name, const std::function<bool()>& give_up,
                            std::string& error) {
    if (!ssl_) {
        error = "no TLS session";
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_);
        if (server) {
            SSL_set_accept_state(ssl_);
        } else {
            SSL_set_connect_state(ssl_);
            if (is_address(name)) {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str());
            } else {
                SSL_set_tlsext_host_name(ssl_, name.c_str());
                SSL_set1_host(ssl_, name.c_str());
            }
        }
    }
    if (step([&] { return SSL_do_handshake(ssl_); }, 1, &give_up)) return true;
    std::lock_guard<std::mutex> g(m_);
    const long verify = SSL_get_verify_result(ssl_);
    if (!server && verify != X509_V_OK)
        error = std::string("certificate not verified: ") + X509_verify_cert_error_string(verify);
    else
        error = ssl_error_text("handshake failed");
    return false;
}

bool tls_session::read(uint8_t* p, size_t n) {
    while (n > 0) {
        size_t got = 0;
        if (!step([&] { return SSL_read_ex(ssl_, p, n, &got); }, -1, nullptr)) return false;
        p += got;
        n -= got;
    }
    return true;
}

bool tls_session::write(const uint8_t* p, size_t n) {
    while (n > 0) {
        size_t put = 0;
        if (!step([&] { return SSL_write_ex(ssl_, p, n, &put); }, -1, nullptr)) return false;
        p += put;
        n -= put;
    }
    return true;
}

std::string tls_session::version() const {
    std::lock_guard<std::mutex> g(m_);
    return ssl_ ? SSL_get_version(ssl_) : "";
}

void tls_session::close_notify() {
    std::lock_guard<std::mutex> g(m_);
    if (ssl_ && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    ERR_clear_error();
}

}  // namespace agentpeer
