#include "framework/ctl_man.h"

#include "ctl/ctl_connection.h"
#include "ctl/ctl_message.h"
#include "ctl/ctl_table.h"
#include "diag/debug.h"
#include "flags/uapp.h"
#include "logs/output.h"

namespace {

bool is_enqueued(int r) { return r == ctl_queue::enqueued_ret; }

}  // namespace

ctl_man::ctl_man(ustring& key, ctl_table* table, const ctl_statep& state, const ctl_spawnp& spawner)
    : ctl_manbase(table, state), spawnp_(spawner) {
    key_ = key;
    key.clear();
    setname(ustring::format("ctl_man-%s", key_.c_str()));
    if (!state) {
        user_message(output::ERROR, "ctl_man::ctl_man()2 null statep, terminating thread");
        terminated_ = true;
    } else {
        ctl_trace("ctl_man::ctl_man()2 started up '%s' (%d)", key_.c_str(), spawnp_ ? 0 : 1);
    }
}

ctl_man::~ctl_man() {
    ctl_trace("ctl_man::~ctl_man");
    if (spawnp_) {
        ctl_trace("ctl_man::~ctl_man() waiting for spawnp to start (with timeout)");
        if (!spawnp_->wait_started(start_wait_ms)) {
            ctl_trace("ctl_man::~ctl_man() waiting for spawnp to start timedout!");
        } else {
            ctl_trace("ctl_man::~ctl_man() waiting for spawnp to exit");
            int32_t status = -1;
            bool done = spawnp_->wait_finished(end_wait_ms, status);
            if (!done) {
                // A child that neither ends nor answers is ended, and its end awaited a bounded time.
                ctl_trace("ctl_man::~ctl_man() spawnp did not finish, ending the child");
                spawnp_->killit();
                done = spawnp_->wait_finished(after_kill_wait_ms, status);
            }
            ctl_trace("ctl_man::~ctl_man() spawnp finished %d, retcode %d", done ? 1 : 0, done ? static_cast<int>(status) : -1);
            if (statep) statep->terminate_send_queue();
        }
    }
    if (statep) statep->terminate_recv_queue();
    // The thread must be gone before the members it uses are.
    threadbase::wait();
    connection_.release();
    {
        std::lock_guard<std::mutex> g(queue_lock_);
        progresswrapup_queue_.release();
    }
    spawnp_.release();
}

void ctl_man::body() {
    if (spawnp_) spawnp_->start();
    if (!terminated_) dequeue_loop();
    // Whatever ended the loop, the supervisor hears of this manager's end once.
    post_exit();
    ctl_trace("ctl_man::body exiting %d terminated:%d %s", spawnp_ ? 0 : 1, terminated_ ? 1 : 0, getname().c_str());
}

ctl_queuep ctl_man::swap_progress_queue(const ctl_queuep& queue) {
    std::lock_guard<std::mutex> g(queue_lock_);
    ctl_queuep old = progresswrapup_queue_;
    progresswrapup_queue_ = queue;
    return old;
}

bool ctl_man::send_to_child(const ctl_messagep& message, const ctl_queuep& reply) {
    if (terminated_) return false;
    return enq_send(message, reply) != 0;
}

bool ctl_man::send_cancel(const ustring& origin) {
    if (!statep) return false;
    ctl_messagep cancel(new ctl_message(ctl_message::type(ctl_message::type::cancel)));
    cancel->set_arg_cancel(statep->getpid(), statep->getwid(), origin);
    return send_to_child(cancel, ctl_queuep());
}

void ctl_man::set_subprocess_timeout_secs(uint32_t seconds) {
    ctl_trace("ctl_man::set_subprocess_timeout_secs(%u) called on %s", seconds, key_.c_str());
    dequeue_timeout = static_cast<int32_t>(seconds);
    subprocess_timeout_set_ = true;
}

void ctl_man::terminate() {
    ctl_trace("ctl_man::terminate");
    terminated_ = true;
    int r = statep ? statep->enq_recv(ctl_messagep(), ctl_queuep()) : 0;
    ctl_trace("ctl_man::terminated, enqueue of empty message for send thread ret %d", r);
}

void ctl_man::change_mykey(const ustring& newkey) {
    if (newkey == key_) {
        ctl_trace("ctl_man::change_mykey given same key, no change necessary");
        return;
    }
    ctl_trace("ctl_man::change_mykey replacing lookup key '%s' with key '%s'", key_.c_str(), newkey.c_str());
    ctl_manp me = table ? table->lookup_manager(key_) : ctl_manp();
    if (me)
        table->enter_manager(newkey, me);
    else
        user_message(output::ERROR, "ctl_man::change_mykey cannot find ctl_man for key '%s'", key_.c_str());
    key_ = newkey;
}

bool ctl_man::post_self(const ctl_messagep& message, const ctl_queuep& reply) {
    if (terminated_) return false;
    return is_enqueued(enq_recv(message, reply));
}

bool ctl_man::post_to_sup(const ctl_messagep& message, const ctl_queuep& reply) {
    return table != nullptr && is_enqueued(table->post_to_sup(message, reply));
}

ustring ctl_man::plugin_and_wid(ustring& wid) const {
    if (!statep) return ustring();
    wid = statep->getwid().image();
    return statep->getpid().name();
}

// ---- handlers ----

bool ctl_man::process_message(ctl_messagep message, ctl_queuep reply) {
    if (message) message->set_last_ctl_man_key(key_);
    return ctl_manbase::process_message(message, reply);
}

bool ctl_man::process_browse_contents(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_browse_contents");
    return send_to_child(message, reply);
}

bool ctl_man::process_sessionprogress(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_sessionprogress");
    if (!message) return false;
    if (statep) statep->set_last_progress(message);
    ctl_queuep q;
    {
        std::lock_guard<std::mutex> g(queue_lock_);
        q = progresswrapup_queue_;
    }
    if (q && statep) q->enqueue(statep->status_message(), ctl_queuep());
    return true;
}

bool ctl_man::process_status_wrapup_summary(ctl_messagep message, ctl_queuep reply) {
    if (!message) return false;
    ctl_trace("ctl_man::process_status_wrapup_summary\n%s\n", message->image_masked().c_str());
    if (statep) statep->set_last_progress(message);
    ctl_queuep q;
    {
        std::lock_guard<std::mutex> g(queue_lock_);
        q = progresswrapup_queue_;
    }
    if (q) q->enqueue(message, ctl_queuep());
    return true;
}

bool ctl_man::process_cancel(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_cancel");
    if (statep) statep->set_flags(0x2, true);
    dequeue_timeout = cancel_timeout_secs;
    return send_to_child(message, reply);
}

bool ctl_man::process_pause(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_pause");
    return post_send(message, reply);
}

bool ctl_man::process_resume(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_resume");
    return post_send(message, reply);
}

bool ctl_man::process_snapup(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_snapup start");
    return false;
}

bool ctl_man::process_workorder_status(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_workorder_status");
    if (!message) return false;
    ctl_queuep q;
    {
        std::lock_guard<std::mutex> g(queue_lock_);
        q = progresswrapup_queue_;
    }
    if (!q) {
        ctl_trace("ctl_man::process_workorder_status no progresswrapup queue");
        return false;
    }
    return is_enqueued(q->enqueue(message, ctl_queuep()));
}

bool ctl_man::process_connect_notify(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_connect_notify");
    if (!message) return false;
    conn_key_ = message->get_conn_key();
    connection_ = table ? table->lookup_connection(conn_key_) : ctl_connectionp();
    if (!connection_) {
        user_message(output::WARNING, "ctl_connection object '%s' not found", conn_key_.c_str());
        return false;
    }
    return true;
}

bool ctl_man::process_disconnect_notify(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_disconnect_notify key:'%s'", key_.c_str());
    if (!spawnp_) exit_cleanup();
    return true;
}

bool ctl_man::process_subprocess_exit_notify(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_subprocess_exit_notify");
    return exit_cleanup();
}

bool ctl_man::process_shutdown_connection(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_shutdown_connection");
    if (message && message->getack() && statep) {
        message->set_ack(false);
        int r = statep->enq_send(message, ctl_queuep());
        ctl_trace("ctl_man::process_shutdown_connection enqueue_ret %d", r);
    }
    if (statep) statep->terminate_send_queue();
    return true;
}

bool ctl_man::process_start_progress_qvtar(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_start_progress_qvtar");
    if (post_to_sup(message, ctl_queuep())) return true;
    user_message(output::WARNING, "unable to post to sup while starting progress qvtar");
    return false;
}

bool ctl_man::process_stop_progress_qvtar(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_stop_progress_qvtar");
    if (post_to_sup(message, ctl_queuep())) return true;
    user_message(output::WARNING, "Unable to post to sup while stopping progress qvtar");
    return false;
}

bool ctl_man::process_remote_forward(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_man::process_remote_forward");
    if (message) message->setkey(key_);
    if (post_to_sup(message, reply)) return true;
    user_message(output::WARNING, "Unable to post remote forward message to sup");
    return false;
}

bool ctl_man::dequeue_timed_out() {
    const bool cancelled = statep && (statep->flags() & 0x2) != 0;
    if (cancelled) {
        ustring wid;
        const ustring plugin = plugin_and_wid(wid);
        if (!spawnp_) {
            user_message(output::ERROR, "ctl_man::dequeue_loop_timeout INTERNAL missing ctl_spawn for Plugin %s workorder %s",
                         plugin.c_str(), wid.c_str());
            return false;  // the body still posts ctl_man_exit
        }
        user_message(output::ERROR, "<6678>CTL: Unable to cancel timed-out Plugin:%s Workorder:%s, killing process",
                     plugin.c_str(), wid.c_str());
        spawnp_->killit();
        killed_ = true;
        return true;
    }
    if (subprocess_timeout_set_) {
        if (statep) statep->set_flags(0x2, true);
        dequeue_timeout = cancel_timeout_secs;
        ctl_trace("ctl_man::dequeue_loop_timedout sending cancel to %s", key_.c_str());
        return send_cancel(ustring());
    }
    return true;
}

bool ctl_man::forward_to_initiator_agent(ctl_messagep message, bool flag) {
    ctl_trace("ctl_man::forward_to_initiator_agent remote_agent_ip:'%s'", remote_agent_addr_.c_str());
    return false;
}

bool ctl_man::exit_cleanup() {
    ctl_trace("ctl_man::exit_cleanup '%s:%s'", key_.c_str(), conn_key_.c_str());
    if (statep) statep->terminate_recv_queue();
    if (table != nullptr) {
        ctl_connectionp gone = table->remove_connection(conn_key_);
        gone.release();
    }
    ctl_messagep last = statep ? statep->last_progress() : ctl_messagep();
    if (last && last->gettype() == ctl_message::type::status_wrapup_summary)
        post_to_sup(last, ctl_queuep());
    else
        ctl_trace("ctl_man::exit_cleanup no wrapup");
    post_exit();
    ctl_trace("ctl_man::exit_cleanup done");
    return true;
}

void ctl_man::post_exit() {
    if (exit_posted_.exchange(true)) return;
    ctl_messagep bye(new ctl_message(ctl_message::type(ctl_message::type::ctl_man_exit)));
    bye->setkey(key_);
    post_to_sup(bye, ctl_queuep());
}
