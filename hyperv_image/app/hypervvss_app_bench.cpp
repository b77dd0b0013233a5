// Start-up of qvhypervvss: from the agent starting it to its greeting, beside starting `true` the
// same way (through the agent peer) and waiting for its end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "agent_peer.h"

namespace {

constexpr int64_t seconds = 1000000000;

std::string run_folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/qvstartXXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d != nullptr ? d : "/tmp");
    }();
    return dir;
}

void BM_qvhypervvss_start_to_greeting(benchmark::State& state) {
    for (auto _ : state) {
        agentpeer::agent_peer agent;
        if (!agent.listen()) {
            state.SkipWithError("listen failed");
            return;
        }
        agent.spawn({QVHYPERVVSS, "--encrypt=tcp", "--nostdout", "--vardir=" + run_folder()});
        const uint64_t link = agent.accept(30 * seconds);
        if (link == 0) {
            state.SkipWithError("no greeting");
            return;
        }
        state.PauseTiming();
        // The lost agent ends the plug-in.
        agent.close(link);
        agent.wait_program(30 * seconds);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_qvhypervvss_start_to_greeting)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_true_start_to_end(benchmark::State& state) {
    for (auto _ : state) {
        agentpeer::agent_peer agent;
        if (!agent.listen()) {
            state.SkipWithError("listen failed");
            return;
        }
        agent.spawn({"/bin/true"});
        if (!agent.wait_program(30 * seconds)) {
            state.SkipWithError("true did not end");
            return;
        }
    }
}
BENCHMARK(BM_true_start_to_end)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
