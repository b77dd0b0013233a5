// sslsockimpl: the socket implementation of a TLS socket: a tcpsockimpl whose bytes run through
// one TLS connection (net/sslconn.h) made from the process's TLS context.
//
// A client connects (tcpsockimpl::open) and runs the TLS handshake in open, bounded by the connect
// time-out. A listener makes one sslsockimpl per accepted connection, whose server handshake runs
// in doprotocolhandshake before the version handshake. sendfunc and recvfunc are one TLS write and
// one TLS read; a read that waits past its time-out throws tcpsock_timeout, as does a server
// handshake whose peer sends nothing. close sends close-notify, then closes the socket. The TLS
// lock of the connection is taken inside the send and receive locks of tcpsockimpl.
#pragma once

#include <memory>

#include "net/sockimpl.h"
#include "net/sslconn.h"

class sslsockimpl : public tcpsockimpl {
public:
    sslsockimpl(const ipaddr& remote, uint64_t bufsize);
    sslsockimpl(uint32_t port, uint64_t bufsize);
    sslsockimpl(const ipaddr& local, uint32_t port, uint64_t bufsize);
    sslsockimpl(int fd, const sslsockimpl& listener);
    ~sslsockimpl() override;

    bool isssl() const override { return true; }
    bool open(const ustring& netbind) override;
    void close() override;
    bool doprotocolhandshake(acceptfilter* filter) override;
    ustring describe() const override;
    void setcertoptions(bool loadchain, bool loadcert, bool verify) override;
    void setencryption(const ustring& method, const ustring& strength) override;
    void setaltcertdir(const ustring& dir) override;
    sockimpl* createacceptedsocket(int fd) override;
    int32_t sendfunc(const uint8_t* data, uint32_t len, double secs) override;
    int32_t recvfunc(uint8_t* buf, uint32_t size, double secs, ipaddr& from) override;

    // The name the caller connects by (checked against the server's certificate); without one the
    // address's reverse names that resolve back to it stand for the server.
    void setpeername(const ustring& host) { peername_ = host; }
    const sslconn* connection() const { return conn_.get(); }

private:
    bool loadchain_ = false, loadcert_ = false, verify_ = false, altset_ = false;
    ustring method_, strength_, altdir_, peername_;
    std::unique_ptr<sslconn> conn_;
};
