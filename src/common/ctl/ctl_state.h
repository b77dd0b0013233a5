// ctl_state: the state of one conversation (usually one control connection and the manager that
// serves it), and its counted handle ctl_statep.
//
// It holds the connection's send and receive queues (ctl_queue.h), the peer's identity (client
// ids, plug-in id, work-order id), the status of the work order being run (start and finish
// times, exit code, error text, last progress message), a set of flags and the pending progress
// requests. The connection's threads read the send queue and fill the receive queue; managers read
// the receive queue and fill the send queue.
//
// Threads: the flags and the progress-request list are guarded by the state's lock, the sequence
// number by its own; the queues are thread-safe. The identity is fixed at construction. The work
// order's status fields (set_finished, set_last_progress, ...) are written by the one thread that
// runs the work order and read under the lock.
// Lifetime: the connection, its manager and the control table hold handles; the last release
// destroys the state and drops its handles on the two queues.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "ctl/ctl_message.h"
#include "ctl/ctl_queue.h"
#include "diag/graphable.h"
#include "flags/pluginid.h"
#include "server/widtype.h"
#include "strings/datetime.h"
#include "strings/ustring.h"

class logfile;
class waitqueue;

class ctl_state;

class ctl_statep : public refcounter<ctl_state> {
public:
    using refcounter<ctl_state>::refcounter;
    using refcounter<ctl_state>::operator=;
    ctl_statep() noexcept = default;
    static const char* type_name() { return "ctl_statep<>"; }
};

class ctl_state : public countptr {
public:
    QV_TAGGED_NEW("ctl_state")

    // Flags used by the control layer; the plug-in framework assigns further bits (2, 4, 0x200).
    enum : uint32_t {
        flag_finished = 0x1,          // the work order has finished
        flag_shutdown_queued = 0x20,  // a shutdown_connection request has been enqueued
        flag_countdown = 0x40,        // seq counts down
        flag_snapup = 0x80,           // the work order is a backup
        flag_restore = 0x100,         // the work order is a restore
        flag_notify = 0x400,          // post connection notices (server side of the start-up)
    };

    // Empty queue handles are replaced by new queues named "send-<wid>" and "recv-<wid>".
    ctl_state(const cidset& cids, const pidtype& pid, const widtype& wid, const ustring& tag,
              const ctl_queuep& send_queue = ctl_queuep(), const ctl_queuep& recv_queue = ctl_queuep());
    ~ctl_state() override;
    ctl_state(const ctl_state&) = delete;
    ctl_state& operator=(const ctl_state&) = delete;

    // ---- queues (results are ctl_queue::result codes) ----

    // With "ack" set the reply queue is the one given or, when empty, the send queue (so the
    // answer goes back over the connection); without "ack" a given reply queue is dropped.
    int enq_recv(const ctl_messagep& message, const ctl_queuep& reply = ctl_queuep());
    // As enq_recv on the send queue, except that with "ack" set the reply queue is exactly the one
    // given.
    int enq_send(const ctl_messagep& message, const ctl_queuep& reply = ctl_queuep());
    // Dequeue from the send or receive queue; null_ret without that queue.
    int deq_send(ctl_messagep& message, ctl_queuep& reply, int32_t seconds);
    int deq_recv(ctl_messagep& message, ctl_queuep& reply, int32_t seconds);
    // Enqueues one shutdown_connection request (the first call only), then terminates both
    // queues without their reply queues; the sending thread still sends the queued request.
    void shutdown_connection();
    // Terminate that queue (not its reply queues); true.
    bool terminate_send_queue();
    bool terminate_recv_queue();
    ctl_queuep send_queue() const { return send_queue_; }
    ctl_queuep recv_queue() const { return recv_queue_; }

    // ---- flags and sequence ----

    void set_flags(uint32_t bits, bool on);
    uint32_t flags() const;
    // The sequence number; advancing adds -1 in countdown mode, else +1.
    int32_t next_seq(bool advance);
    // Countdown on: seq -2 and counting down; off: seq 1 and counting up.
    void set_countdown(bool on);

    // ---- identity and work-order status ----

    cidset getcids() const { return cids_; }
    pidtype getpid() const { return pid_; }
    widtype getwid() const { return wid_; }
    const ustring& tag() const { return tag_; }
    widtype getwid2() const;
    void setwid2(const widtype& w);
    bool is_finished() const { return (flags() & flag_finished) != 0; }
    bool is_snapup() const { return (flags() & flag_snapup) != 0; }
    bool is_restore() const { return (flags() & flag_restore) != 0; }
    datetime started() const;
    datetime finished() const;
    int32_t exitcode() const;
    ustring errormessage() const;
    // Records the end of the work order: finish time, exit code and error text, and flag 0x1.
    void set_finished(const datetime& when, int32_t exitcode, const ustring& errormessage);
    void set_started(const datetime& when);
    ctl_messagep last_progress() const;
    void set_last_progress(const ctl_messagep& m);
    // The type name of restore (flag 0x100), else of snapup (flag 0x80), else "none".
    ustring work_kind() const;

    // ---- progress requests (first in, first out) ----

    // Appends; when a waiter is set, pushes an empty element on it.
    void push_progress_request(const ctl_messagep& m);
    // The oldest request, removed; empty when there is none.
    ctl_messagep pop_progress_request();
    // The wait queue told of every pushed request (not owned; null for none).
    void set_progress_waiter(waitqueue* w);

    // A new workorder_status message describing the state: ack off, the identity, startUTC,
    // cumlative_duration (now - started), the last progress message as its child, work, and, once
    // finished, finishUTC, exitcode and errormessage.
    ctl_messagep status_message() const;

    // ---- the conversation's own log (optional; closed and freed with the state) ----

    void set_log(std::unique_ptr<logfile> log);
    logfile* log() const { return log_.get(); }

    // Spare slots for the users of the state; the control layer never reads them.
    ctl_messagep spare_message;
    bool spare_flag = false;

private:
    int enq(const ctl_queuep& q, const char* who, const char* qname, const ctl_messagep& message,
            const ctl_queuep& reply, bool default_to_send);

    std::unique_ptr<logfile> log_;
    mutable std::mutex lock_;  // flags_, the status fields, progress_requests_, progress_waiter_
    const cidset cids_;
    const pidtype pid_;
    const widtype wid_;
    widtype wid2_{ustring(""), -1};
    const ustring tag_;
    ctl_messagep last_progress_;
    uint32_t flags_ = 0;
    datetime started_;
    datetime finished_{datetime::unix_epoch};
    int32_t exitcode_ = 0;
    ustring errormessage_;
    std::mutex seq_lock_;
    int32_t seq_ = 1;
    ctl_queuep send_queue_;
    ctl_queuep recv_queue_;
    std::deque<ctl_messagep> progress_requests_;
    waitqueue* progress_waiter_ = nullptr;
};
