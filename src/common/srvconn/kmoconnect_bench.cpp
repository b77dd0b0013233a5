// The connection manager against the backup-server peer on loopback, each beside a raw-socket
// reference moving the same bytes to the same peer: KMOPING round trips through kmoconnect::call
// (1 and 8 connections, one thread each) vs a raw ping-pong of the framed request; create with a
// forced address (connect, version handshake, GETKMOINFO) vs a raw connect, version word and one
// round trip of the same GETKMOINFO bytes.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "flags/client_config_flags.h"
#include "net/sock.h"
#include "peer_codec.h"
#include "peer_kmoinfo.h"
#include "server/message.h"
#include "server_peer.h"
#include "srvconn/kmoconnect.h"
#include "srvconn/kmoinfo.h"

namespace {

constexpr uint16_t cmd_kmoping = 216;

serverpeer::server_peer& peer() {
    static serverpeer::server_peer* p = [] {
        auto* s = new serverpeer::server_peer();
        serverpeer::node_info n;
        n.maxmessagedatasize = std::to_string(message::maxmessagedatasize());
        serverpeer::serve_node_info(*s, n);
        s->on_command(cmd_kmoping, [](const serverpeer::frame& req, serverpeer::session&) {
            return std::optional<serverpeer::outgoing>(serverpeer::outgoing(serverpeer::reply_to(req, 1, req.data)));
        });
        s->start();
        return s;
    }();
    return *p;
}

ipaddr peer_addr() { return ipaddr(ipaddr::from_numeric("127.0.0.1"), peer().port()); }

client_config_flags& bench_flags() {
    static client_config_flags* f = [] {
        auto* c = new client_config_flags();
        c->server = "127.0.0.1";
        c->forceaddr = true;
        c->conntimeout = 30;
        c->tryagain = true;
        c->program_name = "qvbench";
        return c;
    }();
    return *f;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool read_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A raw client of the peer: connected, version word exchanged.
int raw_connect() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer().port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    uint8_t w[4] = {1, 0, 0, 0};  // privilege 1
    if (!write_all(fd, w, 4) || !read_all(fd, w, 4)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One framed request as bytes, and the read of one framed reply.
serverpeer::bytes request_bytes(uint16_t command, const std::string& data) {
    serverpeer::frame f;
    f.serial = 1;
    f.seq = 1;
    f.set_command(command);
    f.data.assign(data.begin(), data.end());
    return serverpeer::encode_stream(f, serverpeer::encode_options::with(true));
}

bool read_reply(int fd, std::vector<uint8_t>& buf) {
    uint8_t lw[4];
    if (!read_all(fd, lw, 4)) return false;
    buf.resize(serverpeer::get32(lw));
    return read_all(fd, buf.data(), buf.size());
}

void BM_kmoconnect_call_kmoping(benchmark::State& st) {
    kmoconnect k(&bench_flags());
    tcpsockp s(new tcpsock(tsocktype::tcp, peer_addr(), true, 0, 0));
    if (!s->open(ustring())) st.SkipWithError("open failed");
    message req(cmd_kmoping);
    req.clearflags(msgflag::R);
    message reply;
    for (auto _ : st) {
        if (!k.call(s, req, reply, 0, 0)) st.SkipWithError("call failed");
        benchmark::DoNotOptimize(reply.error());
    }
    s->close();
}
BENCHMARK(BM_kmoconnect_call_kmoping)->Threads(1)->Threads(8)->UseRealTime();

void BM_raw_kmoping_pingpong(benchmark::State& st) {
    const serverpeer::bytes req = request_bytes(cmd_kmoping, "");
    const int fd = raw_connect();
    if (fd < 0) st.SkipWithError("connect failed");
    std::vector<uint8_t> buf;
    for (auto _ : st) {
        write_all(fd, req.data(), req.size());
        read_reply(fd, buf);
        benchmark::DoNotOptimize(buf.data());
    }
    ::close(fd);
}
BENCHMARK(BM_raw_kmoping_pingpong)->Threads(1)->Threads(8)->UseRealTime();

void BM_kmoconnect_create(benchmark::State& st) {
    client_config_flags& f = bench_flags();
    f.hfsport = peer().port();
    for (auto _ : st) {
        kmoconnect k(&f);
        tcpsockp s = k.create(ipaddr(), false);
        if (s.isnull()) st.SkipWithError("create failed");
        s->close();
    }
}
BENCHMARK(BM_kmoconnect_create)->UseRealTime();

void BM_raw_connect_roundtrip(benchmark::State& st) {
    const serverpeer::bytes req = request_bytes(299, clientinfo_document(ustring("qvbench"), ustring("4.1.0-1")).c_str());
    std::vector<uint8_t> buf;
    for (auto _ : st) {
        const int fd = raw_connect();
        if (fd < 0) st.SkipWithError("connect failed");
        write_all(fd, req.data(), req.size());
        read_reply(fd, buf);
        ::close(fd);
    }
}
BENCHMARK(BM_raw_connect_roundtrip)->UseRealTime();

}  // namespace
