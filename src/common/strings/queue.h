// Intrusive first-in-first-out queues of components, and the message queue between threads.
//
// prell::queue links `component`s (diag/graphable.h) through the two link fields every component
// carries, so queuing allocates nothing. In queue order, a component's `qprev` points at the
// element nearer the head (queued before it; null for the head) and `qnext` at the element nearer
// the tail (queued after it; null for the tail). An element is free when both links are null and
// belongs to at most one queue at a time; the queue changes its links only under its lock.
//
// A queue built with its lock on (the default) runs every operation except size() inside its own
// re-entrant critical section, so it may be shared between threads; visitors and tests run under
// that lock and may use the same queue again on the same thread. prell::fastqueue never touches
// its lock: its owner serialises all access (priqueue does so for its levels).
//
// Ordered inserts place elements by component::key() (signed 64-bit) in ascending order from head
// to tail; only element classes that override key() may be used with them and with dump().
//
// Elements stay owned by whoever queued them while they are queued, except that destroying a
// queue deletes the elements still in it.
//
// basic_msgqueue<H> is the queue of server messages between threads: three priority levels in a
// priqueue (diag/priqueue.h), consumers blocking on its count, a size check, and a terminate that
// releases the waiting consumers. H is the message handle; the message layer describes its message
// to the queue by specialising msgqueue_message<H> (see there) and names the instances msgqueue
// and dbmsgqueue.
#pragma once

#include <atomic>
#include <cstdint>

#include "diag/debug.h"
#include "diag/graphable.h"
#include "diag/priqueue.h"
#include "diag/uexception.h"
#include "platform/winsync.h"

namespace prell {

class queue {
public:
    QV_TAGGED_NEW("queue")

    // The caller's test of remove_if and visitor of walk.
    class visitor {
    public:
        virtual ~visitor() = default;
        virtual bool test(component* e) = 0;
    };

    queue() : queue(true) {}
    explicit queue(bool uselock);
    queue(const queue&) = delete;
    queue& operator=(const queue&) = delete;

    // Links a free element at the tail; returns the new count. An element that still has a link
    // is an internal error and is relinked anyway.
    virtual uint32_t push(component* e);
    // The head without unlinking it; null when empty.
    virtual component* front();
    // Unlinks and returns the head with both links cleared; null when empty.
    virtual component* pop();
    // Unlinks the first element (from the head) that v accepts; null when none does.
    virtual component* remove_if(visitor& v);
    // Calls v on each element from the head until it answers false; returns how many were
    // visited, the refusing one included.
    virtual uint32_t walk(visitor& v);
    // The count, read without the lock (a snapshot).
    virtual uint32_t size() const { return count_.load(std::memory_order_relaxed); }
    // Writes the keys, head to tail and tail to head, to the trace log.
    virtual void dump();
    // Arms a one-shot signal: the semaphore *sem is released once as soon as the queue holds
    // nothing, or nothing but `except` (checked at once, then after every pop and remove_if).
    virtual void signal_when_empty(HANDLE* sem, component* except);
    // Deletes the elements still queued and releases an armed empty signal.
    virtual ~queue();

    // Links a free element by key: ahead of the elements with an equal key (searching from the
    // head) or behind them (searching from the tail). Both return the new count.
    uint32_t insert_ordered(component* e);
    uint32_t insert_ordered_from_back(component* e);

protected:
    // The unlocked forms, for owners that serialise access themselves.
    uint32_t push_nolock(component* e) noexcept {
        if (e->qnext != nullptr || e->qprev != nullptr) not_free(__LINE__);
        e->qnext = nullptr;
        e->qprev = tail_;
        if (tail_ == nullptr)
            head_ = e;
        else
            tail_->qnext = e;
        tail_ = e;
        return bump(1);
    }
    component* pop_nolock() noexcept {
        component* e = head_;
        if (e != nullptr) {
            head_ = e->qnext;
            if (head_ == nullptr)
                tail_ = nullptr;
            else
                head_->qprev = nullptr;
            e->qnext = nullptr;
            e->qprev = nullptr;
            bump(-1);
        }
        if (emptysem_ != nullptr) checkempty();
        return e;
    }
    uint32_t insert_ordered_nolock(component* e);
    component* front_nolock() const noexcept { return head_; }

private:
    // The count is written only under the owner's serialisation; it is atomic so that size() may
    // read it from any thread without a lock.
    uint32_t bump(int d) noexcept {
        uint32_t n = count_.load(std::memory_order_relaxed) + d;
        count_.store(n, std::memory_order_relaxed);
        return n;
    }
    void unlink(component* e) noexcept;
    void checkempty();
    static void not_free(int line);

    std::atomic<uint32_t> count_{0};
    component* head_ = nullptr;  // the oldest element, the next to leave
    component* tail_ = nullptr;  // the newest element
    CRITICAL_SECTION lock_;
    HANDLE* emptysem_ = nullptr;     // released once when the queue finds itself empty
    component* exeptfor_ = nullptr;  // an element that does not count for emptiness
    bool uselock_;

    class guard;
};

// The unlocked queue; its owner serialises every operation.
class fastqueue final : public queue {
public:
    QV_TAGGED_NEW("fastqueue")

    fastqueue() : queue(false) {}
    ~fastqueue() override;

    uint32_t push(component* e) override { return push_nolock(e); }
    component* pop() override { return pop_nolock(); }
    component* front() override { return front_nolock(); }
};

}  // namespace prell

// What basic_msgqueue needs of its message handle H; the message layer specialises it with:
//   static void ensure_body(H& h);              gives a null handle an empty message
//   static uint32_t data_size(const H& h);      bytes of the message's data (0 without data)
//   static bool size_acceptable(uint32_t n);    the message layer's maximum-data-size check
//   static uint32_t max_data_size();            the configured maximum, for the error text
//   static bool size_exempt(const H& h);        messages of command 346
//   static int32_t order(const H& h);           the ordering field
//   static unsigned raw_priority(const H& h);   the 2-bit priority field (flag bits 10 and 11)
//   static H empty_error(uint8_t kind, uint32_t seq);   a new empty message with the error flag
//                                                       0x100, the kind byte and sequence number
//   static ustring text(const H& h);            the message's text image
template <class H>
struct msgqueue_message;

// One queued message: a component that holds one reference on it.
template <class H>
class msgelem : public component {
public:
    QV_TAGGED_NEW("msgelem")
    explicit msgelem(const H& m) : msg(m) {}
    // The message's ordering field, sign-extended.
    int64_t key() override {
        msgqueue_message<H>::ensure_body(msg);
        return static_cast<int64_t>(msgqueue_message<H>::order(msg));
    }
    H msg;
};

template <class H>
class basic_msgqueue {
public:
    using traits = msgqueue_message<H>;
    enum : int { level_low = 0, level_normal = 1, level_high = 2, nlevels = 3 };
    // Kinds and sequence numbers of the empty messages handed out when nothing was taken.
    static constexpr uint8_t timed_empty_kind = 3;
    static constexpr uint32_t timed_empty_seq = 8765;
    static constexpr uint8_t wait_empty_kind = 8;
    static constexpr uint32_t wait_empty_seq = 5678;
    static constexpr uint32_t error_code_too_large = 19;

    // waiters: how many consumers terminate() must release. The two settings are kept for the
    // queue's users; the queue itself does not read them.
    basic_msgqueue(uint8_t setting1, int32_t waiters, uint8_t setting2)
        : setting1_(setting1), setting2_(setting2), levels_(nlevels, waiters) {}
    basic_msgqueue(const basic_msgqueue&) = delete;
    basic_msgqueue& operator=(const basic_msgqueue&) = delete;
    // Deletes the messages still queued.
    virtual ~basic_msgqueue() = default;

    // Queues the message at the tail of its priority level. A message whose data fails the size
    // check (command 346 excepted) is logged and refused with server_exception(19); nothing is
    // queued then.
    virtual void enqueue(H m) {
        traits::ensure_body(m);
        uint32_t n = traits::data_size(m);
        if (!traits::size_acceptable(n) && !traits::size_exempt(m)) {
            debug::error(debug::current(), "msgqueue::enqueue message data too large size=%u max=%u msg=%s",
                         n, traits::max_data_size(), traits::text(m).c_str());
            throw server_exception(error_code_too_large);
        }
        levels_.push(level_of(m), new msgelem<H>(m));
    }
    // Queues the message in its level by its ordering field (ahead of equal keys); no size check.
    virtual void enqueue_ordered(H m) {
        traits::ensure_body(m);
        levels_.push_ordered(level_of(m), new msgelem<H>(m));
    }
    // Takes the oldest message of the highest non-empty level, waiting at most timeout_ms
    // (0: no limit). Never yields a null handle: on time-out or termination `out` is an empty
    // message with the error flag, kind 3, and `terminated` tells whether the queue has ended.
    virtual H& timed_dequeue(H& out, bool& terminated, uint32_t timeout_ms) {
        return take(out, terminated, timeout_ms, timed_empty_kind, timed_empty_seq);
    }
    // The same without a time limit; the empty message has kind 8.
    virtual H& dequeue(H& out, bool& terminated) {
        return take(out, terminated, 0, wait_empty_kind, wait_empty_seq);
    }
    virtual uint32_t size() const { return levels_.size(); }
    virtual void hook() {}
    virtual bool has_level(int level) const { return levels_.levelcount(level) > 0; }
    virtual bool nonempty() const { return size() > 0; }
    // Ends the run: every waiting consumer wakes; queued messages are still handed out first.
    virtual void terminate() { levels_.terminate(); }

    // The same slots under the names the server layer uses.
    uint32_t count() const { return size(); }
    void idle() { hook(); }
    bool haslevel(int level) const { return has_level(level); }
    bool pending() const { return nonempty(); }

    uint8_t setting1() const { return setting1_; }
    uint8_t setting2() const { return setting2_; }

    // The level of a message by its raw priority: 0 normal, 1 low, 2 normal, 3 high.
    static int level_of(const H& m) {
        static constexpr int map[4] = {level_normal, level_low, level_normal, level_high};
        return map[traits::raw_priority(m) & 3];
    }

private:
    H& take(H& out, bool& terminated, uint32_t timeout_ms, uint8_t kind, uint32_t seq) {
        out = H();
        component* e = levels_.wait_pop(terminated, timeout_ms);
        if (e != nullptr) {
            auto* me = static_cast<msgelem<H>*>(e);
            out = std::move(me->msg);
            delete me;
            return out;
        }
        if (!terminated && kind == wait_empty_kind)
            debug::trace(debug::current(),
                         "msgqueue::dequeue, no timeout, but dequeue returned null, terminated=%d", 0);
        out = traits::empty_error(kind, seq);
        return out;
    }

    uint8_t setting1_;
    uint8_t setting2_;
    priqueue levels_;
};

// The message queue of the dedup engine's send queue: settings 115 and 1, one consumer.
template <class H>
class basic_dbmsgqueue : public basic_msgqueue<H> {
public:
    basic_dbmsgqueue() : basic_msgqueue<H>(115, 1, 1) {}
    ~basic_dbmsgqueue() override = default;
};
