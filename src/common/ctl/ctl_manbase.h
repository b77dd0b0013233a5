// ctl_manbase: the base of every control manager, and its counted handle ctl_manp.
//
// A manager is a thread bound to one conversation (ctl_state): it alone takes (message, reply
// queue) pairs off the state's receive queue, one at a time, and hands each to the virtual
// handler of its type. A concrete manager overrides the handlers of the types it serves and gives
// the thread a body that calls dequeue_loop (after any set-up of its own). Every handler of the
// base accepts nothing: it returns false, and the loop reports the message ("failed to process
// message type ...", then error 6677) and takes the next one.
//
// A request that wants an answer ("ack" true) travels with a reply queue; the handler answers
// with enqueue_response on that queue (for a request that came over a connection the state made
// it the connection's send queue). The base answers nothing by itself.
//
// Waits: one dequeue waits at most dequeue_timeout seconds (60) of the process clock; when it
// times out the loop asks dequeue_timed_out whether to go on (the base: yes).
//
// Threads: the handlers run on the manager's own thread; enq_recv, enq_send, post_recv,
// post_send and enqueue_response may be called from any thread (the queues lock themselves).
// Destroying a manager joins its thread but does not stop it: end the loop first (terminate the
// state's receive queue).
#pragma once

#include <cstdint>

#include "ctl/ctl_message.h"
#include "ctl/ctl_queue.h"
#include "ctl/ctl_state.h"
#include "diag/graphable.h"
#include "diag/threadbase.h"
#include "strings/ustring.h"

class ctl_table;
class ctl_manbase;

// The counted handle of a manager (ctl_manbase or a subclass).
class ctl_manp : public refcounter<ctl_manbase> {
public:
    using refcounter<ctl_manbase>::refcounter;
    using refcounter<ctl_manbase>::operator=;
    ctl_manp() noexcept = default;
    static const char* type_name() { return "ctl_manp<>"; }
};

class ctl_manbase : public threadbase {
public:
    // The handler of one message type: takes its own references to the message and reply queue.
    using handler = bool (ctl_manbase::*)(ctl_messagep, ctl_queuep);

    // The thread is named "ctl_manbase-<wid with its number>", or "ctl_manbase" without a state.
    ctl_manbase(ctl_table* table, const ctl_statep& state);
    ~ctl_manbase() override;

    // Takes messages until the receive queue is terminated, a dequeue fails, the state is gone or
    // dequeue_timed_out says stop.
    virtual void dequeue_loop();
    // Dispatches one message by type; progress_request (38) goes to the state's progress list.
    virtual bool process_message(ctl_messagep message, ctl_queuep reply);

    // One handler per message type, in this order (the type each serves is in its name).
    virtual bool process_browse_contents(ctl_messagep message, ctl_queuep reply);
    virtual bool process_list_snapup_contents(ctl_messagep message, ctl_queuep reply);
    virtual bool process_sessionprogress(ctl_messagep message, ctl_queuep reply);
    virtual bool process_status_wrapup_summary(ctl_messagep message, ctl_queuep reply);
    virtual bool process_status_get(ctl_messagep message, ctl_queuep reply);
    virtual bool process_cancel(ctl_messagep message, ctl_queuep reply);
    virtual bool process_pause(ctl_messagep message, ctl_queuep reply);
    virtual bool process_resume(ctl_messagep message, ctl_queuep reply);
    virtual bool process_snapup(ctl_messagep message, ctl_queuep reply);
    virtual bool process_restore(ctl_messagep message, ctl_queuep reply);
    virtual bool process_validate(ctl_messagep message, ctl_queuep reply);
    virtual bool process_perform_command_loop(ctl_messagep message, ctl_queuep reply);
    virtual bool process_query_cache(ctl_messagep message, ctl_queuep reply);
    virtual bool process_agent_status(ctl_messagep message, ctl_queuep reply);
    virtual bool process_pwx_status(ctl_messagep message, ctl_queuep reply);
    virtual bool process_hfs_status(ctl_messagep message, ctl_queuep reply);
    virtual bool process_activation(ctl_messagep message, ctl_queuep reply);
    virtual bool process_adhoc_request(ctl_messagep message, ctl_queuep reply);
    virtual bool process_plugin_list(ctl_messagep message, ctl_queuep reply);
    virtual bool process_workorder_list(ctl_messagep message, ctl_queuep reply);
    virtual bool process_workorder_status(ctl_messagep message, ctl_queuep reply);
    virtual bool process_settings_get(ctl_messagep message, ctl_queuep reply);
    virtual bool process_settings_change(ctl_messagep message, ctl_queuep reply);
    virtual bool process_connect_notify(ctl_messagep message, ctl_queuep reply);
    virtual bool process_recv_timeout_notify(ctl_messagep message, ctl_queuep reply);
    virtual bool process_send_timeout_notify(ctl_messagep message, ctl_queuep reply);
    virtual bool process_disconnect_notify(ctl_messagep message, ctl_queuep reply);
    virtual bool process_subprocess_exit_notify(ctl_messagep message, ctl_queuep reply);
    virtual bool process_shutdown_connection(ctl_messagep message, ctl_queuep reply);
    virtual bool process_ctl_man_exit(ctl_messagep message, ctl_queuep reply);
    virtual bool process_ctl_assist_exit(ctl_messagep message, ctl_queuep reply);
    virtual bool process_ctl_remote_exit(ctl_messagep message, ctl_queuep reply);
    virtual bool process_start_progress_qvtar(ctl_messagep message, ctl_queuep reply);
    virtual bool process_stop_progress_qvtar(ctl_messagep message, ctl_queuep reply);
    virtual bool process_workorder_progress(ctl_messagep message, ctl_queuep reply);
    virtual bool process_remote_forward(ctl_messagep message, ctl_queuep reply);
    virtual bool process_update_fc_status(ctl_messagep message, ctl_queuep reply);
    virtual bool process_max_changed_date(ctl_messagep message, ctl_queuep reply);
    virtual bool process_federate_clients(ctl_messagep message, ctl_queuep reply);
    virtual bool process_cid_query(ctl_messagep message, ctl_queuep reply);
    virtual bool process_secondary_session_ticket(ctl_messagep message, ctl_queuep reply);
    virtual bool process_ctl_event(ctl_messagep message, ctl_queuep reply);
    virtual bool process_ctl_request(ctl_messagep message, ctl_queuep reply);
    virtual bool process_twp_start_backup_session(ctl_messagep message, ctl_queuep reply);
    virtual bool process_twp_end_session(ctl_messagep message, ctl_queuep reply);
    virtual bool process_twp_start_recover_session(ctl_messagep message, ctl_queuep reply);
    virtual bool process_twp_abort_session(ctl_messagep message, ctl_queuep reply);
    virtual bool process_twp_update_session_progress(ctl_messagep message, ctl_queuep reply);
    virtual bool process_twp_set_log_options(ctl_messagep message, ctl_queuep reply);
    virtual bool process_twp_log_message(ctl_messagep message, ctl_queuep reply);
    // Every type without a handler of its own (and numbers outside the table).
    virtual bool process_unhandled(ctl_messagep message, ctl_queuep reply);
    // A dequeue waited dequeue_timeout seconds for nothing: true keeps the loop going.
    virtual bool dequeue_timed_out();

    // The handler that process_message calls for a type (process_unhandled for every type
    // without one; null for 38, which process_message handles itself).
    static handler handler_of(int type);

    // One step of the loop; false when the loop is to end (queue_terminated set when the queue
    // was terminated).
    bool dequeue_single(bool& queue_terminated);

    // Answers a request: the message onto the reply queue (with no reply queue of its own). False,
    // with a warning, for an empty message or queue or when the queue refuses it.
    static bool enqueue_response(const ctl_messagep& message, const ctl_queuep& reply);

    // The state's queue operations (ctl_queue result codes; null_ret with a warning without a
    // state); the post forms answer whether the pair was enqueued.
    int enq_recv(const ctl_messagep& message, const ctl_queuep& reply = ctl_queuep());
    int enq_send(const ctl_messagep& message, const ctl_queuep& reply = ctl_queuep());
    bool post_recv(const ctl_messagep& message, const ctl_queuep& reply = ctl_queuep());
    bool post_send(const ctl_messagep& message, const ctl_queuep& reply = ctl_queuep());
    int deq_recv(ctl_messagep& message, ctl_queuep& reply, int32_t seconds);
    int deq_send(ctl_messagep& message, ctl_queuep& reply, int32_t seconds);

    ctl_table* gettable() const { return table; }
    // A new handle on the state served (possibly empty).
    ctl_statep getstate() const { return statep; }
    int32_t get_dequeue_timeout() const { return dequeue_timeout; }
    void set_dequeue_timeout(int32_t seconds) { dequeue_timeout = seconds; }

protected:
    ctl_table* table;  // the process's control table (not counted)
    ctl_statep statep;  // the state served; may be empty
    int32_t dequeue_timeout = 60;

private:
    // The default of every handler: drops both handles, not handled.
    static bool not_handled(ctl_messagep& message, ctl_queuep& reply);
};
