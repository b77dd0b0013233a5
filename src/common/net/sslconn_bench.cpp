// TLS connections over loopback: 64 KiB writes through sslconn beside a raw SSL_write/SSL_read
// loop with the same context and suite (and AES-128-GCM alone, what `openssl speed -evp
// aes-128-gcm` measures), and the TLS 1.2 and 1.3 handshakes beside a raw SSL_connect/SSL_accept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <benchmark/benchmark.h>

#include "diag/xflag.h"
#include "host/winpath.h"
#include "net/sslconn.h"
#include "net/sslcontext.h"
#include "testing/test_ca.h"

namespace {

constexpr int chunk = 64 * 1024;

struct setup {
    test_ca ca;
    int lfd = -1;
    int port = 0;
    setup() {
        xflag[6] |= 0x10;  // the structure check would report the benchmark's version bounds
        ca.issue("srv", "srv.example.lan", "IP:127.0.0.1");
        winpath::set_drive_c(ca.dir().path());
        std::filesystem::create_directory(ca.file("certs"));
        std::filesystem::copy_file(ca.file("srv.pem"), ca.file("certs/cert.pem"));
        std::filesystem::copy_file(ca.file("srv.key"), ca.file("certs/key.pem"));
        sslcontext::libinit(false, "medium", "C:\\certs");
        lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(lfd, 64);
        socklen_t n = sizeof a;
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    // A connected pair: client end, server end.
    std::pair<int, int> pair() const {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return {c, ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC)};
    }
    static setup& get() {
        static setup s;
        return s;
    }
};

void BM_sslconn_64k_writes(benchmark::State& state) {
    setup& s = setup::get();
    auto [cfd, sfd] = s.pair();
    sslconn server(sfd, sslpeer{}, true);
    sslconn client(cfd, sslpeer{ipaddr::from_numeric("127.0.0.1"), ""}, true);
    std::thread t([&] { server.accept(); });
    client.connect(-1);
    t.join();
    std::atomic<int64_t> got{0};
    std::thread reader([&] {
        std::vector<char> buf(chunk);
        for (int n; (n = server.recvfunc(buf.data(), chunk, 0)) > 0;) got += n;
    });
    std::vector<char> data(chunk, 'x');
    int64_t sent = 0;
    for (auto _ : state) sent += client.sendfunc(data.data(), chunk, 0);
    while (got.load() < sent) std::this_thread::yield();
    client.close();
    reader.join();
    state.SetBytesProcessed(sent);
    state.SetLabel(client.cipher().c_str());
}
BENCHMARK(BM_sslconn_64k_writes)->UseRealTime();

void BM_raw_ssl_64k_writes(benchmark::State& state) {
    setup& s = setup::get();
    auto [cfd, sfd] = s.pair();
    SSL* c = SSL_new(sslcontext::gctx());
    SSL* sv = SSL_new(sslcontext::gctx());
    SSL_set_fd(c, cfd);
    SSL_set_fd(sv, sfd);
    std::thread t([&] { SSL_accept(sv); });
    SSL_connect(c);
    t.join();
    std::atomic<int64_t> got{0};
    std::thread reader([&] {
        std::vector<char> buf(chunk);
        for (int n; (n = SSL_read(sv, buf.data(), chunk)) > 0;) got += n;
    });
    std::vector<char> data(chunk, 'x');
    int64_t sent = 0;
    for (auto _ : state) sent += SSL_write(c, data.data(), chunk);
    while (got.load() < sent) std::this_thread::yield();
    state.SetLabel(SSL_CIPHER_get_name(SSL_get_current_cipher(c)));
    ::shutdown(cfd, SHUT_RDWR);
    reader.join();
    SSL_free(c);
    SSL_free(sv);
    ::close(cfd);
    ::close(sfd);
    state.SetBytesProcessed(sent);
}
BENCHMARK(BM_raw_ssl_64k_writes)->UseRealTime();

// AES-128-GCM over 64 KiB, as `openssl speed -evp aes-128-gcm` measures it.
void BM_evp_aes_128_gcm_64k(benchmark::State& state) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char key[16] = {}, iv[12] = {};
    std::vector<unsigned char> in(chunk, 'x'), out(chunk + 16);
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), chunk);
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * chunk);
}
BENCHMARK(BM_evp_aes_128_gcm_64k);

void bound(int version) {
    SSL_CTX_set_max_proto_version(sslcontext::gctx(), version);
}

void BM_sslconn_handshake(benchmark::State& state) {
    setup& s = setup::get();
    bound(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto [cfd, sfd] = s.pair();
        sslconn server(sfd, sslpeer{}, true);
        sslconn client(cfd, sslpeer{ipaddr::from_numeric("127.0.0.1"), ""}, true);
        std::thread t([&] { server.accept(); });
        client.connect(-1);
        t.join();
    }
    bound(0);
}
BENCHMARK(BM_sslconn_handshake)->Arg(TLS1_2_VERSION)->Arg(TLS1_3_VERSION)->UseRealTime();

void BM_raw_ssl_handshake(benchmark::State& state) {
    setup& s = setup::get();
    bound(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto [cfd, sfd] = s.pair();
        SSL* c = SSL_new(sslcontext::gctx());
        SSL* sv = SSL_new(sslcontext::gctx());
        SSL_set_fd(c, cfd);
        SSL_set_fd(sv, sfd);
        std::thread t([&] { SSL_accept(sv); });
        SSL_connect(c);
        t.join();
        SSL_free(c);
        SSL_free(sv);
        ::close(cfd);
        ::close(sfd);
    }
    bound(0);
}
BENCHMARK(BM_raw_ssl_handshake)->Arg(TLS1_2_VERSION)->Arg(TLS1_3_VERSION)->UseRealTime();

}  // namespace
