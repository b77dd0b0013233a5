// 1 GiB through a named pipe (create, connect, write through the handed-on descriptor, flush and
// disconnect) against a raw Unix-socket copy loop over the same folder, in the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/pipes.h"
#include "util/namedpipe.h"

namespace {

constexpr size_t total = size_t{1} << 30;
constexpr size_t chunk = 256 * 1024;

const std::string& bench_folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/qvbench.XXXXXX";
        std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
        hostpipes::set_folder(d);
        return d;
    }();
    return dir;
}

int connect_to(const std::string& path) {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        return -1;
    }
    return c;
}

size_t drain(int fd) {
    std::vector<char> buf(chunk);
    size_t got = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) got += static_cast<size_t>(n);
    return got;
}

void send_all(int fd, const std::vector<char>& buf) {
    for (size_t sent = 0; sent < total;) {
        ssize_t n = ::write(fd, buf.data(), std::min(buf.size(), total - sent));
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void BM_namedpipe_1GiB(benchmark::State& st) {
    const std::string& dir = bench_folder();
    std::vector<char> buf(chunk, 'q');
    for (auto _ : st) {
        namedpipe p(namedpipe::outbound, "", "bench");
        size_t got = 0;
        std::thread reader([&] {
            int c = connect_to(dir + "/bench");
            got = drain(c);
            ::close(c);
        });
        p.connect();
        send_all(p.descriptor(), buf);
        p.disconnect();
        reader.join();
        if (got != total) st.SkipWithError("short read");
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * total));
}
BENCHMARK(BM_namedpipe_1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_reference_unix_socket_1GiB(benchmark::State& st) {
    const std::string path = bench_folder() + "/raw";
    std::vector<char> buf(chunk, 'q');
    for (auto _ : st) {
        ::unlink(path.c_str());
        int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(l, 1);
        size_t got = 0;
        std::thread reader([&] {
            int c = connect_to(path);
            got = drain(c);
            ::close(c);
        });
        int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        send_all(s, buf);
        ::close(s);
        reader.join();
        ::close(l);
        if (got != total) st.SkipWithError("short read");
    }
    ::unlink(path.c_str());
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * total));
}
BENCHMARK(BM_reference_unix_socket_1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
