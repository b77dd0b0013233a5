// Walking a 1 MiB recipe8 composite: compiterator against a raw loop over the same 28-byte
// records in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "chunks/compiterator.h"
#include "files/fileref.h"

namespace {

constexpr uint32_t records = (1u << 20) / 28;

fileref composite() {
    std::vector<unsigned char> b(static_cast<size_t>(records) * 28);
    for (uint32_t i = 0; i < records; ++i) {
        unsigned char* r = &b[static_cast<size_t>(i) * 28];
        for (int k = 0; k < 20; ++k) r[k] = static_cast<unsigned char>(i * 31 + k);
        const uint64_t off = (static_cast<uint64_t>(i) + 1) * 4096 | 1ULL << 63;
        for (int k = 0; k < 8; ++k) r[20 + k] = static_cast<unsigned char>(off >> (8 * k));
    }
    fileref f;
    f.newmem_copy(b.data(), static_cast<uint32_t>(b.size()));
    return f;
}

void BM_compiterator_recipe8(benchmark::State& st) {
    const fileref data = composite();
    for (auto _ : st) {
        uint64_t sum = 0;
        compiterator it(tchunktype(tchunktype::recipe8), data);
        while (++it) sum += it.hash()->word(0) + it.offset();
        benchmark::DoNotOptimize(sum);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * records * 28);
}

void BM_raw_records(benchmark::State& st) {
    const fileref data = composite();
    const unsigned char* p = data.getconstbuf();
    const uint32_t n = data.size();
    for (auto _ : st) {
        uint64_t sum = 0;
        for (uint32_t off = 0; off + 28 <= n; off += 28) {
            hashcode h;
            std::memcpy(h.data(), p + off, 20);
            uint64_t v;
            std::memcpy(&v, p + off + 20, 8);
            sum += h.word(0) + v;
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * records * 28);
}

BENCHMARK(BM_compiterator_recipe8);
BENCHMARK(BM_raw_records);

}  // namespace
