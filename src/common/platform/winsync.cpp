#include "platform/winsync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "host/kobject.h"
#include "platform/uclock.h"

// Waits follow the shape of a kernel dispatcher: one process-wide lock guards the signal state of
// every waitable object and the lists of waits in progress. A waiting thread links one node per
// object into those lists and sleeps on its own condition variable; whoever changes an object's
// state completes the waits it now satisfies (consuming auto-reset events and semaphore counts on
// the waiter's behalf) and wakes exactly those threads. So a SetEvent wakes no thread it does not
// release, and PulseEvent can release the current waiters without leaving the event set.

namespace platform {

struct wait_link;

namespace {

struct wait_block {
    std::condition_variable cv;
    wait_link* links = nullptr;  // one per object, in the order of objs
    kobject* const* objs = nullptr;
    DWORD count = 0;
    bool all = false;
    bool done = false;
    DWORD result = WAIT_TIMEOUT;
};

}  // namespace

struct wait_link {
    wait_link* prev = nullptr;
    wait_link* next = nullptr;
    wait_block* wb = nullptr;
    kobject* obj = nullptr;

    static void link(kobject* o, wait_link* l) {
        l->obj = o;
        l->prev = o->tail_;
        l->next = nullptr;
        if (o->tail_)
            o->tail_->next = l;
        else
            o->head_ = l;
        o->tail_ = l;
    }
    static void unlink(wait_link* l) {
        kobject* o = l->obj;
        if (l->prev)
            l->prev->next = l->next;
        else
            o->head_ = l->next;
        if (l->next)
            l->next->prev = l->prev;
        else
            o->tail_ = l->prev;
        l->prev = l->next = nullptr;
    }
    static wait_link* head(kobject* o) { return o->head_; }
};

namespace {

// A wait in progress: its block and one list node per object (made only when the caller must
// sleep: a wait the objects satisfy at once needs neither).
struct wait_state {
    explicit wait_state(DWORD count) : links(new wait_link[count]) {}
    wait_block wb;
    std::unique_ptr<wait_link[]> links;
};

// Under the dispatcher lock: acquires the objects when they allow it and gives the wait's result.
bool satisfy_now(kobject* const* objs, DWORD count, bool all, DWORD& result) {
    if (all) {
        for (DWORD i = 0; i < count; ++i)
            if (!objs[i]->is_signalled()) return false;
        for (DWORD i = 0; i < count; ++i) objs[i]->on_acquired();
        result = WAIT_OBJECT_0;
    } else {
        DWORD i = 0;
        while (i < count && !objs[i]->is_signalled()) ++i;
        if (i == count) return false;
        objs[i]->on_acquired();
        result = WAIT_OBJECT_0 + i;
    }
    return true;
}

// Under the dispatcher lock: completes wb when its objects allow it.
bool try_satisfy(wait_block& wb) {
    if (!satisfy_now(wb.objs, wb.count, wb.all, wb.result)) return false;
    wb.done = true;
    return true;
}

void unlink_all(wait_block& wb) {
    for (DWORD i = 0; i < wb.count; ++i) wait_link::unlink(&wb.links[i]);
}

}  // namespace

std::mutex& kobject::dispatcher() {
    static std::mutex mu;
    return mu;
}

void kobject::satisfy_waiters() {
    // Oldest wait first; after each completed wait start again, since completing it unlinks its
    // nodes (possibly the next one in this list).
    bool again = true;
    while (again && is_signalled()) {
        again = false;
        for (wait_link* l = wait_link::head(this); l; l = l->next) {
            wait_block& wb = *l->wb;
            if (!try_satisfy(wb)) continue;
            unlink_all(wb);
            wb.cv.notify_one();
            again = true;
            break;
        }
    }
}

// ---- Handle table ----
// A handle encodes a slot index and the slot's generation, so a closed handle whose slot has been
// reused is still refused.
namespace {

struct slot {
    kobject* obj = nullptr;
    uint32_t gen = 1;
};

// Guarded by the dispatcher lock: a call that looks up its handle and then waits on or signals the
// object takes one lock, not two, and holds no reference of its own while it does (the handle's
// reference cannot go while the lock is held, since closing a handle takes it too).
struct handle_table {
    std::vector<slot> slots;
    std::vector<uint32_t> free;
};

handle_table& table() {
    static handle_table* t = new handle_table;  // lives to the very end of the process
    return *t;
}

HANDLE encode(uint32_t index, uint32_t gen) {
    return reinterpret_cast<HANDLE>((static_cast<uintptr_t>(gen) << 32) |
                                    (static_cast<uintptr_t>(index + 1) << 2));
}

bool decode(HANDLE h, uint32_t& index, uint32_t& gen) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if ((v & 3) != 0 || (v & 0xFFFFFFFFu) == 0) return false;
    index = static_cast<uint32_t>((v & 0xFFFFFFFFu) >> 2) - 1;
    gen = static_cast<uint32_t>(v >> 32);
    return true;
}

}  // namespace

static_assert(sizeof(uintptr_t) == 8, "handles encode a generation in the upper half");

HANDLE handle_open(kobject* obj) {
    handle_table& t = table();
    std::lock_guard<std::mutex> g(kobject::dispatcher());
    uint32_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
    } else {
        index = static_cast<uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    t.slots[index].obj = obj;
    return encode(index, t.slots[index].gen);
}

// Under the dispatcher lock: the object of a live handle, or null.
kobject* lookup_locked(HANDLE h) {
    uint32_t index, gen;
    if (!decode(h, index, gen)) return nullptr;
    handle_table& t = table();
    if (index >= t.slots.size() || t.slots[index].gen != gen) return nullptr;
    return t.slots[index].obj;
}

kref handle_lookup(HANDLE h) {
    std::lock_guard<std::mutex> g(kobject::dispatcher());
    kobject* o = lookup_locked(h);
    if (o == nullptr) return kref();
    o->addref();
    return kref(o);
}

int waiters(HANDLE h) {
    kref ref = handle_lookup(h);
    if (!ref) return -1;
    std::lock_guard<std::mutex> g(kobject::dispatcher());
    int n = 0;
    for (wait_link* l = wait_link::head(ref.get()); l; l = l->next) ++n;
    return n;
}

namespace {

// Removes the handle; returns the object with the handle's reference, or null.
kobject* handle_close(HANDLE h) {
    uint32_t index, gen;
    if (!decode(h, index, gen)) return nullptr;
    handle_table& t = table();
    std::lock_guard<std::mutex> g(kobject::dispatcher());
    if (index >= t.slots.size() || t.slots[index].gen != gen || !t.slots[index].obj) return nullptr;
    kobject* o = t.slots[index].obj;
    t.slots[index].obj = nullptr;
    if (++t.slots[index].gen == 0) t.slots[index].gen = 1;
    t.free.push_back(index);
    return o;
}

// ---- Events and semaphores ----
class event_object final : public kobject {
public:
    event_object(bool manual, bool set) : manual_(manual), set_(set) {}
    bool waitable() const override { return true; }
    bool is_signalled() const override { return set_; }
    void on_acquired() override {
        if (!manual_) set_ = false;
    }
    // The three state changes, made under the dispatcher lock the caller holds.
    void set_locked() {
        set_ = true;
        satisfy_waiters();
    }
    void reset_locked() { set_ = false; }
    // Within one hold of the lock, so no wait that starts meanwhile sees the event set.
    void pulse_locked() {
        set_ = true;
        satisfy_waiters();
        set_ = false;
    }

private:
    const bool manual_;
    bool set_;
};

class semaphore_object final : public kobject {
public:
    semaphore_object(LONG count, LONG max) : count_(count), max_(max) {}
    bool waitable() const override { return true; }
    bool is_signalled() const override { return count_ > 0; }
    void on_acquired() override { --count_; }
    // Under the dispatcher lock; false (nothing changed) when the count would pass the maximum.
    bool release_locked(LONG n, LONG* previous) {
        if (previous) *previous = count_;
        if (n > max_ - count_) return false;
        count_ += n;
        satisfy_waiters();
        return true;
    }

private:
    LONG count_;
    const LONG max_;
};

// Under the dispatcher lock: the object of kind T a handle names, or null with
// ERROR_INVALID_HANDLE. The kinds here are final, so a type check is exact and far cheaper than a
// cast.
template <class T>
T* lookup_as_locked(HANDLE h) {
    static_assert(std::is_final_v<T>);
    kobject* k = lookup_locked(h);
    T* o = k != nullptr && typeid(*k) == typeid(T) ? static_cast<T*>(k) : nullptr;
    if (!o) SetLastError(ERROR_INVALID_HANDLE);
    return o;
}

}  // namespace
}  // namespace platform

using platform::kobject;
using platform::kref;

// ---- Critical sections ----

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    // A copy of glibc's static recursive initialiser: what pthread_mutex_init with a recursive
    // attribute makes, without the four calls (every locked table makes one).
    static const pthread_mutex_t recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    cs->mutex = recursive;
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_destroy(&cs->mutex); }

// ---- Events and semaphores ----

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::handle_open(
        new platform::event_object(manual_reset != FALSE, initial_state != FALSE));
}

namespace {

// Runs op on the event object of h; FALSE with ERROR_INVALID_HANDLE when h names no event.
template <class Op>
BOOL on_event(HANDLE h, Op op) {
    std::lock_guard<std::mutex> g(kobject::dispatcher());
    auto* e = platform::lookup_as_locked<platform::event_object>(h);
    if (!e) return FALSE;
    op(*e);
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) {
    return on_event(event, [](platform::event_object& e) { e.set_locked(); });
}

BOOL ResetEvent(HANDLE event) {
    return on_event(event, [](platform::event_object& e) { e.reset_locked(); });
}

BOOL PulseEvent(HANDLE event) {
    return on_event(event, [](platform::event_object& e) { e.pulse_locked(); });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count,
                        LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::handle_open(new platform::semaphore_object(initial_count, maximum_count));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
    std::lock_guard<std::mutex> g(kobject::dispatcher());
    auto* s = platform::lookup_as_locked<platform::semaphore_object>(semaphore);
    if (!s) return FALSE;
    if (release_count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!s->release_locked(release_count, previous_count)) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE h) {
    kobject* o = platform::handle_close(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    o->release();
    return TRUE;
}

// ---- Waits ----

namespace platform {

// The waiting side of the dispatcher (a friend of kobject for the list heads).
class waiter {
public:
    // Called with the dispatcher lock held in lk and the objects' references taken.
    static DWORD wait(std::unique_lock<std::mutex>& lk, kobject* const* objs, DWORD count, bool all,
                      DWORD milliseconds) {
        wait_state ws(count);
        ws.wb.objs = objs;
        ws.wb.count = count;
        ws.wb.all = all;
        ws.wb.links = ws.links.get();
        for (DWORD i = 0; i < count; ++i) {
            ws.links[i].wb = &ws.wb;
            wait_link::link(objs[i], &ws.links[i]);
        }
        const int64_t ns = milliseconds == INFINITE
                               ? uclock::forever
                               : static_cast<int64_t>(milliseconds) * uclock::ns_per_ms;
        if (!uclock::wait_for(lk, ws.wb.cv, ns, [&] { return ws.wb.done; })) {
            unlink_all(ws.wb);
            return WAIT_TIMEOUT;
        }
        return ws.wb.result;
    }
};

}  // namespace platform

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The handles are looked up under the dispatcher lock, which also guards the handle table: a
    // wait the objects satisfy at once holds no reference of its own. A wait that must sleep
    // takes one per object first, so closing a handle meanwhile leaves its object alive, and
    // drops them after the lock is let go (an object's last release may run its destructor).
    struct held {
        kobject* objs[MAXIMUM_WAIT_OBJECTS];
        DWORD n = 0;
        ~held() {
            for (DWORD i = 0; i < n; ++i) objs[i]->release();
        }
    } refs;
    kobject* objs[MAXIMUM_WAIT_OBJECTS];
    std::unique_lock<std::mutex> lk(kobject::dispatcher());
    for (DWORD i = 0; i < count; ++i) {
        objs[i] = platform::lookup_locked(handles[i]);
        if (objs[i] == nullptr || !objs[i]->waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all of a set that names one object twice is refused, as on Windows.
        if (wait_all)
            for (DWORD j = 0; j < i; ++j)
                if (objs[j] == objs[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    DWORD now = WAIT_TIMEOUT;
    if (platform::satisfy_now(objs, count, wait_all != FALSE, now) || milliseconds == 0) return now;
    for (DWORD i = 0; i < count; ++i) {
        objs[i]->addref();
        refs.objs[refs.n++] = objs[i];
    }
    DWORD r = platform::waiter::wait(lk, objs, count, wait_all != FALSE, milliseconds);
    lk.unlock();
    return r;
}

// ---- Time and identity ----

void Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        for (;;) uclock::sleep(3600 * uclock::ns_per_sec);
    }
    uclock::sleep_ms(milliseconds);
}

DWORD GetTickCount() { return static_cast<DWORD>(uclock::now_ms()); }

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(uclock::now_ms()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    count->QuadPart = uclock::now() / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = 10000000;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    static thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
