// Splitting and formatting dates: datetime against the C library's gmtime_r and strftime on the
// same instants, and the local form against localtime_r + strftime.
#include "strings/datetime.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <vector>

namespace {

// Seconds since 1970 spread over 1900..2100.
std::vector<int64_t> instants() {
    std::vector<int64_t> v(1024);
    std::mt19937_64 rng(7);
    for (auto& t : v) t = static_cast<int64_t>(rng() % 6311390400ULL) - 2208988800LL;
    return v;
}

uint64_t to_value(int64_t t) { return static_cast<uint64_t>(t + 11644473600LL) * datetime::units_per_second; }

void BM_Split_Ours(benchmark::State& st) {
    auto ts = instants();
    std::vector<uint64_t> vs;
    for (int64_t t : ts) vs.push_back(to_value(t));
    size_t i = 0;
    datetime_fields f;
    for (auto _ : st) {
        datetime::from_filetime(vs[i++ & 1023], f);
        benchmark::DoNotOptimize(f);
    }
}

void BM_Split_Gmtime(benchmark::State& st) {
    auto ts = instants();
    size_t i = 0;
    struct tm tm {};
    for (auto _ : st) {
        time_t t = static_cast<time_t>(ts[i++ & 1023]);
        gmtime_r(&t, &tm);
        benchmark::DoNotOptimize(tm);
    }
}

// Our fixed form in UTC (utc) or in local time with the zone's name.
void format_ours(benchmark::State& st, bool utc) {
    auto ts = instants();
    size_t i = 0;
    char buf[datetime::format_size];
    for (auto _ : st) {
        datetime(to_value(ts[i++ & 1023])).format(buf, sizeof buf, utc, false, !utc, false);
        benchmark::DoNotOptimize(buf);
    }
}

// The C library's equivalent: gmtime_r or localtime_r, then strftime.
void format_libc(benchmark::State& st, bool utc) {
    auto ts = instants();
    size_t i = 0;
    char buf[datetime::format_size];
    struct tm tm {};
    for (auto _ : st) {
        time_t t = static_cast<time_t>(ts[i++ & 1023]);
        if (utc) gmtime_r(&t, &tm);
        else localtime_r(&t, &tm);
        strftime(buf, sizeof buf, utc ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M:%S %Z", &tm);
        benchmark::DoNotOptimize(buf);
    }
}

void BM_Format_Ours(benchmark::State& st) { format_ours(st, true); }
void BM_Format_GmtimeStrftime(benchmark::State& st) { format_libc(st, true); }
void BM_FormatLocal_Ours(benchmark::State& st) { format_ours(st, false); }
void BM_FormatLocal_LocaltimeStrftime(benchmark::State& st) { format_libc(st, false); }

void BM_ToString_Ours(benchmark::State& st) {
    auto ts = instants();
    size_t i = 0;
    for (auto _ : st) {
        ustring s = datetime(to_value(ts[i++ & 1023])).to_string(true);
        benchmark::DoNotOptimize(s.c_str());
    }
}

}  // namespace

BENCHMARK(BM_Split_Ours);
BENCHMARK(BM_Split_Gmtime);
BENCHMARK(BM_Format_Ours);
BENCHMARK(BM_Format_GmtimeStrftime);
BENCHMARK(BM_FormatLocal_Ours);
BENCHMARK(BM_FormatLocal_LocaltimeStrftime);
BENCHMARK(BM_ToString_Ours);
