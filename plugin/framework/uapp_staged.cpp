#include "framework/uapp_staged.h"

#include "diag/debug.h"
#include "diag/threadbase.h"
#include "diag/ulock.h"
#include "framework/plugin_statics.h"
#include "platform/uclock.h"
#include "util/exitcodes.h"

namespace {

const char* text_of(const char* reason) { return reason != nullptr ? reason : ""; }
unsigned tid() { return static_cast<unsigned>(GetCurrentThreadId()); }

}  // namespace

// ---- the exit timer ----

class uapp_staged::RunStageMultiple::ExitTimerThread : public threadbase {
public:
    QV_TAGGED_NEW("ExitTimerThread")

    explicit ExitTimerThread(RunStageMultiple* owner)
        : threadbase("ExitTimer"),
          owner_(owner),
          deadline_(uclock::now() / uclock::ns_per_sec + RunStage::timeout_secs()) {
        wake_ = CreateSemaphoreW(nullptr, 0, 1000000, nullptr);
    }
    ~ExitTimerThread() override {
        stop();
        if (wake_ != nullptr) CloseHandle(wake_);
    }

    // Wakes the body and waits for its end.
    void stop() {
        if (wake_ != nullptr) ReleaseSemaphore(wake_, 1, nullptr);
        wait();
    }

    void body() override {
        for (;;) {
            // Any end of the wait but its time-out (a wake-up, a failed wait) ends the timer.
            if (wake_ == nullptr || WaitForSingleObject(wake_, 10000) != WAIT_TIMEOUT) return;
            const int stage = RunStage::stage();
            if (stage == RSTAGE_FINAL) return;
            if (uclock::now() / uclock::ns_per_sec < deadline_) continue;
            owner_->setStageDone(stage, reason_, true);
        }
    }

private:
    RunStageMultiple* owner_;
    // Whole seconds of the process clock: the time-out counts from the start of the wrap-up,
    // however late the thread gets to run.
    const int64_t deadline_;
    const char* const reason_ = "timer trigger";
    HANDLE wake_ = nullptr;
};

// ---- the run stage ----

uapp_staged::RunStageMultiple::RunStageMultiple() {
    critsec_guard g(runstage_lock());
    if (RunStage::stage() == RSTAGE_RUNNING) return;
    // Repeated for the log only: a second start is refused.
    startTermination(RunStage::exit_code(), "construction", true);
    if (RunStage::stage() != RSTAGE_WRAPUP) setStageFinal("construction", true);
}

uapp_staged::RunStageMultiple::~RunStageMultiple() { stop_timer(); }

void uapp_staged::RunStageMultiple::stop_timer() {
    ExitTimerThread* t = nullptr;
    {
        critsec_guard g(runstage_lock());
        t = timer_;
        timer_ = nullptr;
    }
    // Joined outside the lock: the timer's last act may be a request that takes it.
    if (t != nullptr) {
        t->stop();
        delete t;
    }
}

void uapp_staged::RunStageMultiple::skipWrapup(bool skip, bool log) {
    critsec_guard g(runstage_lock());
    if (RunStage::stage() != RSTAGE_RUNNING) {
        if (log) debug::log(debug::current(), "uapp_staged::RunStageMultiple::skipWrapup: already terminating");
        return;
    }
    store_skip(skip);
}

void uapp_staged::RunStageMultiple::setTimeout(unsigned timeout, bool log) {
    critsec_guard g(runstage_lock());
    if (RunStage::stage() != RSTAGE_RUNNING) {
        if (log) debug::log(debug::current(), "uapp_staged::RunStageMultiple::setTimeout: already terminating");
        return;
    }
    store_timeout(timeout);
}

bool uapp_staged::RunStageMultiple::startTermination(uint32_t code, const char* reason, bool log) {
    critsec_guard g(runstage_lock());
    debug* d = debug::current();
    if (RunStage::stage() != RSTAGE_RUNNING) {
        if (log)
            debug::log(d, "uapp_staged::RunStageMultiple::startTermination: already terminating (request by TID: %u, reason: %s)",
                       tid(), text_of(reason));
        return false;
    }
    if (code != EXIT_OK && (code < EXIT_AUTH_FAIL || code > EXIT_PLUGIN_ERROR_14)) {
        if (log)
            debug::log(d, "uapp_staged::RunStageMultiple::startTermination: invalid exit code %u, using EXIT_MISC (%u))",
                       code, EXIT_MISC);
        code = EXIT_MISC;
    }
    const int stage = RunStage::wrapup_skipped() ? RSTAGE_FINAL : RSTAGE_WRAPUP;
    store_state(stage, code);
    if (log) {
        user_message(3, "<9772>Starting graceful (staged) termination, %s (%s stage)", text_of(reason),
                     stagename(stage).c_str());
        debug::log(d, "Starting graceful (staged) termination, run stage %s (request by TID: %u, reason: %s)",
                   describe().c_str(), tid(), text_of(reason));
    }
    if (stage != RSTAGE_FINAL) {
        if (log) debug::log(d, "uapp_staged::RunStageMultiple::startTermination: create exit timer thread");
        start_timer_locked(log);
    }
    return true;
}

void uapp_staged::RunStageMultiple::start_timer_locked(bool) {
    if (timer_ != nullptr) return;  // one timer per run stage (termination starts once)
    timer_ = new ExitTimerThread(this);
    timer_->start();
}

bool uapp_staged::RunStageMultiple::setStageDone(int stage, const char* reason, bool log) {
    critsec_guard g(runstage_lock());
    debug* d = debug::current();
    const int current = RunStage::stage();
    ustring refusal;
    if (current == RSTAGE_RUNNING)
        refusal = "not yet in exit staging";
    else if (current > stage)
        refusal = ustring::format("not in or past stage %u, %s", static_cast<unsigned>(stage), describe().c_str());
    else if (current == RSTAGE_FINAL)
        refusal = "already in final stage";
    if (!refusal.empty()) {
        if (log)
            debug::log(d, "uapp_staged::RunStageMultiple::setStageDone: %s (request by TID: %u, reason: %s)",
                       refusal.c_str(), tid(), text_of(reason));
        return false;
    }
    if (current != RSTAGE_WRAPUP && log)
        debug::log(d, "uapp_staged::RunStageMultiple::setStageDone: invalid current stage %u, set to final (request by TID: %u, reason: %s)",
                   static_cast<unsigned>(current), tid(), text_of(reason));
    store_state(RSTAGE_FINAL, RunStage::exit_code());
    if (log) {
        user_message(3, "Entering the '%s' phase of termination, %s", "final", text_of(reason));
        debug::log(d, "Now in run stage %s (request by TID: %u, reason: %s)", describe().c_str(), tid(), text_of(reason));
    }
    return true;
}

bool uapp_staged::RunStageMultiple::setStageFinal(const char* reason, bool log) {
    critsec_guard g(runstage_lock());
    debug* d = debug::current();
    const int current = RunStage::stage();
    if (current != RSTAGE_WRAPUP) {
        if (log)
            debug::log(d, "uapp_staged::RunStageMultiple::setStageFinal: %s (request by TID: %u, reason: %s)",
                       current == RSTAGE_RUNNING ? "not yet in exit staging" : "already in final stage", tid(),
                       text_of(reason));
        return false;
    }
    store_state(RSTAGE_FINAL, RunStage::exit_code());
    if (log) {
        user_message(3, "Entering the '%s' phase of termination, %s)", "final", text_of(reason));
        debug::log(d, "Moved to final run stage (request by TID: %u, reason: %s)", tid(), text_of(reason));
    }
    return true;
}

ustring uapp_staged::RunStageMultiple::describe() const {
    critsec_guard g(runstage_lock());
    return ustring::format("[stage:%s excode:%s skipwrap:%s]", stage_id(RunStage::stage()).c_str(),
                           exitcode_name(RunStage::exit_code()).c_str(), RunStage::wrapup_skipped() ? "t" : "f");
}

// ---- the application base ----

uapp_staged::uapp_staged(int argc, char** argv) : uapp(argc, argv) {}
uapp_staged::uapp_staged(int tool_id, int version_type, int argc, char** argv)
    : uapp(tool_id, version_type, argc, argv) {}
uapp_staged::uapp_staged(const char* name, int version_type, int argc, char** argv)
    : uapp(name, version_type, argc, argv) {}
uapp_staged::~uapp_staged() { stage_.stop_timer(); }
