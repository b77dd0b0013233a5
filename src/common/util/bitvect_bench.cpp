// Bit vectors: bitvect get/set against std::vector<uint8_t>, and boolvect::findnext over a sparse
// 1e9-bit vector against a std::vector<bool> scan, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/bitvect.h"
#include "util/boolvect.h"

namespace {

constexpr int32_t entries = 1 << 20;

void BM_bitvect_set_get(benchmark::State& st) {
    bitvect v(entries, 3);
    for (auto _ : st) {
        for (int32_t i = 0; i < entries; ++i) v.set(i, i & 7);
        uint64_t sum = 0;
        for (int32_t i = 0; i < entries; ++i) sum += v.get(i);
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * entries * 2);
}

void BM_vector_uint8_set_get(benchmark::State& st) {
    std::vector<uint8_t> v(entries);
    for (auto _ : st) {
        for (int32_t i = 0; i < entries; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i & 7);
        benchmark::ClobberMemory();
        uint64_t sum = 0;
        for (int32_t i = 0; i < entries; ++i) sum += v[static_cast<size_t>(i)];
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * entries * 2);
}

constexpr int32_t sparse_bits = 1000000000;
constexpr int32_t set_bits[] = {12345, 400000000, 999999000};

void BM_boolvect_findnext_sparse(benchmark::State& st) {
    boolvect b(sparse_bits, "bench-bits", "bench-tab", 65536);
    for (int32_t i : set_bits) b.set(i);
    for (auto _ : st) {
        int64_t found = 0;
        for (int32_t i = b.findnext(true, 0, -1); i >= 0; i = b.findnext(true, i + 1, -1)) found += i;
        benchmark::DoNotOptimize(found);
    }
}

void BM_vector_bool_scan_sparse(benchmark::State& st) {
    std::vector<bool> b(static_cast<size_t>(sparse_bits));
    for (int32_t i : set_bits) b[static_cast<size_t>(i)] = true;
    for (auto _ : st) {
        int64_t found = 0;
        for (auto it = std::find(b.begin(), b.end(), true); it != b.end(); it = std::find(it + 1, b.end(), true))
            found += it - b.begin();
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_bitvect_set_get);
BENCHMARK(BM_vector_uint8_set_get);
BENCHMARK(BM_boolvect_findnext_sparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vector_bool_scan_sparse)->Unit(benchmark::kMillisecond);

}  // namespace
