#include "flags/runstage.h"

#include <atomic>
#include <cstdio>

#include "diag/ulock.h"
#include "platform/winsync.h"
#include "util/exitcodes.h"

namespace {

// Stage (high half) and exit code (low half) in one word, so a request changes both at once
// and a reader never sees the stage of one request with the code of another.
std::atomic<uint64_t> g_state{0};
std::atomic<bool> g_skip_wrapup{false};
std::atomic<unsigned> g_timeout{270};

uint64_t pack(int stage, uint32_t code) { return (static_cast<uint64_t>(stage) << 32) | code; }
int stage_of(uint64_t s) { return static_cast<int>(s >> 32); }
uint32_t code_of(uint64_t s) { return static_cast<uint32_t>(s); }

// Severity of an exit code: a request never replaces a code of higher rank.
int severity(uint32_t code) {
    if (code == EXIT_OK) return 0;
    if (RunStage::is_success_code(code)) return 1;
    if (RunStage::is_cancel_code(code)) return 2;
    return 3;
}

// Moves the state forward: the stage to at least `stage`, the code to `code` when it is at least
// as severe as the recorded one (a null code pointer leaves the code alone).
void advance(int stage, const uint32_t* code) {
    uint64_t old = g_state.load(std::memory_order_relaxed);
    for (;;) {
        int s = stage_of(old) > stage ? stage_of(old) : stage;
        uint32_t c = code_of(old);
        if (code && severity(*code) >= severity(c)) c = *code;
        if (g_state.compare_exchange_weak(old, pack(s, c), std::memory_order_acq_rel)) return;
    }
}

}  // namespace

bool RunStage::is_cancel_code(uint32_t code) {
    return code == EXIT_CANCELED || code == EXIT_PWXCANCEL || code == EXIT_SIGINT ||
           code == EXIT_SIGTERM || code == EXIT_LIMIT_EXCEEDED;
}

bool RunStage::is_success_code(uint32_t code) {
    return code == EXIT_OK || code == EXIT_OK_WITH_OPENFILES || code == EXIT_OK_WITH_ERRORS;
}

void RunStage::skipWrapup(bool skip, bool) { g_skip_wrapup.store(skip, std::memory_order_relaxed); }
void RunStage::setTimeout(unsigned, bool) {}

bool RunStage::startTermination(uint32_t code, const char*, bool) {
    advance(is_cancel_code(code) ? RSTAGE_WRAPUP : RSTAGE_FINAL, &code);
    return true;
}

bool RunStage::setStageDone(int, const char*, bool) {
    advance(RSTAGE_FINAL, nullptr);
    return true;
}

bool RunStage::setStageFinal(const char*, bool) {
    advance(RSTAGE_FINAL, nullptr);
    return true;
}

ustring RunStage::stagename(int stage) const {
    switch (stage) {
    case RSTAGE_RUNNING: return "running";
    case RSTAGE_WRAPUP: return "wrap-up";
    case RSTAGE_FINAL: return "final";
    }
    char buf[40];
    snprintf(buf, sizeof buf, "other stage (%u)", static_cast<unsigned>(stage));
    return buf;
}

ustring RunStage::describe() const {
    ustring s = "[excode:";
    s += exitcode_name(exit_code());
    s += ']';
    return s;
}

RunStage& RunStage::process() {
    static RunStage the_stage;
    return the_stage;
}

int RunStage::stage() { return stage_of(g_state.load(std::memory_order_acquire)); }
uint32_t RunStage::exit_code() { return code_of(g_state.load(std::memory_order_acquire)); }
bool RunStage::wrapup_skipped() { return g_skip_wrapup.load(std::memory_order_relaxed); }

bool RunStage::cancelled() { return is_cancel_code(exit_code()); }
bool RunStage::succeeded() { return is_success_code(exit_code()); }
bool RunStage::exit_ok() { return exit_code() == EXIT_OK; }
bool RunStage::failed() { return !succeeded() && !cancelled(); }

bool RunStage::abort_now() {
    uint32_t code = exit_code();
    if (is_success_code(code)) return false;
    if (is_cancel_code(code)) return wrapup_skipped();
    return true;
}

ustring RunStage::stage_id(int stage) {
    const char* name = stage == RSTAGE_RUNNING ? "RSTAGE_RUNNING"
                       : stage == RSTAGE_WRAPUP ? "RSTAGE_WRAPUP"
                       : stage == RSTAGE_FINAL  ? "RSTAGE_FINAL"
                                                : "(unknown stage)";
    char buf[64];
    snprintf(buf, sizeof buf, "%s/%u", name, static_cast<unsigned>(stage));
    return buf;
}

uevent& RunStage::cancel_event() {
    static uevent* ev = [] {
        auto* e = new uevent;  // lives to the end of the process: waiters may outlive statics
        e->create();
        return e;
    }();
    return *ev;
}

bool RunStage::wait_cancel(unsigned milliseconds) {
    return cancel_event().wait(milliseconds == 0 ? INFINITE : milliseconds);
}

unsigned RunStage::timeout_secs() { return g_timeout.load(std::memory_order_relaxed); }

void RunStage::store_state(int stage, uint32_t code) { g_state.store(pack(stage, code), std::memory_order_release); }
void RunStage::store_skip(bool skip) { g_skip_wrapup.store(skip, std::memory_order_relaxed); }
void RunStage::store_timeout(unsigned secs) { g_timeout.store(secs, std::memory_order_relaxed); }

void RunStage::reset() {
    g_state.store(0, std::memory_order_release);
    g_skip_wrapup.store(false, std::memory_order_relaxed);
    g_timeout.store(270, std::memory_order_relaxed);
    cancel_event().reset();
}
