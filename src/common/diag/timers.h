#pragma once
// Clock and time-stamp helpers, process CPU readings and the category profiler `timer`.
//
// Every reading of the time goes through the process clock of platform/uclock.h, so tests that
// step or scale that clock see it here too. The static helpers need no lock and may be called
// from any thread.
//
// `timer` is a category profiler shared by the threads of one component: a named set of up to
// 199 categories with a nesting stack of at most 10 leaf names, per-category switch counts and
// accumulated seconds. Its operations take the timer's own lock, except `timer::add`, which the
// caller serialises. A timer built by the default constructor is disabled and does nothing:
// queries answer 1 and the report is empty text.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/winsync.h"
#include "strings/tassoc_instances.h"
#include "strings/ustring.h"

class timer : public tassoc<ustring, int>::iterator {
public:
    static constexpr int maxcategories = 200;  // indices 1..199 name categories; 0 is "none yet"
    static constexpr int maxdepth = 10;         // depth of the enter/leave stack

    // Disabled, no name map, empty stack.
    timer();
    // Enabled (or not) profiler. Given a name map, uses it without owning it and takes its
    // names and indices from it; given none and `enabled`, creates and owns a new map.
    timer(tassoc<ustring, int>* namemap, bool enabled);
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;
    ~timer() override;

    // Name-map walk: stores `key` as the name of category `index`.
    void visit(const ustring& key, const int& index) override;

    // --- clock helpers -----------------------------------------------------------------
    // Seconds since 1970-01-01 UTC, with millisecond resolution.
    static double now();
    // Seconds, with millisecond resolution, since the process start (taken once when the program
    // is loaded); elapsed time, so setting the wall clock does not move it.
    static double since_start();
    // Calendar fields of a time value; false when the C run-time cannot convert it.
    static bool local_fields(time_t t, struct tm& out);
    static bool utc_fields(time_t t, struct tm& out);
    // "%04dh:%02dm:%02ds" of the seconds rounded down.
    static ustring format_hms(double seconds);
    // "%04d/%02d/%02d-%02d:%02d:%02d.%05d" in UTC (time 0 when it cannot be converted).
    static ustring format_time(double t);
    static ustring format_now();
    // The log lines' time stamp. Style 1: ISO form with milliseconds and a zone suffix; any
    // other style: the format_time form. Zone 1: local time; any other: UTC. The text is cut
    // to `size` (including its terminator). Returns `buf`.
    static char* format_log_time(double t, char* buf, size_t size, int style, int zone);
    // CPU seconds of the calling thread (not part of a timer; for per-thread accounting).
    static double thread_cpu_seconds();

    // --- CPU accounting (the engine's self-throttling) -----------------------------------
    // User + system CPU seconds of the process, remembered with the wall time of the reading.
    // 0 when bit 0x20000 of xflag[10] is set.
    double cpu_seconds();
    // Percent of one processor used since the previous reading (the timer's construction for
    // the first one); 0 when the CPU time did not grow or no wall time passed.
    double cpu_percent();

    // --- category profiler --------------------------------------------------------------
    void enter(const ustring& name);
    void leave();
    void switch_to(const ustring& name);
    double average(const ustring& name);
    int count(const ustring& name);
    double total(const ustring& name);
    ustring report(const ustring& prefix);
    // Adds another timer's counts and times, category by category (no lock; see above).
    void add(const timer& other);
    bool enabled() const { return enabled_; }

    // Enters a category for the lifetime of the scope.
    class scope {
    public:
        scope(timer* tim, const ustring& name);
        ~scope();
        scope(const scope&) = delete;
        scope& operator=(const scope&) = delete;

    private:
        timer* tim_;
    };

private:
    // Elapsed time of the current category, in ticks of the process clock.
    struct stopwatch {
        uint64_t start = 0;
        uint64_t elapsed = 0;
        void reset();
        double lap();  // seconds since the last lap, then restarts
    };

    int lookup(const ustring& fullname);
    ustring fullname(const ustring& leaf, int depth) const;
    void switch_low(const ustring& leaf, const ustring& full, bool counts);

    stopwatch watch_;
    int current_ = 0;
    double times_[maxcategories] = {};
    int32_t counts_[maxcategories] = {};
    ustring names_[maxcategories];
    tassoc<ustring, int>* map_ = nullptr;
    bool ownsmap_ = false;
    int numseen_ = 0;  // highest index given out
    ustring leaf_;
    ustring stack_[maxdepth];
    int depth_ = 0;
    bool enabled_ = false;
    mutable CRITICAL_SECTION lock_;
    double cpuwall_ = 0;  // since_start of the last CPU reading
    double cpusecs_ = 0;  // CPU seconds of the last CPU reading
};

// A timer into which the engine adds the timers of its worker threads.
class sum_timer : public timer {
public:
    using timer::timer;
    ~sum_timer() override;
};
