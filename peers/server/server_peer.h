// The backup-server peer: a small server of our own that tests of the client's sockets and
// server protocol talk to over real TCP on loopback.
//
// It listens on 127.0.0.1 or ::1 (port 0: an ephemeral port), answers the version word of each
// new connection as scripted, then reads frames and answers each request: a one-shot script
// first, else the handler registered for the request's command, else an echo (R set, same serial
// and seq). Requests with flag A get no echo. Faults are data: a reply can be cut, carry a
// wrong length or check word, a short packet, be stalled on the peer's clock, or be replaced by
// a dropped or reset connection. Everything received is recorded for the test to read.
//
// Threads: one accept thread and one thread per connection. Every public member may be called
// from any thread; handlers run on the connection's thread without the peer's lock held.
// stop() (also run by the destructor) wakes every wait and joins every thread.
#pragma once

#include "peer_clock.h"
#include "peer_codec.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace serverpeer {

enum class family { v4, v6 };

// How one connection's version word is answered.
struct handshake_plan {
    enum class action {
        accept,              // 0x3000000D: scrambling on
        accept_unscrambled,  // 0x7000000D: scrambling off
        mismatch,            // 0x30000000 | word (another version), then close
        bounce,              // 0, then close
        silent_close,        // close without an answer
        hold,                // never answer; keep the connection until the client leaves
        raw,                 // answer `word` as given; go on only when its low byte is 13
        skip,                // no handshake: frames at once
    };
    action act = action::accept;
    uint32_t word = 12;
    int64_t delay_ns = 0;  // wait on the peer clock before answering
};

// A fault applied to the bytes of one reply.
struct fault {
    enum class kind {
        none,
        cut,           // send the first `value` bytes of the framed reply, then close
        length_word,   // send `value` in place of the length word, then the message
        bad_check,     // the check word inverted
        short_packet,  // at most 2 data bytes, no padding, pad count 3
        truncate,      // send only `value` message bytes, under a length word that says so
        drop,          // close the connection instead of replying
        reset,         // reset the connection (SO_LINGER 0) instead of replying
    };
    kind k = kind::none;
    uint32_t value = 0;
};

// One reply as a handler builds it.
struct outgoing {
    outgoing() = default;
    explicit outgoing(frame m) : msg(std::move(m)) {}
    frame msg;
    compression comp = compression::none;  // data sent in this buffer layout, flag 0x10 set
    fault f;
    int64_t delay_ns = 0;      // stall on the peer clock before sending
    bool close_after = false;  // close the connection once the reply is out
};

// A scripted answer as plain data (the scenario file's "reply" lines).
struct rule {
    enum class answer { echo, reply, none };
    answer a = answer::echo;
    uint8_t error = 0;  // reply: the error byte
    bytes data;         // reply: the data
    compression comp = compression::none;
    fault f;
    int64_t delay_ns = 0;
    bool close_after = false;

    // Builders: rule::echo().with(fault::kind::cut, 10), rule::reply(28, data).stall(ns) ...
    static rule echo() { return rule{}; }
    static rule none() {
        rule r;
        r.a = answer::none;
        return r;
    }
    static rule reply(uint8_t error, bytes data = {}) {
        rule r;
        r.a = answer::reply;
        r.error = error;
        r.data = std::move(data);
        return r;
    }
    rule with(fault::kind k, uint32_t value = 0) const {
        rule r = *this;
        r.f.k = k;
        r.f.value = value;
        return r;
    }
    rule compressed(compression c) const {
        rule r = *this;
        r.comp = c;
        return r;
    }
    rule stall(int64_t ns) const {
        rule r = *this;
        r.delay_ns = ns;
        return r;
    }
    rule then_close() const {
        rule r = *this;
        r.close_after = true;
        return r;
    }
};

// What a handler sees of its connection. Later protocol state (logins, node) grows here.
struct session {
    uint64_t id = 0;
    uint32_t version_word = 0;
    bool compression_agreed = false;
    bool scramble = true;
    // Set by a login the peer accepted (peer_login.h): session requests need it.
    bool logged_in = false;
    std::string account;
    // The server-side connection this socket was bound to (OPENCONNECTION), 0 when none.
    uint32_t bound_connection = 0;
};

using handler = std::function<std::optional<outgoing>(const frame& request, session& s)>;

// One message as the peer received it.
struct received {
    uint64_t connection = 0;  // 0: a datagram
    std::string from;         // a datagram's sender, "address port"
    uint32_t length_word = 0;
    bytes raw;      // the message bytes as they came (after the length word, if any)
    decoded d;      // status, frame (data uncompressed), whether scrambled / compressed
    const frame& msg() const { return d.msg; }
    bool ok() const { return d.status == decode_status::ok; }
};

// One connection as the peer saw it.
struct connection_record {
    uint64_t id = 0;
    std::string peer;                      // "address port"
    std::optional<uint32_t> version_word;  // as received
    std::optional<uint32_t> reply_word;    // as sent
    std::optional<uint32_t> bad_length;    // a length word refused (the connection then closed)
    bool closed = false;
    bool tls = false;         // the TLS handshake completed (options.tls)
    std::string tls_version;  // as negotiated: "TLSv1.2", "TLSv1.3"; empty without TLS
};

class server_peer {
public:
    struct options {
        family fam = family::v4;
        uint16_t port = 0;          // 0: ephemeral
        clock* clk = nullptr;       // null: the machine's clock
        bool crc = false;           // check CRC-32 on receive, send CRC-32 check words
        size_t max_message = 65412 + max_framing;  // longest length word taken
        size_t max_uncompressed = 64u << 20;       // largest data after uncompressing
        bool udp = false;  // also answer datagrams (a frame without length word) on udp_port()
        handshake_plan handshake;   // for connections with no scripted plan
        // TLS (1.2 or later) on every connection, after accept and before the version word:
        // the peer's certificate (PEM, chain allowed) and its private key (PEM). A connection
        // whose TLS handshake fails is closed and recorded without a version word.
        struct tls_files {
            std::string cert, key;
        };
        std::optional<tls_files> tls;
    };

    server_peer();
    explicit server_peer(options o);
    ~server_peer();
    server_peer(const server_peer&) = delete;
    server_peer& operator=(const server_peer&) = delete;

    // Binds, listens and starts accepting; once per peer. False (with errno set) when the port
    // can't be had, or (EINVAL) when the TLS certificate or key can't be loaded. Connections are numbered from 1 in the order they are accepted.
    bool start();
    // Closes every connection and the listener, wakes every wait and joins every thread.
    void stop();
    uint16_t port() const { return port_; }
    // The datagram port (options.udp): the TCP port's number when it was free, else another.
    uint16_t udp_port() const { return udp_port_; }
    // "127.0.0.1" or "::1".
    std::string address() const;

    // ---- Scripts (set before or while connections run) ----
    // Handshake plans taken by the next connections in order; then options().handshake.
    void script_handshake(handshake_plan p);
    void set_default_handshake(handshake_plan p);
    // One-shot rule for the next request (of `command`, or of any command when none).
    void script_once(rule r, std::optional<uint16_t> command = std::nullopt);
    // The command-handler table: the handler answers every request of that command.
    void on_command(uint16_t command, handler h);
    void on_command(uint16_t command, rule r);
    // Turns a rule into a reply to `request` (nullopt for answer::none).
    static std::optional<outgoing> apply(const rule& r, const frame& request);

    // ---- What was received ----
    std::vector<received> requests() const;
    std::vector<connection_record> connections() const;
    // Waits until n requests (or connections, or closed connections) are recorded. The guard is
    // real time and only keeps a broken test from hanging; a passing wait returns as soon as
    // the condition holds.
    bool wait_requests(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(20));
    bool wait_connections(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(20));
    bool wait_closed(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(20));
    // Number of replies held by a delay on the peer clock right now.
    size_t stalled() const;
    bool wait_stalled(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(20));

    // Sends a frame on a connection outside any request (scrambled as the connection is).
    bool push(uint64_t connection, const outgoing& out);

private:
    struct conn;
    void accept_loop();
    void datagram_loop();
    bool open_udp();
    void run_session(std::shared_ptr<conn> c);
    bool do_handshake(conn& c);
    bool tls_accept(conn& c);
    bool wait_io(int fd, short events);
    bool read_exact(conn& c, uint8_t* p, size_t n);
    bool write_all(conn& c, const uint8_t* p, size_t n);
    bool send_reply(conn& c, const outgoing& out);
    bytes build(bool scramble, const outgoing& out) const;
    bool wait_delay(int64_t ns);
    std::optional<outgoing> dispatch(const frame& request, session& s);
    void close_conn(conn& c, bool reset);
    template <class Pred>
    bool wait_guarded(std::chrono::milliseconds guard, Pred pred);

    options opt_;
    clock* clk_;
    ssl_ctx_st* tls_ = nullptr;
    int listen_fd_ = -1;
    int stop_fd_ = -1;  // an eventfd, readable once stop() ran
    uint16_t port_ = 0;
    std::thread acceptor_;
    int udp_fd_ = -1;
    uint16_t udp_port_ = 0;
    std::thread datagrams_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    uint64_t next_id_ = 1;
    size_t stalled_ = 0;
    std::deque<handshake_plan> handshakes_;
    std::deque<std::pair<std::optional<uint16_t>, rule>> once_;
    std::map<uint16_t, handler> handlers_;
    std::vector<received> log_;
    std::vector<std::shared_ptr<conn>> conns_;
    std::vector<std::thread> threads_;
};

}  // namespace serverpeer
