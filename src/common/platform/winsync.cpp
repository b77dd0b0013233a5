#include "platform/winsync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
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

// A wait in progress: its block and one list node per object.
struct wait_state {
    wait_block wb;
    wait_link links[MAXIMUM_WAIT_OBJECTS];
};

// Under the dispatcher lock: completes wb when its objects allow it.
bool try_satisfy(wait_block& wb) {
    if (wb.all) {
        for (DWORD i = 0; i < wb.count; ++i)
            if (!wb.objs[i]->is_signalled()) return false;
        for (DWORD i = 0; i < wb.count; ++i) wb.objs[i]->on_acquired();
        wb.result = WAIT_OBJECT_0;
    } else {
        DWORD i = 0;
        while (i < wb.count && !wb.objs[i]->is_signalled()) ++i;
        if (i == wb.count) return false;
        wb.objs[i]->on_acquired();
        wb.result = WAIT_OBJECT_0 + i;
    }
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

struct handle_table {
    std::mutex mu;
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
    std::lock_guard<std::mutex> g(t.mu);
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

kref handle_lookup(HANDLE h) {
    uint32_t index, gen;
    if (!decode(h, index, gen)) return kref();
    handle_table& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    if (index >= t.slots.size() || t.slots[index].gen != gen || !t.slots[index].obj) return kref();
    kobject* o = t.slots[index].obj;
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
    std::lock_guard<std::mutex> g(t.mu);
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
    void set() {
        change_state([this] { set_ = true; });
    }
    void reset() {
        std::lock_guard<std::mutex> g(dispatcher());
        set_ = false;
    }
    // One hold of the lock, so no wait that starts meanwhile sees the event set.
    void pulse() {
        std::lock_guard<std::mutex> g(dispatcher());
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
    // False (nothing changed) when the count would pass the maximum.
    bool release(LONG n, LONG* previous) {
        bool ok = false;
        change_state([&] {
            if (previous) *previous = count_;
            if (n > max_ - count_) return;
            count_ += n;
            ok = true;
        });
        return ok;
    }

private:
    LONG count_;
    const LONG max_;
};

template <class T>
T* lookup_as(HANDLE h, kref& ref) {
    ref = handle_lookup(h);
    T* o = dynamic_cast<T*>(ref.get());
    if (!o) SetLastError(ERROR_INVALID_HANDLE);
    return o;
}

}  // namespace
}  // namespace platform

using platform::kobject;
using platform::kref;

// ---- Critical sections ----

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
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
    kref ref;
    auto* e = platform::lookup_as<platform::event_object>(h, ref);
    if (!e) return FALSE;
    op(*e);
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) {
    return on_event(event, [](platform::event_object& e) { e.set(); });
}

BOOL ResetEvent(HANDLE event) {
    return on_event(event, [](platform::event_object& e) { e.reset(); });
}

BOOL PulseEvent(HANDLE event) {
    return on_event(event, [](platform::event_object& e) { e.pulse(); });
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
    kref ref;
    auto* s = platform::lookup_as<platform::semaphore_object>(semaphore, ref);
    if (!s) return FALSE;
    if (release_count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!s->release(release_count, previous_count)) {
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
    static DWORD wait(kobject* const* objs, DWORD count, bool all, DWORD milliseconds) {
        wait_state ws;
        ws.wb.objs = objs;
        ws.wb.count = count;
        ws.wb.all = all;
        ws.wb.links = ws.links;
        std::unique_lock<std::mutex> lk(kobject::dispatcher());
        if (try_satisfy(ws.wb)) return ws.wb.result;
        if (milliseconds == 0) return WAIT_TIMEOUT;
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
    kref refs[MAXIMUM_WAIT_OBJECTS];
    kobject* objs[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        refs[i] = platform::handle_lookup(handles[i]);
        if (!refs[i] || !refs[i].get()->waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objs[i] = refs[i].get();
        // Waiting for all of a set that names one object twice is refused, as on Windows.
        if (wait_all)
            for (DWORD j = 0; j < i; ++j)
                if (objs[j] == objs[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    return platform::waiter::wait(objs, count, wait_all != FALSE, milliseconds);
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
