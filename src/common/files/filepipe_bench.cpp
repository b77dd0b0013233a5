// Shuffled 64 KiB chunks through a pipe file to the null device against a std::map reassembly and
// write; the asynchronous pipe writer against direct writes of the same chunks. 64 MiB by default;
// QV_BENCH_PIPE_MB sets another size (1024 for the full gigabyte).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "files/filepipe.h"
#include "files/filepipeasync.h"

namespace {

constexpr uint32_t chunk_size = 64 * 1024;

size_t bench_mb() {
    const char* mb = std::getenv("QV_BENCH_PIPE_MB");
    const long v = mb != nullptr ? std::atol(mb) : 0;
    return v > 0 ? static_cast<size_t>(v) : 64;
}
const size_t chunk_count = bench_mb() * 1024 * 1024 / chunk_size;
const int64_t total_bytes = static_cast<int64_t>(chunk_count) * chunk_size;

// The chunks (sharing 64 buffers, so the data set stays small) in a shuffled order within
// windows of 256 chunks, as a restore delivers them.
struct workload {
    std::vector<fileref> buffers;
    std::vector<size_t> order;
    workload() {
        for (int i = 0; i < 64; ++i) {
            fileref f;
            f.newmem(chunk_size);
            memset(f.getbuf(), i, chunk_size);
            buffers.push_back(f);
        }
        order.resize(chunk_count);
        for (size_t i = 0; i < chunk_count; ++i) order[i] = i;
        std::mt19937 rng(1);
        for (size_t i = 0; i < chunk_count; i += 256)
            std::shuffle(order.begin() + i, order.begin() + std::min(i + 256, chunk_count), rng);
    }
    const fileref& data(size_t i) const { return buffers[i % buffers.size()]; }
};

const workload& work() {
    static const workload w;
    return w;
}

void BM_filepipe_shuffled(benchmark::State& state) {
    const workload& w = work();
    for (auto _ : state) {
        fileref pipe;
        pipe.newfilepipe(fopen("/dev/null", "we"), false, false, true);
        for (size_t i : w.order) pipe->setslice64(static_cast<int64_t>(i) * chunk_size, w.data(i), false);
        if (!pipe.commit()) state.SkipWithError("commit failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total_bytes);
}
BENCHMARK(BM_filepipe_shuffled)->Unit(benchmark::kMillisecond);

void BM_map_reassembly(benchmark::State& state) {
    const workload& w = work();
    for (auto _ : state) {
        int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::map<int64_t, const fileref*> pending;
        int64_t next = 0;
        for (size_t i : w.order) {
            pending.emplace(static_cast<int64_t>(i) * chunk_size, &w.data(i));
            for (auto it = pending.begin(); it != pending.end() && it->first == next; it = pending.erase(it)) {
                if (write(fd, (*it->second).getconstbuf(), chunk_size) != chunk_size) state.SkipWithError("write");
                next += chunk_size;
            }
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total_bytes);
}
BENCHMARK(BM_map_reassembly)->Unit(benchmark::kMillisecond);

void BM_filepipeasync(benchmark::State& state) {
    const workload& w = work();
    for (auto _ : state) {
        fileref writer;
        writer.newfilepipe(fopen("/dev/null", "we"), false, false, true);
        fileref pipe;
        pipe.newfilepipeasync(writer, 16);
        for (size_t i = 0; i < chunk_count; ++i) pipe->setslice64(static_cast<int64_t>(i) * chunk_size, w.data(i), false);
        if (!pipe.commit()) state.SkipWithError("commit failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total_bytes);
}
BENCHMARK(BM_filepipeasync)->Unit(benchmark::kMillisecond);

void BM_direct_writes(benchmark::State& state) {
    const workload& w = work();
    for (auto _ : state) {
        FILE* f = fopen("/dev/null", "we");
        for (size_t i = 0; i < chunk_count; ++i) fwrite(w.data(i).getconstbuf(), 1, chunk_size, f);
        fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total_bytes);
}
BENCHMARK(BM_direct_writes)->Unit(benchmark::kMillisecond);

}  // namespace
