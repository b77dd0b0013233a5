// ustring against the standard library: the handle copies (copy, assign, destroy) that every
// layer of the system does all the time, on one thread and on sixteen sharing one text; and the
// dialect formatter against plain snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "strings/ustring.h"

namespace {

const char* const text = "C:\\ClusterStorage\\Volume1\\Hyper-V\\Virtual Hard Disks\\vm01.vhdx";

template <class S>
S make();
template <>
ustring make<ustring>() { return ustring(text); }
template <>
std::string make<std::string>() { return std::string(text); }
template <>
std::shared_ptr<const std::string> make<std::shared_ptr<const std::string>>() {
    return std::make_shared<const std::string>(text);
}

// Copy construction, assignment and destruction of a value shared by every thread (Shared: one
// count that all threads change) or of each thread's own text (the cost of the handle alone).
template <class S, bool Shared>
void BM_CopyAssignDestroy(benchmark::State& state) {
    static const S shared_source = make<S>();
    const S own_source = make<S>();
    const S& source = Shared ? shared_source : own_source;
    S other = make<S>();
    for (auto _ : state) {
        S copy(source);
        benchmark::DoNotOptimize(copy);
        other = copy;
        benchmark::DoNotOptimize(other);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_CopyAssignDestroy, ustring, true)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopyAssignDestroy, std::string, true)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopyAssignDestroy, std::shared_ptr<const std::string>, true)
    ->Threads(1)
    ->Threads(16)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopyAssignDestroy, ustring, false)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopyAssignDestroy, std::string, false)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopyAssignDestroy, std::shared_ptr<const std::string>, false)
    ->Threads(1)
    ->Threads(16)
    ->UseRealTime();

// A typical log line: text, 32-bit and 64-bit numbers.
void BM_FormatUstring(benchmark::State& state) {
    int64_t bytes = 123456789012;
    for (auto _ : state) {
        ustring s = ustring::format("%s: %d items, %I64u bytes, code %lu", "backup", 42, bytes, 7u);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FormatUstring);

void BM_FormatSnprintfToString(benchmark::State& state) {
    int64_t bytes = 123456789012;
    for (auto _ : state) {
        char buf[256];
        int n = std::snprintf(buf, sizeof buf, "%s: %d items, %lld bytes, code %u", "backup", 42,
                              static_cast<long long>(bytes), 7u);
        std::string s(buf, static_cast<size_t>(n));
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FormatSnprintfToString);

// A format with UTF-16 text, walked conversion by conversion.
void BM_FormatUstringWide(benchmark::State& state) {
    for (auto _ : state) {
        ustring s = ustring::format("VM '%ws' (%I64d disks)", u"Exchange Server 01", int64_t{3});
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FormatUstringWide);

void BM_FormatSnprintfNarrow(benchmark::State& state) {
    for (auto _ : state) {
        char buf[256];
        int n = std::snprintf(buf, sizeof buf, "VM '%s' (%lld disks)", "Exchange Server 01", 3LL);
        std::string s(buf, static_cast<size_t>(n));
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FormatSnprintfNarrow);

// The reference for the UTF-16 case: a plain UTF-16 to UTF-8 loop, then snprintf of the narrow text.
void BM_FormatSnprintfNarrowPlusUtf16(benchmark::State& state) {
    const char16_t* w = u"Exchange Server 01";
    for (auto _ : state) {
        char name[128];
        size_t k = 0;
        for (const char16_t* p = w; *p != 0 && k + 4 < sizeof name; ++p) {
            char32_t c = *p;
            if (c < 0x80) {
                name[k++] = static_cast<char>(c);
            } else if (c < 0x800) {
                name[k++] = static_cast<char>(0xC0 | (c >> 6));
                name[k++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                name[k++] = static_cast<char>(0xE0 | (c >> 12));
                name[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                name[k++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        name[k] = 0;
        char buf[256];
        int n = std::snprintf(buf, sizeof buf, "VM '%s' (%lld disks)", name, 3LL);
        std::string s(buf, static_cast<size_t>(n));
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FormatSnprintfNarrowPlusUtf16);

}  // namespace
