// noderandom: the pseudo-random source of the connection manager's node choices (the starting
// points of the dispatch table's round-robin, the random picks of the index maps). Never the
// process-wide rand(): tests seed a source of their own, or the process one, and get the same
// choices every run.
//
// draw() takes the source's own lock, so one source may serve several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

class noderandom {
public:
    // Seeded from the system's entropy.
    noderandom();
    explicit noderandom(uint32_t seed) : gen_(seed) {}
    noderandom(const noderandom&) = delete;
    noderandom& operator=(const noderandom&) = delete;

    // The source used when a caller names none.
    static noderandom& process();

    void seed(uint32_t s);
    // A uniform 32-bit value.
    uint32_t draw();
    // A uniform value in [0, n); 0 when n is 0.
    uint32_t below(uint32_t n);

private:
    std::mutex lock_;
    std::mt19937 gen_;
};
