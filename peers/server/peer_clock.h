// The clock the peer waits on. Every timed wait of the peer (a stalled reply, a delayed
// handshake answer) reads one of these, so a test steps time instead of sleeping.
//
// `real_clock` follows the machine's monotonic clock; `manual_clock` stands still until a test
// steps it. A test that runs its own process clock can hand the peer an adapter over it (any
// subclass): the peer re-reads now() at least once a millisecond while it waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace serverpeer {

class clock {
public:
    virtual ~clock() = default;
    // Monotonic time in nanoseconds.
    virtual int64_t now() = 0;

    // Waits on cv (lk held) until pred() holds or now() reaches deadline; returns pred().
    template <class Pred>
    bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline,
                    Pred pred) {
        while (!pred()) {
            if (now() >= deadline) return pred();
            cv.wait_for(lk, std::chrono::milliseconds(1));
        }
        return true;
    }
};

class real_clock final : public clock {
public:
    int64_t now() override;
};

class manual_clock final : public clock {
public:
    explicit manual_clock(int64_t start_ns = 0) : t_(start_ns) {}
    int64_t now() override { return t_.load(); }
    void step(int64_t ns) {
        if (ns > 0) t_ += ns;
    }
    void step_ms(int64_t ms) { step(ms * 1000000); }

private:
    std::atomic<int64_t> t_;
};

// The clock of peers that were given none.
clock& default_clock();

}  // namespace serverpeer
