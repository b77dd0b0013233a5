// Win32-shaped synchronisation, waits and ticks on Linux.
//
// - CRITICAL_SECTION: a recursive lock (one thread may enter again; each Enter needs its Leave).
// - Events (manual or auto reset) and semaphores live behind HANDLEs; CloseHandle ends a handle.
// - WaitForSingleObject / WaitForMultipleObjects: time-outs in milliseconds of the process clock
//   (platform/uclock.h), INFINITE waits without limit; results WAIT_OBJECT_0 + index, WAIT_TIMEOUT
//   or WAIT_FAILED with the last error set.
// - Sleep, GetTickCount, GetTickCount64 and QueryPerformanceCounter read the process clock.
// Unnamed objects only: a name fails with ERROR_NOT_SUPPORTED. Handles are checked: a closed or
// foreign handle fails with ERROR_INVALID_HANDLE rather than touching freed memory.
//
// Other seam objects that a HANDLE can name (threads, processes, files) derive from
// platform::kobject and enter the handle table through platform::handle_open().
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "platform/wintypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// ---- Critical sections ----
// Initialise before use and delete after the last use, as on Windows.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* cs);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin_count);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_lock(&cs->mutex); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return pthread_mutex_trylock(&cs->mutex) == 0 ? TRUE : FALSE;
}
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_unlock(&cs->mutex); }

// ---- Events and semaphores ----
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting now (a manual-reset event: all; auto-reset: one) and leaves the
// event not set.
BOOL PulseEvent(HANDLE event);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initial_count, LONG maximum_count,
                                                LPCWSTR name);
// Fails with ERROR_TOO_MANY_POSTS, count unchanged, when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

BOOL CloseHandle(HANDLE h);

// ---- Waits ----
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// wait_all: every object at once; otherwise the lowest-indexed signalled one.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

// ---- Time and identity ----
void Sleep(DWORD milliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // 10 MHz
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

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

protected:
    template <class F>
    void change_state(F f) {
        std::lock_guard<std::mutex> g(dispatcher());
        f();
        satisfy_waiters();
    }
    static std::mutex& dispatcher();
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

private:
    kobject* obj_ = nullptr;
};

kref handle_lookup(HANDLE h);

// The number of waits in progress on the object of h (-1 for an invalid handle). Lets tests order
// threads without sleeping: wait until the other thread is blocked, then act.
int waiters(HANDLE h);

}  // namespace platform
