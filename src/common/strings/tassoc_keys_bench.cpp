// tassoc with the key types of strings/tassoc_keys.h and csustring against std::unordered_map
// with the matching standard key, in the same run: inserting and looking up n keys, the tassoc
// given n buckets (as its users size it: tables of addresses through tassoc_spread_buckets) and
// built unlocked, so that the keys' hashing and comparison dominate.
//   scalar<int>       consecutive file numbers        vs unordered_map<int, int>
//   scalar<uint64_t>  object addresses 64 bytes apart vs unordered_map<uint64_t, int>
//   csustring         numbered path names             vs unordered_map<std::string, int>
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "strings/csustring.h"
#include "strings/tassoc_instances.h"
#include "strings/tassoc_keys.h"

namespace {

std::vector<std::string> path_names(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("C:\\VMs\\vm" + std::to_string(i) + "\\Virtual Hard Disks\\Disk.vhdx");
    return out;
}

// Key sets: ours and the standard map's, element i of both the same key.
template <class K, class S>
struct keyset {
    std::vector<K> ours;
    std::vector<S> std_keys;
};

keyset<scalar<int>, int> ints(size_t n) {
    keyset<scalar<int>, int> k;
    for (size_t i = 0; i < n; ++i) {
        k.ours.emplace_back(static_cast<int>(i));
        k.std_keys.push_back(static_cast<int>(i));
    }
    return k;
}

keyset<scalar<uint64_t>, uint64_t> addresses(size_t n) {
    keyset<scalar<uint64_t>, uint64_t> k;
    for (size_t i = 0; i < n; ++i) {
        uint64_t a = 0x7f3a12340000ull + i * 64;
        k.ours.emplace_back(a);
        k.std_keys.push_back(a);
    }
    return k;
}

keyset<csustring, std::string> paths(size_t n) {
    keyset<csustring, std::string> k;
    k.std_keys = path_names(n);
    for (const std::string& s : k.std_keys) k.ours.emplace_back(ustring(s));
    return k;
}

// The bucket count users give a table of these keys.
template <class K>
uint32_t buckets_for(size_t n) {
    if constexpr (std::is_same_v<K, scalar<uint64_t>>) return tassoc_spread_buckets(static_cast<uint32_t>(n));
    return static_cast<uint32_t>(n);
}

template <class KS>
void BM_tassoc_insert(benchmark::State& st, KS (*make)(size_t)) {
    const size_t n = static_cast<size_t>(st.range(0));
    const KS keys = make(n);
    for (auto _ : st) {
        tassoc<std::decay_t<decltype(keys.ours[0])>, int> t(buckets_for<std::decay_t<decltype(keys.ours[0])>>(n), false);
        for (size_t i = 0; i < n; ++i) t.set(keys.ours[i], static_cast<int>(i));
        benchmark::DoNotOptimize(t.count.load());
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

template <class KS>
void BM_tassoc_lookup(benchmark::State& st, KS (*make)(size_t)) {
    const size_t n = static_cast<size_t>(st.range(0));
    const KS keys = make(n);
    tassoc<std::decay_t<decltype(keys.ours[0])>, int> t(buckets_for<std::decay_t<decltype(keys.ours[0])>>(n), false);
    for (size_t i = 0; i < n; ++i) t.set(keys.ours[i], static_cast<int>(i));
    for (auto _ : st) {
        long sum = 0;
        int v = 0;
        for (size_t i = 0; i < n; ++i) sum += t.lookup(keys.ours[i], v) ? v : 0;
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

template <class KS>
void BM_std_insert(benchmark::State& st, KS (*make)(size_t)) {
    const size_t n = static_cast<size_t>(st.range(0));
    const KS keys = make(n);
    for (auto _ : st) {
        std::unordered_map<std::decay_t<decltype(keys.std_keys[0])>, int> m;
        for (size_t i = 0; i < n; ++i) m[keys.std_keys[i]] = static_cast<int>(i);
        benchmark::DoNotOptimize(m.size());
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

template <class KS>
void BM_std_lookup(benchmark::State& st, KS (*make)(size_t)) {
    const size_t n = static_cast<size_t>(st.range(0));
    const KS keys = make(n);
    std::unordered_map<std::decay_t<decltype(keys.std_keys[0])>, int> m;
    for (size_t i = 0; i < n; ++i) m[keys.std_keys[i]] = static_cast<int>(i);
    for (auto _ : st) {
        long sum = 0;
        for (size_t i = 0; i < n; ++i) {
            auto it = m.find(keys.std_keys[i]);
            sum += it != m.end() ? it->second : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
}

}  // namespace

#define KEY_BENCHES(name, make)                                                              \
    BENCHMARK_CAPTURE(BM_tassoc_insert, name, make)->RangeMultiplier(100)->Range(1000, 100000); \
    BENCHMARK_CAPTURE(BM_std_insert, name, make)->RangeMultiplier(100)->Range(1000, 100000);    \
    BENCHMARK_CAPTURE(BM_tassoc_lookup, name, make)->RangeMultiplier(100)->Range(1000, 100000); \
    BENCHMARK_CAPTURE(BM_std_lookup, name, make)->RangeMultiplier(100)->Range(1000, 100000)

KEY_BENCHES(scalar_int, &ints);
KEY_BENCHES(scalar_address, &addresses);
KEY_BENCHES(csustring, &paths);
