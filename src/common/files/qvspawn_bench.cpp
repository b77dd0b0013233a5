// Child processes: spawn and wait of `true` through qvspawn against raw posix_spawn and waitpid;
// run_and_wait collecting standard output against a popen read loop whose child runs at the same
// below-normal priority (nice 5) as run_and_wait's background children (16 MB by default,
// QV_BENCH_SPAWN_MB sets another size).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/qvspawn.h"

extern char** environ;

namespace {

int64_t out_bytes() {
    const char* mb = std::getenv("QV_BENCH_SPAWN_MB");
    const long v = mb != nullptr ? std::atol(mb) : 0;
    return (v > 0 ? v : 16) * 1000000;
}

void BM_qvspawn_true(benchmark::State& state) {
    arglist a;
    a.exename("/bin/true");
    for (auto _ : state) {
        qvspawn sp("/bin/true", a, ustring(), 0);
        int32_t e = 0;
        if (sp.spawn(nullptr, qvspawn::prio_normal) != 0 || sp.wait(e, 0) != 0) state.SkipWithError("spawn failed");
    }
}
BENCHMARK(BM_qvspawn_true)->Unit(benchmark::kMicrosecond);

void BM_raw_posix_spawn_true(benchmark::State& state) {
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    for (auto _ : state) {
        pid_t pid;
        int st = 0;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &st, 0) != pid)
            state.SkipWithError("spawn failed");
    }
}
BENCHMARK(BM_raw_posix_spawn_true)->Unit(benchmark::kMicrosecond);

void BM_run_and_wait(benchmark::State& state) {
    arglist a;
    a.exename("/usr/bin/head");
    a.add("-c");
    a.add(std::to_string(out_bytes()).c_str());
    a.add("/dev/zero");
    for (auto _ : state) {
        fileref out, err;
        uint32_t timeout = 0;
        qvspawn::run_and_wait("/usr/bin/head", a, out, err, timeout);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out_bytes());
}
BENCHMARK(BM_run_and_wait)->Unit(benchmark::kMillisecond);

void BM_popen(benchmark::State& state) {
    static char buf[4096];
    for (auto _ : state) {
        FILE* p = popen(("/usr/bin/nice -n 5 /usr/bin/head -c " + std::to_string(out_bytes()) + " /dev/zero").c_str(), "r");
        size_t total = 0;
        while (fgets(buf, sizeof buf, p) != nullptr) total += sizeof buf - 1;
        pclose(p);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out_bytes());
}
BENCHMARK(BM_popen)->Unit(benchmark::kMillisecond);

}  // namespace
