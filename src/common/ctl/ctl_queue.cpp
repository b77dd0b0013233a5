#include "ctl/ctl_queue.h"

#include "platform/uclock.h"
#include "util/waitqueue.h"

const char* ctl_queue::result_name(int r) {
    static constexpr const char* names[] = {
        "null_ret       ", "error_ret      ", "dequeued_ret   ", "enqueued_ret   ",
        "timeout_ret    ", "terminated_ret ", "too_large_ret ",  "end_of_enum_ret",
    };
    if (r < 0 || r > end_of_enum_ret) return "none";
    return names[r];
}

ctl_queue::ctl_queue(const ustring& name) : waitq_(std::make_unique<waitqueue>()), name_(name) {
    ctl_trace("ctl_queue(%s): new queue", name_.c_str());
}

ctl_queue::~ctl_queue() {
    ctl_trace("~ctl_queue(%s): done", name_.c_str());
    // The wait queue deletes the elements still linked (and with them their handles).
}

int ctl_queue::enqueue(const ctl_messagep& message) { return enqueue(message, ctl_queuep()); }

int ctl_queue::enqueue(const ctl_messagep& message, const ctl_queuep& reply) {
    int ret;
    const int64_t size = message && message->element ? message->element->bytesize() : 0;
    const int32_t limit = maxsize();
    if (size >= static_cast<int64_t>(limit) - frame_margin) {
        ctl_trace("ctl_queue::enqueue(%s) message too large (cursize = %lld, maxsize = %d)", name_.c_str(),
                  static_cast<long long>(size), limit);
        ret = too_large_ret;
    } else if (waitq_->isclosed()) {
        ret = terminated_ret;
    } else {
        auto* e = new (std::nothrow) ctl_queue_elem(message, reply);
        if (e == nullptr) {
            ret = null_ret;
        } else {
            ctl_trace("ctl_queue::enqueue(%s) e->con:%p  conn:%p  ret:%d", name_.c_str(),
                      static_cast<void*>(message.get()), static_cast<void*>(reply.get()), enqueued_ret);
            waitq_->push(e);
            ret = enqueued_ret;
        }
    }
    ctl_trace("ctl_queue::enqueue(%s) ret:%s", name_.c_str(), result_name(ret));
    return ret;
}

int ctl_queue::dequeue(ctl_messagep& message, ctl_queuep& reply, int32_t seconds) {
    if (terminated_.value() != 0) return terminated_ret;
    const bool limited = seconds > 0;
    const int64_t deadline = limited ? uclock::now() + static_cast<int64_t>(seconds) * uclock::ns_per_sec : 0;
    int ret = null_ret;
    bool closed = false;
    component* got = nullptr;
    for (;;) {
        uint32_t ms = 0;
        if (limited) {
            const int64_t left = deadline - uclock::now();
            if (left <= 0) {
                ret = timeout_ret;
                break;
            }
            // Whole milliseconds, at least one, so a wait never turns into an unlimited one.
            const int64_t left_ms = (left + uclock::ns_per_ms - 1) / uclock::ns_per_ms;
            ms = static_cast<uint32_t>(left_ms > 0x7fffffff ? 0x7fffffff : left_ms);
        }
        got = waitq_->waitpop_for(closed, ms);
        if (got != nullptr) {
            ret = dequeued_ret;
            break;
        }
        if (closed) break;
        // Neither an element nor the close: a time-out, or a wake-up whose element another
        // consumer took first. An unlimited wait waits again; a timed one checks its deadline.
        if (!limited) ctl_trace("ctl_queue::dequeue(%s), no timeout, but dequeue returned null, terminated=%d",
                                name_.c_str(), static_cast<int>(closed));
    }
    if (got != nullptr) {
        auto* e = static_cast<ctl_queue_elem*>(got);
        message = std::move(e->message);
        reply = std::move(e->reply);
        delete e;
    }
    if (closed) {
        ctl_trace("ctl_queue::dequeue(%s) progress conn:%p terminated:%d ret:%d", name_.c_str(),
                  static_cast<void*>(message.get()), 1, ret);
        if (ret != null_ret) ctl_trace("ctl_queue::dequeue(%s) terminated queue with ret = %d!", name_.c_str(), ret);
        terminated_.exchange(1);
        ret = terminated_ret;
    }
    ctl_trace("ctl_queue::dequeue(%s) DONE conn:%p terminated:%d ret:%d", name_.c_str(),
              static_cast<void*>(message.get()), terminated_.value(), ret);
    return ret;
}

uint32_t ctl_queue::size() { return waitq_->size(); }

void ctl_queue::dump() { waitq_->dump(); }

bool ctl_queue::is_terminated() const { return waitq_->isclosed(); }

void ctl_queue::terminate(bool terminate_reply_queues) {
    ctl_trace("ctl_queue::terminate(%s)", name_.c_str());
    waitq_->close();
    if (terminate_reply_queues) {
        ctl_trace("ctl_queue::terminate(%s) terminating reply queues (%d)", name_.c_str(),
                  static_cast<int>(waitq_->size()));
        // The queue is closed, so nothing waits: take what is there without blocking.
        while (component* got = waitq_->pop()) {
            auto* e = static_cast<ctl_queue_elem*>(got);
            if (e->reply) {
                ctl_trace("ctl_queue::terminate() terminating reply queue %s", e->reply->name().c_str());
                e->reply->terminate(true);
            }
            delete e;
        }
    }
    ctl_trace("ctl_queue::terminate(%s) done", name_.c_str());
}
