// ctl_man: the control manager of one child process (as a rule the engine qvtar), and its
// counted handle ctl_manp is the manager base's.
//
// The child calls the plug-in back and talks over its own control connection; the manager is the
// thread that serves that connection's receive queue (ctl_manbase). It copies the child's progress
// and wrap-up summaries to the operation's progress queue, posts the child's
// start_progress_qvtar, stop_progress_qvtar and remote forwards, its final wrap-up summary and its
// own ctl_man_exit to the supervisor (ctl_table::post_to_sup), passes the plug-in's commands to
// the child, and ends a child that stays silent for 120 s after a cancel (ctl_spawn::killit).
//
// Every end of a manager posts exactly one ctl_man_exit carrying its key: the child's exit
// notice, a lost connection without spawner, a cancel time-out without spawner, or a receive
// queue terminated elsewhere. The supervisor retires the manager on it.
//
// Threads: all handlers run on the manager's thread, one message at a time; other threads reach
// it through the queues (send_to_child, send_cancel only enqueue). `terminated` is atomic. The
// destructor's waits for the spawner are bounded: 60 s for its start, then 60 s for its end, then
// the child is ended and the end awaited at most 15 s more.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ctl/ctl_connection.h"
#include "ctl/ctl_manbase.h"
#include "ctl/ctl_queue.h"
#include "ctl/ctl_state.h"
#include "framework/ctl_spawn.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

class ctl_table;

class ctl_man : public ctl_manbase {
public:
    QV_TAGGED_NEW("ctl_man")

    // Silence allowed after a cancel before the child is ended.
    static constexpr int32_t cancel_timeout_secs = 120;
    // The destructor's waits for the spawner.
    static constexpr uint32_t start_wait_ms = 60000;
    static constexpr uint32_t end_wait_ms = 60000;
    static constexpr uint32_t after_kill_wait_ms = 15000;

    // The manager of the child that `spawner` starts (the spawner may be empty: a child started
    // elsewhere). The key names the manager in the table and in the thread name "ctl_man-<key>";
    // it is consumed (left empty).
    ctl_man(ustring& key, ctl_table* table, const ctl_statep& state, const ctl_spawnp& spawner);
    ~ctl_man() override;

    void body() override;

    // Installs the operation's progress queue; returns the one installed before.
    ctl_queuep swap_progress_queue(const ctl_queuep& queue);
    // Puts the message on the child's send queue; false once terminated or when not enqueued.
    bool send_to_child(const ctl_messagep& message, const ctl_queuep& reply);
    // A new cancel for the child (with "requestfrom" when origin is not empty).
    bool send_cancel(const ustring& origin);
    void set_subprocess_timeout_secs(uint32_t seconds);
    // Marks the manager terminated and wakes its dequeue.
    void terminate();
    void change_mykey(const ustring& newkey);

    ustring key() const { return key_; }
    int32_t get_child_pid() const { return spawnp_ ? spawnp_->get_child_pid() : -1; }
    void set_remote_agent_addr(const ustring& a) { remote_agent_addr_ = a; }
    void set_client_id(const ustring& c) { client_id_ = c; }
    stringlist& strings() { return strings_; }
    // Posts the message with its reply queue to the manager's own receive queue; false once
    // terminated or when not enqueued.
    bool post_self(const ctl_messagep& message, const ctl_queuep& reply);

    bool is_terminated() const { return terminated_.load(); }
    bool was_killed() const { return killed_.load(); }
    int32_t dequeue_timeout_secs() const { return dequeue_timeout; }
    const ctl_spawnp& spawner() const { return spawnp_; }

    // ---- handlers (manager thread) ----
    bool process_message(ctl_messagep message, ctl_queuep reply) override;
    bool process_browse_contents(ctl_messagep message, ctl_queuep reply) override;
    bool process_sessionprogress(ctl_messagep message, ctl_queuep reply) override;
    bool process_status_wrapup_summary(ctl_messagep message, ctl_queuep reply) override;
    bool process_cancel(ctl_messagep message, ctl_queuep reply) override;
    bool process_pause(ctl_messagep message, ctl_queuep reply) override;
    bool process_resume(ctl_messagep message, ctl_queuep reply) override;
    bool process_snapup(ctl_messagep message, ctl_queuep reply) override;
    bool process_workorder_status(ctl_messagep message, ctl_queuep reply) override;
    bool process_connect_notify(ctl_messagep message, ctl_queuep reply) override;
    bool process_disconnect_notify(ctl_messagep message, ctl_queuep reply) override;
    bool process_subprocess_exit_notify(ctl_messagep message, ctl_queuep reply) override;
    bool process_shutdown_connection(ctl_messagep message, ctl_queuep reply) override;
    bool process_start_progress_qvtar(ctl_messagep message, ctl_queuep reply) override;
    bool process_stop_progress_qvtar(ctl_messagep message, ctl_queuep reply) override;
    bool process_remote_forward(ctl_messagep message, ctl_queuep reply) override;
    bool dequeue_timed_out() override;
    virtual bool forward_to_initiator_agent(ctl_messagep message, bool flag);

private:
    // The child has ended: stop the loop, drop the connection, pass on the last wrap-up and post
    // ctl_man_exit.
    bool exit_cleanup();
    // Posts this manager's one ctl_man_exit (later calls do nothing).
    void post_exit();
    bool post_to_sup(const ctl_messagep& message, const ctl_queuep& reply);
    ustring plugin_and_wid(ustring& wid) const;

    ctl_spawnp spawnp_;
    mutable std::mutex queue_lock_;  // progresswrapup_queue_ (swapped by the operation's thread)
    ctl_queuep progresswrapup_queue_;
    ustring conn_key_;
    ustring key_;
    ustring remote_agent_addr_;
    ustring client_id_;
    stringlist strings_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> subprocess_timeout_set_{false};
    std::atomic<bool> killed_{false};
    std::atomic<bool> exit_posted_{false};
    ctl_connectionp connection_;  // the child's connection, from the connect notice
};
