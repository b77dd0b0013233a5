// XML parse and write of xml_message against a raw rapidxml parse of the same text, in the same
// run: a work-order-sized document (a few KB) and a multi-MB document of many repeated elements.
// The raw parse builds rapidxml's own nodes only (the reference for what the parser costs); ours
// also copies every name, attribute and value into the element tree.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <rapidxml/rapidxml.hpp>

#include "server/xml_message.h"

namespace {

// A work-order-like document: a root with options and `targets` target elements with a few
// attributes and a text value each.
std::string make_document(int targets) {
    std::string s = "<workorder id=\"WO-0001\" type=\"snapup\" client=\"hyperv-host-01\" "
                    "backup-type=\"incremental\">\n  <options compress=\"1\" encrypt=\"aes256\" />\n";
    for (int i = 0; i < targets; ++i) {
        std::string n = std::to_string(i);
        s += "  <target name=\"vm" + n + "\" guid=\"5f1e2d3c-0000-4000-8000-" + n +
             "\" path=\"C:\\VMs\\vm" + n + "\\Virtual Hard Disks\\disk.vhdx\" size=\"" + n +
             "000\">vm &amp; disk " + n + "</target>\n";
    }
    s += "</workorder>\n";
    return s;
}

const std::string& document(int targets) {
    static std::string small = make_document(20);     // ~3 KB
    static std::string large = make_document(20000);  // ~3.5 MB
    return targets <= 20 ? small : large;
}

void BM_raw_rapidxml_parse(benchmark::State& st) {
    const std::string& text = document(static_cast<int>(st.range(0)));
    std::string buf = text;
    auto doc = std::make_unique<rapidxml::xml_document<char>>();
    for (auto _ : st) {
        doc->parse<rapidxml::parse_no_data_nodes | rapidxml::parse_non_destructive>(buf.data());
        benchmark::DoNotOptimize(doc->first_node());
        doc->clear();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

void BM_xml_message_parse(benchmark::State& st) {
    const std::string& text = document(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        xml_messagep e(new xml_message());
        e->parse(text.c_str(), true);
        benchmark::DoNotOptimize(e->children.size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

void BM_xml_message_write(benchmark::State& st) {
    const std::string& text = document(static_cast<int>(st.range(0)));
    xml_messagep e(new xml_message());
    e->parse(text.c_str(), true);
    for (auto _ : st) {
        std::string out;
        e->flatten_into(out, true, "\n", true);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

void BM_xml_message_parse_lines(benchmark::State& st) {
    const std::string& text = document(static_cast<int>(st.range(0)));
    xml_messagep src(new xml_message());
    src->parse(text.c_str(), true);
    ustring written = src->flatten("\n", true);
    for (auto _ : st) {
        xml_messagep e(new xml_message());
        e->parse(written);
        benchmark::DoNotOptimize(e->children.size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * written.bytelength()));
}

}  // namespace

BENCHMARK(BM_raw_rapidxml_parse)->Arg(20)->Arg(20000);
BENCHMARK(BM_xml_message_parse)->Arg(20)->Arg(20000);
BENCHMARK(BM_xml_message_write)->Arg(20)->Arg(20000);
BENCHMARK(BM_xml_message_parse_lines)->Arg(20)->Arg(20000);
