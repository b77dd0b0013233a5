#include "ctl/ctl_state.h"

#include "logs/logfile.h"
#include "util/waitqueue.h"

ctl_state::ctl_state(const cidset& cids, const pidtype& pid, const widtype& wid, const ustring& tag,
                     const ctl_queuep& send_queue, const ctl_queuep& recv_queue)
    : cids_(cids),
      pid_(pid),
      wid_(wid),
      tag_(tag),
      started_(datetime::now()),
      send_queue_(send_queue),
      recv_queue_(recv_queue) {
    if (!send_queue_) send_queue_ = new (std::nothrow) ctl_queue(ustring::format("send-%s", wid_.image().c_str()));
    if (!recv_queue_) recv_queue_ = new (std::nothrow) ctl_queue(ustring::format("recv-%s", wid_.image().c_str()));
    if (!send_queue_ || !recv_queue_) ctl_trace("ctl_state::ctl_state() At least one queue is null!");
}

ctl_state::~ctl_state() {
    ctl_trace("ctl_state::~ctl_state()");
    log_.reset();
}

int ctl_state::enq(const ctl_queuep& q, const char* who, const char* qname, const ctl_messagep& message,
                   const ctl_queuep& reply, bool default_to_send) {
    ctl_queuep answer_to;
    if (message && message->getack()) {
        answer_to = reply;
        if (!answer_to && default_to_send) answer_to = send_queue_;
    } else if (reply) {
        ctl_trace("ctl_state::%s() don't need an ack, but was given a response queue!", who);
    }
    if (!q) {
        ctl_trace("ctl_state::%s() null %s!", who, qname);
        return ctl_queue::null_ret;
    }
    return q->enqueue(message, answer_to);
}

int ctl_state::enq_recv(const ctl_messagep& message, const ctl_queuep& reply) {
    return enq(recv_queue_, "enq_recv", "default_recv_queue", message, reply, true);
}

int ctl_state::enq_send(const ctl_messagep& message, const ctl_queuep& reply) {
    return enq(send_queue_, "enq_send", "send_queue", message, reply, false);
}

int ctl_state::deq_send(ctl_messagep& message, ctl_queuep& reply, int32_t seconds) {
    if (!send_queue_) {
        ctl_trace("ctl_state::deq_send() null send_queue!");
        return ctl_queue::null_ret;
    }
    return send_queue_->dequeue(message, reply, seconds);
}

int ctl_state::deq_recv(ctl_messagep& message, ctl_queuep& reply, int32_t seconds) {
    if (!recv_queue_) {
        ctl_trace("ctl_state::deq_recv() null default_recv_queue!");
        return ctl_queue::null_ret;
    }
    return recv_queue_->dequeue(message, reply, seconds);
}

void ctl_state::shutdown_connection() {
    ctl_trace("ctl_state::shutdown_connection()");
    {
        // Claim the one shutdown request under the lock, so two callers cannot both enqueue.
        std::lock_guard<std::mutex> lk(lock_);
        if (flags_ & flag_shutdown_queued) {
            ctl_trace("ctl_state::shutdown_connection() Shutdown request already enqueued");
            return;
        }
        flags_ |= flag_shutdown_queued;
    }
    ctl_messagep m(new (std::nothrow) ctl_message(ctl_message::type::shutdown_connection));
    if (!m) {
        ctl_trace("ctl_state::shutdown_connection() Unable to allocate shutdown message");
        set_flags(flag_shutdown_queued, false);
    } else {
        m->set_ack(true);
        const int r = enq_send(m, ctl_queuep());
        if (r != ctl_queue::enqueued_ret) set_flags(flag_shutdown_queued, false);
        ctl_trace("ctl_state::shutdown_connection() after shutdown enqueue %s, %d", ctl_queue::result_name(r),
                  static_cast<int>((flags() & flag_shutdown_queued) == 0));
    }
    terminate_send_queue();
    terminate_recv_queue();
}

bool ctl_state::terminate_send_queue() {
    if (send_queue_) send_queue_->terminate(false);
    return true;
}

bool ctl_state::terminate_recv_queue() {
    if (recv_queue_) recv_queue_->terminate(false);
    return true;
}

void ctl_state::set_flags(uint32_t bits, bool on) {
    std::lock_guard<std::mutex> lk(lock_);
    if (on)
        flags_ |= bits;
    else
        flags_ &= ~bits;
}

uint32_t ctl_state::flags() const {
    std::lock_guard<std::mutex> lk(lock_);
    return flags_;
}

int32_t ctl_state::next_seq(bool advance) {
    const bool down = (flags() & flag_countdown) != 0;
    std::lock_guard<std::mutex> lk(seq_lock_);
    const int32_t v = seq_;
    if (advance) seq_ += down ? -1 : 1;
    return v;
}

void ctl_state::set_countdown(bool on) {
    set_flags(flag_countdown, on);
    std::lock_guard<std::mutex> lk(seq_lock_);
    seq_ = on ? -2 : 1;
}

widtype ctl_state::getwid2() const {
    std::lock_guard<std::mutex> lk(lock_);
    return wid2_;
}

void ctl_state::setwid2(const widtype& w) {
    std::lock_guard<std::mutex> lk(lock_);
    wid2_ = w;
}

datetime ctl_state::started() const {
    std::lock_guard<std::mutex> lk(lock_);
    return started_;
}

datetime ctl_state::finished() const {
    std::lock_guard<std::mutex> lk(lock_);
    return finished_;
}

int32_t ctl_state::exitcode() const {
    std::lock_guard<std::mutex> lk(lock_);
    return exitcode_;
}

ustring ctl_state::errormessage() const {
    std::lock_guard<std::mutex> lk(lock_);
    return errormessage_;
}

void ctl_state::set_finished(const datetime& when, int32_t exitcode, const ustring& errormessage) {
    std::lock_guard<std::mutex> lk(lock_);
    finished_ = when;
    exitcode_ = exitcode;
    errormessage_ = errormessage;
    flags_ |= flag_finished;
}

void ctl_state::set_started(const datetime& when) {
    std::lock_guard<std::mutex> lk(lock_);
    started_ = when;
}

ctl_messagep ctl_state::last_progress() const {
    std::lock_guard<std::mutex> lk(lock_);
    return last_progress_;
}

void ctl_state::set_last_progress(const ctl_messagep& m) {
    std::lock_guard<std::mutex> lk(lock_);
    last_progress_ = m;
}

ustring ctl_state::work_kind() const {
    const uint32_t f = flags();
    if (f & flag_restore) return ustring(ctl_message::type::image(ctl_message::type::restore));
    if (f & flag_snapup) return ustring(ctl_message::type::image(ctl_message::type::snapup));
    return ustring("none");
}

void ctl_state::push_progress_request(const ctl_messagep& m) {
    waitqueue* waiter;
    {
        std::lock_guard<std::mutex> lk(lock_);
        progress_requests_.push_back(m);
        waiter = progress_waiter_;
    }
    if (waiter != nullptr) waiter->push(new ctl_queue_elem());
}

ctl_messagep ctl_state::pop_progress_request() {
    std::lock_guard<std::mutex> lk(lock_);
    if (progress_requests_.empty()) return ctl_messagep();
    ctl_messagep m = std::move(progress_requests_.front());
    progress_requests_.pop_front();
    return m;
}

void ctl_state::set_progress_waiter(waitqueue* w) {
    std::lock_guard<std::mutex> lk(lock_);
    progress_waiter_ = w;
}

ctl_messagep ctl_state::status_message() const {
    ctl_messagep m(new ctl_message(ctl_message::type::workorder_status));
    ctl_message::workorder_status_fields f;
    f.cids = cids_;
    f.pid = pid_;
    f.wid = wid_;
    {
        std::lock_guard<std::mutex> lk(lock_);
        f.start = started_;
        f.progress = last_progress_;
        f.finished = (flags_ & flag_finished) != 0;
        f.finish = finished_;
        f.exitcode = exitcode_;
        f.errormessage = errormessage_;
    }
    const uint64_t now = datetime::now().value();
    f.duration = now > f.start.value() ? now - f.start.value() : 0;
    f.work = work_kind();
    m->set_res_workorder_status(f);
    return m;
}

void ctl_state::set_log(std::unique_ptr<logfile> log) { log_ = std::move(log); }
