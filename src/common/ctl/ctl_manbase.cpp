#include "ctl/ctl_manbase.h"

#include "ctl/ctl_basic.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "logs/output.h"

namespace {

using T = ctl_message::type;

// The handler slot of every type number 0..63; null for 38 (progress_request), which
// process_message takes itself.
struct dispatch_table {
    ctl_manbase::handler slot[T::end_of_mtype_enum];
    dispatch_table() {
        for (auto& s : slot) s = &ctl_manbase::process_unhandled;
        slot[T::browse_contents] = &ctl_manbase::process_browse_contents;
        slot[T::list_snapup_contents] = &ctl_manbase::process_list_snapup_contents;
        slot[T::sessionprogress] = &ctl_manbase::process_sessionprogress;
        slot[T::status_wrapup_summary] = &ctl_manbase::process_status_wrapup_summary;
        slot[T::status_get] = &ctl_manbase::process_status_get;
        slot[T::cancel] = &ctl_manbase::process_cancel;
        slot[T::pause] = &ctl_manbase::process_pause;
        slot[T::resume] = &ctl_manbase::process_resume;
        slot[T::snapup] = &ctl_manbase::process_snapup;
        slot[T::restore] = &ctl_manbase::process_restore;
        slot[T::validate] = &ctl_manbase::process_validate;
        slot[T::perform_command_loop] = &ctl_manbase::process_perform_command_loop;
        slot[T::query_cache] = &ctl_manbase::process_query_cache;
        slot[T::agent_status] = &ctl_manbase::process_agent_status;
        slot[T::pwx_status] = &ctl_manbase::process_pwx_status;
        slot[T::hfs_status] = &ctl_manbase::process_hfs_status;
        slot[T::activation] = &ctl_manbase::process_activation;
        slot[T::adhoc_request] = &ctl_manbase::process_adhoc_request;
        slot[T::plugin_list] = &ctl_manbase::process_plugin_list;
        slot[T::workorder_list] = &ctl_manbase::process_workorder_list;
        slot[T::workorder_status] = &ctl_manbase::process_workorder_status;
        slot[T::get_settings] = &ctl_manbase::process_settings_get;
        slot[T::change_settings] = &ctl_manbase::process_settings_change;
        slot[T::connect_notify] = &ctl_manbase::process_connect_notify;
        slot[T::recv_timeout_notify] = &ctl_manbase::process_recv_timeout_notify;
        slot[T::send_timeout_notify] = &ctl_manbase::process_send_timeout_notify;
        slot[T::disconnect_notify] = &ctl_manbase::process_disconnect_notify;
        slot[T::subprocess_exit_notify] = &ctl_manbase::process_subprocess_exit_notify;
        slot[T::shutdown_connection] = &ctl_manbase::process_shutdown_connection;
        slot[T::ctl_man_exit] = &ctl_manbase::process_ctl_man_exit;
        slot[T::ctl_assist_exit] = &ctl_manbase::process_ctl_assist_exit;
        slot[T::ctl_remote_exit] = &ctl_manbase::process_ctl_remote_exit;
        slot[T::start_progress_qvtar] = &ctl_manbase::process_start_progress_qvtar;
        slot[T::stop_progress_qvtar] = &ctl_manbase::process_stop_progress_qvtar;
        slot[T::progress_request] = nullptr;
        slot[T::progress_response] = &ctl_manbase::process_workorder_progress;
        slot[T::remote_forward] = &ctl_manbase::process_remote_forward;
        slot[T::update_fc_status] = &ctl_manbase::process_update_fc_status;
        slot[T::send_max_changed_date] = &ctl_manbase::process_max_changed_date;
        slot[T::federate_clients] = &ctl_manbase::process_federate_clients;
        slot[T::cid_query] = &ctl_manbase::process_cid_query;
        slot[T::secondary_session_ticket] = &ctl_manbase::process_secondary_session_ticket;
        slot[T::ctl_event] = &ctl_manbase::process_ctl_event;
        slot[T::ctl_request] = &ctl_manbase::process_ctl_request;
        slot[T::twp_start_backup_session] = &ctl_manbase::process_twp_start_backup_session;
        slot[T::twp_end_session] = &ctl_manbase::process_twp_end_session;
        slot[T::twp_start_recover_session] = &ctl_manbase::process_twp_start_recover_session;
        slot[T::twp_abort_session] = &ctl_manbase::process_twp_abort_session;
        slot[T::twp_update_session_progress] = &ctl_manbase::process_twp_update_session_progress;
        slot[T::twp_set_log_options] = &ctl_manbase::process_twp_set_log_options;
        slot[T::twp_log_message] = &ctl_manbase::process_twp_log_message;
    }
};

const dispatch_table& table_of_handlers() {
    static const dispatch_table t;
    return t;
}

ustring run_stage_text() {
    RunStage& rs = uapp::current() != nullptr ? uapp::current()->runstage() : RunStage::process();
    return rs.stagename(RunStage::stage());
}

ustring thread_name_for(const ctl_statep& state) {
    if (!state) return ustring("ctl_manbase");
    return ustring::format("ctl_manbase-%s", state->getwid().image(true).c_str());
}

}  // namespace

ctl_manbase::handler ctl_manbase::handler_of(int type) {
    if (type < 0 || type >= T::end_of_mtype_enum) return &ctl_manbase::process_unhandled;
    return table_of_handlers().slot[type];
}

ctl_manbase::ctl_manbase(ctl_table* table_, const ctl_statep& state)
    : threadbase(thread_name_for(state)), table(table_), statep(state) {
    ctl_trace("ctl_manbase::ctl_manbase()");
}

ctl_manbase::~ctl_manbase() {
    ctl_trace("ctl_manbase::~ctl_manbase()");
    statep.release();
}

bool ctl_manbase::not_handled(ctl_messagep& message, ctl_queuep& reply) {
    message.release();
    reply.release();
    return false;
}

// ---- the loop ----

void ctl_manbase::dequeue_loop() {
    ctl_trace("ctl_manbase::dequeue_loop()");
    bool queue_terminated = false;
    while (dequeue_single(queue_terminated) && !queue_terminated) {
    }
    ctl_trace("ctl_manbase::dequeue_loop() exiting queuetermd:%d %s", queue_terminated ? 1 : 0,
              run_stage_text().c_str());
}

bool ctl_manbase::dequeue_single(bool& queue_terminated) {
    ctl_statep state = statep;
    ctl_queuep queue = state ? state->recv_queue() : ctl_queuep();
    if (!queue) {
        if (state) ctl_trace("ctl_state::deq_recv() null default_recv_queue!");
        user_message(output::WARNING, "recv_queuep is null");
        return false;
    }
    ctl_messagep message;
    ctl_queuep reply;
    const int ret = queue->dequeue(message, reply, dequeue_timeout);
    switch (ret) {
    case ctl_queue::terminated_ret:
        queue_terminated = true;
        ctl_trace("ctl_manbase::dequeue_single() exiting loop queueterm:%d mess.isnull():%d", 1, message ? 0 : 1);
        return false;
    case ctl_queue::timeout_ret:
        ctl_trace("ctl_manbase::dequeue_single dequeue timeout - re-dequeue");
        return dequeue_timed_out();
    case ctl_queue::null_ret:
        user_message(output::WARNING, "recv_queuep is null");
        return false;
    default:
        break;
    }
    if (!message) {
        user_message(output::ERROR, "<6676>Null CTL message received on non-terminated queue");
        return true;
    }
    const bool ack = message->getack();
    if (ack && !reply)
        user_message(output::WARNING, "message needs ack, but received null response queue!");
    else if (!ack && reply)
        ctl_trace("ctl_manbase::dequeue_single response queue non-null, message doesn't need ack!");
    if (!statep) return false;
    // The masked text is taken first: the handler may change the message.
    ctl_messagep held = message;
    if (!process_message(std::move(message), std::move(reply)))
        user_message(output::ERROR, "<6677>Error processing CTL message \"%s\"", held->image_masked("\n").c_str());
    return true;
}

bool ctl_manbase::process_message(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_manbase::process_message()");
    if (!message) {
        user_message(output::WARNING, "Null message encountered while processing!");
        reply.release();
        return false;
    }
    if (ctl_tracing())
        ctl_trace("ctl_manbase::process_message() Processing message \"%s\"", message->image_masked("\n").c_str());
    if (!message->element || !message->element->valid) {
        user_message(output::WARNING, "invalid message!");
        return false;
    }
    const int type = message->gettype();
    bool done;
    if (type == T::progress_request) {
        if (statep)
            statep->push_progress_request(message);
        else
            ctl_trace("ctl_manbase::process_message() null statep!");
        done = true;
    } else {
        done = (this->*handler_of(type))(message, reply);
    }
    if (!done) user_message(output::WARNING, "failed to process message type %d %s", type, T::image(type));
    ctl_trace("ctl_manbase::process_message() done");
    return done;
}

bool ctl_manbase::dequeue_timed_out() { return true; }

// ---- answering and the state's queues ----

bool ctl_manbase::enqueue_response(const ctl_messagep& message, const ctl_queuep& reply) {
    ctl_trace("ctl_manbase::enqueue_response queueing response message %d %d", message ? 0 : 1, reply ? 0 : 1);
    if (!message) {
        user_message(output::WARNING, "Received null response message while enquing!");
        return false;
    }
    if (!reply) {
        user_message(output::WARNING, "Received null response queue while enquing!");
        return false;
    }
    const int ret = reply->enqueue(message, ctl_queuep());
    if (ret != ctl_queue::enqueued_ret)
        user_message(output::WARNING, "Enqueue returned %d! while enquing response", ret);
    return ret == ctl_queue::enqueued_ret;
}

int ctl_manbase::enq_recv(const ctl_messagep& message, const ctl_queuep& reply) {
    ctl_statep state = statep;
    if (!state) {
        user_message(output::WARNING, "Null statep while placing message on recv queue!");
        return ctl_queue::null_ret;
    }
    return state->enq_recv(message, reply);
}

int ctl_manbase::enq_send(const ctl_messagep& message, const ctl_queuep& reply) {
    ctl_statep state = statep;
    if (!state) {
        user_message(output::WARNING, "Null statep while placing message on send_queue");
        return ctl_queue::null_ret;
    }
    return state->enq_send(message, reply);
}

bool ctl_manbase::post_recv(const ctl_messagep& message, const ctl_queuep& reply) {
    return enq_recv(message, reply) == ctl_queue::enqueued_ret;
}

bool ctl_manbase::post_send(const ctl_messagep& message, const ctl_queuep& reply) {
    return enq_send(message, reply) == ctl_queue::enqueued_ret;
}

int ctl_manbase::deq_recv(ctl_messagep& message, ctl_queuep& reply, int32_t seconds) {
    ctl_statep state = statep;
    if (!state) {
        user_message(output::WARNING, "null statep while removing message from recv_queue!");
        return ctl_queue::null_ret;
    }
    return state->deq_recv(message, reply, seconds);
}

int ctl_manbase::deq_send(ctl_messagep& message, ctl_queuep& reply, int32_t seconds) {
    ctl_statep state = statep;
    if (!state) {
        user_message(output::WARNING, "Null statep while removing message frmo send_queue!");
        return ctl_queue::null_ret;
    }
    return state->deq_send(message, reply, seconds);
}

// ---- the default handlers ----

#define CTL_DEFAULT_HANDLER(name)                                          \
    bool ctl_manbase::name(ctl_messagep message, ctl_queuep reply) {       \
        return not_handled(message, reply);                                \
    }
#define CTL_TRACED_HANDLER(name)                                           \
    bool ctl_manbase::name(ctl_messagep message, ctl_queuep reply) {       \
        ctl_trace("ctl_manbase::" #name);                                  \
        return not_handled(message, reply);                                \
    }

CTL_DEFAULT_HANDLER(process_browse_contents)
CTL_DEFAULT_HANDLER(process_list_snapup_contents)
CTL_DEFAULT_HANDLER(process_sessionprogress)
CTL_DEFAULT_HANDLER(process_status_wrapup_summary)
CTL_DEFAULT_HANDLER(process_status_get)
CTL_DEFAULT_HANDLER(process_cancel)
CTL_DEFAULT_HANDLER(process_pause)
CTL_DEFAULT_HANDLER(process_resume)
CTL_TRACED_HANDLER(process_snapup)
CTL_DEFAULT_HANDLER(process_restore)
CTL_DEFAULT_HANDLER(process_validate)
CTL_DEFAULT_HANDLER(process_perform_command_loop)
CTL_DEFAULT_HANDLER(process_agent_status)
CTL_DEFAULT_HANDLER(process_pwx_status)
CTL_DEFAULT_HANDLER(process_hfs_status)
CTL_DEFAULT_HANDLER(process_activation)
CTL_DEFAULT_HANDLER(process_adhoc_request)
CTL_DEFAULT_HANDLER(process_plugin_list)
CTL_DEFAULT_HANDLER(process_workorder_list)
CTL_TRACED_HANDLER(process_workorder_status)
CTL_TRACED_HANDLER(process_settings_get)
CTL_TRACED_HANDLER(process_settings_change)
CTL_TRACED_HANDLER(process_connect_notify)
CTL_DEFAULT_HANDLER(process_recv_timeout_notify)
CTL_DEFAULT_HANDLER(process_send_timeout_notify)
CTL_DEFAULT_HANDLER(process_disconnect_notify)
CTL_DEFAULT_HANDLER(process_subprocess_exit_notify)
CTL_DEFAULT_HANDLER(process_shutdown_connection)
CTL_DEFAULT_HANDLER(process_ctl_man_exit)
CTL_DEFAULT_HANDLER(process_ctl_assist_exit)
CTL_DEFAULT_HANDLER(process_ctl_remote_exit)
CTL_TRACED_HANDLER(process_start_progress_qvtar)
CTL_TRACED_HANDLER(process_stop_progress_qvtar)
CTL_TRACED_HANDLER(process_workorder_progress)
CTL_TRACED_HANDLER(process_remote_forward)
CTL_TRACED_HANDLER(process_update_fc_status)
CTL_TRACED_HANDLER(process_max_changed_date)
CTL_TRACED_HANDLER(process_federate_clients)
CTL_TRACED_HANDLER(process_cid_query)
CTL_TRACED_HANDLER(process_secondary_session_ticket)
CTL_TRACED_HANDLER(process_twp_start_backup_session)
CTL_TRACED_HANDLER(process_twp_end_session)
CTL_TRACED_HANDLER(process_twp_start_recover_session)
CTL_TRACED_HANDLER(process_twp_abort_session)
CTL_TRACED_HANDLER(process_twp_update_session_progress)
CTL_TRACED_HANDLER(process_twp_set_log_options)
CTL_TRACED_HANDLER(process_twp_log_message)
CTL_DEFAULT_HANDLER(process_unhandled)

#undef CTL_DEFAULT_HANDLER
#undef CTL_TRACED_HANDLER

bool ctl_manbase::process_query_cache(ctl_messagep message, ctl_queuep reply) {
    ctl_trace("ctl_manbase::process_query_cache processing workorder");
    return not_handled(message, reply);
}

bool ctl_manbase::process_ctl_event(ctl_messagep message, ctl_queuep reply) {
    if (ctl_tracing() && message) {
        const ctl_message::ctl_event event(message);
        ctl_trace("ctl_manbase::process_ctl_event: %s", event.image().c_str());
    }
    return not_handled(message, reply);
}

bool ctl_manbase::process_ctl_request(ctl_messagep message, ctl_queuep reply) {
    if (ctl_tracing() && message) {
        const ctl_message::ctl_request request(message);
        ctl_trace("ctl_manbase::process_ctl_request: %s", request.image().c_str());
    }
    return not_handled(message, reply);
}
