// Reading a file through filestream beside a plain read loop on the same file in the same run:
// sequential reads of the whole file in 1 MiB pieces, plainly and as its backup stream
// (BackupRead: the security record, the data, no streams). The file (QV_BENCH_FILE_MB MiB, 64 by
// default; written, not sparse) lives in a temporary folder that is C: of the built-in host.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/filestream.h"
#include "files/fileref.h"
#include "host/winpath.h"
#include "testing/bench_file.h"
#include "platform/winfile.h"
#include "platform/winsync.h"

namespace {

constexpr uint32_t piece = 1 << 20;

bench_file& data() {
    static bench_file f(64);
    return f;
}

void BM_stream_read_loop(benchmark::State& st) {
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

void read_stream(benchmark::State& st, bool backup) {
    data();
    std::vector<char> buf(piece);
    for (auto _ : st) {
        fileref f;
        f.newfilestream("C:\\bench.bin", data().size, backup, false, 0);
        while (f->readfilenext(piece, buf.data()) > 0) {
        }
    }
    st.SetBytesProcessed(st.iterations() * data().size);
}

void BM_filestream_read(benchmark::State& st) { read_stream(st, false); }
void BM_filestream_backupread(benchmark::State& st) { read_stream(st, true); }

// The codec alone: BackupRead on an open handle beside ReadFile on one.
void BM_backupread_codec(benchmark::State& st) {
    data();
    std::vector<char> buf(piece);
    for (auto _ : st) {
        HANDLE h = CreateFileW(u"C:\\bench.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        void* ctx = nullptr;
        DWORD n = 0;
        while (BackupRead(h, buf.data(), piece, &n, FALSE, TRUE, &ctx) && n > 0) {
        }
        BackupRead(h, nullptr, 0, nullptr, TRUE, FALSE, &ctx);
        CloseHandle(h);
    }
    st.SetBytesProcessed(st.iterations() * data().size);
}

void BM_readfile_plain(benchmark::State& st) {
    data();
    std::vector<char> buf(piece);
    for (auto _ : st) {
        HANDLE h = CreateFileW(u"C:\\bench.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD n = 0;
        while (ReadFile(h, buf.data(), piece, &n, nullptr) && n > 0) {
        }
        CloseHandle(h);
    }
    st.SetBytesProcessed(st.iterations() * data().size);
}

}  // namespace

BENCHMARK(BM_stream_read_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_filestream_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_filestream_backupread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_backupread_codec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readfile_plain)->Unit(benchmark::kMillisecond);
