// Resolving a Windows path element by element and opening the file, beside a plain open of its
// Linux path (the reference) in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "host/hostfs.h"
#include "testing/test_host.h"

namespace {

// C:\d1\d2\...\d8\file.txt, 10 elements.
struct fixture {
    test_host h;
    std::string windows = "C:";
    std::string linux_path;
    fixture() {
        std::string rel = "vols/c";
        for (int i = 1; i <= 8; ++i) {
            rel += "/d" + std::to_string(i);
            windows += "\\d" + std::to_string(i);
        }
        h.write(rel + "/file.txt", "data");
        windows += "\\file.txt";
        linux_path = h.path(rel + "/file.txt");
    }
};

void BM_resolve_and_open_windows_path(benchmark::State& st) {
    fixture f;
    for (auto _ : st) {
        host::resolved r;
        if (host::resolve(f.windows, host::follow_last, r) != ERROR_SUCCESS) st.SkipWithError("resolve failed");
        int fd = openat(r.parent_fd, r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        benchmark::DoNotOptimize(fd);
        close(fd);
    }
}

void BM_resolve_and_open_mixed_case(benchmark::State& st) {
    fixture f;
    std::string upper = f.windows;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (auto _ : st) {
        host::resolved r;
        if (host::resolve(upper, host::follow_last, r) != ERROR_SUCCESS) st.SkipWithError("resolve failed");
        int fd = openat(r.parent_fd, r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        benchmark::DoNotOptimize(fd);
        close(fd);
    }
}

void BM_reference_open_linux_path(benchmark::State& st) {
    fixture f;
    for (auto _ : st) {
        int fd = open(f.linux_path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(fd);
        close(fd);
    }
}

BENCHMARK(BM_resolve_and_open_windows_path);
BENCHMARK(BM_resolve_and_open_mixed_case);
BENCHMARK(BM_reference_open_linux_path);

}  // namespace
