#pragma once
// Worker threads and thread-local slots.
//
// Every worker of the system is an object of a class derived from `threadbase`: the object carries
// the thread's name; its work is `threadbase::body`. `threadbase::start` runs the body on a new
// operating-system thread and returns once that thread has taken its thread number and announced
// itself to the debug context. Whatever the body throws is caught and logged there; the thread then
// ends normally and still returns its thread number and ends its debug record.
//
// Ends of a thread object, one of two:
//  - joined: the owner keeps the object, calls `threadbase::wait` (the destructor joins when the
//    owner did not) and destroys it. A derived class whose body uses its own members must wait
//    in its own destructor, since those members are gone by the time ~threadbase joins.
//  - detached: the owner calls `threadbase::detach` and forgets the object; when the body has
//    returned, the thread deletes the object itself (`threadbase::destroy_self`). A detached
//    object must not be held by handles.
// Two threads must not start, join or destroy the same thread object at once.
//
// Thread numbers are small integers from one process-wide pool, reused last-in first-out: the
// main thread has 0, workers start at 32; more than 4,096 at once is reported as an internal error.

#include <cstdint>

#include "diag/graphable.h"
#include "platform/winsync.h"
#include "strings/ustring.h"

class threadbase : public container {
public:
    class threadimpl;

    threadbase();
    explicit threadbase(const ustring& name);
    threadbase(const threadbase&) = delete;
    threadbase& operator=(const threadbase&) = delete;
    // Joins the thread (at once for a detached or never started one).
    ~threadbase() override;

    // A copy of the name ("(none)" unless given), taken under the object's lock.
    virtual ustring getname();
    // Starts the thread; returns when it has its number and its debug record.
    virtual void start();
    // Waits without limit until the thread has ended; at once when it never started, was
    // detached or was joined already.
    virtual void wait();
    // The thread's work.
    virtual void body() = 0;
    virtual void setname(const ustring& name);
    // Below-normal priority for the thread (left as it is when the process runs at the lowest).
    virtual void setlowpriority();
    // Raises the thread's priority where the process may; silently left when it may not.
    virtual void sethighpriority();
    // The thread deletes this object when its body has returned (at once when it already has).
    virtual void detach();
    // Deletes this object (not a reference release).
    virtual void destroy_self();

    // The system's id of the thread (the same value as os_tid on this platform); 0 before start.
    int32_t tid() const;
    int32_t os_tid() const;
    // The thread number; -1 before the start.
    int32_t threadnum() const;

    // The thread object whose body runs on the calling thread; null on any other thread.
    static threadbase* current();
    // The next ordinal of the messages this thread numbers by itself: 32, 33, ... and 32 again in
    // place of 0 after 4294967295. Only the thread that runs this object's body may call it, so
    // the counter takes no lock.
    uint32_t next_message_ordinal();
    // The ordinal that follows one: one more, and 32 after 4294967295.
    static constexpr uint32_t ordinal_after(uint32_t ordinal) { return ordinal == UINT32_MAX ? 32u : ordinal + 1; }

    // Sleeps `ms` milliseconds of the process clock in slices of at most one second and looks at
    // the run stage before each slice. True when the whole time was slept, false when the run
    // stage left "running" before or during the sleep.
    static bool threadsleep_with_cancel_check(unsigned ms);
    // The same sleep for a caller with its own stop condition, asked where the run stage would be.
    static bool sleep_with_stop_check(unsigned ms, bool (*stop)());

protected:
    // When not 0, the thread's start and end lines are left out of the thread trace.
    int quiet = 0;

private:
    friend class threadimpl;
    CRITICAL_SECTION lock_;  // guards name_
    ustring name_;
    threadimpl* impl_;
    uint32_t message_ordinal_ = 32;  // read and raised only on this object's own thread
};

// A thread-local pointer slot: each thread sees its own value, null until it sets one. Should
// the system refuse the slot (an error is logged), set does nothing and get answers null.
class threadvar {
public:
    threadvar();
    ~threadvar();
    threadvar(const threadvar&) = delete;
    threadvar& operator=(const threadvar&) = delete;

    void set(void* value);
    void* get() const;

private:
    struct threadvarimpl;
    threadvarimpl* impl_;
};
