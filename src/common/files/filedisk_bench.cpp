// Reading a disk file through filedisk, filemap and file beside plain read and pread on the same
// file in the same run: sequential reads of the whole file in 1 MiB pieces, random 4 KiB reads.
// The file (QV_BENCH_FILE_MB MiB, 256 by default; written, not sparse) lives in a temporary folder
// that is C: of the built-in host.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/file.h"
#include "files/filedisk.h"
#include "files/fileref.h"
#include "host/winpath.h"
#include "testing/bench_file.h"

namespace {

constexpr uint32_t piece = 1 << 20;
constexpr uint32_t small = 4096;

bench_file& data() {
    static bench_file f(256);
    return f;
}

const char* const win_path = "C:\\bench.bin";

void BM_seq_read_loop(benchmark::State& st) {
    data();  // made before the timing starts
    std::vector<char> buf(piece);
    for (auto _ : st) {
        int fd = ::open(data().linux_path.c_str(), O_RDONLY | O_CLOEXEC);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        while (::read(fd, buf.data(), piece) > 0) {
        }
        ::close(fd);
    }
    st.SetBytesProcessed(st.iterations() * data().size);
}

void BM_seq_filedisk(benchmark::State& st) {
    data();  // made before the timing starts
    std::vector<char> buf(piece);
    for (auto _ : st) {
        fileref d;
        d.attach(new filedisk(win_path, false));
        while (d.readfilenext(piece, buf.data()) > 0) {
        }
    }
    st.SetBytesProcessed(st.iterations() * data().size);
}

void BM_seq_file(benchmark::State& st) {
    data();  // made before the timing starts
    std::vector<char> buf(piece);
    for (auto _ : st) {
        file f;
        f.open(win_path, O_RDONLY);
        f.advise();
        while (f.read(piece, buf.data()) > 0) {
        }
    }
    st.SetBytesProcessed(st.iterations() * data().size);
}

template <class F>
void random_reads(benchmark::State& st, F&& read) {
    std::mt19937_64 rng(42);
    const uint64_t blocks = static_cast<uint64_t>(data().size) / small;
    std::vector<char> buf(small);
    for (auto _ : st) read(static_cast<int64_t>((rng() % blocks) * small), buf.data());
    st.SetBytesProcessed(st.iterations() * small);
}

void BM_random_pread(benchmark::State& st) {
    data();  // made before the timing starts
    int fd = ::open(data().linux_path.c_str(), O_RDONLY | O_CLOEXEC);
    random_reads(st, [fd](int64_t off, char* b) { benchmark::DoNotOptimize(::pread(fd, b, small, off)); });
    ::close(fd);
}

void BM_random_filedisk_getslice64(benchmark::State& st) {
    data();  // made before the timing starts
    fileref d;
    d.newdisk(win_path, 0);
    random_reads(st, [&d](int64_t off, char* b) { d->getslice64(fileoffset(off), small, b); });
}

void BM_random_filemap(benchmark::State& st) {
    data();  // made before the timing starts
    const int64_t n = data().size < 0x7FFFFFFF ? data().size : 0x40000000;
    fileref m;
    m.newfilemap(win_path, n);
    if (m.has_error(0)) {
        st.SkipWithError("mapping failed");
        return;
    }
    std::mt19937_64 rng(42);
    const uint64_t blocks = static_cast<uint64_t>(n) / small;
    std::vector<char> buf(small);
    for (auto _ : st) m->getslice(static_cast<uint32_t>((rng() % blocks) * small), small, buf.data());
    st.SetBytesProcessed(st.iterations() * small);
}

}  // namespace

BENCHMARK(BM_seq_read_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_seq_filedisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_seq_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_random_pread);
BENCHMARK(BM_random_filedisk_getslice64);
BENCHMARK(BM_random_filemap);
