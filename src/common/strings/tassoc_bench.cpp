// tassoc with text keys against std::unordered_map<std::string, int>, in the same run: inserting
// and looking up 1e3..1e6 keys (numbered path names). The tassoc is given one bucket per key, as
// its users size it; locked is the default construction, unlocked the users' other choice.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "strings/tassoc.h"

namespace {

const std::vector<std::string>& std_keys(size_t n) {
    static std::vector<std::string> keys;
    if (keys.size() < n) {
        keys.clear();
        for (size_t i = 0; i < n; ++i) keys.push_back("C:\\VMs\\vm" + std::to_string(i) + "\\Virtual Hard Disks\\disk.vhdx");
    }
    return keys;
}

const std::vector<ustring>& u_keys(size_t n) {
    static std::vector<ustring> keys;
    if (keys.size() < n) {
        keys.clear();
        for (const std::string& k : std_keys(n)) keys.emplace_back(k);
    }
    return keys;
}

void BM_tassoc_insert(benchmark::State& st, bool locked) {
    const size_t n = static_cast<size_t>(st.range(0));
    const auto& keys = u_keys(n);
    for (auto _ : st) {
        tassoc<ustring, int> t(static_cast<uint32_t>(n), locked);
        for (size_t i = 0; i < n; ++i) t.set(keys[i], static_cast<int>(i));
        benchmark::DoNotOptimize(t.count.load());
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

void BM_tassoc_lookup(benchmark::State& st, bool locked) {
    const size_t n = static_cast<size_t>(st.range(0));
    const auto& keys = u_keys(n);
    tassoc<ustring, int> t(static_cast<uint32_t>(n), locked);
    for (size_t i = 0; i < n; ++i) t.set(keys[i], static_cast<int>(i));
    for (auto _ : st) {
        long sum = 0;
        int v = 0;
        for (size_t i = 0; i < n; ++i) sum += t.lookup(keys[i], v) ? v : 0;
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

void BM_unordered_map_insert(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const auto& keys = std_keys(n);
    for (auto _ : st) {
        std::unordered_map<std::string, int> m;
        for (size_t i = 0; i < n; ++i) m[keys[i]] = static_cast<int>(i);
        benchmark::DoNotOptimize(m.size());
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

void BM_unordered_map_lookup(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const auto& keys = std_keys(n);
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

BENCHMARK_CAPTURE(BM_tassoc_insert, locked, true)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK_CAPTURE(BM_tassoc_insert, unlocked, false)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_unordered_map_insert)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK_CAPTURE(BM_tassoc_lookup, locked, true)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK_CAPTURE(BM_tassoc_lookup, unlocked, false)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_unordered_map_lookup)->RangeMultiplier(10)->Range(1000, 1000000);
