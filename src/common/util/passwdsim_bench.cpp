// Account ids from 16 threads over 10,000 names: passwdsimulator::userid_of against a std::map
// behind one mutex (the plain form of the same numbering) in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/passwdsim.h"

namespace {

constexpr int names = 10000;

const std::vector<ustring>& name_list() {
    static const std::vector<ustring> v = [] {
        std::vector<ustring> out;
        for (int i = 0; i < names; ++i) out.push_back(ustring::format("DOMAIN\\account%05d", i));
        return out;
    }();
    return v;
}

void BM_passwdsimulator_userid_of(benchmark::State& st) {
    const auto& v = name_list();
    passwdsimulator* p = passwdsimulator::instance();
    size_t i = static_cast<size_t>(st.thread_index()) * 617;
    for (auto _ : st) {
        benchmark::DoNotOptimize(p->userid_of(v[i % names]));
        i += 7;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_passwdsimulator_userid_of)->Threads(16)->UseRealTime();

struct map_numbering {
    std::mutex lock;
    std::map<std::string, uint32_t> ids;
    uint32_t next = 0;
    uint32_t getid(const ustring& name) {
        std::lock_guard g(lock);
        auto [it, inserted] = ids.try_emplace(name.c_str(), next);
        if (inserted) ++next;
        return it->second;
    }
};

void BM_reference_map_mutex(benchmark::State& st) {
    static map_numbering m;
    const auto& v = name_list();
    size_t i = static_cast<size_t>(st.thread_index()) * 617;
    for (auto _ : st) {
        benchmark::DoNotOptimize(m.getid(v[i % names]));
        i += 7;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_reference_map_mutex)->Threads(16)->UseRealTime();

}  // namespace
