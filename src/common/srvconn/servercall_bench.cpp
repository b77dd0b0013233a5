// Server calls against the backup-server peer over loopback, each beside a reference in the same
// run: persistent map lookups and byte-object reads beside a plain message round trip of the same
// bytes on the same kind of socket, and paging 10,000 backup records through getlist beside one
// raw transfer of the same bytes over a loopback TCP connection.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "net/sock.h"
#include "peer_services.h"
#include "server/rhlrecord.h"
#include "server_peer.h"
#include "srvconn/acctmgr.h"
#include "srvconn/pstore.h"
#include "testing/socket_call.h"

namespace {

using serverpeer::bytes;
namespace datum = serverpeer::datum;

constexpr uint16_t cmd_echo = 5;         // answered by the peer's echo
constexpr uint16_t cmd_fixed_read = 6;   // answered with the object's bytes
constexpr size_t object_size = 4096;
constexpr uint32_t records = 10000;

struct world {
    serverpeer::server_peer peer;
    serverpeer::store_service store{peer};
    serverpeer::account_service accounts{peer, [] {
                                             serverpeer::account_service::options o;
                                             o.page = 500;
                                             return o;
                                         }()};
    serverpeer::hash20 map{}, object{};
    tcpsockp sock;
    std::unique_ptr<socket_call> call;
    std::unique_ptr<clientpersistent> client;

    world() {
        peer.start();
        map = store.create_map();
        object = store.create_atomic(bytes(object_size, 0x5A));
        store.put(map, datum::of_string("key"), datum::of_ref(2, object));
        peer.on_command(cmd_fixed_read, serverpeer::rule::reply(1, bytes(object_size, 0x5A)));
        for (uint32_t i = 1; i <= records; ++i) {
            rhlrecord r;
            r.flags = rhlrecord::used;
            r.labelnum = i;
            bytes b(rhlrecord::size);
            r.write(b.data());
            accounts.add_record("/acct/client", 53, b, serverpeer::account_service::number_key(i), 2, 3);
        }
        sock = tcpsockp(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric(peer.address().c_str()), peer.port()), true, 0, 0));
        sock->open(ustring());
        call = std::make_unique<socket_call>(sock, false, 0);
        client = std::make_unique<clientpersistent>(persistentobj::connectionp(new clientPersistentSyncConnection(call.get())));
    }
    message roundtrip(message m) { return call->sendcall(m, 0); }
};

world& the_world() {
    static world* w = new world();
    return *w;
}

void BM_pstore_map_lookup(benchmark::State& state) {
    world& w = the_world();
    const persistentmap m(w.client->openmap(ustring("")).conn(), hashcode::from_bytes(w.map.data()));
    const tpersistentkey key(ustring("key"));
    tpersistentvalue v;
    for (auto _ : state) {
        m.lookup(key, v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_pstore_map_lookup);

void BM_raw_lookup_pingpong(benchmark::State& state) {
    world& w = the_world();
    const fileref key = tpersistentkey(ustring("key")).pack();
    for (auto _ : state) {
        message m(cmd_echo);
        m.data() = key;
        message r = w.roundtrip(m);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_raw_lookup_pingpong);

void BM_pstore_object_read(benchmark::State& state) {
    world& w = the_world();
    const persistentatomic a(w.client->openmap(ustring("")).conn(), hashcode::from_bytes(w.object.data()));
    for (auto _ : state) {
        fileref f;
        a.read(f, object_size);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(object_size));
}
BENCHMARK(BM_pstore_object_read);

void BM_raw_read_pingpong(benchmark::State& state) {
    world& w = the_world();
    for (auto _ : state) {
        message r = w.roundtrip(message(cmd_fixed_read));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(object_size));
}
BENCHMARK(BM_raw_read_pingpong);

void BM_getlist_10000(benchmark::State& state) {
    world& w = the_world();
    MSGX_AUTH_T a;
    a.set("acct", "", "pw", MSGX_AUTH_T::no_level);
    for (auto _ : state) {
        listbase list;
        const uint8_t e = acntmngr::getbackuplist(w.call.get(), list, blkpath("/acct/client"), a, 0, 0, 0, true, false, 31, 0, false);
        if (e != 1 || list.count() != records) state.SkipWithError("paging failed");
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(records) * int64_t(rhlrecord::size));
}
BENCHMARK(BM_getlist_10000)->Unit(benchmark::kMillisecond);

// One transfer of the same bytes over a loopback TCP connection: a 1-byte ask, the bytes back.
void BM_raw_transfer_10000(benchmark::State& state) {
    const size_t total = size_t(records) * rhlrecord::size;
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(lfd, 1);
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
    const int cfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(cfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    const int sfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    std::thread server([sfd, total] {
        std::vector<char> out(total, 'r');
        char ask;
        while (::read(sfd, &ask, 1) == 1) {
            for (size_t off = 0; off < total;) {
                const ssize_t n = ::write(sfd, out.data() + off, total - off);
                if (n <= 0) return;
                off += static_cast<size_t>(n);
            }
        }
    });
    std::vector<char> in(total);
    for (auto _ : state) {
        const char ask = 'a';
        if (::write(cfd, &ask, 1) != 1) state.SkipWithError("write failed");
        for (size_t off = 0; off < total;) {
            const ssize_t n = ::read(cfd, in.data() + off, total - off);
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            off += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
    ::shutdown(cfd, SHUT_RDWR);
    ::close(cfd);
    server.join();
    ::close(sfd);
    ::close(lfd);
}
BENCHMARK(BM_raw_transfer_10000)->Unit(benchmark::kMillisecond);

}  // namespace
