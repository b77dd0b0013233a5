// Test helper: a raw loopback listener (IPv4, an ephemeral port) that message sockets of ours
// connect to without the version handshake; the kernel completes each connection, and the test
// accepts it later to see whether our side closed it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/sock.h"

// A raw loopback listener; our sockets connect to it without the handshake.
class loopback_listener {
public:
    int fd = -1;
    uint16_t port = 0;
    loopback_listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
        EXPECT_EQ(::listen(fd, 16), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~loopback_listener() { release(); }
    // Closes the listener early: its port is free again.
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    tcpsockp connect() const {
        tcpsockp s(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric("127.0.0.1"), port), false, 0, 0));
        EXPECT_TRUE(s->open(ustring()));
        return s;
    }
    // The next accepted connection reads end of stream (our side closed it).
    bool peer_sees_close() const {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return false;
        char b;
        const ssize_t n = ::recv(c, &b, 1, 0);
        ::close(c);
        return n == 0;
    }
};

