// Socket implementations: the operating-system socket under a message socket (net/sock.h).
//
// sockimpl is the base (the descriptor, port, buffer size, the scramble and CRC switches, the lock
// bypasses); tcpsockimpl is the stream implementation: opening (connect or bind), listening,
// accepting, closing and resetting, and the stream transfer of framed messages (tcpstream.cpp).
// The TLS implementation derives from tcpsockimpl and replaces sendfunc/recvfunc.
//
// Descriptors are close-on-exec and non-blocking; every wait is a poll with its deadline on the
// process clock (net/sockwait.h). Sends use MSG_NOSIGNAL, interrupted calls are retried. A
// connect with a time-out is a non-blocking connect, a poll and SO_ERROR: no other thread ever
// closes a socket under a connecting one.
//
// Threads: one writer at a time (send lock), one reader at a time (receive lock), a reader and a
// writer at once. close and reset may come from any thread: they shut the connection down first,
// so blocked readers and writers wake, and take the descriptor out under the socket lock; the
// number is closed once no call is using it any more, so it is never reused under a running call.
// An implementation is owned by one socket and deleted by it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "files/fileref.h"
#include "net/ipaddr.h"
#include "strings/ustring.h"

class acceptfilter;

class sockimpl {
public:
    static constexpr uint64_t default_buffer_size = 60000;

    sockimpl(uint32_t port, uint64_t bufsize);
    sockimpl(const sockimpl&) = delete;
    sockimpl& operator=(const sockimpl&) = delete;
    // Closes a descriptor it still holds.
    virtual ~sockimpl();

    virtual bool isssl() const { return false; }
    virtual bool open(const ustring& netbind) = 0;
    virtual void close();
    virtual bool isclosed() const = 0;
    virtual ustring tostring() const = 0;
    // One frame: the 4 bytes in front of data are free for the length word.
    virtual int32_t send(uint8_t* data, uint32_t len, double secs);
    virtual int32_t sendto(const uint8_t* data, uint32_t len, const ipaddr& to);
    virtual int32_t recvfrom(fileref& out, double secs, ipaddr& from);
    virtual int listen(int backlog);
    virtual sockimpl* accept(ipaddr& peer);
    virtual bool doprotocolhandshake(acceptfilter* filter);
    virtual ustring describe() const { return ustring(); }
    virtual void setcertoptions(bool, bool, bool) {}
    virtual void setencryption(const ustring&, const ustring&) {}
    virtual void setaltcertdir(const ustring&) {}
    virtual sockimpl* createacceptedsocket(int fd);

    // Takes the descriptor and sets it up (buffer sizes, SO_REUSEADDR).
    bool initsocket(int fd);
    // Set up and bind (the port of this implementation; the netbind address when one is given).
    bool initserver(int fd, const ustring& netbind);
    // Set up, bind to the netbind address and connect (time-out in seconds, 0: none).
    bool initclient(int fd, const ipaddr& remote, double conntimeout, const ustring& netbind);
    // Whether the socket became readable (writable) within the time (0: no limit).
    bool waitforsocket(double secs, bool forread);
    bool waitforread(double secs) { return waitforsocket(secs, true); }
    bool waitforwrite(double secs) { return waitforsocket(secs, false); }
    // Sets the receive and then the send buffer size (the request is kept).
    void setbuffersizes(uint64_t bytes);
    // The local address of the socket (false when it cannot be read).
    bool getlocalipaddr(ipaddr& out) const;
    ipaddr getlocalipaddr() const;

    void setscramble(uint8_t on) { scramble_.store(on, std::memory_order_relaxed); }
    uint8_t getscramble() const { return scramble_.load(std::memory_order_relaxed); }
    void setcrc(uint8_t on) { crc_.store(on, std::memory_order_relaxed); }
    uint8_t getcrc() const { return crc_.load(std::memory_order_relaxed); }
    void setrecvnolock(uint8_t on) { recvnolock_ = on != 0; }
    void setsendnolock(uint8_t on) { sendnolock_ = on != 0; }
    bool recvnolock() const { return recvnolock_; }
    bool sendnolock() const { return sendnolock_; }
    // The descriptor (-1 when none); only for reports: it may be closed at any moment.
    int getsocket() const;
    uint32_t port() const { return port_; }
    uint64_t bufsize() const { return bufsize_; }

    // A use of the descriptor: the number stays open (not reused) while the object lives.
    class fduse {
    public:
        explicit fduse(const sockimpl& s);
        ~fduse();
        fduse(const fduse&) = delete;
        fduse& operator=(const fduse&) = delete;
        int fd() const { return fd_; }

    private:
        const sockimpl& s_;
        int fd_;
    };

protected:
    // Whether the last socket made refused IPv4-mapped traffic (the loopback rule then applies).
    bool pure_ipv6_ = false;
    uint32_t port_;
    uint64_t bufsize_;

private:
    bool setbuffersize(int option, uint64_t request, const char* name);
    int bindlocal(int fd, uint32_t port, const ustring& netbind);
    void release_fd() const;

    mutable std::mutex socklock_;
    int fd_ = -1;
    mutable int users_ = 0;
    mutable std::vector<int> pending_close_;
    std::atomic<uint8_t> scramble_{1};
    std::atomic<uint8_t> crc_{0};
    bool recvnolock_ = false;
    bool sendnolock_ = false;
};

class tcpsockimpl : public sockimpl {
public:
    // A client of the remote address (connects on open).
    tcpsockimpl(const ipaddr& remote, uint64_t bufsize);
    // A server on a port: the address is this computer's first address with the port.
    tcpsockimpl(uint32_t port, uint64_t bufsize);
    // A server on a given local address and port.
    tcpsockimpl(const ipaddr& local, uint32_t port, uint64_t bufsize);
    // An accepted connection (open at once), from the listening implementation.
    tcpsockimpl(int fd, const tcpsockimpl& listener);
    // Waits for a running reader, then drops the receive buffer and closes.
    ~tcpsockimpl() override;

    bool open(const ustring& netbind) override;
    void close() override;
    bool isclosed() const override;
    ustring tostring() const override;
    int32_t send(uint8_t* data, uint32_t len, double secs) override;
    int32_t recvfrom(fileref& out, double secs, ipaddr& from) override;
    int listen(int backlog) override;
    sockimpl* accept(ipaddr& peer) override;
    ustring describe() const override { return ustring("TCP"); }
    sockimpl* createacceptedsocket(int fd) override;
    // Aborts the connection: the peer sees a reset (SO_LINGER {1, 0}), not an orderly close.
    virtual void reset();

    // One raw write / one raw read (the TLS implementation replaces these).
    virtual int32_t sendfunc(const uint8_t* data, uint32_t len, double secs);
    virtual int32_t recvfunc(uint8_t* buf, uint32_t size, double secs, ipaddr& from);

    // All bytes, without framing, under the send lock; the length, 0 or a negative result.
    int32_t sendall(const uint8_t* data, uint32_t len, double secs);
    // Exactly len bytes into a slice of the receive buffer; len, 0 (closed) or negative.
    int32_t rawrecv_frame(fileref& out, uint32_t len, double secs, ipaddr& from);
    // Exactly len bytes into the caller's buffer (bytes already buffered first), without the
    // receive lock.
    int32_t rawrecv_into(uint8_t* buf, uint32_t len, double secs, ipaddr& from);
    // An exact read of 4 bytes; the little-endian word is stored when all 4 arrived.
    int32_t recvword(uint32_t& word, double secs, ipaddr& from);

    int genAccept(ipaddr& peer);
    void setconnecttimeout(double secs) { conntimeout_ = secs; }
    double connecttimeout() const { return conntimeout_; }
    const ipaddr& address() const { return addr_; }
    // The peer of a client or of an accepted connection.
    const ipaddr& peer() const { return peer_; }
    std::mutex& sendlock() { return sendlock_; }
    std::mutex& recvlock() { return recvlock_; }
    // The receive buffer's size (0 before the first read); for tests of its growth.
    uint32_t recvbuffersize() const { return rbuf_.size(); }
    // Debug switch x07/x08: the countdown of the error injection (0: off).
    int32_t errorcountdown() const { return errcountdown_.load(); }

protected:
    // Whether an operation that just succeeded is made to fail (error injection).
    bool inject();

private:
    int32_t fill(uint32_t want, double secs, ipaddr& from);

    std::mutex closedlock_;
    bool closed_ = true;
    bool connect_ = false;
    bool shutdownonclose_ = false;
    bool listening_ = false;
    ipaddr addr_;
    ipaddr peer_;
    ipaddr lastpeer_;
    std::mutex sendlock_;
    std::mutex recvlock_;
    double conntimeout_ = 0;
    fileref rbuf_;
    uint32_t rboff_ = 0;
    uint32_t rbcount_ = 0;
    std::atomic<int32_t> errcountdown_{0};
};
