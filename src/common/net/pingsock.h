// ICMP ping: one echo request to an IPv4 host and the matching echo reply, with a time-out in
// seconds on the process clock.
//
// The socket is a raw ICMP socket where the process may make one (root), else Linux's ICMP
// datagram socket, where the kernel sets the request's id (the socket's own number) and hands
// replies over without their IP header; replies are matched on that id. A target whose last
// address byte is 0 or 255 is never pinged. A pingsock belongs to one thread; the sequence counter
// is process-wide under its own lock.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "strings/ustring.h"

class pingsock {
public:
    static constexpr uint32_t request_size = 64;
    static constexpr uint32_t reply_area = 1088;
    // Results of recv and ping.
    enum : int {
        ours = 1,            // the echo reply with our id and sequence
        not_ours = 0,        // another id or sequence (or our own request seen on a raw socket)
        none = -1,           // nothing within the time-out, no socket, or the send failed
        recv_failed = -2,
        too_short = -3,
        time_exceeded = -4,  // a time-exceeded report for our request
        other_type = -5,
    };

    // timeout 0 means 2 seconds.
    pingsock(const char* target, int timeout);
    ~pingsock();
    pingsock(const pingsock&) = delete;
    pingsock& operator=(const pingsock&) = delete;

    bool send();
    int recv();
    // 1 when a packet waits, 0 at the time-out, negative on error.
    int wait_readable();
    void close();
    bool hassocket() const { return fd_ >= 0; }
    bool raw() const { return raw_; }
    uint16_t id() const { return id_; }
    uint16_t sequence() const { return seq_; }
    int timeout() const { return timeout_; }

    // One exchange on an open pingsock.
    static int ping_once(pingsock& p);
    // Makes a pingsock, one exchange, closes it.
    static int ping(const char* target, int timeout);
    static int ping(const ustring& target, int timeout) { return ping(target.c_str(), timeout); }

    // The echo request: type 8, code 0, checksum, id and sequence in the machine's byte order,
    // 56 bytes of 0x0F.
    static void build_request(uint8_t (&out)[request_size], uint16_t id, uint16_t seq);

private:
    static int exchange(pingsock& p);

    int timeout_;
    uint16_t id_;
    uint16_t seq_;
    int fd_ = -1;
    bool raw_ = true;
    sockaddr_in dest_{};
};

// The Internet checksum (RFC 1071) of a 64-byte packet, over its 16-bit words as they lie in memory.
uint16_t icmp_checksum(const uint8_t* packet);
