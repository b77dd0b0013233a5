// uapp_staged: the application base of the plug-ins, whose termination runs in stages.
//
// A request to end moves the process from running to wrap-up (work in flight may finish and
// report) and from there to final (everything stops); with the skip-wrap-up switch it goes to
// final at once. The first request's exit code is kept and the stage never moves back. An exit
// timer, started with the wrap-up, forces the final stage when the wrap-up overruns its time-out
// (270 s unless set): it looks every 10 s of the process clock.
//
// All operations of the run stage run under the one run-stage lock (framework/plugin_statics.h);
// pollers read the stage without it (RunStage::stage()). The exit timer is woken and joined
// when its run stage ends, so no timer thread outlives the application.
#pragma once

#include <cstdint>

#include "flags/runstage.h"
#include "flags/uapp.h"
#include "platform/winsync.h"

class uapp_staged : public uapp {
public:
    class RunStageMultiple : public RunStage {
    public:
        // When the process is already terminating, the request is repeated (and refused) with
        // the reason "construction", for the log.
        RunStageMultiple();
        // Wakes and joins the exit timer.
        ~RunStageMultiple() override;
        RunStageMultiple(const RunStageMultiple&) = delete;
        RunStageMultiple& operator=(const RunStageMultiple&) = delete;

        // Both change nothing once termination has started.
        void skipWrapup(bool skip, bool log) override;
        void setTimeout(unsigned timeout, bool log) override;
        // True when this call started termination. A code outside 0 and 0x20000001-0x20000040
        // is recorded as EXIT_MISC.
        bool startTermination(uint32_t exit_code, const char* reason, bool log) override;
        // The given stage is done: from wrap-up to final. True when it moved.
        bool setStageDone(int stage, const char* reason, bool log) override;
        // From wrap-up to final. True when it moved.
        bool setStageFinal(const char* reason, bool log) override;
        // "[stage:RSTAGE_WRAPUP/1 excode:EXIT_MISC/536870919 skipwrap:f]".
        ustring describe() const override;

        // Wakes the exit timer and waits for its end (also done by the destructor).
        void stop_timer();

    private:
        class ExitTimerThread;
        void start_timer_locked(bool log);
        ExitTimerThread* timer_ = nullptr;  // under the run-stage lock
    };

    uapp_staged(int argc, char** argv);
    uapp_staged(int tool_id, int version_type, int argc, char** argv);
    uapp_staged(const char* name, int version_type, int argc, char** argv);
    ~uapp_staged() override;

    RunStage& runstage() override { return stage_; }
    RunStageMultiple& staged() { return stage_; }

private:
    RunStageMultiple stage_;
};
