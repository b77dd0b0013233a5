// The packed listing entry of a directory element: laying out and reading back 1e6 elements
// against memcpy of the same bytes and a hand-written field packer; walking a listing entry by
// entry against a raw length-prefix walk; copying a DIRELEMp against copying a std::shared_ptr; the
// name table against std::map of std::string and std::shared_ptr; the listing line against snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "paths/direlem.h"
#include "paths/direlem_tables.h"

namespace {

constexpr int kElements = 1000000;

DIRELEMp sample(int i) {
    DIRELEMp e = new DIRELEM();
    unsigned char h[20];
    for (int b = 0; b < 20; ++b) h[b] = static_cast<unsigned char>(i * 31 + b + 1);
    e->set_hash(hashcode::from_bytes(h));
    e->setname(ustring::format("file%07d.dat", i));
    e->set_base_mtime(0x5F000000u + uint32_t(i));
    e->set_sizes(uint64_t(i) * 4096);
    e->base_attr = 0x80;
    e->set_mode_uid_gid(0644, 1000, 100);
    return e;
}

struct fields {
    unsigned char hash[20];
    uint32_t mtime;
    uint8_t attr;
    uint64_t size;
    char name[16];
    uint8_t n;
    uint16_t mode;
    uint32_t uid, gid;
};

// The reference packer: the same entry bytes written field by field into one buffer.
size_t pack(unsigned char* p, const fields& f) {
    auto put = [&p](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) *p++ = static_cast<unsigned char>(v >> (8 * i));
    };
    unsigned char* start = p;
    std::memcpy(p, f.hash, 20);
    p += 20;
    const uint32_t total = 38 + f.n + 14;
    put(total, 2);
    put(0, 1);
    put(254, 1);
    put(f.mtime, 4);
    put(f.attr, 1);
    put(f.n, 1);
    put(f.size, 8);
    std::memcpy(p, f.name, f.n);
    p += f.n;
    put(1, 1);
    put(12, 1);
    put(f.mode, 2);
    put(f.mode, 2);
    put(f.uid, 4);
    put(f.gid, 4);
    return size_t(p - start);
}

const std::vector<DIRELEMp>& elements() {
    static const std::vector<DIRELEMp> v = [] {
        std::vector<DIRELEMp> out;
        out.reserve(kElements);
        for (int i = 0; i < kElements; ++i) out.push_back(sample(i));
        return out;
    }();
    return v;
}

const fileref& listing() {
    static const fileref l = [] {
        fileref f;
        f.newfilelist_sized(kElements * 64);
        for (const DIRELEMp& e : elements()) e->dolayout(f);
        f.tomemory();
        return f;
    }();
    return l;
}

void BM_Dolayout(benchmark::State& state) {
    const auto& v = elements();
    for (auto _ : state) {
        fileref out;
        out.newfilelist_sized(kElements * 64);
        for (const DIRELEMp& e : v) e->dolayout(out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_Dolayout)->Unit(benchmark::kMillisecond);

void BM_HandPacker(benchmark::State& state) {
    std::vector<fields> fs(kElements);
    for (int i = 0; i < kElements; ++i) {
        fields& f = fs[size_t(i)];
        for (int b = 0; b < 20; ++b) f.hash[b] = static_cast<unsigned char>(i * 31 + b + 1);
        f.mtime = 0x5F000000u + uint32_t(i);
        f.attr = 0x80;
        f.size = uint64_t(i) * 4096;
        f.n = static_cast<uint8_t>(std::snprintf(f.name, sizeof f.name, "file%07d.dat", i));
        f.mode = 0644;
        f.uid = 1000;
        f.gid = 100;
    }
    std::vector<unsigned char> buf(size_t(kElements) * 80);
    for (auto _ : state) {
        unsigned char* p = buf.data();
        for (const fields& f : fs) p += pack(p, f);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_HandPacker)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state) {
    const fileref& l = listing();
    std::vector<unsigned char> dst(l.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), l.getconstbuf(), l.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kElements);
    state.SetBytesProcessed(state.iterations() * int64_t(l.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

void BM_Initialize(benchmark::State& state) {
    const fileref& l = listing();
    for (auto _ : state) {
        uint32_t off = 0;
        DIRELEM e;
        int n = 0;
        while (off < l.size() && e.initialize(l, off)) ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_Initialize)->Unit(benchmark::kMillisecond);

void BM_WalkEntrySize(benchmark::State& state) {
    const fileref& l = listing();
    for (auto _ : state) {
        uint32_t off = 0, n = 0;
        while (off < l.size()) {
            const uint32_t s = direlem_layout_entry_size(l, off);
            if (s == 0) break;
            off += s;
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_WalkEntrySize)->Unit(benchmark::kMillisecond);

// The reference walk: the u16 length at offset 20, trusted and unchecked.
void BM_WalkRawLengthPrefix(benchmark::State& state) {
    const fileref& l = listing();
    const unsigned char* p = l.getconstbuf();
    const uint32_t size = l.size();
    for (auto _ : state) {
        uint32_t off = 0, n = 0;
        while (off < size) {
            off += uint32_t(p[off + 20]) | uint32_t(p[off + 21]) << 8;
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_WalkRawLengthPrefix)->Unit(benchmark::kMillisecond);

void BM_DirelempCopy(benchmark::State& state) {
    DIRELEMp e = sample(1);
    for (auto _ : state) {
        DIRELEMp c(e);
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_DirelempCopy);

void BM_SharedPtrCopy(benchmark::State& state) {
    auto e = std::make_shared<DIRELEM>();
    for (auto _ : state) {
        std::shared_ptr<DIRELEM> c(e);
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_SharedPtrCopy);

constexpr int kNames = 100000;

std::vector<std::string> names() {
    std::vector<std::string> v;
    v.reserve(kNames);
    for (int i = 0; i < kNames; ++i) v.push_back("dir" + std::to_string((i * 7919) % kNames) + "\\file.dat");
    return v;
}

void BM_NameTableInsertLookup(benchmark::State& state) {
    const auto v = names();
    std::vector<ustring> keys(v.begin(), v.end());
    DIRELEMp e = sample(1);
    for (auto _ : state) {
        name_to_direlemp_table t;
        for (const ustring& k : keys) t.set(k, e);
        int found = 0;
        for (const ustring& k : keys) found += t.get(k) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_NameTableInsertLookup)->Unit(benchmark::kMillisecond);

void BM_StdMapInsertLookup(benchmark::State& state) {
    const auto keys = names();
    auto e = std::make_shared<DIRELEM>();
    for (auto _ : state) {
        std::map<std::string, std::shared_ptr<DIRELEM>> t;
        for (const std::string& k : keys) t[k] = e;
        int found = 0;
        for (const std::string& k : keys) {
            auto it = t.find(k);
            found += it != t.end() && it->second ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_StdMapInsertLookup)->Unit(benchmark::kMillisecond);

void BM_FormatListing(benchmark::State& state) {
    DIRELEMp e = sample(3);
    const upath p("C:\\data\\file0000003.dat");
    ustring out;
    for (auto _ : state) {
        e->format_listing(out, p, true, nullptr, nullptr, false, true, 0);
        benchmark::DoNotOptimize(out.c_str());
    }
}
BENCHMARK(BM_FormatListing);

// The reference: the same columns with snprintf from values already at hand.
void BM_SnprintfColumns(benchmark::State& state) {
    char buf[512];
    for (auto _ : state) {
        std::snprintf(buf, sizeof buf, "%10d %s %8s/%-8s %10s%s %s%s %s", 0, "-rw-r--r--", "1000", "100", "12288",
                      "     ", "", "2020-09-13 12:26:43", "C:\\data\\file0000003.dat");
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_SnprintfColumns);

}  // namespace
