// ctl_sup: the supervisor of a control process, and its counted handle ctl_supp.
//
// The supervisor is the one manager the control table holds as its `sup`: its state carries the
// conversation with whoever drives the process (the agent, through the call-home connection), so
// the table hands it the messages meant for the process as a whole (ctl_table::post_to_sup is
// its enq_recv). Beyond the manager base it ends its own loop on a `cancel` (process_cancel
// terminates its receive queue; the messages already queued are still taken), sends a `cancel`
// to every plug-in manager the table knows or to the one running a given work order
// (cancel_all_plugins), shuts itself down (terminate) and reports an exit code. The plug-ins
// derive their supervisors from it and give it a thread body that calls dequeue_loop.
//
// Threads: cancel_all_plugins and terminate are called from other threads than the supervisor's
// own (terminate waits for that thread; called on it, it does not wait). A derived supervisor
// whose body uses its own members calls terminate in its own destructor.
#pragma once

#include <cstdint>

#include "ctl/ctl_manbase.h"

class ctl_sup;

// The counted handle of a supervisor.
class ctl_supp : public refcounter<ctl_sup> {
public:
    using refcounter<ctl_sup>::refcounter;
    using refcounter<ctl_sup>::operator=;
    ctl_supp() noexcept = default;
    static const char* type_name() { return "ctl_supp<>"; }
};

class ctl_sup : public ctl_manbase {
public:
    // The thread is named "ctl_sup"; owner is kept for the derived supervisor (never read here).
    ctl_sup(void* owner, ctl_table* table, const ctl_statep& state);
    // terminate, then the manager base.
    ~ctl_sup() override;

    // Terminates the supervisor's own receive queue (not its reply queues): its loop ends once
    // the messages already queued are taken. False without a receive queue.
    bool process_cancel(ctl_messagep message, ctl_queuep reply) override;
    // The state's shutdown_connection (a shutdown_connection request on the send queue, both
    // queues terminated), then waits for the supervisor's thread.
    virtual void terminate();
    // The exit code the supervisor has settled on; the base has none (0xFFFFFFFF).
    virtual uint32_t exit_code();

    // Handles on the state's queues; empty without a state.
    ctl_queuep get_recv_queue() const;
    ctl_queuep get_send_queue() const;

    // Queues a `cancel` (requestfrom "qvagent", no reply queue) on the receive queue of every
    // manager in the table that has a state; with a work-order text ("W1#3"), only on the first
    // manager whose state runs that order. A cancel that cannot be queued is reported (error
    // 6621) and the walk goes on. Returns the number queued.
    int cancel_all_plugins(const ustring& wid_to_cancel);

    void* getowner() const { return owner; }

protected:
    void* owner;
};
