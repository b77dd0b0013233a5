// Progress signposts: the milestones of an engine run (logged in, caches set up, cycles started,
// work done, report done).
//
// signposts_base is the interface; its operations do nothing. signposts_uevent sets one
// manual-reset event per milestone (and writes a trace line), so another thread of the process
// can wait for a milestone with a time-out of the process clock; a milestone stays reached once
// reported. The two context values are kept for the owner and never read here.
//
// Threads: the milestone operations may run on one thread while any number of others wait.
#pragma once

#include <cstdint>

#include "diag/ulock.h"
#include "platform/winsync.h"

class signposts_base {
public:
    signposts_base(intptr_t context1, intptr_t context2) : context1_(context1), context2_(context2) {}
    virtual ~signposts_base() = default;
    signposts_base(const signposts_base&) = delete;
    signposts_base& operator=(const signposts_base&) = delete;

    virtual void after_login(int32_t) {}
    virtual void caches_setup(int32_t) {}
    virtual void cycles_started() {}
    virtual void work_done(int32_t) {}
    virtual void report_done(int32_t) {}

    intptr_t context1() const { return context1_; }
    intptr_t context2() const { return context2_; }

private:
    intptr_t context1_;
    intptr_t context2_;
};

class signposts_uevent : public signposts_base {
public:
    enum milestone : int { login = 0, caches = 1, cycles = 2, work = 3, report = 4, milestones = 5 };

    signposts_uevent(intptr_t context1, intptr_t context2);
    // Closes the events, the last one first.
    ~signposts_uevent() override;

    void after_login(int32_t value) override;
    void caches_setup(int32_t value) override;
    void cycles_started() override;
    void work_done(int32_t value) override;
    void report_done(int32_t value) override;

    // Waits for the milestone for at most the time (milliseconds of the process clock, INFINITE:
    // no limit); true once it was reported, at once when it was reported before.
    bool wait(milestone m, DWORD milliseconds);
    uevent& event(milestone m) { return events_[m]; }

private:
    uevent events_[milestones];
};
