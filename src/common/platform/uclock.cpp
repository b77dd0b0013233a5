#include "platform/uclock.h"

#include <atomic>
#include <chrono>
#include <thread>

// The fast path (real mode at speed 1, machine wall clock) is one atomic load and a clock read.
// Every other mode keeps its parameters under g_mu; only tests take that path.
namespace {

using steady = std::chrono::steady_clock;
using system = std::chrono::system_clock;

// How often a stepped-mode waiter looks at the clock again. Stepping does not reach into the
// waiters' own mutexes (that would invert lock order against them), so they poll the clock.
constexpr auto k_step_poll = std::chrono::milliseconds(1);

std::atomic<bool> g_plain{true};  // real mode, speed 1, machine wall clock
std::atomic<uclock::mode> g_mode{uclock::mode::real};
std::atomic<int64_t> g_stepped_now{0};  // stepped/autostep: the current time
std::atomic<uint64_t> g_stepped_looks{0};  // stepped waiters' looks at the clock (tests)

std::mutex g_mu;
// Real mode with a scale: now = g_v0 + (machine - g_r0) * g_speed.
int64_t g_v0 = 0;
int64_t g_r0 = 0;
double g_speed = 1.0;
// Wall time other than the machine's: wall = now() + g_wall_offset.
bool g_wall_set = false;
int64_t g_wall_offset = 0;

int64_t machine_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch())
            .count();
}
int64_t machine_wall() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(system::now().time_since_epoch())
            .count();
}

int64_t now_locked() {
    switch (g_mode.load(std::memory_order_acquire)) {
        case uclock::mode::real:
            if (g_speed == 1.0) return g_v0 + (machine_now() - g_r0);
            return g_v0 + static_cast<int64_t>(static_cast<double>(machine_now() - g_r0) * g_speed);
        default:
            return g_stepped_now.load(std::memory_order_acquire);
    }
}

void update_plain() {
    g_plain.store(
        g_mode.load() == uclock::mode::real && g_speed == 1.0 && g_v0 == g_r0 && !g_wall_set,
        std::memory_order_release);
}

// Moves stepped time forward to t (never back).
void advance_stepped(int64_t t) {
    int64_t cur = g_stepped_now.load(std::memory_order_acquire);
    while (cur < t && !g_stepped_now.compare_exchange_weak(cur, t, std::memory_order_acq_rel)) {
    }
}

double current_speed() {
    if (g_plain.load(std::memory_order_acquire)) return 1.0;
    std::lock_guard<std::mutex> g(g_mu);
    return g_speed;
}

}  // namespace

int64_t uclock::now() {
    if (g_plain.load(std::memory_order_acquire)) return machine_now();
    if (g_mode.load(std::memory_order_acquire) != mode::real)
        return g_stepped_now.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> g(g_mu);
    return now_locked();
}

int64_t uclock::wall() {
    if (g_plain.load(std::memory_order_acquire)) return machine_wall();
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_wall_set) return machine_wall();
    return now_locked() + g_wall_offset;
}

void uclock::sleep(int64_t ns) {
    if (ns <= 0) {
        std::this_thread::yield();
        return;
    }
    switch (current_mode()) {
        case mode::real: {
            const double speed = current_speed();
            std::this_thread::sleep_for(std::chrono::nanoseconds(
                static_cast<int64_t>(static_cast<double>(ns) / speed)));
            return;
        }
        case mode::stepped: {
            const int64_t deadline = now() + ns;
            while (now() < deadline) {
                g_stepped_looks.fetch_add(1, std::memory_order_acq_rel);
                std::this_thread::sleep_for(k_step_poll);
            }
            return;
        }
        case mode::autostep:
            advance_stepped(now() + ns);
            return;
    }
}

bool uclock::wait_slice(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                        int64_t deadline_ns) {
    const int64_t left = deadline_ns - now();
    if (left <= 0) return false;
    switch (current_mode()) {
        case mode::real: {
            const double speed = current_speed();
            cv.wait_for(lk, std::chrono::nanoseconds(
                                static_cast<int64_t>(static_cast<double>(left) / speed) + 1));
            return true;
        }
        case mode::stepped:
            g_stepped_looks.fetch_add(1, std::memory_order_acq_rel);
            cv.wait_for(lk, k_step_poll);
            return true;
        case mode::autostep:
            advance_stepped(deadline_ns);
            return false;
    }
    return false;
}

int64_t uclock::outside_wait_slice(int64_t deadline_ns) {
    const int64_t left = deadline_ns - now();
    if (left <= 0) return 0;
    switch (current_mode()) {
        case mode::real:
            return static_cast<int64_t>(static_cast<double>(left) / current_speed()) + 1;
        case mode::stepped:
            g_stepped_looks.fetch_add(1, std::memory_order_acq_rel);
            return std::chrono::duration_cast<std::chrono::nanoseconds>(k_step_poll).count();
        case mode::autostep:
            advance_stepped(deadline_ns);
            return 0;
    }
    return 0;
}

uclock::mode uclock::current_mode() { return g_mode.load(std::memory_order_acquire); }

void uclock::use_stepped() { use_stepped(now()); }

void uclock::use_stepped(int64_t start_ns) {
    std::lock_guard<std::mutex> g(g_mu);
    const int64_t wall_now = g_wall_set ? now_locked() + g_wall_offset : machine_wall();
    g_stepped_now.store(start_ns, std::memory_order_release);
    g_mode.store(mode::stepped, std::memory_order_release);
    g_wall_offset = wall_now - start_ns;
    g_wall_set = true;
    update_plain();
}

void uclock::use_autostep() {
    std::lock_guard<std::mutex> g(g_mu);
    const int64_t cur = now_locked();
    const int64_t wall_now = g_wall_set ? cur + g_wall_offset : machine_wall();
    g_stepped_now.store(cur, std::memory_order_release);
    g_mode.store(mode::autostep, std::memory_order_release);
    g_wall_offset = wall_now - cur;
    g_wall_set = true;
    update_plain();
}

void uclock::step(int64_t ns) {
    if (ns > 0) advance_stepped(g_stepped_now.load(std::memory_order_acquire) + ns);
}

void uclock::advance_to(int64_t t) { advance_stepped(t); }

uint64_t uclock::stepped_looks() { return g_stepped_looks.load(std::memory_order_acquire); }

void uclock::set_scale(double speed) {
    if (!(speed > 0)) return;
    std::lock_guard<std::mutex> g(g_mu);
    // Keep now() continuous across the change.
    const int64_t cur = now_locked();
    g_r0 = machine_now();
    g_v0 = cur;
    g_speed = speed;
    update_plain();
}

void uclock::set_wall(int64_t wall_ns) {
    std::lock_guard<std::mutex> g(g_mu);
    g_wall_offset = wall_ns - now_locked();
    g_wall_set = true;
    update_plain();
}

void uclock::reset() {
    std::lock_guard<std::mutex> g(g_mu);
    g_mode.store(mode::real, std::memory_order_release);
    g_speed = 1.0;
    g_v0 = g_r0 = 0;
    g_wall_set = false;
    g_wall_offset = 0;
    update_plain();
}
