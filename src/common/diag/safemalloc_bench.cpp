// safemalloc with no memory mode against the C run-time heap it wraps, in the same binary: small
// blocks (16 to 256 bytes) allocated in batches and released, on 1 and 16 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "diag/safemalloc.h"

namespace {

constexpr int batch = 64;

struct tagged64 {
    QV_TAGGED_NEW("tagged64")
    char bytes[64];
};

// Sizes 16, 32, ... 256, cycled through the batch.
size_t mixed_size(int i) { return 16 * (1 + (i & 15)); }
size_t size64(int) { return sizeof(tagged64); }

// One iteration: a batch of allocations, then their releases.
template <class Alloc, class Release>
void batches(benchmark::State& state, size_t (*size_of)(int), Alloc alloc, Release release) {
    void* blocks[batch];
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            blocks[i] = alloc(size_of(i));
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < batch; ++i) release(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void* glibc_alloc(size_t n) { return std::malloc(n); }
void glibc_release(void* p) { std::free(p); }
void* safe_alloc(size_t n) { return safemalloc(n, "bench", 0); }
void safe_release(void* p) { safefree(p, 0); }
void* tagged_alloc(size_t) { return new tagged64; }
void tagged_release(void* p) { delete static_cast<tagged64*>(p); }

void BM_glibc_malloc(benchmark::State& s) { batches(s, mixed_size, glibc_alloc, glibc_release); }
void BM_safemalloc(benchmark::State& s) { batches(s, mixed_size, safe_alloc, safe_release); }
void BM_glibc_malloc64(benchmark::State& s) { batches(s, size64, glibc_alloc, glibc_release); }
// The class operators on top of safemalloc (the throwing form), for one size.
void BM_tagged_new(benchmark::State& s) { batches(s, size64, tagged_alloc, tagged_release); }

}  // namespace

BENCHMARK(BM_glibc_malloc)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_safemalloc)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_glibc_malloc64)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_tagged_new)->Threads(1)->Threads(16)->UseRealTime();
