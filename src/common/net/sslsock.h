// sslsock: the TLS message socket: a tcpsock of type ssl whose open gives it a TLS implementation
// (net/sslsockimpl.h) carrying the socket's certificate options, encryption method and strength
// and alternative certificate directory. The version handshake runs after the TLS handshake, and
// not at all when the TLS handshake fails. An accepted TLS connection is a tcpsock of type ssl.
// The owner opens, closes and deletes it, as for tcpsock.
#pragma once

#include "net/sock.h"

class sslsock : public tcpsock {
public:
    // A client (connects on open).
    sslsock(const ipaddr& addr, bool handshake, uint64_t bufsize, uint64_t serverbufsize);
    // A server on a port (binds on open; listen makes it listen).
    sslsock(uint32_t port, bool handshake, uint64_t bufsize);
    // An accepted connection around its implementation.
    explicit sslsock(sockimpl* impl);

    bool open(const ustring& netbind) override;
};
