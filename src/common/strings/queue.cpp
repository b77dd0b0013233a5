#include "strings/queue.h"

#include "diag/ulock.h"
#include "strings/ustring.h"

namespace prell {

// Holds the queue's lock for one operation when the queue uses one.
class queue::guard : public optional_critsec_guard {
public:
    explicit guard(queue& q) noexcept : optional_critsec_guard(q.uselock_ ? &q.lock_ : nullptr) {}
};

queue::queue(bool uselock) : uselock_(uselock) {
    // An unlocked queue never enters its lock, so it needs none.
    if (uselock_) InitializeCriticalSection(&lock_);
}

queue::~queue() {
    {
        guard g(*this);
        // Elements are deleted in place, without unlinking; the link is read first.
        for (component* e = head_; e != nullptr;) {
            component* next = e->qnext;
            delete e;
            e = next;
        }
        head_ = tail_ = nullptr;
        count_.store(0, std::memory_order_relaxed);
        if (emptysem_ != nullptr) {
            ReleaseSemaphore(*emptysem_, 1, nullptr);
            emptysem_ = nullptr;
        }
    }
    if (uselock_) DeleteCriticalSection(&lock_);
}

fastqueue::~fastqueue() = default;

void queue::not_free(int line) {
    debug::assert_fail("e->backward == 0 && e->forward == 0", "queue", line);
}

uint32_t queue::push(component* e) {
    guard g(*this);
    return push_nolock(e);
}

component* queue::front() {
    guard g(*this);
    return head_;
}

component* queue::pop() {
    guard g(*this);
    return pop_nolock();
}

void queue::unlink(component* e) noexcept {
    if (e->qprev == nullptr)
        head_ = e->qnext;
    else
        e->qprev->qnext = e->qnext;
    if (e->qnext == nullptr)
        tail_ = e->qprev;
    else
        e->qnext->qprev = e->qprev;
    e->qnext = nullptr;
    e->qprev = nullptr;
    bump(-1);
}

component* queue::remove_if(visitor& v) {
    guard g(*this);
    component* e = head_;
    while (e != nullptr && !v.test(e)) e = e->qnext;
    if (e != nullptr) unlink(e);
    checkempty();
    return e;
}

uint32_t queue::walk(visitor& v) {
    guard g(*this);
    uint32_t n = 0;
    for (component* e = head_; e != nullptr; e = e->qnext) {
        ++n;
        if (!v.test(e)) break;
    }
    return n;
}

uint32_t queue::insert_ordered_nolock(component* e) {
    if (e->qnext != nullptr || e->qprev != nullptr) not_free(97);
    int64_t k = e->key();
    component* x = head_;
    while (x != nullptr && x->key() < k) x = x->qnext;
    if (x == nullptr) {  // past every key (or empty): the new tail
        e->qnext = nullptr;
        e->qprev = tail_;
        if (tail_ == nullptr)
            head_ = e;
        else
            tail_->qnext = e;
        tail_ = e;
    } else {  // just nearer the head than x
        e->qnext = x;
        e->qprev = x->qprev;
        if (x->qprev == nullptr)
            head_ = e;
        else
            x->qprev->qnext = e;
        x->qprev = e;
    }
    return bump(1);
}

uint32_t queue::insert_ordered(component* e) {
    guard g(*this);
    return insert_ordered_nolock(e);
}

uint32_t queue::insert_ordered_from_back(component* e) {
    guard g(*this);
    if (e->qnext != nullptr || e->qprev != nullptr) not_free(133);
    int64_t k = e->key();
    component* x = tail_;
    while (x != nullptr && x->key() > k) x = x->qprev;
    if (x == nullptr) {  // before every key (or empty): the new head
        e->qprev = nullptr;
        e->qnext = head_;
        if (head_ == nullptr)
            tail_ = e;
        else
            head_->qprev = e;
        head_ = e;
    } else {  // just nearer the tail than x
        e->qprev = x;
        e->qnext = x->qnext;
        if (x->qnext == nullptr)
            tail_ = e;
        else
            x->qnext->qprev = e;
        x->qnext = e;
    }
    return bump(1);
}

void queue::dump() {
    guard g(*this);
    ustring line;
    for (component* e = head_; e != nullptr; e = e->qnext) line += ustring::format("%I64d => ", e->key());
    debug::trace(debug::current(), "%s", line.c_str());
    line.clear();
    for (component* e = tail_; e != nullptr; e = e->qprev) line += ustring::format("%I64d => ", e->key());
    debug::trace(debug::current(), "%s", line.c_str());
}

void queue::signal_when_empty(HANDLE* sem, component* except) {
    guard g(*this);
    emptysem_ = sem;
    exeptfor_ = except;
    checkempty();
}

void queue::checkempty() {
    if (emptysem_ == nullptr) return;
    debug* d = debug::current();
    debug::trace(d, "queue::checkempty, emptysem not null");
    uint32_t n = count_.load(std::memory_order_relaxed);
    if (n == 0 || (n == 1 && head_ == exeptfor_)) {
        debug::trace(d, "queue::checkempty, we are empty, signalling");
        ReleaseSemaphore(*emptysem_, 1, nullptr);
        emptysem_ = nullptr;
    } else if (n == 1) {
        debug::trace(d, "queue::checkempty, single element (%p) != exeptfor (%p)", (void*)head_,
                     (void*)exeptfor_);
    } else {
        debug::trace(d, "queue::checkempty, len = %d", int(n));
    }
}

}  // namespace prell
