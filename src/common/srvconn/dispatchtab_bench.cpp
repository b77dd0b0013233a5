// A 1,000-node dispatcher table: the binary form read into a table, and the XML table file
// written and read back, each beside a reference in the same run (a raw loop over the same
// records; the same text written with snprintf, parsed by rapidxml and its nodes read back).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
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

// The reference does the same work by hand: the same text written with snprintf, parsed by
// rapidxml, and every node's address and port read back (inet_pton, strtoul).
void BM_raw_rapidxml_table(benchmark::State& st) {
    const auto& b = binary_table();
    auto doc = std::make_unique<rapidxml::xml_document<char>>();
    for (auto _ : st) {
        std::string buf = "<dispatchtab hfscreatetime=\"1234567890\" hfsdnsaddress=\"(none)\">\n";
        char line[128];
        for (int d = 0; d < datacenters; ++d) {
            std::snprintf(line, sizeof line, "  <dc%d>\n", d);
            buf += line;
            int n = 0;
            for (size_t off = 2; off + 8 <= b.size(); off += 8) {
                if (b[off + 6] != d) continue;
                const uint32_t a = uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
                                   uint32_t(b[off + 3]) << 24;
                std::snprintf(line, sizeof line, "    <n%d addr=\"%u.%u.%u.%u\" port=\"%u\"/>\n", n++, a >> 24,
                              (a >> 16) & 255, (a >> 8) & 255, a & 255, unsigned(b[off + 4] | b[off + 5] << 8));
                buf += line;
            }
            std::snprintf(line, sizeof line, "  </dc%d>\n", d);
            buf += line;
        }
        buf += "</dispatchtab>\n";
        doc->clear();
        doc->parse<0>(buf.data());
        std::vector<std::vector<std::pair<in_addr, unsigned long>>> dcs;
        for (auto* dc = doc->first_node()->first_node(); dc != nullptr; dc = dc->next_sibling()) {
            auto& nodes = dcs.emplace_back();
            for (auto* node = dc->first_node(); node != nullptr; node = node->next_sibling()) {
                in_addr a{};
                inet_pton(AF_INET, node->first_attribute("addr")->value(), &a);
                nodes.emplace_back(a, std::strtoul(node->first_attribute("port")->value(), nullptr, 10));
            }
        }
        benchmark::DoNotOptimize(dcs.data());
    }
}
BENCHMARK(BM_raw_rapidxml_table);

}  // namespace
