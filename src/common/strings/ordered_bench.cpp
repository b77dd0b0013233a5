// The ordered containers against the standard ones, in the same run: the AVL tree of keyed nodes
// against std::set<uint32_t> (insert of shuffled keys, then lookups), and tmaps with text keys
// under the byte order against std::map<std::string, ...> (set, then lookups).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "strings/avltree.h"
#include "strings/tmaps.h"

namespace {

const std::vector<uint32_t>& shuffled(size_t n) {
    static std::vector<uint32_t> keys;
    if (keys.size() != n) {
        keys.resize(n);
        for (size_t i = 0; i < n; ++i) keys[i] = uint32_t(i * 2654435761u);
        std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
    }
    return keys;
}

void BM_avl_insert(benchmark::State& st) {
    const auto& keys = shuffled(size_t(st.range(0)));
    for (auto _ : st) {
        prell::avl_tree<> t;
        for (uint32_t k : keys) t.insert_key(k);
        benchmark::DoNotOptimize(t.root());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_set_insert(benchmark::State& st) {
    const auto& keys = shuffled(size_t(st.range(0)));
    for (auto _ : st) {
        std::set<uint32_t> s;
        for (uint32_t k : keys) s.insert(k);
        benchmark::DoNotOptimize(s.size());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_avl_find(benchmark::State& st) {
    const auto& keys = shuffled(size_t(st.range(0)));
    prell::avl_tree<> t;
    for (uint32_t k : keys) t.insert_key(k);
    for (auto _ : st)
        for (uint32_t k : keys) benchmark::DoNotOptimize(t.contains(k));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_set_find(benchmark::State& st) {
    const auto& keys = shuffled(size_t(st.range(0)));
    std::set<uint32_t> s(keys.begin(), keys.end());
    for (auto _ : st)
        for (uint32_t k : keys) benchmark::DoNotOptimize(s.count(k));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

struct value : countptr {};
using valuep = refcounter<value>;

const std::vector<std::string>& names(size_t n) {
    static std::vector<std::string> out;
    if (out.size() != n) {
        out.clear();
        for (uint32_t k : shuffled(n)) out.push_back("Virtual Hard Disks/disk" + std::to_string(k) + ".vhdx");
    }
    return out;
}

void BM_tmaps_set_get(benchmark::State& st) {
    const auto& ns = names(size_t(st.range(0)));
    std::vector<ustring> keys(ns.begin(), ns.end());
    valuep v = new value;
    for (auto _ : st) {
        tmaps<ustring, valuep, compareUstrings> m;
        for (const ustring& k : keys) m.set(k, v);
        for (const ustring& k : keys) benchmark::DoNotOptimize(m.contains(k));
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_stdmap_set_get(benchmark::State& st) {
    const auto& keys = names(size_t(st.range(0)));
    std::shared_ptr<int> v = std::make_shared<int>(0);
    for (auto _ : st) {
        std::map<std::string, std::shared_ptr<int>> m;
        for (const std::string& k : keys) m[k] = v;
        for (const std::string& k : keys) benchmark::DoNotOptimize(m.count(k));
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

BENCHMARK(BM_avl_insert)->Range(1 << 10, 1 << 18);
BENCHMARK(BM_set_insert)->Range(1 << 10, 1 << 18);
BENCHMARK(BM_avl_find)->Range(1 << 10, 1 << 18);
BENCHMARK(BM_set_find)->Range(1 << 10, 1 << 18);
BENCHMARK(BM_tmaps_set_get)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_stdmap_set_get)->Range(1 << 10, 1 << 16);

}  // namespace
