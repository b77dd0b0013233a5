// Synchronous server calls, the receiver over one server connection, and the guard that keeps
// hash-directed messages off a connection while it is being rebuilt.
//
//   sendcallbase    the base of a synchronous call: one request goes out and the caller waits
//                   for its reply. Derived calls supply the transport (sendcall) and decide
//                   whether the server behind them takes log entries (log_allowed); the base
//                   sends log lines to the server as SYSLOG entries (log, also reachable as
//                   uplinkcallbase::log). A log line written while an entry is being sent on the
//                   same call is dropped, not sent (the busy flag), so logging never recurses.
//   nsKroLib::msgrecv::receiver / nsKroLib::serverreceiver
//                   what the dedup engine's receive thread reads from: the next message of one
//                   connection of the connection manager (not owned).
//   hashdirectguard sets a connection's bit in its owner's boolvect for its lifetime; senders
//                   on other threads read the bit and drop hash-directed messages meant for
//                   that connection meanwhile.
//
// Threads: a call object is used by one thread at a time (its busy flag guards recursion on
// that thread, not other threads); the guard's bit changes under the vector's lock and may be
// read from any thread while the guard lives.
#pragma once

#include <cstdint>

#include "server/message.h"
#include "srvconn/kmoconnect.h"
#include "strings/ustring.h"
#include "util/boolvect.h"

class sendcallbase {
public:
    explicit sendcallbase(bool logging) : logging_(logging) {}
    virtual ~sendcallbase() = default;
    sendcallbase(const sendcallbase&) = delete;
    sendcallbase& operator=(const sendcallbase&) = delete;

    // Sends the request and answers its reply (null when none came). `how` is handed to the
    // transport as it stands; the log path passes 0.
    virtual message sendcall(const message& request, int32_t how) = 0;
    // Whether the server behind this call takes log entries.
    virtual bool log_allowed(const ustring& text, bool wait) = 0;
    // Sends the text to the server as a SYSLOG entry: the text, this computer's name, the local
    // time with the zone's name and the program's version record. Without wait the request
    // carries flag A (no answer expected). A failed entry is only a trace line
    // "uplinkcallbase::log failed %s %s"; nothing is raised.
    virtual void log(const ustring& text, bool wait);

    bool busy() const noexcept { return busy_; }
    bool logging() const noexcept { return logging_; }

private:
    bool busy_ = false;
    bool logging_;
};

// The name the logging side knows the base by.
using uplinkcallbase = sendcallbase;

namespace nsKroLib {

namespace msgrecv {
class receiver {
public:
    virtual ~receiver() = default;
    // The next message; `wait` is the receive time-out in seconds (0: no limit).
    virtual message receive(double wait) = 0;
    virtual void close() = 0;
};
}  // namespace msgrecv

class serverreceiver : public msgrecv::receiver {
public:
    QV_TAGGED_NEW("serverreceiver")
    explicit serverreceiver(kmoconnect::connection* c) : conn_(c) {}
    // The connection's next message (kmoconnect::connection::recv): without a socket a made-up
    // failure (error 89, kind 5, R and E); a read time-out raises tcpsock::timeout.
    message receive(double wait) override;
    // Closes the connection (its socket); the receiver does not own it.
    void close() override;

private:
    kmoconnect::connection* conn_;
};

}  // namespace nsKroLib

class hashdirectguard {
public:
    // Traces "Disabling hash-directed messages on connection %d" and sets the bit.
    hashdirectguard(boolvect& owner, int32_t connection);
    // Traces "Enabling hash-directed messages on connection %d" and clears the bit.
    ~hashdirectguard();
    hashdirectguard(const hashdirectguard&) = delete;
    hashdirectguard& operator=(const hashdirectguard&) = delete;

private:
    boolvect& owner_;
    int32_t index_;
};
