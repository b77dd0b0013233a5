// Translation through the volume mappings (1 and 100 pairs) beside a plain prefix replacement
// through std::unordered_map; the reparse-point question on a 12-element path (cache on and off)
// beside one lstat per level.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>

#include "paths/reparse.h"
#include "paths/volmappings.h"
#include "testing/test_host.h"

namespace {

void fill(int pairs) {
    volume_mappings::clear();
    upath_map m;
    for (int i = 1; i < pairs; ++i)
        m[upath(ustring("C:\\v" + std::to_string(i) + "\\"))] =
            upath(ustring("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" + std::to_string(i)));
    m[upath("C:\\")] = upath("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy0");
    volume_mappings::add_all(m);
}

void BM_translate_path(benchmark::State& st) {
    test_host h;
    h.write("vols/c/dir/sub/file", "x");
    volume_mappings::SetNeedToCheckForReparsePoints(false);
    fill(static_cast<int>(st.range(0)));
    const upath p("C:\\dir\\sub\\file");
    for (auto _ : st) {
        upath out;
        benchmark::DoNotOptimize(volume_mappings::translate_path(p, out));
    }
    volume_mappings::clear();
    volume_mappings::SetNeedToCheckForReparsePoints(true);
}

void BM_reference_prefix_map(benchmark::State& st) {
    std::unordered_map<std::string, std::string> m;
    for (int i = 1; i < st.range(0); ++i)
        m["c:\\v" + std::to_string(i) + "\\"] = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" + std::to_string(i);
    m["c:\\"] = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy0";
    const std::string p = "C:\\dir\\sub\\file";
    for (auto _ : st) {
        std::string key = p.substr(0, 3);
        key[0] = static_cast<char>(key[0] | 0x20);
        auto it = m.find(key);
        std::string out = it != m.end() ? it->second + "\\" + p.substr(3) : p;
        benchmark::DoNotOptimize(out);
    }
}

// C:\l1\...\l11 (12 elements), a link at l6.
struct deep {
    test_host h;
    upath path;
    std::string linux_path;
    deep() {
        std::string rel = "vols/c";
        std::string w = "C:";
        for (int i = 1; i <= 11; ++i) {
            rel += "/l" + std::to_string(i);
            w += "\\l" + std::to_string(i);
        }
        h.mkdirs("vols/c/real/l7/l8/l9/l10/l11");
        h.mkdirs("vols/c/l1/l2/l3/l4/l5");
        h.symlink("../../../../../real", "vols/c/l1/l2/l3/l4/l5/l6");
        path = upath(ustring(w));
        linux_path = h.path(rel);
    }
};

void BM_hasReparsePoint(benchmark::State& st) {
    deep d;
    upath::setReparseCacheEnabled(st.range(0) != 0);
    reparse_cache_reset_for_tests();
    for (auto _ : st) {
        int index = 0;
        benchmark::DoNotOptimize(hasReparsePoint(d.path, index));
    }
    upath::setReparseCacheEnabled(false);
    reparse_cache_reset_for_tests();
}

void BM_reference_lstat_per_level(benchmark::State& st) {
    deep d;
    for (auto _ : st) {
        std::string p = d.linux_path;
        struct stat s {};
        for (int i = 0; i < 11; ++i) {
            benchmark::DoNotOptimize(lstat(p.c_str(), &s));
            p.resize(p.rfind('/'));
        }
    }
}

BENCHMARK(BM_translate_path)->Arg(1)->Arg(100);
BENCHMARK(BM_reference_prefix_map)->Arg(1)->Arg(100);
BENCHMARK(BM_hasReparsePoint)->Arg(0)->Arg(1);
BENCHMARK(BM_reference_lstat_per_level);

}  // namespace
