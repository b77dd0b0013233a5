// ctl_queue: a named, blocking, terminable queue of (message, reply queue) pairs between the
// threads of a process, and its counted handle ctl_queuep.
//
// Every control message crosses threads through one of these: a connection's sending thread
// reads its send queue, its receiving thread fills the receive queue, managers read the receive
// queue and answer on the reply queue that came with a request. A requester that expects an
// answer waits on its own reply queue.
//
// Admission: a message whose estimated text size (xml_message::bytesize, computed without
// printing) is at least maxsize - 1024 is refused with too_large_ret; the 1024 bytes are the
// margin for frame and header. maxsize starts at 0x10000000; a connection lowers it for its send
// queue to what the peer accepts.
//
// Termination: terminate() refuses further elements (terminated_ret) and wakes the consumer;
// elements already queued are still handed out in order, then every dequeue answers
// terminated_ret at once. Terminating with reply queues also empties the queue and terminates the
// reply queue of every request still in it, so no requester waits for an answer that cannot come.
//
// Threads: any number of producers; one consumer is the intended use (one sending thread, one
// manager), though several are safe. An element enqueued while another thread terminates the
// queue may still be handed out. Time-outs read the process clock (platform/uclock.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ctl/ctl_message.h"
#include "diag/graphable.h"
#include "strings/ustring.h"

class ctl_queue;
class waitqueue;

// The counted handle of a queue.
class ctl_queuep : public refcounter<ctl_queue> {
public:
    using refcounter<ctl_queue>::refcounter;
    using refcounter<ctl_queue>::operator=;
    ctl_queuep() noexcept = default;
    static const char* type_name() { return "ctl_queuep<>"; }
};

// One queued pair: a message and the queue its answer goes to (possibly empty).
class ctl_queue_elem : public component {
public:
    QV_TAGGED_NEW("ctl_queue_elem")

    ctl_queue_elem() = default;
    ctl_queue_elem(const ctl_messagep& m, const ctl_queuep& r) : message(m), reply(r) {}
    // Elements are queued in arrival order; the key only serves dump().
    int64_t key() override { return 0; }

    ctl_messagep message;
    ctl_queuep reply;
};

class ctl_queue : public countptr {
public:
    QV_TAGGED_NEW("ctl_queue")

    // Result codes of the queue operations (and of ctl_state's, which pass them on).
    enum result : int {
        null_ret = 0,
        error_ret = 1,
        dequeued_ret = 2,
        enqueued_ret = 3,
        timeout_ret = 4,
        terminated_ret = 5,
        too_large_ret = 6,
        end_of_enum_ret = 7,
    };
    // The name the traces print, blank-padded ("dequeued_ret   "); "none" for other values.
    static const char* result_name(int r);

    // The default admission limit, and the margin kept below it for frame and header.
    static constexpr int32_t default_maxsize = 0x10000000;
    static constexpr int32_t frame_margin = 1024;

    explicit ctl_queue(const ustring& name);
    ~ctl_queue() override;
    ctl_queue(const ctl_queue&) = delete;
    ctl_queue& operator=(const ctl_queue&) = delete;

    // Enqueues with an empty reply queue.
    virtual int enqueue(const ctl_messagep& message);
    // enqueued_ret; too_large_ret (message too large for maxsize); terminated_ret (queue
    // terminated); null_ret (no element could be made).
    virtual int enqueue(const ctl_messagep& message, const ctl_queuep& reply);
    // Waits for an element, at most `seconds` (0: no limit). dequeued_ret with the outputs set;
    // timeout_ret; terminated_ret once the queue is terminated and empty (at once thereafter).
    // The outputs are left as they were unless an element was taken.
    virtual int dequeue(ctl_messagep& message, ctl_queuep& reply, int32_t seconds);
    // The number of queued elements (a snapshot).
    virtual uint32_t size();
    // The queue's elements to the trace log.
    virtual void dump();
    // See the header comment.
    virtual void terminate(bool terminate_reply_queues);

    const ustring& name() const { return name_; }
    int32_t maxsize() const { return maxsize_.load(std::memory_order_relaxed); }
    void set_maxsize(int32_t bytes) { maxsize_.store(bytes, std::memory_order_relaxed); }
    // True once terminate() has been called.
    bool is_terminated() const;

private:
    lockedint terminated_;  // 1 once a dequeue has seen the queue terminated and empty
    std::unique_ptr<waitqueue> waitq_;
    ustring name_;
    std::atomic<int32_t> maxsize_{default_maxsize};
};
