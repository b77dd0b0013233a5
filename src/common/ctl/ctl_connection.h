// ctl_connection: one agent-control connection (TCP on loopback, plain or TLS) between two
// processes, and its counted handle ctl_connectionp.
//
// The side that connects is the client (a plug-in calling its agent home, a child calling its
// plug-in back); the side that accepted is the server (the listener makes one per accepted
// socket). handshake() runs the start-up on the caller's thread: the client connects (with
// retries on the process clock), sends its greeting and reads the answer; the server reads the
// greeting, finds the conversation's state through the control table and answers with the agreed
// frame version. Then the connection runs two threads over its state (ctl_state.h):
//   sending    takes (message, reply queue) pairs off the send queue, remembers the requests that
//              wait for a reply (reply_pending, by message id) and writes the frames;
//   receiving  reads frames, hands a reply to the queue waiting for it and everything else to the
//              state's receive queue; posts time-out and disconnect notices.
// Frames are ctl_frame.h's; the framing operations (lowsend, getmsglen, lowrecv_checksize,
// lowrecv, lowdata) are used by the handshake and the two threads only.
//
// Failures that a requester waits on are never silent: a message that cannot be sent (too large,
// or a failed write) terminates the reply queue of its request, so the requester wakes with
// terminated_ret. A refused length word leaves the stream mid-frame, so the connection is closed
// (the receiving thread then posts its disconnect notice).
//
// Every wait (20 s between connect attempts, 60 s dequeues, 300 s greetings, the 10 s receive
// back-off, the 30 s shutdown wait) reads the process clock.
//
// Threads: handshake, terminate and wait belong to the owner; the maximum, the version and the
// notify switch are written before the threads start and only read afterwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ctl/ctl_message.h"
#include "ctl/ctl_queue.h"
#include "ctl/ctl_state.h"
#include "diag/graphable.h"
#include "files/fileref.h"
#include "net/ipaddr.h"
#include "net/sock.h"
#include "strings/datetime.h"
#include "strings/tassoc.h"
#include "strings/ustring.h"

class ctl_table;

// A manual-reset flag that threads wait for on the process clock.
class ctl_signal {
public:
    void set();
    bool is_set() const;
    // True when set within ms milliseconds of the process clock (negative: no limit).
    bool wait_ms(int64_t ms) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

class ctl_connection;

class ctl_connectionp : public refcounter<ctl_connection> {
public:
    using refcounter<ctl_connection>::refcounter;
    using refcounter<ctl_connection>::operator=;
    ctl_connectionp() noexcept = default;
    static const char* type_name() { return "ctl_connectionp<>"; }
};

class ctl_connection : public countptr {
public:
    QV_TAGGED_NEW("ctl_connection")

    class ctl_connection_send;
    class ctl_connection_recv;

    // Waits of the start-up and the threads, in seconds of the process clock.
    static constexpr int32_t greeting_wait_secs = 300;
    static constexpr int32_t connect_pause_secs = 20;
    static constexpr int32_t send_dequeue_secs = 60;
    static constexpr int32_t thread_start_wait_secs = 300;
    static constexpr int32_t recv_backoff_ms = 10000;
    static constexpr int32_t empty_receives_before_backoff = 10;
    static constexpr int32_t shutdown_wait_ms = 30000;

    // Client: connects to addr for the given state; term_state_queues: the destructor terminates
    // the state's queues.
    ctl_connection(ctl_table* table, const ctl_statep& state, const ipaddr& addr, bool term_state_queues);
    // Server: an accepted socket from peer; the state is found during the start-up.
    ctl_connection(ctl_table* table, const ipaddr& peer, const tcpsockp& sock);
    ~ctl_connection() override;
    ctl_connection(const ctl_connection&) = delete;
    ctl_connection& operator=(const ctl_connection&) = delete;

    // "address:port" of the socket's remote end; empty (warning 6657) without a socket.
    virtual ustring getkey();
    // Call before handshake: post connection notices, and the receive and send time-outs (0: none).
    virtual void enable_notify(bool notify, uint32_t recv_timeoutsecs, uint32_t send_timeoutsecs);
    // The start-up from a raw greeting frame (the bytes after the length word; empty: read it).
    virtual bool handshake(const fileref& greeting_frame, const ustring& mankey, int version, int32_t ctlport);
    virtual ctl_statep getstate();
    virtual void spare() {}
    // Waits for the sending thread, gives the peer 30 s to answer a shutdown, closes the socket,
    // waits for the receiving thread.
    virtual void wait();
    // Ends the connection: marks it terminated, optionally terminates every pending reply queue,
    // optionally waits (wait()), closes the socket.
    virtual void terminate(bool wait, bool terminate_reply_queues);

    // The start-up of either side; false when refused or failed (the threads exist only on
    // success, except one whose start timed out). Client: greeting may be empty (one is built),
    // version 0 means the current one. Server: greeting is the one already read, or empty.
    bool handshake(const ctl_messagep& greeting, const ustring& mankey, int version, int32_t ctlport,
                   const ustring& connect_arg);

    // ---- framing on a socket ----

    // false when the run stage is past wrap-up or the socket is missing or closed.
    bool check_continue(const tcpsockp& s, const char* method);
    // Prints, frames and writes one message; true when it was written. A message too large for
    // the maximum, or a failed write, gives false (reported as the process's state says).
    bool lowsend(const tcpsockp& s, const ctl_messagep& m, int version, bool loud);
    // Reads the length word; false when it could not be read or is shorter than the header.
    bool getmsglen(const tcpsockp& s, uint32_t& len, int32_t secs);
    // One frame: length word, size check (a refused length closes the socket: the stream is
    // mid-frame), frame. Empty when nothing usable arrived.
    ctl_messagep lowrecv_checksize(const tcpsockp& s, int32_t secs);
    // One frame of a length already read (0: read the length word first).
    ctl_messagep lowrecv(const tcpsockp& s, int32_t secs, uint32_t len);
    // A received frame (after its length word) as a message; empty when refused.
    ctl_messagep lowdata(fileref frame);
    // The maximum frame length for the current version (below 3 always 0xA00000; at 3 the request,
    // 0 or negative giving 0x10000000, never above it) and the send queue's admission limit.
    void set_mess_maxsize(int32_t requested);
    // The agreed version (1..3; above 3 lowered, 0 or negative ignored).
    void set_mess_version(int v);

    // The failure report after a send that did not go out (only with a non-quiet termination
    // reason recorded): 6668 socket closed, 6667 quiet, 6666 loud with the masked message.
    void report_send_failure(const tcpsockp& s, const ctl_messagep& m, int retcode, bool loud);

    // ---- start-up pieces ----
    bool get_ssl_flag();
    tcpsockp connect(const ipaddr& addr, bool use_ssl, const ustring& connect_arg);
    bool startup_client(tcpsockp& s, const ustring& mankey, const ctl_messagep& greeting, int version, bool use_ssl,
                        const ustring& connect_arg);
    bool startup_server(const tcpsockp& s, const ctl_messagep& greeting, int32_t ctlport);
    ctl_messagep recv_greeting(const tcpsockp& s);
    bool startup_send(const ctl_statep& state, const tcpsockp& s);
    bool startup_recv(const tcpsockp& s);

    // ---- process-wide settings ----

    // Whether control connections use TLS when the process has a supervisor: the programs set it
    // from their flag "ctlusessl".
    static void set_ctlusessl(bool on);
    static bool ctlusessl();
    // Connect attempts (1 by default; below 1 means without limit).
    static void set_connect_attempts(int32_t n);
    static int32_t connect_attempts();
    // The TLS certificate folder of control sockets (empty: the library's).
    static void set_ssl_certdir(const ustring& dir);
    static ustring ssl_certdir();

    // ---- what the owner and tests look at ----

    int mess_version() const { return mess_version_; }
    uint32_t mess_maxsize() const { return mess_maxsize_; }
    bool is_server() const { return is_server_; }
    bool notify() const { return notify_; }
    tcpsockp socket() const;
    const ipaddr& address() const { return addr_; }
    bool is_terminated() const { return terminated_.value() != 0; }
    const ctl_signal& shutdown_sent() const { return shutdown_sent_; }
    const ctl_signal& shutdown_received() const { return shutdown_received_; }
    // The number of requests waiting for their reply.
    uint32_t pending_replies();
    // Set: get_ssl_flag answers false.
    bool no_ssl = false;

private:
    friend class ctl_connection_send;
    friend class ctl_connection_recv;

    int lowsend_rc(const tcpsockp& s, const ctl_messagep& m, int version, bool loud);
    // refused: a length word was read and refused (the stream is then mid-frame).
    bool getmsglen(const tcpsockp& s, uint32_t& len, int32_t secs, bool& refused);
    void post_notice(int type, const char* failtrace);
    // Removes a pending reply entry; the queue it held (empty when none).
    ctl_queuep take_pending(const ustring& mid, bool& found);
    void close_socket();
    // Called inside a catch block of a thread body: nothing may escape it, so the exception is
    // logged, the socket closed (the peer and the other thread see the end) and the manager told.
    void thread_failed(const char* who, const char* failtrace);

    ctl_table* table_;
    bool is_server_;
    ctl_statep statep_;
    ipaddr addr_;
    mutable std::mutex sock_lock_;  // sockp_ (the handle; the socket itself is thread-safe)
    tcpsockp sockp_;
    tassoc<ustring, ctl_queuep> reply_pending_{32};
    datetime last_send_{0};
    uint32_t send_timeoutsecs_ = 0;
    std::unique_ptr<ctl_connection_send> sendt_;
    datetime last_recv_{0};
    uint32_t recv_timeoutsecs_ = 0;
    std::unique_ptr<ctl_connection_recv> recvt_;
    bool term_state_queues_;
    lockedint terminated_;
    bool notify_ = false;
    ctl_signal shutdown_sent_;
    ctl_signal shutdown_received_;
    ctl_signal stop_;  // set by terminate: ends the receive back-off at once
    int mess_version_ = 1;
    uint32_t mess_maxsize_ = 0xA00000;
};
