#include "ctl/ctl_sup.h"

#include "ctl/ctl_table.h"
#include "flags/uapp.h"
#include "logs/output.h"

ctl_sup::ctl_sup(void* owner_, ctl_table* table_, const ctl_statep& state)
    : ctl_manbase(table_, state), owner(owner_) {
    setname(ustring("ctl_sup"));
    ctl_trace("ctl_sup::ctl_sup()");
}

ctl_sup::~ctl_sup() {
    ctl_trace("ctl_sup::~ctl_sup()");
    terminate();
}

ctl_queuep ctl_sup::get_recv_queue() const {
    ctl_statep state = statep;
    if (!state) {
        ctl_trace("ctl_sup::get_recv_queue() statep is null!");
        return ctl_queuep();
    }
    return state->recv_queue();
}

ctl_queuep ctl_sup::get_send_queue() const {
    ctl_statep state = statep;
    if (!state) {
        ctl_trace("ctl_sup::get_send_queue() statep is null!");
        return ctl_queuep();
    }
    return state->send_queue();
}

bool ctl_sup::process_cancel(ctl_messagep message, ctl_queuep reply) {
    ctl_queuep queue = get_recv_queue();
    bool done = false;
    if (queue) {
        queue->terminate(false);
        done = true;
    } else {
        ctl_trace("ctl_sup::process_cancel() null ctl_sup recv queue!");
    }
    message.release();
    reply.release();
    return done;
}

int ctl_sup::cancel_all_plugins(const ustring& wid_to_cancel) {
    if (table == nullptr) return 0;
    stringlist keys;
    table->manager_keys(keys);
    ctl_trace("ctl_sup::cancel_all_plugins count:%d", static_cast<int>(keys.size()));
    int queued = 0;
    for (const ustring& key : keys) {
        ctl_statep state = table->lookup_manager_statep(key);
        if (!state) continue;
        const widtype wid = state->getwid();
        if (!wid_to_cancel.empty() && !wid_to_cancel.equal_nocase(wid.image(true))) continue;
        ctl_messagep cancel = new ctl_message(ctl_message::type::cancel);
        cancel->set_arg_cancel(state->getpid(), wid);
        cancel->set_text(ctl_message::attr::requestfrom, ustring("qvagent"));
        const int ret = state->enq_recv(cancel, ctl_queuep());
        if (ret == ctl_queue::enqueued_ret)
            ++queued;
        else
            user_message(output::ERROR, "<6621>CTL: Unable to cancel plug-in %s:%s (%s)", state->getpid().name().c_str(),
                         wid.image(true).c_str(), ctl_queue::result_name(ret));
        if (!wid_to_cancel.empty()) {
            ctl_trace("ctl_sup::cancel_all_plugins wid_to_cancel='%s'", wid_to_cancel.c_str());
            break;
        }
    }
    ctl_trace("ctl_sup::cancel_all_plugins done");
    return queued;
}

void ctl_sup::terminate() {
    ctl_trace("ctl_sup::terminate()");
    if (ctl_statep state = statep) state->shutdown_connection();
    // On the supervisor's own thread (a handler, or the last handle dropped there) the loop ends
    // by itself once it returns; waiting for it here would wait for ever.
    if (threadbase::current() != this) wait();
    ctl_trace("ctl_sup::terminate() done");
}

uint32_t ctl_sup::exit_code() { return 0xFFFFFFFFu; }
