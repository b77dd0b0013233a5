// Taking and dropping references: our handle against std::shared_ptr copies.
#include <benchmark/benchmark.h>

#include <memory>

#include "diag/graphable.h"

namespace {

struct obj : countptr {
    int v = 0;
};

void BM_refcounter_copy(benchmark::State& state) {
    refcounter<obj> h(new obj);
    for (auto _ : state) {
        refcounter<obj> copy(h);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_refcounter_copy)->ThreadRange(1, 4);

void BM_shared_ptr_copy(benchmark::State& state) {
    auto h = std::make_shared<int>(0);
    for (auto _ : state) {
        std::shared_ptr<int> copy(h);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_shared_ptr_copy)->ThreadRange(1, 4);

void BM_refcounter_new_release(benchmark::State& state) {
    for (auto _ : state) {
        refcounter<obj> h(new obj);
        benchmark::DoNotOptimize(h.get());
    }
}
BENCHMARK(BM_refcounter_new_release);

void BM_make_shared_release(benchmark::State& state) {
    for (auto _ : state) {
        auto h = std::make_shared<int>(0);
        benchmark::DoNotOptimize(h.get());
    }
}
BENCHMARK(BM_make_shared_release);

}  // namespace
