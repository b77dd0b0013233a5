// Child processes: spawn and wait of `true` through qvspawn against raw posix_spawn and waitpid;
// run_and_wait collecting 100 MB of standard output against a popen read loop.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include "files/qvspawn.h"

extern char** environ;

namespace {

constexpr const char* bytes_100mb = "100000000";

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

void BM_run_and_wait_100mb(benchmark::State& state) {
    arglist a;
    a.exename("/usr/bin/head");
    a.add("-c");
    a.add(bytes_100mb);
    a.add("/dev/zero");
    for (auto _ : state) {
        fileref out, err;
        uint32_t timeout = 0;
        qvspawn::run_and_wait("/usr/bin/head", a, out, err, timeout);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100000000);
}
BENCHMARK(BM_run_and_wait_100mb)->Unit(benchmark::kMillisecond);

void BM_popen_100mb(benchmark::State& state) {
    static char buf[4096];
    for (auto _ : state) {
        FILE* p = popen("/usr/bin/head -c 100000000 /dev/zero", "r");
        size_t total = 0;
        while (fgets(buf, sizeof buf, p) != nullptr) total += sizeof buf - 1;
        pclose(p);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100000000);
}
BENCHMARK(BM_popen_100mb)->Unit(benchmark::kMillisecond);

}  // namespace
