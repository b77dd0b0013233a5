// locked_double: a floating-point counter that any number of threads update at once (byte
// counts of the socket layer, per-reason statistics).
//
// Every operation is one atomic access to the value; nothing else is called meanwhile. The
// results of add, increment and decrement are the amounts applied, not the new totals: callers
// that need the total read it with value().
#pragma once

#include <atomic>

class locked_double {
public:
    locked_double() noexcept = default;
    explicit locked_double(double v) noexcept : v_(v) {}
    locked_double(const locked_double&) = delete;
    locked_double& operator=(const locked_double&) = delete;

    // value += x; gives x.
    double add(double x) noexcept {
        v_.fetch_add(x, std::memory_order_relaxed);
        return x;
    }
    // value += 1; gives 1.
    double increment() noexcept { return add(1.0); }
    // value -= 1; gives -1.
    double decrement() noexcept { return add(-1.0); }
    // value = x; gives the value before.
    double exchange(double x) noexcept { return v_.exchange(x, std::memory_order_relaxed); }
    // value = x; gives x.
    double set(double x) noexcept {
        v_.store(x, std::memory_order_relaxed);
        return x;
    }
    double value() const noexcept { return v_.load(std::memory_order_relaxed); }
    double get() const noexcept { return value(); }

private:
    std::atomic<double> v_{0.0};
};
