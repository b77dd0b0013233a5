// TLS for the agent peer's links, over OpenSSL directly: the accepting side serves a certificate
// and key, the connecting side verifies the listener against a CA and the address or name it
// connected to. TLS 1.2 or later only. Certificate, key and CA files are read through descriptors
// opened close-on-exec (the peer starts programs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace agentpeer {

class tls_context {
public:
    // A server context with the certificate (its chain may follow it in the same file) and the
    // key, both PEM; null with `error` set when either cannot be read or they do not match.
    static std::shared_ptr<tls_context> server(const std::string& cert, const std::string& key, std::string& error);
    // A client context that verifies the peer against the certificates of a PEM file.
    static std::shared_ptr<tls_context> client(const std::string& ca, std::string& error);
    ~tls_context();
    tls_context(const tls_context&) = delete;
    tls_context& operator=(const tls_context&) = delete;
    SSL_CTX* get() const { return ctx_; }

private:
    explicit tls_context(SSL_CTX* c) : ctx_(c) {}
    SSL_CTX* ctx_;
};

// One TLS session over a connected socket, which it makes non-blocking. Reads and writes may
// come from two threads: each OpenSSL call runs under the session's lock, the waits for the
// socket do not. A socket shut down by another thread ends every wait.
class tls_session {
public:
    tls_session(std::shared_ptr<tls_context> ctx, int fd);
    ~tls_session();
    tls_session(const tls_session&) = delete;
    tls_session& operator=(const tls_session&) = delete;

    // The handshake: accepting, or connecting and verifying `name` (a numeric address is
    // checked against the certificate's IP addresses, anything else as a DNS name).
    // `give_up` is asked at least once a millisecond while the handshake waits.
    bool handshake(bool server, const std::string& name, const std::function<bool()>& give_up, std::string& error);
    // Exactly n bytes, or false when the connection ended or failed.
    bool read(uint8_t* p, size_t n);
    bool write(const uint8_t* p, size_t n);
    // "TLSv1.3" and the like, once the handshake is done.
    std::string version() const;
    // Sends close_notify (not waited for).
    void close_notify();

private:
    template <class Op>
    bool step(Op op, int wait_ms, const std::function<bool()>* give_up, int* ssl_error = nullptr);

    std::shared_ptr<tls_context> ctx_;
    int fd_;
    SSL* ssl_ = nullptr;
    mutable std::mutex m_;
};

}  // namespace agentpeer
