// Message sockets over loopback, each beside a raw-socket reference moving the same bytes:
// framed 64 KiB messages (scrambled and not) vs a length word and a payload on a plain socket;
// a 56-byte request and reply vs a raw ping-pong; connect plus version handshake vs a bare connect
// (whose server sends one byte once it accepted, so both wait for the accept).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "net/sock.h"
#include "net/sockaddr.h"

namespace {

constexpr uint32_t k_big = 65536;

// A raw loopback pair: a connected client descriptor and its accepted end.
struct raw_pair {
    int client = -1, server = -1;
    raw_pair() {
        int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(l, 4);
        socklen_t len = sizeof a;
        ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(l);
    }
    ~raw_pair() {
        ::close(client);
        ::close(server);
    }
};

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool read_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Our two ends of one connection: a client that ran the version handshake and the accepted end.
struct own_pair {
    tcpsockp listener, client, server;
    explicit own_pair(bool scramble) {
        listener = new tcpsock(tsocktype::tcp, 0u, true, 0);
        listener->open(ustring("127.0.0.1"));
        listener->listen(4);
        listener->getimpl()->setscramble(scramble ? 1 : 0);
        std::thread t([this] {
            ipaddr peer;
            listener->accept_into(server, peer, nullptr, false);
        });
        client = new tcpsock(tsocktype::tcp,
                             ipaddr(ipaddr::from_numeric("127.0.0.1"), listener->getlocalipaddr().port()), true, 0, 0);
        client->open_default();
        t.join();
    }
};

message big_message() {
    message m(299);
    m.data().newmem(k_big);
    std::memset(m.data().getbuf(), 0x5A, k_big);
    return m;
}

void BM_Framed64KiB(benchmark::State& state, bool scramble) {
    const uint32_t old = message::maxmessagedatasize();
    message::setmaxmessagedatasize(2 * k_big);
    {
        own_pair p(scramble);
        std::atomic<bool> stop{false};
        std::thread drain([&] {
            while (!stop) {
                message m = p.server->recv(0);
                if (m.flags() & msgflag::E) break;
            }
        });
        message m = big_message();
        for (auto _ : state) {
            m.prefix().serial++;
            if (!p.client->send(m)) state.SkipWithError("send failed");
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * k_big);
        stop = true;
        p.client->close();
        drain.join();
    }
    message::setmaxmessagedatasize(old);
}
BENCHMARK_CAPTURE(BM_Framed64KiB, scrambled, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_Framed64KiB, plain, false)->UseRealTime();

void BM_Raw64KiBWithLengthWord(benchmark::State& state) {
    raw_pair p;
    std::thread drain([&] {
        std::vector<uint8_t> buf(k_big + 94);
        uint32_t len = 0;
        while (read_all(p.server, reinterpret_cast<uint8_t*>(&len), 4) && read_all(p.server, buf.data(), len)) {
        }
    });
    std::vector<uint8_t> frame(4 + 56 + k_big, 0x5A);
    const uint32_t len = 56 + k_big;
    std::memcpy(frame.data(), &len, 4);
    for (auto _ : state)
        if (!write_all(p.client, frame.data(), frame.size())) state.SkipWithError("send failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * k_big);
    ::shutdown(p.client, SHUT_WR);
    drain.join();
}
BENCHMARK(BM_Raw64KiBWithLengthWord)->UseRealTime();

void BM_RoundTrip56Bytes(benchmark::State& state) {
    own_pair p(true);
    std::thread echo([&] {
        for (;;) {
            message m = p.server->recv(0);
            if (m.flags() & msgflag::E) break;
            m.setresponse(1);
            if (!p.server->send(m)) break;
        }
    });
    message req(299);
    for (auto _ : state) {
        req.prefix().serial++;
        p.client->send(req);
        message r = p.client->recv(0);
        benchmark::DoNotOptimize(r.prefix().serial);
    }
    p.client->close();
    echo.join();
}
BENCHMARK(BM_RoundTrip56Bytes)->UseRealTime();

void BM_RawPingPong60Bytes(benchmark::State& state) {
    raw_pair p;
    std::thread echo([&] {
        uint8_t b[60];
        while (read_all(p.server, b, 60) && write_all(p.server, b, 60)) {
        }
    });
    uint8_t b[60] = {56};
    for (auto _ : state) {
        write_all(p.client, b, 60);
        read_all(p.client, b, 60);
    }
    ::shutdown(p.client, SHUT_RDWR);
    echo.join();
}
BENCHMARK(BM_RawPingPong60Bytes)->UseRealTime();

void BM_ConnectWithVersionHandshake(benchmark::State& state) {
    tcpsockp listener(new tcpsock(tsocktype::tcp, 0u, true, 0));
    listener->open(ustring("127.0.0.1"));
    listener->listen(64);
    const ipaddr to(ipaddr::from_numeric("127.0.0.1"), listener->getlocalipaddr().port());
    std::thread acceptor([&] {
        for (;;) {
            tcpsockp s;
            ipaddr peer;
            if (!listener->accept_into(s, peer, nullptr, false)) break;
        }
    });
    for (auto _ : state) {
        tcpsockp c(new tcpsock(tsocktype::tcp, to, true, 0, 0));
        if (!c->open_default()) state.SkipWithError("open failed");
    }
    listener->close();
    acceptor.join();
}
BENCHMARK(BM_ConnectWithVersionHandshake)->UseRealTime();

void BM_BareConnect(benchmark::State& state) {
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l, 64);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop) {
            int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0) break;
            const uint8_t one = 1;
            write_all(s, &one, 1);
            ::close(s);
        }
    });
    for (auto _ : state) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) state.SkipWithError("connect failed");
        // The server's accept is part of it, as in the handshake above: wait for its one byte.
        uint8_t b;
        read_all(c, &b, 1);
        ::close(c);
    }
    stop = true;
    ::shutdown(l, SHUT_RDWR);
    acceptor.join();
    ::close(l);
}
BENCHMARK(BM_BareConnect)->UseRealTime();

}  // namespace
