// Run stages and cancellation.
//
// A process is always in one of three run stages: running, wrap-up (finish what is in progress
// after a cancellation) or final (stop now). The stage and the process's exit code are
// process-wide words that any thread may read without a lock (a stale value for one loop
// iteration or sleep slice is fine); any code may ask for termination with an exit code and a
// reason, and long-running loops, sleeps and waits look at the stage and stop.
//
// Requests only ever move forward: the stage never goes back (a cancellation after a failure
// leaves the process in the final stage), and a recorded exit code is replaced only by one at
// least as severe (failure > cancellation > success with remarks > EXIT_OK), so EXIT_ABORT stays
// once recorded. Stage and code change together, atomically.
//
// The application frame may hand out a run stage of its own class that overrides the operations;
// RunStage::process() is the one used when there is no application object.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

class uevent;

enum : int {
    RSTAGE_RUNNING = 0,
    RSTAGE_WRAPUP = 1,
    RSTAGE_FINAL = 2,
};

class RunStage {
public:
    virtual ~RunStage() = default;

    virtual void skipWrapup(bool skip, bool log);
    // The base keeps no time-out.
    virtual void setTimeout(unsigned timeout, bool log);
    // Records the exit code (unless a more severe one is recorded) and moves to wrap-up for a
    // cancel code, to final for any other; returns true.
    virtual bool startTermination(uint32_t exit_code, const char* reason, bool log);
    // Both move to the final stage; return true.
    virtual bool setStageDone(int stage, const char* reason, bool log);
    virtual bool setStageFinal(const char* reason, bool log);
    // "running", "wrap-up", "final", else "other stage (N)".
    virtual ustring stagename(int stage) const;
    // "[excode:NAME/decimal]" for the recorded exit code.
    virtual ustring describe() const;

    // The process-wide object.
    static RunStage& process();

    // The recorded state.
    static int stage();
    static uint32_t exit_code();
    static bool wrapup_skipped();

    // Queries on the recorded exit code.
    static bool cancelled();  // a cancel code
    static bool succeeded();  // a success code
    static bool exit_ok();    // EXIT_OK
    static bool failed();     // any other code
    // False for success; the skip-wrap-up flag for a cancellation; true for a failure.
    static bool abort_now();
    // "RSTAGE_RUNNING/0" and so on; "(unknown stage)/N" otherwise.
    static ustring stage_id(int stage);

    // The process-wide cancel event: set by the application frame's cancel request (after
    // startTermination), never reset while the program runs. wait_cancel waits on it for at most
    // `milliseconds` (0: without limit); true when it is set.
    static uevent& cancel_event();
    static bool wait_cancel(unsigned milliseconds);

    static bool is_cancel_code(uint32_t code);
    static bool is_success_code(uint32_t code);

    // The exit timer's time-out in seconds that a staged run stage keeps (270 at start).
    static unsigned timeout_secs();

    // Back to running with EXIT_OK, no skip flag, the time-out 270 s and the cancel event not set
    // (tests, and a program that starts over).
    static void reset();

protected:
    // For run-stage classes of the application frame with rules of their own (the staged run
    // stage of the plug-ins keeps the first code and never goes back; it calls these under its
    // own lock): stage and code written together, as given.
    static void store_state(int stage, uint32_t code);
    static void store_skip(bool skip);
    static void store_timeout(unsigned secs);
};
