// Tables keyed by work identifiers against std::unordered_map keyed by their text form, in the
// same run: n identifiers "WO-<i>" with sub-sequence numbers 0..3 and -1, looked up after being
// inserted into a table of n buckets (unlocked). The identifier's hash reads the text in place and
// mixes the number in, with no temporary text.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "server/widtype.h"
#include "strings/tassoc.h"

namespace {

std::vector<widtype> ids(size_t n) {
    std::vector<widtype> out;
    for (size_t i = 0; i < n; ++i)
        out.emplace_back(ustring::format("WO-%d", static_cast<int>(i / 5)), static_cast<int32_t>(i % 5) - 1);
    return out;
}

void BM_tassoc_widtype_lookup(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const std::vector<widtype> keys = ids(n);
    tassoc<widtype, int> t(static_cast<uint32_t>(n), false);
    for (size_t i = 0; i < n; ++i) t.set(keys[i], static_cast<int>(i));
    for (auto _ : st) {
        long sum = 0;
        int v = 0;
        for (size_t i = 0; i < n; ++i) sum += t.lookup(keys[i], v) ? v : 0;
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

void BM_unordered_map_image_lookup(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    std::vector<std::string> keys;
    for (const widtype& w : ids(n)) keys.push_back(w.image().to_std_string());
    std::unordered_map<std::string, int> m;
    for (size_t i = 0; i < n; ++i) m[keys[i]] = static_cast<int>(i);
    for (auto _ : st) {
        long sum = 0;
        for (size_t i = 0; i < n; ++i) {
            auto it = m.find(keys[i]);
            sum += it != m.end() ? it->second : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

}  // namespace

BENCHMARK(BM_tassoc_widtype_lookup)->RangeMultiplier(100)->Range(1000, 100000);
BENCHMARK(BM_unordered_map_image_lookup)->RangeMultiplier(100)->Range(1000, 100000);
