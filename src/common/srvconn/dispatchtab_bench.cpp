// A 1,000-node dispatcher table: the binary form read into a table, and the XML table file
// written and read back, each beside a reference in the same run (a raw loop over the same
// records; a raw rapidxml parse of the same text that only walks its nodes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "files/filemem.h"
#include "srvconn/dispatchtab.h"

namespace {

constexpr int nodes = 1000;
constexpr int datacenters = 8;

const std::vector<unsigned char>& binary_table() {
    static const std::vector<unsigned char> b = [] {
        std::vector<unsigned char> out = {datacenters, 0};
        for (int i = 0; i < nodes; ++i) {
            const uint32_t addr = 0x0A000000u + static_cast<uint32_t>(i);
            const uint16_t port = 27000, dc = static_cast<uint16_t>(i % datacenters);
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(addr >> (8 * k)));
            out.push_back(port & 0xFF);
            out.push_back(port >> 8);
            out.push_back(dc & 0xFF);
            out.push_back(dc >> 8);
        }
        return out;
    }();
    return b;
}

fileref file_of(const void* p, size_t n) {
    fileref f;
    f.attach(new filemem(p, static_cast<uint32_t>(n)));
    return f;
}

void BM_dispatchtab_binary(benchmark::State& st) {
    const auto& b = binary_table();
    noderandom rng(1);
    for (auto _ : st) {
        dispatchtab t(file_of(b.data(), b.size()), false, rng);
        benchmark::DoNotOptimize(t.totalnodes());
    }
}
BENCHMARK(BM_dispatchtab_binary);

// The reference: the same records decoded into per-datacenter vectors, nothing else.
void BM_raw_records(benchmark::State& st) {
    const auto& b = binary_table();
    for (auto _ : st) {
        fileref f = file_of(b.data(), b.size());
        std::vector<unsigned char> copy(f.size());
        f->getslice(0, f.size(), copy.data());
        std::vector<std::vector<std::pair<uint32_t, uint16_t>>> dcs(datacenters);
        for (size_t off = 2; off + 8 <= copy.size(); off += 8) {
            uint32_t a;
            uint16_t p, d;
            std::memcpy(&a, &copy[off], 4);
            std::memcpy(&p, &copy[off + 4], 2);
            std::memcpy(&d, &copy[off + 6], 2);
            if (d < dcs.size()) dcs[d].emplace_back(a, p);
        }
        benchmark::DoNotOptimize(dcs.data());
    }
}
BENCHMARK(BM_raw_records);

const std::string& xml_table() {
    static const std::string text = [] {
        const auto& b = binary_table();
        dispatchtab t(file_of(b.data(), b.size()), false);
        t.hfscreatetime = 1234567890;
        return std::string(t.toxml().c_str());
    }();
    return text;
}

void BM_dispatchtab_xml_roundtrip(benchmark::State& st) {
    const auto& b = binary_table();
    dispatchtab t(file_of(b.data(), b.size()), false);
    noderandom rng(1);
    for (auto _ : st) {
        const ustring text = t.toxml();
        dispatchtab back(file_of(text.c_str(), static_cast<size_t>(text.bytelength())), true, rng);
        benchmark::DoNotOptimize(back.totalnodes());
    }
}
BENCHMARK(BM_dispatchtab_xml_roundtrip);

// The reference: rapidxml parses the same text and the nodes are walked.
void BM_raw_rapidxml_table(benchmark::State& st) {
    const std::string& text = xml_table();
    auto doc = std::make_unique<rapidxml::xml_document<char>>();
    for (auto _ : st) {
        std::string buf = text;
        doc->clear();
        doc->parse<0>(buf.data());
        int n = 0;
        for (auto* dc = doc->first_node()->first_node(); dc != nullptr; dc = dc->next_sibling()) {
            for (auto* node = dc->first_node(); node != nullptr; node = node->next_sibling()) n += node->first_attribute() != nullptr;
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_raw_rapidxml_table);

}  // namespace
