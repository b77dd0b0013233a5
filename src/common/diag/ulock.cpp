#include "diag/ulock.h"

#include "diag/debug.h"
#include "logs/output.h"
#include "platform/platerror.h"

namespace {

// "Unable to <what> uevent object - 'code N: text'" for the calling thread's last error.
void report_event_failure(const char* what) {
    const platerror err;
    // A warning on the user-message channel when the process has one, else on the debug context.
    if (output* o = output::current())
        o->message(output::WARNING, "Unable to %s uevent object - '%s'", what, err.text().c_str());
    else
        debug::warning(debug::current(), "Unable to %s uevent object - '%s'", what, err.text().c_str());
}

}  // namespace

void uevent::create() {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!h) {
        report_event_failure("create");
        return;
    }
    h_ = h;
}

void uevent::set() {
    if (h_ && !SetEvent(h_)) report_event_failure("set");
}

void uevent::reset() {
    if (h_ && !ResetEvent(h_)) report_event_failure("reset");
}

void uevent::pulse() {
    if (h_ && !PulseEvent(h_)) report_event_failure("pulse");
}

bool uevent::wait(DWORD milliseconds) {
    return h_ && WaitForSingleObject(h_, milliseconds) == WAIT_OBJECT_0;
}

void uevent::close() {
    if (h_) {
        CloseHandle(h_);
        h_ = nullptr;
    }
}

// The permit is a semaphore rather than a lock because the thread that returns it (the last reader
// to leave) is usually not the one that took it (the first reader).
struct rwmutex::impl {
    QV_TAGGED_NEW("rwmuteximpl")
    CRITICAL_SECTION cs;
    HANDLE permit;
    int readers = 0;
};

rwmutex::rwmutex() : m_(new impl) {
    InitializeCriticalSection(&m_->cs);
    m_->permit = CreateSemaphoreW(nullptr, 1, 1000000, nullptr);
}

rwmutex::~rwmutex() {
    CloseHandle(m_->permit);
    DeleteCriticalSection(&m_->cs);
    delete m_;
}

void rwmutex::readlock() {
    critsec_guard g(&m_->cs);
    // The first reader waits for the permit while keeping the lock, so later readers queue on
    // the lock until the permit is granted.
    if (m_->readers++ == 0) WaitForSingleObject(m_->permit, INFINITE);
}

void rwmutex::readunlock() {
    critsec_guard g(&m_->cs);
    if (m_->readers-- == 1) ReleaseSemaphore(m_->permit, 1, nullptr);
}

void rwmutex::writelock() { WaitForSingleObject(m_->permit, INFINITE); }

void rwmutex::writeunlock() { ReleaseSemaphore(m_->permit, 1, nullptr); }

HANDLE rwmutex::permit() const { return m_->permit; }

rwmutex_blocknewreaders::rwmutex_blocknewreaders() { InitializeCriticalSection(&outer_); }

rwmutex_blocknewreaders::~rwmutex_blocknewreaders() { DeleteCriticalSection(&outer_); }

void rwmutex_blocknewreaders::readlock() {
    critsec_guard g(&outer_);
    rwmutex::readlock();
}

void rwmutex_blocknewreaders::readunlock() {
    critsec_guard g(&outer_);
    rwmutex::readunlock();
}
