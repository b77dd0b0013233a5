// priqueue: a blocking multi-level queue of components between producer and consumer threads.
//
// Levels are numbered 0 (lowest priority) to nqueues - 1 (highest); each is a prell::fastqueue
// (strings/queue.h), first in first out (or in key order for ordered puts). A take serves the
// oldest element of the highest non-empty level, so an element of a higher level always leaves
// before any element of a lower one. A queued element is owned by the queue; a take hands it and
// its ownership to the caller; destroying the queue deletes what is still queued.
//
// Consumers wait on a count of puts not yet waited for (a counting semaphore): every put adds one,
// every successful wait takes one. pop() takes elements without taking counts, so a consumer may
// wake to find nothing: it then gets null with closed false and tries again. terminate() closes
// the queue and wakes the given number of consumers at once; a closed queue still accepts puts and
// still delivers every element, and reports closed only on a take that found nothing.
//
// Time limits run on the process clock (platform/uclock.h). Any number of threads may put and
// take at once; size() and levelcount() read without the lock and are snapshots.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "diag/safemalloc.h"

class component;
namespace prell {
class fastqueue;
}

class priqueue {
public:
    QV_TAGGED_NEW("priqueue")

    // nqueues levels (at least 1); terminate() wakes `waiters` consumers.
    priqueue(int32_t nqueues, int32_t waiters);
    ~priqueue();
    priqueue(const priqueue&) = delete;
    priqueue& operator=(const priqueue&) = delete;

    // Appends e at the newest end of a level / inserts it by key (ahead of equal keys); then adds
    // one to the count that consumers wait on. A level outside 0 .. nqueues - 1 is an internal
    // error: the element is then put on the nearest level, never dropped.
    void push(int32_t level, component* e) { put(level, e, false); }
    void push_ordered(int32_t level, component* e) { put(level, e, true); }

    // Takes the first element in take order, or null when every level is empty. Never waits.
    component* pop();
    // The same without removing it; closed receives the closed flag.
    component* front(bool& closed);
    // Waits for a put (timeout_ms 0: no limit), then takes as pop(). Null on time-out (closed as
    // it was at entry), or when a wake-up found nothing: closed is then true only when the queue
    // is closed.
    component* wait_pop(bool& closed, uint32_t timeout_ms);

    // Elements on all levels / on one level (0 outside the range); snapshots.
    uint32_t size() const;
    uint32_t levelcount(int32_t level) const;
    int32_t levels() const { return nqueues_; }

    // Closes the queue and releases `waiters` waits at once (none when waiters is 0 or less).
    void terminate();
    bool closed() const;

private:
    void put(int32_t level, component* e, bool ordered);
    int32_t clamp_level(int32_t level) const;
    component* take_locked();

    int32_t nqueues_;
    int32_t waiters_;             // consumers to wake on terminate
    prell::fastqueue* levels_;    // nqueues_ levels, tag "fastqueue[]"
    mutable std::mutex lock_;     // guards the levels, the count and the closed flag
    std::condition_variable cv_;  // signalled when the count rises
    int64_t sem_ = 0;             // puts (and terminate releases) not yet waited for
    int32_t sleeping_ = 0;        // consumers blocked in wait_pop()
    bool closed_ = false;
};
