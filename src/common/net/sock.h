// Message sockets: the one way the system talks to the backup server and in which the plug-ins and
// the agent exchange control messages.
//
// sock is the abstract message socket (send and receive of framed server messages, shared by every
// kind); tcpsock is the stream socket (plain TCP, or TLS when its type is ssl: the TLS socket class
// derives from it and replaces open); udpsock is the datagram socket. Each owns one
// implementation (net/sockimpl.h) holding the operating-system socket. Sockets are reference
// counted and usually held through tcpsockp.
//
// A tcpsock opened with the handshake on runs the version handshake right after connecting
// (chkver); a listening one accepts connections (acceptsock) and runs the server half on each.
// Failures are results (false, -1, none) after a trace line; only read time-outs raise
// tcpsock::timeout.
//
// Threads: one reader and any number of senders at once (the implementation serialises each
// side); opening, accepting, resetting and closing are the owner's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "diag/graphable.h"
#include "files/fileref.h"
#include "net/ipaddr.h"
#include "net/sockimpl.h"
#include "net/sockwait.h"
#include "server/message.h"
#include "strings/ustring.h"
#include "util/locked_double.h"

// Socket types: 1 udp, 2 tcp, 3 ssl.
enum class tsocktype : int32_t { unknown = 0, udp = 1, tcp = 2, ssl = 3 };
// "sock_udp", "sock_tcp", "sock_ssl", "sock_unknown".
const char* tsocktype_name(tsocktype t);
// "proprietary", "tcp" and "" (any case) give tcp; a text beginning "ssl" or "tls" gives ssl;
// anything else logs "tsocktype invalid socktype <%s>" and gives unknown.
tsocktype tsocktype_parse(const ustring& text);

// What the owner of a listening socket lets in.
class acceptfilter {
public:
    virtual ~acceptfilter() = default;
    virtual bool allowprivilege(uint32_t privilege) = 0;
    virtual bool allowaddress(const ipaddr& peer) = 0;
    // The handshake with this peer timed out.
    virtual void handshaketimedout(const ipaddr& peer) = 0;
};

class sock : public countptr {
public:
    struct statistics {
        locked_double msgs_sent, msgs_received, bytes_sent, bytes_received;
    };
    // The process-wide statistics switch (off; sockets made while it is on keep counters).
    static std::atomic<bool> statistics_on;

    // ---- the socket library (once per process, before the first socket and after the last)
    // Builds the command table, then the TLS half (net/ssllib.h) from the `encrypt` setting, the
    // encrypt strength and the pem directory; 0 on success. Records the socket type the setting
    // gives (libsocktype).
    static int libinit(const ustring& encrypt, const ustring& encrypt_strength, const ustring& pemdir);
    // Ends the TLS context.
    static void libterm();
    // The socket type of server connections chosen by libinit (tcp before it).
    static tsocktype libsocktype();

    // A client: type, peer address, buffer size, buffer size to ask of the peer.
    sock(tsocktype type, const ipaddr& addr, uint64_t bufsize, uint64_t serverbufsize);
    // A server or datagram socket on a port.
    sock(tsocktype type, uint32_t port, uint64_t bufsize);
    // Traces "SOCKSTATS ..." when counting.
    ~sock() override;
    sock(const sock&) = delete;
    sock& operator=(const sock&) = delete;

    virtual bool open_default() = 0;
    virtual void close() = 0;
    virtual bool isclosed() const;
    // One message (Algorithms of the framing); true when it all went to the connection.
    virtual bool send(const message& m, double timeout = 0);
    // One message: the received one or a made-up failure (E and R set); a read that waits
    // longer than timeout seconds (at least 1; 0 no limit) raises tcpsock::timeout.
    virtual message recv(double timeout = 0);
    // One raw frame (the sender's address dropped).
    virtual fileref recvraw(double timeout);
    // Bytes that already form a complete message, without building a frame (stream sockets).
    bool send_raw(const fileref& bytes, double timeout = 0);
    // Several sockets cannot be waited on at once on this platform: an internal error and none.
    virtual sock* waitany(const std::vector<sock*>& list, double timeout);
    virtual ustring tostring() const;
    virtual sockimpl* getimpl() const = 0;

    void setscramble(uint8_t on);
    void setcrc(uint8_t on);
    void setrecvnolock(uint8_t on);
    void setsendnolock(uint8_t on);
    uint8_t getscramble() const;
    uint8_t getcrc() const;
    bool waitforread(double secs);
    bool waitforwrite(double secs);

    const ipaddr& address() const { return addr_; }
    void setaddress(const ipaddr& a) { addr_ = a; }
    uint32_t privilege() const { return privilege_; }
    void setprivilege(uint32_t p) { privilege_ = p; }
    tsocktype type() const { return type_; }
    bool isstream() const { return stream_; }
    uint64_t bufsize() const { return bufsize_; }
    uint64_t serverbufsize() const { return serverbufsize_; }
    bool compressionagreed() const { return compress_; }
    void setcompressionagreed(bool on) { compress_ = on; }
    uint32_t compressionthreshold() const { return compressthreshold_; }
    void setcompressionthreshold(uint32_t t) { compressthreshold_ = t; }
    bool scrambledetected() const { return scrambledetected_; }
    const statistics* stats() const { return stats_.get(); }
    // A record of the owner's (not owned; null: none) that received messages and bytes are also
    // added to; any thread may set it.
    void setextstats(statistics* s) { extstats_.store(s, std::memory_order_release); }
    statistics* extstats() const { return extstats_.load(std::memory_order_acquire); }

protected:
    std::unique_ptr<statistics> stats_;
    std::atomic<statistics*> extstats_{nullptr};
    ipaddr addr_;
    uint64_t bufsize_;
    uint64_t serverbufsize_ = 0;
    uint32_t privilege_ = 0;
    tsocktype type_;
    bool stream_;
    bool scrambledetected_ = false;
    bool compress_ = false;
    uint32_t compressthreshold_ = 0;
};

class tcpsockp;

class tcpsock : public sock {
public:
    using timeout = tcpsock_timeout;

    // A client (connects on open).
    tcpsock(tsocktype type, const ipaddr& addr, bool handshake, uint64_t bufsize, uint64_t serverbufsize);
    // A server on a port (binds on open; listen makes it listen).
    tcpsock(tsocktype type, uint32_t port, bool handshake, uint64_t bufsize);
    // An accepted connection around its implementation (type ssl when the implementation is TLS).
    tcpsock(sockimpl* impl, bool handshake);
    ~tcpsock() override;

    bool open_default() override { return open(ustring()); }
    void close() override;
    sockimpl* getimpl() const override { return impl_.get(); }

    virtual bool open(const ustring& netbind);
    virtual bool reopen(const ustring& netbind);
    virtual void reset();
    virtual int listen(int backlog);
    // Accepts one connection (Algorithms of the handshake); none when the listener is closed.
    virtual tcpsock* acceptsock(ipaddr& peer, acceptfilter* filter, bool skiphandshake);
    virtual bool accept_into(class tcpsockp& out, ipaddr& peer, acceptfilter* filter, bool skiphandshake);

    // Raw bytes (the agent-control protocol): all bytes / exactly len bytes; count or -1.
    int32_t sendbytes(const void* data, int32_t len);
    int32_t recvbytes(void* buf, int32_t len, double secs);
    // Exactly len bytes into a slice of the receive buffer.
    int32_t recvfileref(fileref& out, int32_t len, double secs);

    ipaddr getlocalipaddr() const;
    ipaddr peeraddr() const;
    bool isssl() const;
    bool doprotocolhandshake(acceptfilter* filter);
    // "%s, Priv=%d, %s", or "Not open".
    ustring connectioninfo() const;
    void setconnecttimeout(double secs) { conntimeout_ = secs; }
    double connecttimeout() const { return conntimeout_; }
    void setencryption(const ustring& method) { encryption_ = method; }
    void setencryptstrength(const ustring& strength) { strength_ = strength; }
    void setaltcertdir(const ustring& dir) {
        altcertdir_ = dir;
        altcertdirset_ = true;
    }
    // TLS: the name the server's certificate is checked against (a server-list entry), for
    // sockets made from addresses; without one the address's names stand for the server.
    void setpeername(const ustring& name) { peername_ = name; }
    const ustring& peername() const { return peername_; }
    const ustring& encryption() const { return encryption_; }
    const ustring& encryptstrength() const { return strength_; }
    const ustring& altcertdir() const { return altcertdir_; }
    bool altcertdirset() const { return altcertdirset_; }
    void setcertoptions(bool loadchain, bool loadcert, bool verify) {
        loadchain_ = loadchain;
        loadcert_ = loadcert;
        verify_ = verify;
    }
    bool isclient() const { return client_; }
    bool handshakeon() const { return handshake_; }
    void setserverhandshakedone() { serverhandshakedone_ = true; }
    bool serverhandshakedone() const { return serverhandshakedone_; }

    // ---- factories: tcp makes a tcpsock, ssl an sslsock, any other type none. None opens the
    // socket but connectrange; the caller opens it (and makes a server listen).
    // A client with the handshake off; none while the program is ending.
    static tcpsock* createrawclient(tsocktype type, const ipaddr& addr);
    static bool createrawclient(tcpsockp& out, tsocktype type, const ipaddr& addr);
    // A client with the handshake on; none while the program is ending.
    static tcpsock* createclient(tsocktype type, const ipaddr& addr, uint64_t bufsize, uint64_t serverbufsize);
    // Also sets the connect time-out (seconds) and, for ssl, the encryption method and strength
    // and the alternative certificate directory (the address without port). A method may raise
    // the peer verification of the connection, never lower it.
    static bool createclient(tcpsockp& out, tsocktype type, const ipaddr& addr, uint64_t bufsize, uint64_t serverbufsize,
                             double conntimeout, const ustring& method, const ustring& strength);
    // A server on a port: handshake off / on with the buffer size.
    static tcpsock* createserver(tsocktype type, uint32_t port);
    static tcpsock* createserver(tsocktype type, uint32_t port, uint64_t bufsize);
    static bool createserver(tcpsockp& out, tsocktype type, uint32_t port);
    static bool createserver(tcpsockp& out, tsocktype type, uint32_t port, uint64_t bufsize);
    // Tries count ports from first port on, starting at a random one and wrapping: the first
    // client (handshake on) that opens, or none.
    static tcpsock* connectrange(tsocktype type, const ustring& host, int32_t firstport, int32_t count);
    static bool connectrange(tcpsockp& out, tsocktype type, const ustring& host, int32_t firstport, int32_t count);
    // The first port of the range on which a connect is refused (nothing listens), or -1.
    static int32_t getserverportfromrange(const ustring& host, int32_t firstport, int32_t count);

    // ---- the version handshake
    bool sendversion(uint32_t word);
    // The word, 0 with the handshake off, -1 on failure; raises timeout after 30 seconds.
    int64_t recvversion();
    // The client half; true when the server accepted.
    bool chkver();
    // The server half on an accepted connection.
    bool accept(acceptfilter* filter);
    // The implementation's protocol handshake, then the server half.
    bool startup_server(acceptfilter* filter);

    // Waits of the handshake, in seconds.
    static constexpr int reply_wait_secs = 120;
    static constexpr int word_wait_secs = 30;
    static constexpr int bounce_pause_secs = 30;

protected:
    // Makes the implementation when there is none (reopen: a server's on the wildcard address).
    void makeimpl(bool wildcard);
    tcpsockimpl* tcpimpl() const { return static_cast<tcpsockimpl*>(impl_.get()); }

    bool loadchain_ = false, loadcert_ = false, verify_ = false;
    bool altcertdirset_ = false;
    ustring encryption_;
    ustring strength_;
    ustring altcertdir_;
    ustring peername_;
    bool client_;
    double conntimeout_ = 0;
    std::unique_ptr<sockimpl> impl_;
    bool handshake_;
    bool serverhandshakedone_ = false;
};

class tcpsockp : public refcounter<tcpsock> {
public:
    using refcounter<tcpsock>::refcounter;
    using refcounter<tcpsock>::operator=;
    tcpsockp() noexcept = default;
    tcpsockp(const tcpsockp&) noexcept = default;
    tcpsockp& operator=(const tcpsockp&) noexcept = default;
    bool isnull() const noexcept { return get() == nullptr; }
};
