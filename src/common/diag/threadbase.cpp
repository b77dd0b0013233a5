#include "diag/threadbase.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include "diag/debug.h"
#include "diag/safemalloc.h"
#include "diag/uexception.h"
#include "diag/ulock.h"
#include "diag/xflag.h"
#include "flags/runstage.h"
#include "flags/uapp.h"
#include "platform/uclock.h"
#include "platform/wintypes.h"

namespace {

// Reports a failed internal check under the text the system logs for it.
void check(bool cond, const char* text, int line) {
    if (!cond) debug::assert_fail(text, __FILE__, line);
}

// Process-wide pool of thread numbers. Returned numbers are reused last-in first-out so that
// logs and per-thread tables indexed by them stay short. 0 is the main thread's; 1-31 are never
// handed out.
class threadnumbers {
public:
    static constexpr int first = 32;
    static constexpr int limit = (1 << 12) - 1;

    int take() {
        int n;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!returned_.empty()) {
                n = returned_.back();
                returned_.pop_back();
            } else {
                n = next_++;
            }
        }
        check(n <= limit, "threadid <= ((1<<(12))-1)", __LINE__);  // reported, still used
        return n;
    }

    void give_back(int n) {
        std::lock_guard<std::mutex> g(lock_);
        returned_.push_back(n);
    }

private:
    std::mutex lock_;
    std::vector<int> returned_;
    int next_ = first;
};

threadnumbers& numbers() {
    static threadnumbers* pool = new threadnumbers;  // lives until the last thread has ended
    return *pool;
}

constexpr uint32_t sleep_trace_bit = 0x80;  // xflag[19]: trace of the cancellable sleep

// The run stage of the application when there is one (it may be a class of its own), else the
// process-wide one. The stage itself is process-wide either way.
RunStage& current_runstage() {
    uapp* app = uapp::current();
    return app != nullptr ? app->runstage() : RunStage::process();
}

bool beyond_running() { return RunStage::stage() > RSTAGE_RUNNING; }

// The thread object whose body runs on this thread (set for the body's whole run).
thread_local threadbase* running_object = nullptr;

// The name of the calling thread as the debug context knows it: its owning thread object's name,
// else the name in its record; a thread without a record goes by the program's name.
ustring creator_name() {
    debug* d = debug::current();
    if (d == nullptr) return ustring();
    const debug::threaddata* td = debug::thread_record(d);
    if (td == nullptr) return d->program_name();
    return debug::thread_name(td);
}

}  // namespace

// The operating-system side of a thread object. Private to this file.
class threadbase::threadimpl {
public:
    QV_TAGGED_NEW("threadimpl")

    explicit threadimpl(threadbase* owner) : owner_(owner) {}

    void start();
    void join();
    bool detach();  // true when the thread has already ended and the caller must delete the owner
    void setpriority_by(int delta, bool unless_lowest);
    void release_owner(threadbase* owner);

    static void* runthread(void* arg);

    // lock_ guards the start handshake and the join; the thread needs it only until it has
    // announced itself, so the join may wait while holding it.
    std::mutex lock_;
    std::condition_variable started_;
    threadbase* owner_;
    pthread_t handle_{};
    bool created_ = false;
    // Written once by the thread before it lets start() return; read without the lock, since a
    // body asks for them while its owner may be joining under lock_.
    std::atomic<int32_t> ostid_{0};
    std::atomic<int32_t> number_{-1};
    int running_ = 0;  // set by the thread before it lets start() return; cleared by the first join
    ustring inherited_;

    // endlock_ decides, once, who deletes a detached object: the thread when its body returns
    // after the detach, or detach() when the body had already returned.
    std::mutex endlock_;
    bool detached_ = false;
    bool finished_ = false;

private:
    void announce();
    void finish();
};

void threadbase::threadimpl::start() {
    std::unique_lock<std::mutex> lk(lock_);
    if (created_) return;  // a thread object runs once
    inherited_ = creator_name();
    const int rc = pthread_create(&handle_, nullptr, &threadimpl::runthread, this);
    if (rc != 0) {
        debug::error(debug::current(), "Error (%d) creating thread.", static_cast<int>(win_error_from_errno(rc)));
        std::exit(1);
    }
    {
        std::lock_guard<std::mutex> g(endlock_);
        created_ = true;
        if (detached_) pthread_detach(handle_);
    }
    started_.wait(lk, [this] { return running_ != 0; });
}

void threadbase::threadimpl::join() {
    std::lock_guard<std::mutex> g(lock_);
    if (running_ == 0) return;
    running_ = 0;
    bool detached;
    {
        std::lock_guard<std::mutex> e(endlock_);
        detached = detached_;
    }
    if (!detached) pthread_join(handle_, nullptr);
}

bool threadbase::threadimpl::detach() {
    std::lock_guard<std::mutex> g(endlock_);
    if (detached_) return false;
    detached_ = true;
    if (created_) pthread_detach(handle_);
    return finished_;
}

void threadbase::threadimpl::setpriority_by(int delta, bool unless_lowest) {
    const int32_t tid = ostid_.load();
    if (tid == 0) return;
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, 0);
    if (base == -1 && errno != 0) return;
    if (unless_lowest && base >= 19) return;  // the process already runs at the idle level
    // Per-thread nice values on Linux; a refused raise (no privilege) leaves the thread as it is.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), base + delta);
}

void threadbase::threadimpl::release_owner(threadbase* owner) {
    std::lock_guard<std::mutex> g(lock_);
    check(owner != nullptr, "owner != 0", __LINE__);
    check(owner_ != nullptr, "owner_ != 0", __LINE__);
    check(owner_ == owner, "owner == owner_", __LINE__);
    owner_ = nullptr;
}

void threadbase::threadimpl::announce() {
    threadbase* owner = owner_;
    // Debuggers see the first 8 characters of the name.
    const ustring name = owner->getname();
    char shortname[9] = {};
    snprintf(shortname, sizeof shortname, "%s", name.c_str());
    pthread_setname_np(pthread_self(), shortname);
    const ustring debugname = ustring::concat_sep(inherited_, name, '.');
    debug::thread_started(debug::current(), owner, debugname.c_str(), number_, owner->quiet != 0);
}

void threadbase::threadimpl::finish() {
    if (debug* d = debug::current()) debug::thread_finished(d, owner_->quiet != 0);
    numbers().give_back(number_);
}

void* threadbase::threadimpl::runthread(void* arg) {
    check(arg != nullptr, "arg != 0", __LINE__);
    auto* impl = static_cast<threadimpl*>(arg);
    if (impl == nullptr) return nullptr;
    const int number = numbers().take();
    threadbase* owner;
    {
        std::lock_guard<std::mutex> g(impl->lock_);
        impl->ostid_ = static_cast<int32_t>(gettid());
        impl->number_ = number;
        owner = impl->owner_;
        try {
            impl->announce();
        } catch (...) {
            // The creator is waiting for this thread; it must be let go whatever happens here.
            debug::error(debug::current(), "threadimpl::runthread Unknown exception");
        }
        impl->running_ = 1;
        impl->started_.notify_one();
    }

    try {
        // A hardware fault in the body is reported under this label and ends the process.
        running_object = owner;
        win_sexception::run_guarded([owner] { owner->body(); }, "threadimpl::runthread()");
    } catch (const uexception& e) {
        debug::error(debug::current(), "threadimpl::runthread Exception %s", e.message().c_str());
    } catch (const std::exception& e) {
        debug::error(debug::current(), "threadimpl::runthread Exception %s", e.what());
    } catch (const win_sexception& e) {
        e.report("threadimpl::runthread()", 2);
    } catch (...) {
        debug::error(debug::current(), "threadimpl::runthread Unknown exception");
    }
    running_object = nullptr;
    // Also after a throwing body: its number goes back to the pool and its debug record ends,
    // so neither leaks with every failed worker.
    impl->finish();

    bool destroy;
    {
        std::lock_guard<std::mutex> g(impl->endlock_);
        impl->finished_ = true;
        destroy = impl->detached_;
    }
    if (destroy) owner->destroy_self();  // impl is gone after this
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// threadbase

threadbase::threadbase() : threadbase(ustring("(none)")) {}

threadbase::threadbase(const ustring& name) : name_(name), impl_(new threadimpl(this)) {
    InitializeCriticalSection(&lock_);
}

threadbase::~threadbase() {
    check(impl_ != nullptr, "impl != 0", __LINE__);
    if (impl_ != nullptr) {
        impl_->join();
        impl_->release_owner(this);
        delete impl_;
        impl_ = nullptr;
    }
    DeleteCriticalSection(&lock_);
}

ustring threadbase::getname() {
    critsec_guard g(&lock_);
    return name_;
}

void threadbase::setname(const ustring& name) {
    critsec_guard g(&lock_);
    name_ = name;
}

#define IMPL_OR_RETURN(...)                    \
    check(impl_ != nullptr, "impl != 0", __LINE__); \
    if (impl_ == nullptr) return __VA_ARGS__

void threadbase::start() {
    IMPL_OR_RETURN();
    impl_->start();
}

void threadbase::wait() {
    IMPL_OR_RETURN();
    impl_->join();
}

void threadbase::setlowpriority() {
    IMPL_OR_RETURN();
    impl_->setpriority_by(1, true);
}

void threadbase::sethighpriority() {
    IMPL_OR_RETURN();
    impl_->setpriority_by(-1, false);
}

void threadbase::detach() {
    IMPL_OR_RETURN();
    // The body has already returned: nobody else will delete the object now.
    if (impl_->detach()) destroy_self();
}

void threadbase::destroy_self() { delete this; }

int32_t threadbase::tid() const { return os_tid(); }

int32_t threadbase::os_tid() const {
    return impl_ != nullptr ? impl_->ostid_.load() : 0;
}

int32_t threadbase::threadnum() const {
    return impl_ != nullptr ? impl_->number_.load() : -1;
}

threadbase* threadbase::current() { return running_object; }

uint32_t threadbase::next_message_ordinal() {
    const uint32_t ordinal = message_ordinal_;
    message_ordinal_ = ordinal_after(ordinal);
    return ordinal;
}

bool threadbase::threadsleep_with_cancel_check(unsigned ms) { return sleep_with_stop_check(ms, &beyond_running); }

bool threadbase::sleep_with_stop_check(unsigned ms, bool (*stop)()) {
    debug* d = debug::current();
    const bool trace = (xflag[19] & sleep_trace_bit) != 0;
    if (trace) debug::log(d, "threadbase::threadsleep_with_cancel_check - Request to sleep %d msec.", ms);
    if (stop()) return false;
    // The first slice takes the odd milliseconds, every further one a whole second, so a stop
    // is noticed within a second.
    unsigned slept = ms % 1000;
    uclock::sleep_ms(slept);
    for (;;) {
        if (slept >= ms) {
            if (trace) debug::log(d, "threadbase::threadsleep_with_cancel_check - Total slept %d msec", slept);
            return true;
        }
        if (stop()) {
            if (trace)
                debug::log(d, "threadbase::threadsleep_with_cancel_check - Slept %d msec., then %s", slept,
                           current_runstage().describe().c_str());
            return false;
        }
        uclock::sleep_ms(1000);
        slept += 1000;
    }
}

// ---------------------------------------------------------------------------------------
// threadvar

struct threadvar::threadvarimpl {
    QV_TAGGED_NEW("threadvarimpl")
    pthread_key_t key;
    bool ok;  // an uncreated key could name another slot: never use it
};

threadvar::threadvar() : impl_(new threadvarimpl) {
    const int rc = pthread_key_create(&impl_->key, nullptr);
    impl_->ok = rc == 0;
    if (!impl_->ok) debug::error(debug::current(), "Unable to allocate a thread-local slot (%d)", rc);
}

threadvar::~threadvar() {
    if (impl_->ok) pthread_key_delete(impl_->key);
    delete impl_;
}

void threadvar::set(void* value) {
    if (impl_->ok) pthread_setspecific(impl_->key, value);
}

void* threadvar::get() const { return impl_->ok ? pthread_getspecific(impl_->key) : nullptr; }
