// ctl_spawn: the thread that starts one child program of a plug-in (as a rule the engine qvtar),
// waits for its end and reports it; and its counted handle ctl_spawnp.
//
// The spawner owns the child-process object (files/qvspawn.h; argv element by element, no
// shell). Its body starts the child, logs start and end, records the exit status, end time and
// status text in the child's connection state (ctl_state), writes the work order's end to the
// state's own log when it has one, and puts a subprocess_exit_notify message on the state's
// receive queue, which makes the child's control manager (ctl_man) run its exit clean-up. Two
// events let other threads wait for the start and for the end.
//
// Whatever the body meets after the start (a failed wait, an exception, a time that cannot be
// split), the status is stored, subprocess_exit_notify is queued and the finished event is set:
// no manager waits for an end that is never reported.
//
// Exit statuses are the system's exit codes (util/exitcodes.h); a child ended by killit() reports
// EXIT_PWXCANCEL. All waits read the process clock.
//
// Threads: the body runs on the spawner's own thread; every other thread sees the spawner only
// through the two events, the stored exit status, the child's pid and killit(). Lifetime: held
// by handles (normally the control manager's); the destructor waits for the end (bounded: after
// 15 s the child is ended) and joins the thread before the child object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ctl/ctl_state.h"
#include "diag/threadbase.h"
#include "diag/ulock.h"
#include "files/qvspawn.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

class ctl_spawn : public threadbase {
public:
    QV_TAGGED_NEW("ctl_spawn")

    // How long the destructor waits for the end before it ends the child.
    static constexpr uint32_t destructor_wait_ms = 15000;

    // The child `program` with `args` (one argument per entry) in `workdir`; `stdio` (three
    // descriptors, or null) and the qvspawn option bits are handed to the start. Adds
    // --ctlusessl="true" when the host's certificate files are present. Without a state the
    // spawner makes no child: its body returns at once without setting either event.
    ctl_spawn(const ustring& program, const stringlist& args, const ustring& workdir,
              const ctl_statep& state, const int32_t* stdio, uint32_t options);
    ~ctl_spawn() override;

    void body() override;

    // True when the child was started within the time.
    bool wait_started(uint32_t ms);
    // True, with the exit status, when the end was reported within the time.
    bool wait_finished(uint32_t ms, int32_t& exitstatus);
    // Standard stream 0 (input), 1 (output) or 2 (error) once the child runs; -1 otherwise.
    int32_t get_stdio(int index);
    // The child's process id; -1 without a child (or before its start).
    int32_t get_child_pid();
    // Ends the child (it then reports EXIT_PWXCANCEL); 0, or -1 without a child.
    int32_t killit();
    // The token to start the child under (taken over; a token given before is closed).
    void set_user_token(HANDLE token);

    // The exit status once the body has finished (-1 before).
    int32_t exit_status() const { return exitstatus_.load(); }
    // The argument list as the child gets it, masked as every log line shows it.
    ustring masked_args() const;
    bool has_child() const { return static_cast<bool>(child_); }

private:
    // Steps after the wait: end time, status, the work order's record, the exit notice, the
    // finished event. Runs once, whatever happened before.
    void report_end(int32_t status, const ustring& statustext, bool waited_ok, int32_t waiterr);

    ctl_statep state_;
    ustring program_;
    uevent started_;
    uevent finished_;
    std::atomic<int32_t> exitstatus_{-1};
    int32_t stdio_[3] = {-1, -1, -1};
    std::unique_ptr<qvspawn> child_;
    std::mutex child_lock_;  // child_'s pid and kill against the body's start
    HANDLE last_token_ = nullptr;
};

class ctl_spawnp : public refcounter<ctl_spawn> {
public:
    using refcounter<ctl_spawn>::refcounter;
    using refcounter<ctl_spawn>::operator=;
    ctl_spawnp() noexcept = default;
    static const char* type_name() { return "ctl_spawnp<>"; }
};
