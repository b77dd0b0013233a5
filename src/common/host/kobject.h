// The objects behind HANDLEs.
//
// Every seam object that a HANDLE names (events and semaphores here; threads, processes and files
// elsewhere in the seam) derives from platform::kobject and enters the handle table through
// platform::handle_open(). CloseHandle (platform/winsync.h) ends the handle; the object lives on
// while a wait or a lookup still holds a reference.
//
// Handles are checked: a closed or foreign handle value finds nothing (the callers then fail with
// ERROR_INVALID_HANDLE) instead of touching freed memory; a slot reused after a close gets a new
// generation, so the old value stays dead.
#pragma once

#include <atomic>
#include <mutex>

#include "diag/safemalloc.h"
#include "platform/wintypes.h"

namespace platform {

struct wait_link;
int waiters(HANDLE h);

// The object behind a HANDLE. Reference counted: the handle holds one reference and so does each
// wait in progress, so closing a handle while another thread waits on it is safe.
//
// A waitable object keeps its signal state under the dispatcher lock: it answers is_signalled(),
// takes its share in on_acquired() when a wait is satisfied through it (an auto-reset event
// resets, a semaphore counts down), and changes its state only inside change_state(), which then
// wakes the waiters the new state satisfies.
class kobject {
public:
    QV_TAGGED_NEW("kobject")

    kobject() = default;
    kobject(const kobject&) = delete;
    kobject& operator=(const kobject&) = delete;
    virtual ~kobject() = default;

    void addref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    virtual bool waitable() const { return false; }
    virtual bool is_signalled() const { return false; }
    virtual void on_acquired() {}

    // The one lock of the wait dispatcher, which also guards the handle table. Code holding it
    // must not call handle_lookup, handle_open or CloseHandle, nor drop an object's last reference.
    static std::mutex& dispatcher();

protected:
    template <class F>
    void change_state(F f) {
        std::lock_guard<std::mutex> g(dispatcher());
        f();
        satisfy_waiters();
    }
    // Under the dispatcher lock: completes the waits the object's current state satisfies.
    void satisfy_waiters();

private:
    friend struct wait_link;
    friend class waiter;
    friend int waiters(HANDLE h);
    std::atomic<int32_t> refs_{1};  // starts with the reference handle_open() takes over
    wait_link* head_ = nullptr;     // waits in progress on this object, oldest first
    wait_link* tail_ = nullptr;
};

// Enters obj in the handle table, taking over its initial reference; returns its new handle.
HANDLE handle_open(kobject* obj);

// A counted reference to the object of a handle (empty for a closed or unknown handle).
class kref {
public:
    kref() = default;
    explicit kref(kobject* o) : obj_(o) {}
    kref(kref&& o) noexcept : obj_(o.obj_) { o.obj_ = nullptr; }
    kref& operator=(kref&& o) noexcept {
        if (this != &o) {
            if (obj_) obj_->release();
            obj_ = o.obj_;
            o.obj_ = nullptr;
        }
        return *this;
    }
    kref(const kref&) = delete;
    kref& operator=(const kref&) = delete;
    ~kref() {
        if (obj_) obj_->release();
    }
    kobject* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    // Hands the reference to the caller, who releases it.
    kobject* detach() noexcept {
        kobject* o = obj_;
        obj_ = nullptr;
        return o;
    }

private:
    kobject* obj_ = nullptr;
};

kref handle_lookup(HANDLE h);

// The number of waits in progress on the object of h (-1 for an invalid handle). Lets tests order
// threads without sleeping: wait until the other thread is blocked, then act.
int waiters(HANDLE h);

}  // namespace platform
