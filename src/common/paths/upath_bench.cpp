// Path speed beside its references: reading and printing Windows paths (std::filesystem::path,
// a plain split at '\'), normalisation (lexically_normal), sorting (std::string texts).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "paths/upath.h"

namespace {

// Mixed Windows paths: drive, UNC, long, volume, device, rooted and relative forms.
const std::vector<std::string>& mixed(size_t n) {
    static std::vector<std::string> v;
    if (v.size() == n) return v;
    v.clear();
    v.reserve(n);
    static const char* const prefixes[] = {
        "C:\\", "D:\\Data\\", "\\\\server\\share\\", "\\\\?\\C:\\", "\\\\?\\UNC\\srv\\sh\\",
        "\\\\?\\Volume{0b1e3c4d-1111-2222-3333-444455556666}\\",
        "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7\\", "\\", "", "E:/mixed/",
    };
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        std::string s = prefixes[i % (sizeof prefixes / sizeof prefixes[0])];
        x = x * 1103515245u + 12345u;
        const int depth = 2 + static_cast<int>((x >> 16) % 6);
        for (int d = 0; d < depth; ++d) {
            if (d > 0) s += '\\';
            s += "folder";
            s += std::to_string((x >> (d + 3)) % 97);
        }
        s += "\\file.txt";
        v.push_back(std::move(s));
    }
    return v;
}

// Paths with "." and ".." for normalisation.
const std::vector<std::string>& dotted(size_t n) {
    static std::vector<std::string> v;
    if (v.size() == n) return v;
    v.clear();
    for (size_t i = 0; i < n; ++i)
        v.push_back("C:\\a" + std::to_string(i % 50) + "\\b\\..\\.\\c" + std::to_string(i % 7) + "\\d\\..\\..\\e\\file");
    return v;
}

constexpr size_t parse_count = 1000000;

void BM_upath_parse_getstring(benchmark::State& state) {
    const auto& v = mixed(parse_count);
    std::vector<ustring> texts(v.begin(), v.end());
    for (auto _ : state) {
        size_t total = 0;
        for (const ustring& t : texts) total += static_cast<size_t>(upath(t).getstring("\\").bytelength());
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_upath_parse_getstring)->Unit(benchmark::kMillisecond);

void BM_filesystem_path_parse_string(benchmark::State& state) {
    const auto& v = mixed(parse_count);
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& t : v) {
            std::filesystem::path p(t);
            // Walk the elements as a parse must, then print.
            size_t n = 0;
            for (const auto& e : p) n += e.native().size();
            total += n + p.string().size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_filesystem_path_parse_string)->Unit(benchmark::kMillisecond);

void BM_plain_split_join(benchmark::State& state) {
    const auto& v = mixed(parse_count);
    std::vector<std::string> parts;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& t : v) {
            parts.clear();
            size_t from = 0;
            for (size_t i = 0; i <= t.size(); ++i)
                if (i == t.size() || t[i] == '\\') {
                    parts.emplace_back(t, from, i - from);
                    from = i + 1;
                }
            std::string out;
            for (size_t i = 0; i < parts.size(); ++i) {
                if (i > 0) out += '\\';
                out += parts[i];
            }
            total += out.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_plain_split_join)->Unit(benchmark::kMillisecond);

constexpr size_t norm_count = 100000;

void BM_upath_normalized(benchmark::State& state) {
    const auto& v = dotted(norm_count);
    std::vector<upath> paths;
    for (const std::string& t : v) paths.emplace_back(t.c_str());
    for (auto _ : state) {
        size_t total = 0;
        for (const upath& p : paths) total += static_cast<size_t>(p.normalized().numelems());
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_upath_normalized)->Unit(benchmark::kMillisecond);

void BM_filesystem_lexically_normal(benchmark::State& state) {
    const auto& v = dotted(norm_count);
    std::vector<std::filesystem::path> paths;
    // The same paths with '/' so that the POSIX path sees their elements.
    for (std::string t : v) {
        std::replace(t.begin(), t.end(), '\\', '/');
        paths.emplace_back(t);
    }
    for (auto _ : state) {
        size_t total = 0;
        for (const auto& p : paths) total += p.lexically_normal().native().size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_filesystem_lexically_normal)->Unit(benchmark::kMillisecond);

constexpr size_t sort_count = 100000;

void BM_upath_sort_lessthan(benchmark::State& state) {
    const auto& v = mixed(parse_count);
    upath_vector base;
    for (size_t i = 0; i < sort_count; ++i) base.emplace_back(v[(i * 7919) % v.size()].c_str());
    for (auto _ : state) {
        state.PauseTiming();
        upath_vector work = base;
        state.ResumeTiming();
        std::sort(work.begin(), work.end(), [](const upath& a, const upath& b) { return a.lessthan(b); });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sort_count));
}
BENCHMARK(BM_upath_sort_lessthan)->Unit(benchmark::kMillisecond);

void BM_string_sort(benchmark::State& state) {
    const auto& v = mixed(parse_count);
    std::vector<std::string> base;
    for (size_t i = 0; i < sort_count; ++i) base.push_back(v[(i * 7919) % v.size()]);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> work = base;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sort_count));
}
BENCHMARK(BM_string_sort)->Unit(benchmark::kMillisecond);

}  // namespace
