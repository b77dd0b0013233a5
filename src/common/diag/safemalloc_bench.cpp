// safemalloc with no memory mode against the C run-time heap it wraps, in the same binary: small
// blocks (16 to 256 bytes) allocated in batches and released, on 1 and 16 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "diag/safemalloc.h"

namespace {

constexpr int batch = 64;

// Sizes 16, 32, ... 256, cycled through the batch.
inline size_t size_of(int i) { return 16 * (1 + (i & 15)); }

void BM_glibc_malloc(benchmark::State& state) {
    void* blocks[batch];
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            blocks[i] = std::malloc(size_of(i));
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < batch; ++i) std::free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_safemalloc(benchmark::State& state) {
    void* blocks[batch];
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            blocks[i] = safemalloc(size_of(i), "bench", 0);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < batch; ++i) safefree(blocks[i], 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

struct tagged64 {
    QV_TAGGED_NEW("tagged64")
    char bytes[64];
};

// The class operators on top of safemalloc (the throwing form), for one size.
void BM_tagged_new(benchmark::State& state) {
    tagged64* objs[batch];
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            objs[i] = new tagged64;
            benchmark::DoNotOptimize(objs[i]);
        }
        for (int i = 0; i < batch; ++i) delete objs[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_glibc_malloc64(benchmark::State& state) {
    void* blocks[batch];
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            blocks[i] = std::malloc(sizeof(tagged64));
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < batch; ++i) std::free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

}  // namespace

BENCHMARK(BM_glibc_malloc)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_safemalloc)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_glibc_malloc64)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_tagged_new)->Threads(1)->Threads(16)->UseRealTime();
