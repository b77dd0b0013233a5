// The socket library's set-up and the socket factories, on real loopback connections: our own
// accepting side, the backup-server peer (peers/server) and a TLS listener.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "flags/runstage.h"
#include "host/winpath.h"
#include "logs/output.h"
#include "net/sslcontext.h"
#include "net/ssllib.h"
#include "net/sslsock.h"
#include "platform/uclock.h"
#include "server/msgtables.h"
#include "server_peer.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/test_ca.h"
#include "util/exitcodes.h"

namespace {

TEST(sockfactory, socket_types_parse_from_the_encrypt_type) {
    struct {
        const char* text;
        tsocktype type;
    } cases[] = {{"proprietary", tsocktype::tcp}, {"TCP", tsocktype::tcp},  {"", tsocktype::tcp},
                 {"ssl", tsocktype::ssl},         {"tls-sa", tsocktype::ssl}, {"sslverify", tsocktype::ssl},
                 {"SSL", tsocktype::unknown},     {"udp", tsocktype::unknown}, {"ss", tsocktype::unknown}};
    for (const auto& c : cases) EXPECT_EQ(tsocktype_parse(c.text), c.type) << c.text;
    log_capture log;
    EXPECT_EQ(tsocktype_parse("https"), tsocktype::unknown);
    EXPECT_EQ(log.count("tsocktype invalid socktype <https>"), 1);
    EXPECT_STREQ(tsocktype_name(tsocktype_parse("tls")), "sock_ssl");
}

TEST(sockfactory, libinit_chooses_plain_sockets_and_refuses_an_unknown_encrypt_type) {
    output_capture out;
    log_capture log;
    EXPECT_EQ(sock::libinit("TCP", "medium", ""), 0);
    EXPECT_EQ(sock::libsocktype(), tsocktype::tcp);
    EXPECT_EQ(sslcontext::gctx(), nullptr);
    EXPECT_EQ(log.count("sock::libinit(enc=\"TCP\", encrypt_strength=\"medium\", verify=0) socktype=\"sock_tcp\""), 1);
    // The command table is there for the framing.
    EXPECT_EQ(msgtables::named_commands(), msgtables::ncommands);
    EXPECT_EQ(sock::libinit("bogus", "medium", ""), static_cast<int>(EXIT_SSL_ERROR));
    EXPECT_EQ(sock::libsocktype(), tsocktype::unknown);
    sock::libterm();
    EXPECT_EQ(sock::libsocktype(), tsocktype::tcp);
}

TEST(sockfactory, factories_pick_the_class_by_type_and_make_nothing_while_ending) {
    const ipaddr a(ipaddr::from_numeric("127.0.0.1"), 27000);
    for (tsocktype t : {tsocktype::udp, tsocktype::unknown}) {
        EXPECT_EQ(tcpsock::createclient(t, a, 0, 0), nullptr);
        EXPECT_EQ(tcpsock::createrawclient(t, a), nullptr);
        EXPECT_EQ(tcpsock::createserver(t, 0), nullptr);
        tcpsockp p;
        EXPECT_FALSE(tcpsock::createserver(p, t, 0, 100));
        EXPECT_TRUE(p.isnull());
    }
    struct {
        tsocktype type;
        bool ssl;
    } kinds[] = {{tsocktype::tcp, false}, {tsocktype::ssl, true}};
    for (const auto& k : kinds) {
        std::unique_ptr<tcpsock> c(tcpsock::createclient(k.type, a, 1000, 2000));
        ASSERT_TRUE(c);
        EXPECT_EQ(dynamic_cast<sslsock*>(c.get()) != nullptr, k.ssl);
        EXPECT_TRUE(c->isclient());
        EXPECT_TRUE(c->handshakeon());
        EXPECT_EQ(c->serverbufsize(), 2000u);
        EXPECT_TRUE(c->isclosed());  // no factory opens
        std::unique_ptr<tcpsock> r(tcpsock::createrawclient(k.type, a));
        EXPECT_FALSE(r->handshakeon());
        std::unique_ptr<tcpsock> s0(tcpsock::createserver(k.type, 0)), s1(tcpsock::createserver(k.type, 0, 500));
        EXPECT_EQ(dynamic_cast<sslsock*>(s1.get()) != nullptr, k.ssl);
        EXPECT_FALSE(s0->isclient());
        EXPECT_FALSE(s0->handshakeon());
        EXPECT_TRUE(s1->handshakeon());
        EXPECT_EQ(s1->type(), k.type);
    }
    RunStage::process().startTermination(EXIT_ABORT, "test", false);
    EXPECT_EQ(tcpsock::createclient(tsocktype::tcp, a, 0, 0), nullptr);
    EXPECT_EQ(tcpsock::createrawclient(tsocktype::ssl, a), nullptr);
    EXPECT_EQ(tcpsock::connectrange(tsocktype::tcp, "127.0.0.1", 27000, 1), nullptr);
    RunStage::reset();
}

struct family_case {
    const char* name;
    const char* loopback;
    serverpeer::family fam;
};
const family_case k_families[] = {{"IPv4", "127.0.0.1", serverpeer::family::v4}, {"IPv6", "::1", serverpeer::family::v6}};

class OnLoopback : public ::testing::TestWithParam<family_case> {
protected:
    void TearDown() override { uclock::reset(); }
    // A socket bound to an ephemeral loopback port that does not listen: a connect is refused.
    struct bound_port {
        int fd = -1;
        uint16_t port = 0;
        explicit bound_port(const char* host, uint16_t want = 0) {
            ipaddr a(ipaddr::from_numeric(host), want);
            sockaddr_storage ss;
            socklen_t len = a.to_sockaddr(ss);
            fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return;
            len = sizeof ss;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
            port = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(ss).sin_port
                                                 : reinterpret_cast<sockaddr_in6&>(ss).sin6_port);
        }
        ~bound_port() {
            if (fd >= 0) ::close(fd);
        }
    };
};

TEST_P(OnLoopback, a_raw_client_reaches_our_raw_server_and_bytes_cross) {
    tcpsockp server;
    ASSERT_TRUE(tcpsock::createserver(server, tsocktype::tcp, 0));
    ASSERT_TRUE(server->open(""));
    ASSERT_EQ(server->listen(4), 0);
    const uint32_t port = server->getlocalipaddr().port();
    std::unique_ptr<tcpsock> accepted;
    std::thread t([&] {
        ipaddr peer;
        accepted.reset(server->acceptsock(peer, nullptr, false));
    });
    tcpsockp client;
    ASSERT_TRUE(tcpsock::createrawclient(client, tsocktype::tcp, ipaddr(ipaddr::from_numeric(GetParam().loopback), port)));
    EXPECT_TRUE(client->open(""));
    t.join();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(client->sendbytes("ping", 4), 4);
    char buf[4] = {};
    EXPECT_EQ(accepted->recvbytes(buf, 4, 10), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    client->close();
    server->close();
}

TEST_P(OnLoopback, clients_and_port_ranges_against_the_server_peer) {
    serverpeer::manual_clock clk;
    serverpeer::server_peer::options o;
    o.fam = GetParam().fam;
    o.clk = &clk;
    serverpeer::server_peer peer(o);
    ASSERT_TRUE(peer.start());
    const ustring host = peer.address().c_str();
    const int32_t port = peer.port();

    tcpsockp c;
    ASSERT_TRUE(tcpsock::createclient(c, tsocktype::tcp, ipaddr(ipaddr::from_numeric(host), port), 0, 0, 10, "", ""));
    EXPECT_DOUBLE_EQ(c->connecttimeout(), 10);
    EXPECT_FALSE(c->altcertdirset());
    EXPECT_TRUE(c->open(""));  // with the version handshake
    ASSERT_TRUE(peer.wait_connections(1));
    EXPECT_TRUE(peer.connections().back().version_word.has_value());

    {
        log_capture log;
        tcpsockp r;
        ASSERT_TRUE(tcpsock::connectrange(r, tsocktype::tcp, host, port, 1));
        EXPECT_FALSE(r->isclosed());
        EXPECT_EQ(log.count("trying port " + std::to_string(port)), 1);
        ASSERT_TRUE(peer.wait_connections(2));
    }
    EXPECT_EQ(tcpsock::connectrange(tsocktype::tcp, host, port, 0), nullptr);
    EXPECT_EQ(tcpsock::getserverportfromrange(host, port, 1), -1);  // it listens
    EXPECT_EQ(tcpsock::getserverportfromrange(host, port, 0), -1);

    // Beside the peer's port, one on which nothing listens: the range tries both from a random
    // start and always ends on the peer; alone, the silent port gives nothing.
    std::unique_ptr<bound_port> quiet;
    for (uint16_t p : {uint16_t(port + 1), uint16_t(port - 1)}) {
        quiet = std::make_unique<bound_port>(GetParam().loopback, p);
        if (quiet->port != 0) break;
    }
    if (quiet->port == 0) GTEST_SKIP() << "no free port beside the peer's";
    const int32_t first = std::min<int32_t>(port, quiet->port);
    for (int i = 0; i < 6; ++i) {
        std::unique_ptr<tcpsock> r(tcpsock::connectrange(tsocktype::tcp, host, first, 2));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->address().port(), port);
    }
    EXPECT_EQ(tcpsock::connectrange(tsocktype::tcp, host, quiet->port, 1), nullptr);

    output_capture out;
    EXPECT_EQ(tcpsock::getserverportfromrange(host, first, 2), quiet->port);
    EXPECT_EQ(out.count(output::STAMPED, "found unused port " + std::to_string(quiet->port)), 1);
    EXPECT_EQ(out.count(output::ERROR, "connect returns"), 0);  // a refusal is the expected answer
}

TEST_P(OnLoopback, an_unresolvable_port_is_passed_over) {
    log_capture log;
    bound_port quiet(GetParam().loopback);
    ASSERT_NE(quiet.port, 0);
    // Port 65536 is no port: the range goes on to the next entry instead of probing a cut port.
    EXPECT_EQ(tcpsock::getserverportfromrange(GetParam().loopback, 65536, 1), -1);
    EXPECT_EQ(tcpsock::getserverportfromrange(GetParam().loopback, quiet.port, 1), quiet.port);
}

INSTANTIATE_TEST_SUITE_P(Families, OnLoopback, ::testing::ValuesIn(k_families),
                         [](const auto& info) { return std::string(info.param.name); });

class TlsFactories : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.install_server_certs());
    }
    void TearDown() override {
        sock::libterm();
        sslcontext::reset_for_tests();
        ssllib::set_verify_off(false);
        winpath::set_drive_c("");
    }
    // Opens a TLS client made by the holder factory with the method against our TLS listener.
    bool connect_with(const char* host, const char* method) {
        tcpsockp server;
        if (!tcpsock::createserver(server, tsocktype::ssl, 0, 60000) || !server->open("") || server->listen(4) != 0)
            return false;
        const uint32_t port = server->getlocalipaddr().port();
        std::thread t([&] {
            ipaddr peer;
            std::unique_ptr<tcpsock> a(server->acceptsock(peer, nullptr, false));
        });
        tcpsockp client;
        bool made = tcpsock::createclient(client, tsocktype::ssl, ipaddr(ipaddr::from_numeric(host), port), 60000, 60000, 10,
                                          method, "high");
        bool ok = made && client->open("");
        if (made) {
            EXPECT_TRUE(client->altcertdirset());
            EXPECT_EQ(client->altcertdir(), ustring(host));
            EXPECT_EQ(client->encryption(), ustring(method));
            EXPECT_EQ(client->encryptstrength(), ustring("high"));
            if (ok) {
                EXPECT_TRUE(client->isssl());
            }
            client->close();
        }
        server->close();  // ends the accept wait after a failed handshake
        t.join();
        return ok;
    }
    test_ca ca;
};

TEST_F(TlsFactories, tls_sa_sets_up_a_verifying_library_and_its_clients_connect) {
    ASSERT_EQ(sock::libinit("tls-sa", "high", "C:\\certs"), 0);
    EXPECT_EQ(sock::libsocktype(), tsocktype::ssl);
    EXPECT_TRUE(sslcontext::verifypeer());
    EXPECT_TRUE(connect_with("127.0.0.1", "tls-sa"));
    EXPECT_TRUE(connect_with("::1", "ssl"));
    // A peer whose certificate does not name the address is refused.
    EXPECT_FALSE(connect_with("127.0.0.2", "ssl"));
}

TEST_F(TlsFactories, a_client_method_raises_verification_that_the_settings_turned_off) {
    ssllib::set_verify_off(true);
    {
        output_capture out;
        ASSERT_EQ(sock::libinit("ssl", "medium", "C:\\certs"), 0);
    }
    EXPECT_FALSE(sslcontext::verifypeer());
    EXPECT_TRUE(connect_with("127.0.0.2", "ssl"));
    EXPECT_FALSE(connect_with("127.0.0.2", "tls-sa"));
}

}  // namespace
