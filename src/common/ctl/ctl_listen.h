// ctl_listen: the listener of a control process, and its counted handle ctl_listenp.
//
// A process whose children call it back runs one listener: a thread that listens on a TCP port of
// the loopback address (the port asked for, or one the system chooses), accepts each connection
// from 127.0.0.1 and hands it to a handshake thread of its own. That thread reads the greeting
// (at most 300 seconds of the process clock), makes the server-side ctl_connection, enters it in
// the control table and runs its handshake, which finds the waiting manager's state through the
// table by the greeting's manager key. A peer that connects and stays silent therefore holds up
// nobody but itself. A port that cannot be opened is retried every 30 minutes until the run ends
// or the listener is terminated. TLS is used when the program's certificate files are present.
//
// Readiness: `ready` is set once the listener listens, and also when its body ends without
// listening, so start and the waits below never wait the full time for a listener that failed.
// listen_port answers the port only while the listener listens, -1 otherwise (never 0, which a
// child would take for a port to call).
//
// Threads: start, terminate and the waits are for the owner's thread; the listener's thread
// alone accepts. terminate closes the listening socket (which ends a pending accept), closes the
// sockets of greetings still pending and joins every thread of the listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "ctl/ctl_message.h"
#include "diag/graphable.h"
#include "diag/threadbase.h"
#include "diag/ulock.h"
#include "net/ipaddr.h"
#include "net/sock.h"
#include "strings/ustring.h"

class ctl_table;
class ctl_listen;

// The counted handle of a listener.
class ctl_listenp : public refcounter<ctl_listen> {
public:
    using refcounter<ctl_listen>::refcounter;
    using refcounter<ctl_listen>::operator=;
    ctl_listenp() noexcept = default;
    static const char* type_name() { return "ctl_listenp<>"; }
};

class ctl_listen : public threadbase {
public:
    // Waits of the listener, in milliseconds of the process clock.
    static constexpr uint32_t ready_wait_ms = 300000;
    static constexpr uint32_t retry_wait_ms = 1800000;
    static constexpr uint32_t terminate_ready_ms = 1000;
    // Greetings read at once; a connection beyond them is closed at once.
    static constexpr int max_pending_greetings = 64;

    // Port 0: the system chooses. allow_remote: peers other than 127.0.0.1 are let in (and the
    // listener binds every address); no listener of this system sets it.
    explicit ctl_listen(ctl_table* table);
    ctl_listen(ctl_table* table, uint32_t port, bool allow_remote);
    ~ctl_listen() override;

    // Starts the thread, then waits up to 300 seconds for `ready` (not with bit 0x10000 of the
    // debug flag x21); failure 14776 when it does not come.
    void start() override;
    void body() override;
    // A message with valid XML whose type is greeting.
    virtual bool is_greeting(const ctl_messagep& message);
    // Stops the listener (see the file comment); does nothing unless it became ready within a
    // second.
    void terminate();

    // Waits at most ms for `ready`: the port while the listener listens, else -1.
    int wait_ready_port(uint32_t ms);
    // Waits at most ms for `ready`: whether it was set.
    bool wait_ready(uint32_t ms);
    // The port while listening, else -1 (no wait).
    int listening_port() const { return listening_.load() ? static_cast<int>(port_.load()) : -1; }

    ctl_table* gettable() const { return table_; }

private:
    class greeter;
    friend class greeter;

    // Creates and opens the listening socket once; false when it cannot.
    bool open_socket(bool tls);
    // Waits for the retry interval, cut short by the cancel event or terminate; true when the
    // listener is still to go on.
    bool wait_retry();
    bool going_on() const;
    // One accepted connection: greeting, connection, table entry, handshake (on a greeter).
    void serve(const tcpsockp& sock, const ipaddr& peer);
    // Sets stopping, ends the retry wait, closes the listening socket, joins every thread.
    void stop_now();
    // Joins the greeters that finished; with all, closes the pending ones and joins every one.
    void reap(bool all);

    ctl_table* table_;
    bool allow_remote_;
    std::atomic<uint32_t> port_;
    std::mutex sock_lock_;  // listensock_
    tcpsockp listensock_;
    int backlog_ = 0x7FFFFFFF;
    uevent ready_;
    uevent stop_;  // set by terminate: ends the retry wait
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listening_{false};
    std::mutex greeters_lock_;
    std::list<std::unique_ptr<greeter>> greeters_;
};
