// waitqueue: the intrusive queue prell::queue with blocking consumers, and optionally a bound on
// the number of queued elements that blocks producers while the queue is full.
//
// Elements are the queue's components; the queue does not own them while they are queued
// (destroying it deletes those still linked, as prell::queue does).
//
// Waiting: consumers wait for an item unit (one is added by every push) on a condition variable
// whose timed waits read the process clock (platform/uclock.h). The units may run ahead of the
// elements (remove_if takes an element without a unit; a consumer may take an element whose unit
// arrives after it), so a consumer can wake and find nothing: it then gets null with the closed
// flag clear and waits again. There is no limit on the number of units or elements.
//
// Closing: close() marks the queue closed and wakes every waiting consumer; consumers still take
// the remaining elements, and one that finds the queue empty after the close gets null with the
// closed flag set. Producers may still push after the close.
//
// Any number of producer and consumer threads may use one queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "strings/queue.h"

class waitqueue : public prell::queue {
public:
    QV_TAGGED_NEW("waitqueue")

    // capacity 0: unbounded; a positive capacity bounds the queued elements (push waits for room).
    explicit waitqueue(int32_t capacity = 0);
    ~waitqueue() override;

    // Waits for room when bounded, links the element at the tail and adds one item unit; returns
    // the new element count.
    uint32_t push(component* e) override;
    // As push, the element placed by its key (prell::queue::insert_ordered).
    uint32_t insert_ordered(component* e);
    uint32_t insert_ordered_from_back(component* e);
    // Unlinks the first element (from the head) that v accepts and gives back its room; the item
    // unit stays (a later wait may wake with nothing).
    component* remove_if(visitor& v) override;

    // Waits for an item unit, at most ms milliseconds (0: no limit); null on a time-out. Takes
    // the unit and unlinks the head; null when there was none, with `closed` set when the queue is
    // closed.
    component* waitpop_for(bool& closed, uint32_t ms);
    component* waitpop(bool& closed) { return waitpop_for(closed, 0); }
    // The same wait, but the head stays in the queue and the unit is left for others.
    component* waitfront_for(bool& closed, uint32_t ms);
    component* waitfront(bool& closed) { return waitfront_for(closed, 0); }

    // Marks the queue closed and wakes every waiting consumer.
    void close();
    bool isclosed() const;
    int32_t capacity() const { return capacity_; }

private:
    // Waits for a unit or the close; false on a time-out. lk holds mu_.
    bool wait_item(std::unique_lock<std::mutex>& lk, uint32_t ms);
    void give_room();
    void take_room();
    void add_unit();

    const int32_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable items_cv_;
    std::condition_variable room_cv_;
    int64_t units_ = 0;  // item units not yet taken
    int64_t room_ = 0;   // free places of a bounded queue
    bool closed_ = false;
};
