// Locks and events built on the platform seam.
//
// - critsec_guard: enters a CRITICAL_SECTION for its lifetime, so an exception leaves the lock
//   released. A class that guards state owns a CRITICAL_SECTION member (initialised in its
//   constructor, deleted in its destructor) and takes it through this guard.
// - optional_critsec_guard: the same for a lock that may be absent (null).
// - uevent: a manual-reset event. Failures are logged as warnings, never thrown; operations on an
//   event that was never created (or failed to be) do nothing, and its waits fail at once.
// - rwmutex: any number of readers or one writer. The first reader takes the single write permit
//   on behalf of all readers; the last one returns it. A thread holding a read lock must not ask
//   for the write lock (the permit is then held by the readers, itself included).
// - rwmutex_blocknewreaders: while the first reader waits for a writer, further readers queue on
//   an outer lock instead of the inner one.
// - rscope: holds a read (shared) or write (exclusive) lock of an rwmutex for its lifetime; a copy
//   takes the same kind of lock again, a guard without a lock does nothing.
// Any thread may use any of them.
#pragma once

#include "diag/safemalloc.h"
#include "platform/winsync.h"

class critsec_guard {
public:
    explicit critsec_guard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~critsec_guard() { LeaveCriticalSection(cs_); }
    critsec_guard(const critsec_guard&) = delete;
    critsec_guard& operator=(const critsec_guard&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

// critsec_guard for an optional lock: does nothing when cs is null (an owner built without its
// lock, or whose lock could not be allocated).
class optional_critsec_guard {
public:
    explicit optional_critsec_guard(CRITICAL_SECTION* cs) noexcept : cs_(cs) {
        if (cs_ != nullptr) EnterCriticalSection(cs_);
    }
    ~optional_critsec_guard() {
        if (cs_ != nullptr) LeaveCriticalSection(cs_);
    }
    optional_critsec_guard(const optional_critsec_guard&) = delete;
    optional_critsec_guard& operator=(const optional_critsec_guard&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

class uevent {
public:
    uevent() = default;
    ~uevent() { close(); }
    uevent(const uevent&) = delete;
    uevent& operator=(const uevent&) = delete;

    // Creates the unnamed event, not set. On failure the handle stays null and the warning
    // "Unable to create uevent object - '<platform error>'" is written.
    void create();
    void set();
    void reset();
    // Releases the threads waiting now and leaves the event not set.
    void pulse();
    // True only when the event was set within the time (INFINITE: no limit); false on time-out,
    // failure, or when there is no event.
    bool wait(DWORD milliseconds);
    void close();

    HANDLE handle() const { return h_; }

private:
    HANDLE h_ = nullptr;
};

class rwmutex {
public:
    rwmutex();
    virtual ~rwmutex();
    rwmutex(const rwmutex&) = delete;
    rwmutex& operator=(const rwmutex&) = delete;

    virtual void readlock();
    virtual void readunlock();
    virtual void writelock();
    virtual void writeunlock();

    // The write permit (a semaphore of at most one unit); for tests that need to see who waits.
    HANDLE permit() const;

private:
    struct impl;
    impl* m_;
};

class rwmutex_blocknewreaders : public rwmutex {
public:
    rwmutex_blocknewreaders();
    ~rwmutex_blocknewreaders() override;

    void readlock() override;
    void readunlock() override;

private:
    CRITICAL_SECTION outer_;
};

class rscope {
public:
    rscope(rwmutex* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) { take(); }
    rscope(const rscope& o) : lock_(o.lock_), exclusive_(o.exclusive_) { take(); }
    rscope& operator=(const rscope&) = delete;
    virtual ~rscope() {
        if (lock_ == nullptr) return;
        if (exclusive_)
            lock_->writeunlock();
        else
            lock_->readunlock();
    }

    bool exclusive() const { return exclusive_; }

private:
    void take() {
        if (lock_ == nullptr) return;
        if (exclusive_)
            lock_->writelock();
        else
            lock_->readlock();
    }

    rwmutex* lock_;
    bool exclusive_;
};
