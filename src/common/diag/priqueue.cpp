#include "diag/priqueue.h"

#include <new>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "strings/queue.h"

priqueue::priqueue(int32_t nqueues, int32_t waiters)
    : nqueues_(nqueues > 0 ? nqueues : 1), waiters_(waiters) {
    QV_ASSERT(nqueues > 0);
    void* mem = safemalloc_or_throw(sizeof(prell::fastqueue) * uint64_t(nqueues_), "fastqueue[]", 1);
    levels_ = static_cast<prell::fastqueue*>(mem);
    for (int32_t i = 0; i < nqueues_; ++i) new (&levels_[i]) prell::fastqueue();
}

priqueue::~priqueue() {
    for (int32_t i = nqueues_; i-- > 0;) levels_[i].~fastqueue();
    safefree(levels_, 1);
}

int32_t priqueue::clamp_level(int32_t level) const {
    if (level >= 0 && level < nqueues_) return level;
    // An index out of range must not write outside the level array, and the element must not be
    // lost: it goes to the nearest level.
    debug::assert_fail("0 <= index && index < nqueues", __FILE__, __LINE__);
    return level < 0 ? 0 : nqueues_ - 1;
}

void priqueue::put(int32_t level, component* e, bool ordered) {
    level = clamp_level(level);
    bool wake;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (ordered)
            levels_[level].insert_ordered(e);
        else
            levels_[level].push(e);
        ++sem_;
        wake = sleeping_ > 0;
    }
    if (wake) cv_.notify_one();
}

component* priqueue::take_locked() {
    for (int32_t i = nqueues_; i-- > 0;)
        if (component* e = levels_[i].pop()) return e;
    return nullptr;
}

component* priqueue::pop() {
    std::lock_guard<std::mutex> g(lock_);
    return take_locked();
}

component* priqueue::front(bool& closed) {
    std::lock_guard<std::mutex> g(lock_);
    closed = closed_;
    for (int32_t i = nqueues_; i-- > 0;)
        if (component* e = levels_[i].front()) return e;
    return nullptr;
}

component* priqueue::wait_pop(bool& closed, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lk(lock_);
    closed = closed_;
    if (sem_ <= 0) {
        ++sleeping_;
        int64_t ns = timeout_ms == 0 ? uclock::forever : int64_t(timeout_ms) * uclock::ns_per_ms;
        bool got = uclock::wait_for(lk, cv_, ns, [this] { return sem_ > 0; });
        --sleeping_;
        if (!got) return nullptr;
    }
    --sem_;
    component* e = take_locked();
    closed = e == nullptr && closed_;
    return e;
}

uint32_t priqueue::size() const {
    uint32_t n = 0;
    for (int32_t i = 0; i < nqueues_; ++i) n += levels_[i].size();
    return n;
}

uint32_t priqueue::levelcount(int32_t level) const {
    if (level < 0 || level >= nqueues_) return 0;
    return levels_[level].size();
}

void priqueue::terminate() {
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        if (waiters_ > 0) sem_ += waiters_;
    }
    if (waiters_ > 0) cv_.notify_all();
}

bool priqueue::closed() const {
    std::lock_guard<std::mutex> g(lock_);
    return closed_;
}
