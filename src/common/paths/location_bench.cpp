// Copying, assigning and destroying a location (identifiers, element and texts shared, the
// relative path cloned) against a plain struct of the same fields whose byte strings are copied.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "paths/location.h"

namespace {

// The reference: the same fields, byte strings and texts held by value.
struct plain_location {
    int32_t media = 2;
    std::vector<uint8_t> metaId;
    int32_t format = 3;
    int64_t coverage_size = 0, header_size = 0, footer_size = 0;
    uint32_t chktype = 0, chksum = 0, hdrchksum = 0, bdychksum = 0, ftrchksum = 0;
    int64_t aux_value = -1;
    std::string clientid;
    uint64_t backupid = 0;
    uint32_t containerid = 0;
    std::shared_ptr<emd_element> element;
    std::string emd_relpth;
    int64_t abs_offset = 0;
    std::vector<uint8_t> savesetId;
};

const char* kRel = "Virtual Machines\\0A1B2C3D-0000-1111-2222-333344445555\\disk0.vhdx";

location sample() {
    hashcode h(ustring("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    location l(location::media::vlt, location_types::SavesetId(ustring("saveset-000123456789")),
               location_types::MetadataId(h));
    l.format = location::tformat::zadi;
    l.coverage_size = 1 << 20;
    l.clientid = "0123456789abcdef";
    l.backupid = 0x1F2E3D4C5B6A7988ull;
    l.containerid = 17;
    l.set_element(emd_elementp(new emd_element));
    l.emd_relpth = location_path(kRel);
    return l;
}

plain_location plain_sample() {
    plain_location p;
    p.metaId.assign(20, 0xDA);
    p.savesetId.assign(20, 's');
    p.clientid = "0123456789abcdef";
    p.element = std::make_shared<emd_element>();
    p.emd_relpth = kRel;
    return p;
}

void BM_location_copy_destroy(benchmark::State& st) {
    location src = sample();
    for (auto _ : st) {
        location c(src);
        benchmark::DoNotOptimize(&c);
    }
}

void BM_plain_copy_destroy(benchmark::State& st) {
    plain_location src = plain_sample();
    for (auto _ : st) {
        plain_location c(src);
        benchmark::DoNotOptimize(&c);
    }
}

void BM_location_assign(benchmark::State& st) {
    location a = sample(), b = sample();
    for (auto _ : st) {
        a = b;
        benchmark::DoNotOptimize(&a);
    }
}

void BM_plain_assign(benchmark::State& st) {
    plain_location a = plain_sample(), b = plain_sample();
    for (auto _ : st) {
        a = b;
        benchmark::DoNotOptimize(&a);
    }
}

// Destruction alone: copies made outside the timed region.
void BM_location_destroy(benchmark::State& st) {
    location src = sample();
    std::vector<location> v;
    for (auto _ : st) {
        st.PauseTiming();
        v.assign(256, src);
        st.ResumeTiming();
        v.clear();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 256);
}

void BM_plain_destroy(benchmark::State& st) {
    plain_location src = plain_sample();
    std::vector<plain_location> v;
    for (auto _ : st) {
        st.PauseTiming();
        v.assign(256, src);
        st.ResumeTiming();
        v.clear();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 256);
}

}  // namespace

BENCHMARK(BM_location_copy_destroy);
BENCHMARK(BM_plain_copy_destroy);
BENCHMARK(BM_location_assign);
BENCHMARK(BM_plain_assign);
BENCHMARK(BM_location_destroy);
BENCHMARK(BM_plain_destroy);
