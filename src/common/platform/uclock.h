// The one process clock. Every wait, sleep, retry interval, time-out, tick count and timer of the
// system reads it, so that tests never sleep for real.
//
// Times are int64 nanoseconds. Monotonic time ("now") has an arbitrary origin (in real mode the
// machine's monotonic clock); wall time counts from 1970-01-01 UTC.
//
// Modes (process-wide; tests switch them and call reset() when done):
//   real      now follows the machine's monotonic clock, sped up by the scale factor
//             (set_scale(100): a 10 s sleep takes 100 ms, and now() moves 100 times as fast).
//   stepped   time stands still until a test calls step()/advance_to(); sleeps and timed waits
//             return once the stepped time reaches their deadline (checked every millisecond).
//   autostep  a sleep or a timed wait that is not satisfied at once moves the clock to its deadline
//             and returns: time-outs happen instantly. Meant for single-threaded retry loops.
// In stepped and autostep mode wall time moves with now() from the wall time the mode started
// with (or the value given to set_wall()).
//
// Waits: uclock::wait_until()/wait_for() wrap a std::condition_variable wait on the caller's own
// mutex and condition; a wake-up from the caller's notify ends the wait at once in every mode.
// All functions are thread-safe. The real, unscaled mode reads the machine clock without a lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class uclock {
public:
    enum class mode { real, stepped, autostep };

    static constexpr int64_t ns_per_ms = 1000000;
    static constexpr int64_t ns_per_sec = 1000000000;
    // Duration meaning "no limit" for wait_for().
    static constexpr int64_t forever = -1;

    // Monotonic time in nanoseconds / milliseconds.
    static int64_t now();
    static int64_t now_ms() { return now() / ns_per_ms; }
    // Wall time: nanoseconds since 1970-01-01 00:00:00 UTC.
    static int64_t wall();
    static int64_t wall_ms() { return wall() / ns_per_ms; }

    // Sleeps for the given time of this clock (0 yields the processor).
    static void sleep(int64_t ns);
    static void sleep_ms(int64_t ms) { sleep(ms * ns_per_ms); }

    // Waits on cv (lk locked by the caller) until pred() holds or the clock reaches deadline_ns.
    // Returns pred() at the end, as std::condition_variable::wait_until does.
    template <class Pred>
    static bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                           int64_t deadline_ns, Pred pred) {
        while (!pred())
            if (!wait_slice(lk, cv, deadline_ns)) return pred();
        return true;
    }
    // As wait_until with a deadline ns from now; forever (any negative value) waits without limit.
    template <class Pred>
    static bool wait_for(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t ns,
                         Pred pred) {
        if (ns < 0) {
            cv.wait(lk, pred);
            return true;
        }
        return wait_until(lk, cv, now() + ns, pred);
    }

    // For a wait on something outside this clock (a descriptor's poll): the real time in
    // nanoseconds to block before looking at the clock again, for a wait that ends at deadline_ns;
    // 0 once the deadline has passed (the caller then looks at its descriptor one last time without
    // blocking). Real mode: the time left at the clock's speed. Stepped: at most 1 ms, counted as a
    // look. Autostep: moves the clock to the deadline and answers 0.
    static int64_t outside_wait_slice(int64_t deadline_ns);

    // ---- Test controls ----
    static mode current_mode();
    // Stops time at start_ns (default: the current time, so ticks go on from where they are).
    static void use_stepped();
    static void use_stepped(int64_t start_ns);
    // Time-outs and sleeps complete at once by moving the clock to their deadline.
    static void use_autostep();
    // Stepped/autostep mode: moves time forward by ns (ignored when negative) / to t (never back).
    static void step(int64_t ns);
    static void step_ms(int64_t ms) { step(ms * ns_per_ms); }
    static void advance_to(int64_t t);
    // Real mode: how many times faster than the machine the clock runs (> 0; 1 is normal).
    static void set_scale(double speed);
    // Sets the wall time now (any mode); later wall times move with now().
    static void set_wall(int64_t wall_ns);
    // Back to real time at normal speed and the machine's wall clock (now() may move back).
    static void reset();
    // Stepped mode: how many times a sleep or a timed wait has looked at the clock and gone on
    // waiting. A test that reads n after a step knows, once the count reaches n + 2, that a single
    // waiter has seen the stepped time (and is still waiting): "not yet" without real sleeps.
    static uint64_t stepped_looks();

private:
    // One step of a timed wait: blocks for at most the time left before deadline_ns (woken early by
    // cv); returns false once the deadline has passed without blocking.
    static bool wait_slice(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                           int64_t deadline_ns);
};
