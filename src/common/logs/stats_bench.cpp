// statistic over 1e6 samples (with and without a histogram) against a plain loop that sums the
// same samples into count, sum and sum of squares.
#include <benchmark/benchmark.h>

#include <vector>

#include "logs/stats.h"

namespace {

const std::vector<double>& samples() {
    static std::vector<double> v = [] {
        std::vector<double> s(1000000);
        uint64_t x = 12345;
        for (double& d : s) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            d = static_cast<double>(x >> 40) / 1000.0;
        }
        return s;
    }();
    return v;
}

void BM_StatisticSummary(benchmark::State& state) {
    const auto& s = samples();
    const double bounds[] = {1, 10, 100, 1000, 10000};
    for (auto _ : state) {
        statistic st;
        if (state.range(0)) st.set_bins(bounds, 5);
        for (double x : s) st.add(x);
        benchmark::DoNotOptimize(st.stddev());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_StatisticSummary)->Arg(0)->Arg(1);

void BM_PlainSums(benchmark::State& state) {
    const auto& s = samples();
    for (auto _ : state) {
        double sum = 0, sq = 0;
        int n = 0;
        for (double x : s) {
            ++n;
            sum += x;
            sq += x * x;
        }
        benchmark::DoNotOptimize(sum + sq + n);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_PlainSums);

}  // namespace
