// Log lines per second into a file: the debug context with its debug log file against plain
// fprintf into a file, from 1 and 16 threads; and the cost of a trace call that is switched off
// (debug context and user-message channel) against an empty call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "logs/logfile.h"
#include "logs/output.h"

namespace {

std::string bench_file(const char* name) { return std::string("/tmp/qvbench_") + name; }

// One context shared by every thread of a benchmark.
debug* shared_context() {
    static debug* d = [] {
        auto* ctx = new debug("bench", false, false, true);
        debuglog::settings().size = 0;  // no rotation while measuring
        debug::set_logfile(ctx, bench_file("debug.log").c_str());
        return ctx;
    }();
    return d;
}

void BM_DebugLogToFile(benchmark::State& state) {
    debug* d = shared_context();
    int i = 0;
    for (auto _ : state) debug::log(d, "bench line %d with a short payload %s", ++i, "abcdef");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DebugLogToFile)->Threads(1)->Threads(16)->UseRealTime();

// Reference: fprintf of the same text into one unbuffered file, serialised like the context.
void BM_FprintfToFile(benchmark::State& state) {
    static FILE* f = [] {
        FILE* s = fopen(bench_file("fprintf.log").c_str(), "w");
        setvbuf(s, nullptr, _IONBF, 0);
        return s;
    }();
    static std::mutex m;
    int i = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(m);
        fprintf(f, "2026/01/02-03:04:05.00000 [bench]  bench line %d with a short payload %s\n", ++i, "abcdef");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfToFile)->Threads(1)->Threads(16)->UseRealTime();

void BM_DisabledTrace(benchmark::State& state) {
    static debug d("bench-off", false, false, false);
    int i = 0;
    for (auto _ : state) {
        debug::log(&d, "never formatted %d %s", ++i, "abcdef");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledTrace);

void BM_DisabledUserMessage(benchmark::State& state) {
    static output o("bench", true);
    int i = 0;
    for (auto _ : state) {
        o.message(output::INFO, "never formatted %d %s", ++i, "abcdef");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledUserMessage);

// Reference: a call that does nothing.
__attribute__((noinline)) void empty_call(const char*, int, const char*) { benchmark::ClobberMemory(); }
void BM_EmptyCall(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) empty_call("never formatted %d %s", ++i, "abcdef");
}
BENCHMARK(BM_EmptyCall);

}  // namespace
