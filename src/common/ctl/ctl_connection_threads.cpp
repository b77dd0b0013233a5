// ctl_connection: the sending and receiving threads, reply routing, notices, and the end of a
// connection (terminate, wait).
#include "ctl/ctl_connection_threads.h"

#include <exception>

#include "diag/debug.h"
#include "diag/uexception.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "logs/catalogue.h"
#include "logs/output.h"
#include "util/exitcodes.h"

namespace {

// "Now" of the notices: whole seconds.
datetime now_seconds() { return datetime::now(); }

uint64_t since(const datetime& then) {
    const uint64_t now = now_seconds().value();
    return now > then.value() ? now - then.value() : 0;
}

}  // namespace

void ctl_connection::post_notice(int type, const char* failtrace) {
    if (!statep_) return;
    ctl_messagep m(new ctl_message(type));
    switch (type) {
        case ctl_message::type::send_timeout_notify:
            m->set_timeout_stamp(now_seconds(), since(last_send_));
            break;
        case ctl_message::type::recv_timeout_notify:
            m->set_timeout_stamp(now_seconds(), since(last_recv_));
            break;
        default:
            m->set_disconnect_stamp(now_seconds(), getkey());
            break;
    }
    const int r = statep_->enq_recv(m, ctl_queuep());
    if (r != ctl_queue::enqueued_ret) ctl_trace(failtrace, r);
}

ctl_queuep ctl_connection::take_pending(const ustring& mid, bool& found) {
    ctl_queuep q;
    found = reply_pending_.remove_get(mid, q);
    return q;
}

// ---------------------------------------------------------------------------------------
// sending thread

ctl_connection::ctl_connection_send::ctl_connection_send(ctl_connection& conn)
    : threadbase(ustring("ctl_connection_send")), conn_(conn) {
    ctl_trace("ctl_connection_send::ctl_connection_send");
}

ctl_connection::ctl_connection_send::~ctl_connection_send() {
    ctl_trace("ctl_connection_send::~ctl_connection_send");
    wait();
    try {
        do_loop();  // returns at once on the closed socket a terminated connection has
    } catch (...) {
        debug::error(debug::current(), "ctl_connection_send::~ctl_connection_send caught exception");
    }
    tcpsockp s = conn_.socket();
    if (!s.isnull() && !s->isclosed()) {
        ctl_trace("ctl_connection_send::~ctl_connection_send closing socket");
        s->close();
    }
    ctl_trace("ctl_connection_send::~ctl_connection_send done");
}

void ctl_connection::ctl_connection_send::body() {
    ctl_trace("ctl_connection_send::body");
    bool ret = false;
    try {
        ret = do_loop();
    } catch (...) {
        conn_.thread_failed("ctl_connection_send::body", "ctl_connection_send::body, disconnect notify enqueue ret %d!?");
        started.set();
    }
    ctl_trace("ctl_connection_send::body exiting, do_loop ret %d", static_cast<int>(ret));
}

bool ctl_connection::ctl_connection_send::do_loop() {
    ctl_connection& c = conn_;
    if (!c.statep_) {
        debug::assert_check(debug::current(), false, "!conn.statep.isnull()", "ctl_connection_send", __LINE__);
        started.set();
        return false;
    }
    setname(ustring::format("ctl_conn_send-%s", c.statep_->getwid().image().c_str()));
    started.set();
    tcpsockp s = c.socket();
    if (s.isnull() || s->isclosed()) return false;
    while (RunStage::stage() <= RSTAGE_WRAPUP && !c.shutdown_sent_.is_set()) {
        ctl_messagep m;
        ctl_queuep reply;
        const int32_t secs = c.send_timeoutsecs_ > 0 ? static_cast<int32_t>(c.send_timeoutsecs_) : send_dequeue_secs;
        const int r = c.statep_->deq_send(m, reply, secs);
        ctl_trace("ctl_connection::body after dequeue %s conn:%p timeoutsecs:%d", ctl_queue::result_name(r),
                  static_cast<void*>(reply.get()), static_cast<int>(c.send_timeoutsecs_));
        if (r == ctl_queue::timeout_ret && c.send_timeoutsecs_ > 0)
            c.post_notice(ctl_message::type::send_timeout_notify, "ctl_connection_send::do_loop, send timeout notify enqueue ret %d!?");
        if (s.isnull()) {
            ctl_trace("ctl_connection_send::body, null socket");
            break;
        }
        if (s->isclosed()) {
            ctl_trace("ctl_connection_send::body, socket closed");
            // What was taken off the queue cannot go out: its requester must not wait for it.
            if (r == ctl_queue::dequeued_ret && reply && m && m->getack()) reply->terminate(false);
            break;
        }
        if (r == ctl_queue::terminated_ret) {
            ctl_trace("ctl_connection_send::body queue terminated, exiting loop");
            break;
        }
        if (r == ctl_queue::timeout_ret) {
            if (!c.is_terminated()) {
                ctl_trace("ctl_connection_send::body dequeue timeout - re-dequeue");
                continue;
            }
            ctl_trace("ctl_connection_send::body dequeue timeout - terminating");
            break;
        }
        if (r == ctl_queue::null_ret) {
            ctl_trace("ctl_connection_send::body null send queue?");
            break;
        }
        if (!m) {
            // terminate() wakes this thread with an empty element.
            if (c.is_terminated()) break;
            ctl_trace("Null/empty message received on non-terminated queue");
            continue;
        }
        const ustring mid = m->getmid();
        const bool ack = m->getack();
        if (mid.empty()) {
            user_message(output::ERROR, "%s", msgcat::text(6660));
            if (reply && ack) reply->terminate(false);
        } else {
            if (reply) {
                if (ack) {
                    ctl_trace("ctl_connection_send::body reply_pending.enter(%s, %p)", mid.c_str(),
                              static_cast<void*>(reply.get()));
                    c.reply_pending_.set(mid, reply);
                } else {
                    ctl_trace("ctl_connection_send::body NO reply :( (%s, %p)", mid.c_str(), static_cast<void*>(reply.get()));
                }
            }
            const bool loud = !c.shutdown_sent_.is_set();
            if (c.lowsend(s, m, c.mess_version_, loud)) {
                if (m->gettype() == ctl_message::type::shutdown_connection) {
                    ctl_trace("ctl_connection_send::body() got shutdown_connection message");
                    c.shutdown_sent_.set();
                }
            } else {
                ctl_trace("Unable to send message \"%s\"", m->image_masked().c_str());
                if (ack) {
                    // The answer cannot come: wake the requester (its queue ends) unless the
                    // queue is one of this conversation's own, which others still use.
                    bool found = false;
                    c.take_pending(mid, found);
                    if (reply && reply.get() != c.statep_->send_queue().get() &&
                        reply.get() != c.statep_->recv_queue().get())
                        reply->terminate(false);
                }
            }
        }
        c.last_send_ = now_seconds();
    }
    ctl_trace("ctl_connection_send::do_loop ending loop, shutdown sent?%d %s", static_cast<int>(c.shutdown_sent_.is_set()),
              RunStage::process().stagename(RunStage::stage()).c_str());
    return true;
}

// ---------------------------------------------------------------------------------------
// receiving thread

ctl_connection::ctl_connection_recv::ctl_connection_recv(ctl_connection& conn)
    : threadbase(ustring("ctl_connection_recv")), conn_(conn) {
    ctl_trace("ctl_connection_recv::ctl_connection_recv");
}

ctl_connection::ctl_connection_recv::~ctl_connection_recv() {
    wait();
    ctl_trace("ctl_connection_recv::~ctl_connection_recv done");
}

void ctl_connection::ctl_connection_recv::recv_one(ctl_messagep& out, const tcpsockp& s, int32_t secs) {
    out = conn_.lowrecv_checksize(s, secs);
    if (out) {
        empty_ = 0;
        return;
    }
    if (++empty_ > static_cast<uint32_t>(empty_receives_before_backoff) && !s->isclosed()) {
        user_message(output::WARNING, msgcat::text(7405), recv_backoff_ms);
        conn_.stop_.wait_ms(recv_backoff_ms);
        user_message(output::WARNING, "%s", msgcat::text(7406));
    }
}

void ctl_connection::ctl_connection_recv::body() {
    ctl_trace("ctl_connection_recv::body");
    try {
        loop();
    } catch (...) {
        conn_.thread_failed("ctl_connection_recv::body", "ctl_connection_recv::body, disconnect notify enqueue ret %d!?");
        started.set();
    }
    ctl_trace("ctl_connection_recv::body thread exiting");
}

void ctl_connection::ctl_connection_recv::loop() {
    ctl_connection& c = conn_;
    if (!c.statep_) {
        setname(ustring("ctl_connection_recv - no state"));
        const uint32_t why = RunStage::exit_code();
        if (why != EXIT_CANCELED && why != EXIT_PWXCANCEL && why != EXIT_SIGINT && why != EXIT_SIGTERM &&
            why != EXIT_LIMIT_EXCEEDED) {
            user_message(output::ERROR, "%s", msgcat::text(6662));
            ctl_trace("ctl_connection::ctl_connection_recv::ctl_connection_recv - no statep");
        }
        return;
    }
    setname(ustring::format("ctl_conn_recv-%s", c.statep_->getwid().image().c_str()));
    started.set();
    while (RunStage::stage() <= RSTAGE_WRAPUP) {
        tcpsockp s = c.socket();
        if (s.isnull()) {
            ctl_trace("ctl_connection_recv::body, null socket");
            break;
        }
        if (s->isclosed()) {
            ctl_trace("ctl_connection_recv::body, socket closed");
            if (c.notify_)
                c.post_notice(ctl_message::type::disconnect_notify, "ctl_connection_recv::body, disconnect notify enqueue ret %d!?");
            break;
        }
        try {
            ctl_messagep m;
            recv_one(m, s, static_cast<int32_t>(c.recv_timeoutsecs_));
            if (!m) {
                ctl_trace("ctl_connection_recv::body, null message");
                continue;
            }
            if (!m->element || !m->element->valid) {
                user_message(output::ERROR, msgcat::text(6663), m->image_masked().c_str());
                continue;
            }
            const ustring mid = m->getmid();
            if (mid.empty()) {
                user_message(output::ERROR, "%s", msgcat::text(6664));
            } else {
                ctl_trace("ctl_connection_recv::body rec messsage midimage:%s", mid.c_str());
                bool found = false;
                ctl_queuep q = c.take_pending(mid, found);
                if (found) {
                    ctl_trace("ctl_connection_recv::body, mid enqueue - q:%d", static_cast<int>(!q));
                    if (q) {
                        const int r = q->enqueue(m, ctl_queuep());
                        if (r != ctl_queue::enqueued_ret) ctl_trace("ctl_connection_recv::body, enqueue ret %d", r);
                    }
                } else {
                    ctl_trace("ctl_connection_recv::body, default enqueue");
                    const int r = c.statep_->enq_recv(m, ctl_queuep());
                    if (r != ctl_queue::enqueued_ret) ctl_trace("ctl_connection_recv::body, default enqueue ret %d", r);
                }
            }
            c.last_recv_ = now_seconds();
            if (m->gettype() == ctl_message::type::shutdown_connection) {
                ctl_trace("ctl_connection_recv::body got shutdown_connection so exiting");
                c.shutdown_received_.set();
                break;
            }
        } catch (const tcpsock::timeout&) {
            user_message(output::WARNING, msgcat::text(6665), static_cast<int>(c.recv_timeoutsecs_));
            if (c.recv_timeoutsecs_ != 0)
                c.post_notice(ctl_message::type::recv_timeout_notify, "ctl_connection_recv::body, recv timeout notify enqueue ret %d!?");
        }
    }
    ctl_trace("ctl_connection_recv::body shutdown check %d, %d", static_cast<int>(c.is_server_),
              static_cast<int>(c.shutdown_received_.is_set()));
    if (!c.is_server_ && c.shutdown_received_.is_set()) {
        ctl_trace("ctl_connection_recv::body closing socket from shutdown_connection message");
        c.close_socket();
    }
}

// ---------------------------------------------------------------------------------------
// the end of a connection

void ctl_connection::terminate(bool wait_threads, bool terminate_reply_queues) {
    ctl_trace("ctl_connection::terminate(%d, %d) %s", static_cast<int>(wait_threads),
              static_cast<int>(terminate_reply_queues), addr_.to_string(true).c_str());
    terminated_.exchange(1);
    stop_.set();
    if (terminate_reply_queues) {
        ctl_trace("ctl_connection::terminate() terminating %d return queues", static_cast<int>(reply_pending_.count.load()));
        ustring key;
        ctl_queuep q;
        while (reply_pending_.pop(key, q)) {
            if (q) {
                ctl_trace("ctl_connection::terminate() terminating return queue '%s' '%s'", key.c_str(), q->name().c_str());
                q->terminate(false);
            }
            q = ctl_queuep();
        }
    }
    // Wake a sending thread that waits on a queue nobody terminated: it takes the empty element,
    // sees the connection terminated and leaves.
    if (sendt_ && statep_ && statep_->send_queue()) statep_->send_queue()->enqueue(ctl_messagep());
    tcpsockp s = socket();
    if (!s.isnull()) {
        if (wait_threads) wait();
        if (s->isclosed()) {
            ctl_trace("ctl_connection::terminate() sockp is already closed!");
        } else {
            ctl_trace("ctl_connection::terminate() closing socket");
            s->close();
        }
    } else {
        ctl_trace("ctl_connection::terminate() sockp is null!");
    }
    ctl_trace("ctl_connection::terminate() finished");
}

void ctl_connection::wait() {
    if (sendt_) {
        ctl_trace("ctl_connection::wait() waiting for send thread to finish");
        sendt_->wait();
    }
    tcpsockp s = socket();
    if (s.isnull() || s->isclosed()) {
        ctl_trace("ctl_connection::wait() sockp is already closed!");
    } else {
        if (shutdown_sent_.is_set()) {
            ctl_trace("ctl_connection::wait() shutdown message had been sent, waiting for recv");
            if (!shutdown_received_.wait_ms(shutdown_wait_ms))
                ctl_trace("ctl_connection::wait() didn't receive shutdown message");
        }
        ctl_trace("ctl_connection::wait() closing socket");
        s->close();
    }
    if (recvt_) {
        ctl_trace("ctl_connection::wait() waiting for recv thread to finish");
        recvt_->wait();
    }
}

void ctl_connection::thread_failed(const char* who, const char* failtrace) {
    ustring what("unknown exception");
    try {
        throw;
    } catch (const uexception& e) {
        what = e.message();
    } catch (const std::exception& e) {
        what = ustring(e.what());
    } catch (...) {
    }
    debug::error(debug::current(), "%s caught exception: %s", who, what.c_str());
    close_socket();
    post_notice(ctl_message::type::disconnect_notify, failtrace);
}
