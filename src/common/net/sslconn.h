// sslconn: one TLS connection over a connected stream socket, made from the process's TLS context.
//
// It is the TLS half of a TLS socket: the client and server handshakes, reads and writes, the
// key update that stands for renegotiation, and the close-notify exchange. The socket half (the
// descriptor, connect, accept, the framing) belongs to the socket classes, which own one sslconn
// per TLS connection and turn a timed_out result into their time-out exception.
//
// Every call into the OpenSSL connection runs under the connection's TLS lock, which callers take
// after their send or receive lock, never before; waits on the socket happen outside it, with poll
// for the direction OpenSSL asks, and every wait reads the process clock. Reads and writes are
// non-blocking: a write that OpenSSL could not finish is retried with the same buffer and length.
// A peer that closes without close-notify reads as a closed connection (0). One thread may read
// while another writes; close may come from any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include <openssl/types.h>

#include "net/sslcertificate.h"
#include "strings/ustring.h"

class sslconn {
public:
    // Results of the transfer functions besides byte counts.
    static constexpr int timed_out = -2;

    // The connection over `fd` (not owned unless owns_fd) to or from `peer`.
    sslconn(int fd, const sslpeer& peer, bool owns_fd = false);
    ~sslconn();
    sslconn(const sslconn&) = delete;
    sslconn& operator=(const sslconn&) = delete;

    // Per-connection options, set before the handshake.
    void setcertoptions(bool loadchain, bool loadcert, bool verify);
    // A method "tls-sa" raises verification on this connection; no method lowers it. A strength
    // names this connection's cipher level; an unknown one fails the handshake.
    void setencryption(const ustring& method, const ustring& strength);
    void setaltcertdir(const ustring& dir);

    // The client handshake, bounded by timeout_ns on the process clock (negative: no limit).
    bool connect(int64_t timeout_ns);
    // The server handshake: false on failure, timed_out after 30 one-second waits with no data
    // (waits for the library's wants do not count).
    int accept();
    // One write of all `length` bytes / one read of up to `length`, waiting at most `waits`
    // one-second waits (0 or less: no limit). Bytes (0 when closed), timed_out, or a negative
    // OpenSSL result after a fatal error (the connection is then closed, errno as it was).
    int sendfunc(const void* bytes, int length, int waits);
    int recvfunc(void* bytes, int length, int waits);
    // Close-notify (unless xflag[13] 0x80), then the descriptor when owned.
    void close();

    bool isclosed() const;
    const ustring& cipher() const { return cipher_; }
    // "SSLVerify" or "SSL", then " Cipher=<suite>" after a handshake.
    ustring describe() const;
    SSL* ssl() const { return ssl_; }
    int renegotiations() const { return renegotiations_; }
    // Asks for a key update (TLS 1.3) or a renegotiation (TLS 1.2) once the interval is over.
    void check_for_renegotiate();
    void set_renegotiation_interval(int32_t seconds) { configured_interval_ = interval_ = seconds; }

    // The text of an SSL_get_error code and the trace of the error queue.
    static const char* errtext(int sslerr);
    static void showerr(int ret, int sslerr, const char* caller);
    static void dumpErrors();

private:
    bool prepare();
    // Waits up to ns of the process clock for the descriptor: 1 ready, 0 not ready, -1 failure.
    int wait_for(short events, int64_t ns) const;
    void after_handshake();
    void save_server_cert();

    int fd_;
    bool owns_fd_;
    sslpeer peer_;
    SSL* ssl_ = nullptr;
    mutable std::recursive_mutex tls_lock_;
    bool closed_ = false;
    bool pending_ = false;
    bool loadchain_ = false, loadcert_ = false, verify_ = false, altset_ = false;
    ustring method_, strength_, altdir_, cipher_;
    int32_t configured_interval_ = 3600;
    int32_t interval_ = 3600;
    int64_t last_handshake_ = 0;
    int renegotiations_ = 0;
    sslcertificate cert_;
};
