// pagevect against std::vector<uint32_t>: growing in steps and random reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "diag/pagedvec.h"

namespace {

constexpr uint64_t elements = 1 << 22;

void BM_PageVectGrowAndFill(benchmark::State& state) {
    for (auto _ : state) {
        pagevect v("bench-page", "bench-table", 65536, false, false);
        for (uint64_t n = 0; n < elements; n += elements / 16) {
            v.resize(n + elements / 16);
            for (uint64_t i = n; i < n + elements / 16; ++i) *v.ref(i) = static_cast<uint32_t>(i);
        }
        benchmark::DoNotOptimize(v.get(elements - 1));
    }
    state.SetItemsProcessed(state.iterations() * elements);
}
BENCHMARK(BM_PageVectGrowAndFill);

void BM_StdVectorGrowAndFill(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint32_t> v;
        for (uint64_t n = 0; n < elements; n += elements / 16) {
            v.resize(n + elements / 16);
            for (uint64_t i = n; i < n + elements / 16; ++i) v[i] = static_cast<uint32_t>(i);
        }
        benchmark::DoNotOptimize(v.back());
    }
    state.SetItemsProcessed(state.iterations() * elements);
}
BENCHMARK(BM_StdVectorGrowAndFill);

template <class Get>
void random_reads(benchmark::State& state, Get get) {
    uint64_t x = 88172645463325252ull, sum = 0;
    for (auto _ : state) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        sum += get(x % elements);
    }
    benchmark::DoNotOptimize(sum);
}

void BM_PageVectRandomGet(benchmark::State& state) {
    static pagevect* v = [] {
        auto* p = new pagevect("bench-page", "bench-table", 65536, true, false);
        p->resize(elements);
        return p;
    }();
    random_reads(state, [](uint64_t i) { return v->get(i); });
}
BENCHMARK(BM_PageVectRandomGet);

void BM_StdVectorRandomGet(benchmark::State& state) {
    static std::vector<uint32_t> v(elements);
    random_reads(state, [](uint64_t i) { return v[i]; });
}
BENCHMARK(BM_StdVectorRandomGet);

}  // namespace
