// One log record: an output_xml entry built and flattened against the same line formatted with
// snprintf, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "logs/output_xml.h"

namespace {

void BM_output_xml_record(benchmark::State& st) {
    std::string out;
    for (auto _ : st) {
        out.clear();
        output_xml r(output_xml::type::log, 9772, 2, 134117966450000000LL, 1);
        r.set(output_xml::mattr::arg, "C:\\ClusterStorage\\Volume1\\vm01.vhdx");
        r.set(output_xml::mattr::arg, int32_t{42});
        r.set(output_xml::mattr::arg, int64_t{1} << 40);
        r.append_to(out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_output_xml_record);

void BM_reference_snprintf(benchmark::State& st) {
    char buf[512];
    for (auto _ : st) {
        int n = snprintf(buf, sizeof buf,
                         "<log id=\"%d\" sev=\"%d\" timestamp=\"%lld\" level=\"%d\" arg1=\"%s\" arg2=\"%d\" "
                         "arg3=\"%lld\" />\n",
                         9772, 2, 134117966450000000LL, 1, "C:\\ClusterStorage\\Volume1\\vm01.vhdx", 42,
                         1LL << 40);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_reference_snprintf);

}  // namespace
