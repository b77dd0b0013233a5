// Parsing and packing a block of 1e5 pax records against a plain std::string_view splitter and a
// std::string builder of the same records.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paths/paxrec.h"

namespace {

constexpr int kRecords = 100000;

std::string key_of(int i) { return "QUENDEL.key" + std::to_string(i); }
std::string value_of(int i) { return "value/of/record/" + std::to_string(i * 7919); }

std::string record(const std::string& k, const std::string& v) {
    const uint64_t n = paxrec::record_length(k.size(), v.size());
    return std::to_string(n) + " " + k + "=" + v + "\n";
}

const std::string& block_text() {
    static const std::string b = [] {
        std::string s;
        for (int i = 0; i < kRecords; ++i) s += record(key_of(i), value_of(i));
        return s;
    }();
    return b;
}

void BM_PaxrecParse(benchmark::State& state) {
    fileref block;
    block.newmem_copy(block_text().data(), static_cast<uint32_t>(block_text().size()));
    for (auto _ : state) {
        paxtable t(1 << 17);
        benchmark::DoNotOptimize(paxrec::parse(t, block));
        benchmark::DoNotOptimize(t.count);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PaxrecParse)->Unit(benchmark::kMillisecond);

// The reference: split the block into (key, value) views, no table, no checks beyond the format.
void BM_StringViewSplit(benchmark::State& state) {
    const std::string_view b(block_text());
    for (auto _ : state) {
        std::vector<std::pair<std::string_view, std::string_view>> out;
        out.reserve(kRecords);
        size_t off = 0;
        while (off < b.size()) {
            const size_t sp = b.find(' ', off);
            size_t len = 0;
            for (size_t i = off; i < sp; ++i) len = len * 10 + static_cast<size_t>(b[i] - '0');
            const size_t eq = b.find('=', sp + 1);
            out.emplace_back(b.substr(sp + 1, eq - sp - 1), b.substr(eq + 1, off + len - 1 - eq - 1));
            off += len;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StringViewSplit)->Unit(benchmark::kMillisecond);

void BM_PaxrecPack(benchmark::State& state) {
    paxtable t(1 << 17);
    for (int i = 0; i < kRecords; ++i) paxrec::set(t, key_of(i).c_str(), value_of(i).c_str());
    for (auto _ : state) {
        fileref out;
        paxrec::pack(t, out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PaxrecPack)->Unit(benchmark::kMillisecond);

void BM_StringPack(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> recs;
    for (int i = 0; i < kRecords; ++i) recs.emplace_back(key_of(i), value_of(i));
    for (auto _ : state) {
        std::string out;
        for (const auto& [k, v] : recs) {
            out += std::to_string(paxrec::record_length(k.size(), v.size()));
            out += ' ';
            out += k;
            out += '=';
            out += v;
            out += '\n';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StringPack)->Unit(benchmark::kMillisecond);

}  // namespace
