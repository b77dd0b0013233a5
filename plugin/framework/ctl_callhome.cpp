#include "framework/ctl_callhome.h"

#include "ctl/ctl_table.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "util/exitcodes.h"

namespace {

int stage_now() { return RunStage::stage(); }

RunStage& runstage() { return uapp::current() != nullptr ? uapp::current()->runstage() : RunStage::process(); }

}  // namespace

ctl_callhome::ctl_callhome(ctl_table* table, const ctl_statep& state, const ipaddr& agent, const ustring& interface_text)
    : ctl_callhome(table, state, agent, interface_text, ustring("proprietary"), false) {}

ctl_callhome::ctl_callhome(ctl_table* table, const ctl_statep& state, const ipaddr& agent, const ustring& interface_text,
                           const ustring& encryption, bool reconnect)
    : threadbase(ustring("ctl_callhome")),
      table_(table),
      agent_(agent),
      encryption_(encryption),
      interface_(interface_text),
      reconnect_(reconnect),
      state_(state) {
    stop_.create();
    start();
}

ctl_callhome::~ctl_callhome() {
    ctl_trace("ctl_callhome::~ctl_callhome() Entered");
    terminate();
    threadbase::wait();
    ctl_trace("ctl_callhome::~ctl_callhome() Exiting");
    stop_.close();
    connection_.release();
    state_.release();
}

void ctl_callhome::body() {
    ctl_trace("ctl_callhome::body() Entered");
    if (!state_) {
        ctl_trace("ctl_callhome()::body() null ctl_statep!");
        ctl_trace("ctl_callhome::body() Finished");
        return;
    }
    while (stage_now() <= RSTAGE_RUNNING && !stopped()) {
        ctl_connectionp conn(new ctl_connection(table_, state_, agent_, false));
        {
            std::lock_guard<std::mutex> g(conn_lock_);
            connection_ = conn;
        }
        if (stopped()) break;
        ctl_trace("ctl_callhome::body() Continue handshake");
        const bool ok = conn->handshake(ctl_messagep(), interface_, 0, 0, ustring());
        connected_ = ok;
        if (ok) {
            ctl_trace("ctl_callhome::body() Waiting for threads to finish");
            conn->wait();
            ctl_trace("ctl_callhome::body() Threads finished");
        } else {
            ctl_trace("ctl_callhome::body() Unable to handshake!");
        }
        ctl_trace("ctl_callhome::body() terminating connection");
        conn->terminate(true, true);
        ctl_trace("ctl_callhome::body() connection terminated");
        {
            std::lock_guard<std::mutex> g(conn_lock_);
            connection_.release();
        }
        if (stage_now() > RSTAGE_RUNNING || stopped()) break;
        if (!reconnect_) {
            // The agent is gone (or never answered): the plug-in cannot report anything more, so
            // it ends rather than wait for a supervisor that waits for the agent.
            user_message(output::ERROR, ok ? "Lost the control connection to the agent, ending"
                                           : "Unable to complete the control connection to the agent, ending");
            runstage().startTermination(EXIT_CONNECT, "agent connection ended", true);
            state_->terminate_send_queue();
            state_->terminate_recv_queue();
            break;
        }
        RunStage::wait_cancel(reconnect_wait_ms);
    }
    ctl_trace("ctl_callhome::body() Finished");
}

int ctl_callhome::send(const ctl_messagep& message, const ctl_queuep& reply) {
    if (stopped()) return ctl_queue::terminated_ret;
    if (!message) {
        ctl_trace("ctl_callhome::send() attempt to send null message!");
        return ctl_queue::null_ret;
    }
    if (!message->getack() && reply) ctl_trace("ctl_callhome::send() message requires no ack, yet response queue is non-null!");
    return state_ ? state_->enq_send(message, reply) : ctl_queue::null_ret;
}

int ctl_callhome::sendrecv(const ctl_messagep& message, ctl_messagep& reply, int32_t seconds) {
    if (stopped()) return ctl_queue::terminated_ret;
    if (!message) {
        ctl_trace("ctl_callhome::sendrecv() attempt to send null message!");
        return ctl_queue::null_ret;
    }
    ctl_queuep answers;
    if (message->getack()) answers = ctl_queuep(new ctl_queue(ustring("callhome-tmp")));
    if (send(message, answers) != ctl_queue::enqueued_ret) {
        ctl_trace("ctl_callhome::sendrecv() attempt to send message failed!");
        return ctl_queue::null_ret;
    }
    if (!answers) return ctl_queue::null_ret;
    int result = ctl_queue::null_ret;
    int32_t budget = seconds;
    while (!stopped()) {
        ctl_trace("ctl_callhome::sendrecv() waiting for response on queue %s", answers->name().c_str());
        ctl_queuep unused;
        result = answers->dequeue(reply, unused, reply_slice_secs);
        ctl_trace("ctl_callhome::sendrecv() received response %s on queue %s", ctl_queue::result_name(result),
                  answers->name().c_str());
        if (seconds >= 1) budget -= reply_slice_secs;
        if (result != ctl_queue::timeout_ret) break;
        if (seconds >= 1 && budget <= 0) break;
    }
    return result;
}

void ctl_callhome::terminate() {
    ctl_trace("ctl_callhome::terminate() Entered");
    stopped_ = true;
    stop_.set();
    if (state_) {
        state_->terminate_send_queue();
        state_->terminate_recv_queue();
    }
    ctl_connectionp conn;
    {
        std::lock_guard<std::mutex> g(conn_lock_);
        conn = connection_;
    }
    // Closing the socket ends the connection's threads, which releases the body's wait.
    if (conn) conn->terminate(false, true);
    ctl_trace("ctl_callhome::terminate() Exiting");
}
