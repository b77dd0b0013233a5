// Datagram sockets: udpsock, the datagram member of the message sockets (net/sock.h), and its
// implementation udpsockimpl, which binds a datagram socket and sends and receives single
// datagrams addressed by ipaddr. A server message travels as one datagram: the frame without the
// length word.
//
// Sending in IPv4 mode needs an IPv4-mapped destination; any other is refused (it used to go to
// 0.0.0.0, this host). A datagram longer than the receive area (65,506 bytes) is an error, never
// handed out cut. One thread uses a datagram socket at a time; close from another thread ends a
// waiting receive with 0.
#pragma once

#include <cstdint>
#include <memory>

#include "net/sock.h"
#include "net/sockimpl.h"

class udpsockimpl : public sockimpl {
public:
    static constexpr uint32_t max_datagram = 65506;

    udpsockimpl(uint32_t port, uint64_t bufsize, uint32_t broadcast);
    ~udpsockimpl() override;

    bool open(const ustring& netbind) override;
    void close() override;
    bool isclosed() const override { return getsocket() < 0; }
    // "udp port=%d fd=%u bufsize=%d isclosed=%d".
    ustring tostring() const override;
    // Bytes sent; -1 on a socket error or a refused destination; 0 when the wait failed.
    int32_t sendto(const uint8_t* data, uint32_t len, const ipaddr& to) override;
    // Bytes received (out holds exactly them); 0 when nothing came in time or the socket was
    // closed; negative on an error (a datagram longer than max_datagram is one).
    int32_t recvfrom(fileref& out, double secs, ipaddr& from) override;
    ustring describe() const override { return ustring("UDP"); }

private:
    bool broadcast_;
};

class udpsock : public sock {
public:
    udpsock(uint32_t port, uint64_t bufsize, uint32_t broadcast);
    ~udpsock() override;

    bool open_default() override { return open(ustring()); }
    bool open(const ustring& netbind);
    void close() override;
    sockimpl* getimpl() const override { return impl_.get(); }
    // The bound port (0 without implementation).
    uint16_t port() const;

private:
    uint32_t broadcast_;
    std::unique_ptr<udpsockimpl> impl_;
};
