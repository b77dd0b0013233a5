// The red-black tree over its memory pool against std::map, and the pool against plain malloc,
// in the same run: insert of shuffled keys, lookups, then removal of every key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "testing/inttree.h"

namespace {

const std::vector<int64_t>& shuffled(size_t n) {
    static std::vector<int64_t> keys;
    if (keys.size() != n) {
        keys.resize(n);
        for (size_t i = 0; i < n; ++i) keys[i] = int64_t(i);
        std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
    }
    return keys;
}

void BM_rbtree_insert_find_remove(benchmark::State& st) {
    const auto& keys = shuffled(size_t(st.range(0)));
    for (auto _ : st) {
        inttree t;
        for (int64_t k : keys) {
            t.insert(t.add(k, k));
        }
        intnode probe{};
        for (int64_t k : keys) {
            probe.key = k;
            benchmark::DoNotOptimize(t.find(&probe));
        }
        for (int64_t k : keys) {
            probe.key = k;
            t.remove(&probe);
        }
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_stdmap_insert_find_remove(benchmark::State& st) {
    const auto& keys = shuffled(size_t(st.range(0)));
    for (auto _ : st) {
        std::map<int64_t, int64_t> m;
        for (int64_t k : keys) m.emplace(k, k);
        for (int64_t k : keys) benchmark::DoNotOptimize(m.find(k));
        for (int64_t k : keys) m.erase(k);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_mempool_alloc_free(benchmark::State& st) {
    mempoolowner owner;
    mempool pool("bench-mp", &owner, 80, 80);
    std::vector<void*> blocks(size_t(st.range(0)));
    for (auto _ : st) {
        for (auto& b : blocks) b = pool.allocate();
        for (void* b : blocks) pool.release(b);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_malloc_free(benchmark::State& st) {
    std::vector<void*> blocks(size_t(st.range(0)));
    for (auto _ : st) {
        for (auto& b : blocks) {
            b = std::malloc(80);
            benchmark::DoNotOptimize(b);
        }
        for (void* b : blocks) std::free(b);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

BENCHMARK(BM_rbtree_insert_find_remove)->Range(1 << 10, 1 << 18);
BENCHMARK(BM_stdmap_insert_find_remove)->Range(1 << 10, 1 << 18);
BENCHMARK(BM_mempool_alloc_free)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_malloc_free)->Range(1 << 10, 1 << 16);

}  // namespace
