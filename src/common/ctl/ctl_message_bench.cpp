// Control messages beside plain references in the same run: building and printing a
// work-order-sized message and a ~5 MB browse reply against a std::string writer of the same
// text; parsing both against a raw rapidxml parse; identifier allocation on 1 and 16 threads
// against a bare std::atomic increment; the masked log image of a work order against its
// unmasked print.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include <rapidxml/rapidxml.hpp>

#include "ctl/ctl_message.h"
#include "ctl/workorder.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;

// Item counts: a work order of 40 flags and 20 targets; a browse reply of ~5 MB.
constexpr int flags_in_order = 40;
constexpr int targets_in_order = 20;
constexpr int browse_items = 40000;

ctl_messagep build_order() {
    workorder w(type::snapup, pidtype("Hyper-V VSS", 3032), widtype("WO-0001", 0));
    w.message->setmid("4242/4243/32");
    w.message->set_cids(cidset("hyperv-host-01"));
    for (int i = 0; i < flags_in_order; ++i)
        w.addflag(workorder::directives, ustring::format("flag%d", i), ustring::format("value %d", i), 0,
                  i % 10 == 0 ? ustring("password") : ustring());
    w.set_empty_section(workorder::targetlist);
    for (int i = 0; i < targets_in_order; ++i) {
        xml_messagep e(new xml_message(ustring("path")));
        e->set("name", ustring::format("C:\\VMs\\vm%d\\Virtual Hard Disks\\disk.vhdx", i));
        w.get_section(workorder::targetlist)->children.push_back(e);
    }
    return w.merge_into_message(w.message);
}

std::string write_order_plain() {
    std::string s = "<snapup mid=\"4242/4243/32\" pid=\"Hyper-V VSS\" pidnum=\"3032\" wid=\"WO-0001#0\" "
                    "key=\"3032-WO-0001#0\" last_ctl_man_key=\"3032-WO-0001#0\" cid=\"hyperv-host-01\"><directives>";
    for (int i = 0; i < flags_in_order; ++i)
        s += "<flag name=\"flag" + std::to_string(i) + "\" value=\"value " + std::to_string(i) + "\" type=\"" +
             (i % 10 == 0 ? "password" : "string") + "\" />";
    s += "</directives><targetlist>";
    for (int i = 0; i < targets_in_order; ++i)
        s += "<path name=\"C:\\VMs\\vm" + std::to_string(i) + "\\Virtual Hard Disks\\disk.vhdx\" />";
    return s + "</targetlist></snapup>";
}

ctl_messagep build_browse() {
    ctl_messagep m(new ctl_message(type::browse_contents, ustring("4242/4243/33")));
    m->set_wid(widtype::browse());
    m->set_text(attr::path, "C:\\VMs");
    for (int i = 0; i < browse_items; ++i) {
        xml_messagep item(new xml_message(ustring("item")));
        item->set("name", ustring::format("vm%06d\\Virtual Hard Disks\\disk-%06d.vhdx", i, i));
        item->set("type", "file");
        item->set("size", ustring::format("%d000", i));
        m->element->children.push_back(item);
    }
    return m;
}

std::string write_browse_plain() {
    std::string s = "<browse_contents mid=\"4242/4243/33\" wid=\"Browse\" path=\"C:\\VMs\">";
    char buf[160];
    for (int i = 0; i < browse_items; ++i) {
        snprintf(buf, sizeof buf, "<item name=\"vm%06d\\Virtual Hard Disks\\disk-%06d.vhdx\" type=\"file\" size=\"%d000\" />", i, i, i);
        s += buf;
    }
    return s + "</browse_contents>";
}

void BM_ctl_order_build_print(benchmark::State& st) {
    for (auto _ : st) {
        ctl_messagep m = build_order();
        benchmark::DoNotOptimize(m->print_text());
    }
}
BENCHMARK(BM_ctl_order_build_print);

void BM_string_order_write(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(write_order_plain());
}
BENCHMARK(BM_string_order_write);

void BM_ctl_browse_build_print(benchmark::State& st) {
    for (auto _ : st) {
        ctl_messagep m = build_browse();
        benchmark::DoNotOptimize(m->print_text());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(write_browse_plain().size()));
}
BENCHMARK(BM_ctl_browse_build_print)->Unit(benchmark::kMillisecond);

void BM_string_browse_write(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(write_browse_plain());
}
BENCHMARK(BM_string_browse_write)->Unit(benchmark::kMillisecond);

const std::string& order_text() {
    static const std::string t = build_order()->print_text().to_std_string();
    return t;
}
const std::string& browse_text() {
    static const std::string t = build_browse()->print_text().to_std_string();
    return t;
}

void BM_ctl_order_parse(benchmark::State& st) {
    for (auto _ : st) {
        ctl_message m{ustring(order_text())};
        benchmark::DoNotOptimize(m.gettype());
    }
}
BENCHMARK(BM_ctl_order_parse);

void BM_ctl_browse_parse(benchmark::State& st) {
    for (auto _ : st) {
        ctl_message m{ustring(browse_text())};
        benchmark::DoNotOptimize(m.gettype());
    }
}
BENCHMARK(BM_ctl_browse_parse)->Unit(benchmark::kMillisecond);

void raw_parse(benchmark::State& st, const std::string& text) {
    auto doc = std::make_unique<rapidxml::xml_document<char>>();
    for (auto _ : st) {
        std::string buf = text;
        doc->clear();
        doc->parse<0>(buf.data());
        benchmark::DoNotOptimize(doc->first_node());
    }
}
void BM_raw_rapidxml_order_parse(benchmark::State& st) { raw_parse(st, order_text()); }
BENCHMARK(BM_raw_rapidxml_order_parse);
void BM_raw_rapidxml_browse_parse(benchmark::State& st) { raw_parse(st, browse_text()); }
BENCHMARK(BM_raw_rapidxml_browse_parse)->Unit(benchmark::kMillisecond);

void BM_ctl_messageid_allocate(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(ctl_messageid::allocate_message_ordinal());
}
BENCHMARK(BM_ctl_messageid_allocate)->Threads(1)->Threads(16);

std::atomic<uint32_t> bare_counter{32};
void BM_atomic_increment(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(bare_counter.fetch_add(1, std::memory_order_relaxed));
}
BENCHMARK(BM_atomic_increment)->Threads(1)->Threads(16);

void BM_ctl_order_image_masked(benchmark::State& st) {
    ctl_messagep m = build_order();
    for (auto _ : st) benchmark::DoNotOptimize(m->image_masked());
}
BENCHMARK(BM_ctl_order_image_masked);

void BM_ctl_order_print_unmasked(benchmark::State& st) {
    ctl_messagep m = build_order();
    for (auto _ : st) benchmark::DoNotOptimize(m->print_text(ustring(), true));
}
BENCHMARK(BM_ctl_order_print_unmasked);

}  // namespace
