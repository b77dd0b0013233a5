// Counting from 16 threads at once: locked_double::add against std::atomic<int64_t>::fetch_add.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "util/locked_double.h"

namespace {

locked_double total_d;
std::atomic<int64_t> total_i{0};

void BM_locked_double_add(benchmark::State& st) {
    for (auto _ : st) total_d.add(1500.0);
    st.SetItemsProcessed(st.iterations());
}

void BM_atomic_int64_fetch_add(benchmark::State& st) {
    for (auto _ : st) total_i.fetch_add(1500, std::memory_order_relaxed);
    st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_locked_double_add)->Threads(16);
BENCHMARK(BM_atomic_int64_fetch_add)->Threads(16);

}  // namespace
