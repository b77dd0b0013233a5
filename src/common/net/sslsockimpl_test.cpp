// The TLS socket implementation over tcpsockimpl: handshakes, bytes both ways, time-outs.
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "host/winpath.h"
#include "net/sockwait.h"
#include "net/sslcontext.h"
#include "net/sslsockimpl.h"
#include "platform/uclock.h"
#include "testing/test_ca.h"

namespace {

class tlsimpl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok());
        ASSERT_TRUE(ca.issue("srv", "srv.example.lan", "IP:127.0.0.1"));
        winpath::set_drive_c(ca.dir().path());
        std::filesystem::create_directory(ca.file("certs"));
        for (auto [from, to] : {std::pair{"ca.pem", "chain.pem"}, {"srv.pem", "cert.pem"}, {"srv.key", "key.pem"}})
            std::filesystem::copy_file(ca.file(from), ca.file(std::string("certs/") + to));
        ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
        listener = std::make_unique<sslsockimpl>(ipaddr::from_numeric("127.0.0.1"), 0, 60000);
        ASSERT_TRUE(listener->open(""));
        ASSERT_EQ(listener->listen(4), 0);
        port = listener->getlocalipaddr().port();
    }
    void TearDown() override {
        listener.reset();
        sslcontext::libterm();
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
        uclock::reset();
    }
    test_ca ca;
    std::unique_ptr<sslsockimpl> listener;
    uint32_t port = 0;
};

TEST_F(tlsimpl, a_client_and_an_accepted_connection_exchange_bytes_over_tls) {
    std::unique_ptr<sockimpl> accepted;
    bool handshaken = false;
    std::thread server([&] {
        ipaddr peer;
        accepted.reset(listener->accept(peer));
        if (accepted) handshaken = accepted->doprotocolhandshake(nullptr);
    });
    sslsockimpl client(ipaddr(ipaddr::from_numeric("127.0.0.1"), port), 60000);
    client.setconnecttimeout(10);
    ASSERT_TRUE(client.open(""));
    server.join();
    ASSERT_TRUE(handshaken);
    EXPECT_TRUE(accepted->isssl());
    EXPECT_NE(client.describe().find("SSLVerify Cipher="), std::string::npos);

    ASSERT_EQ(client.sendall(reinterpret_cast<const uint8_t*>("hello tls"), 9, 10), 9);
    auto* a = static_cast<tcpsockimpl*>(accepted.get());
    uint8_t buf[16] = {};
    ipaddr from;
    ASSERT_EQ(a->rawrecv_into(buf, 9, 10, from), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 9), "hello tls");

    // A read that waits past its time-out throws.
    uclock::use_autostep();
    EXPECT_THROW(a->rawrecv_into(buf, 4, 3, from), tcpsock_timeout);
    uclock::reset();

    client.close();
    EXPECT_EQ(a->rawrecv_into(buf, 4, 10, from), 0);  // the peer closed
}

TEST_F(tlsimpl, a_server_whose_peer_sends_nothing_times_out_and_a_refused_client_fails_open) {
    uclock::use_autostep();
    std::unique_ptr<sockimpl> accepted;
    std::thread server([&] {
        ipaddr peer;
        accepted.reset(listener->accept(peer));
    });
    tcpsockimpl quiet(ipaddr(ipaddr::from_numeric("127.0.0.1"), port), 60000);
    ASSERT_TRUE(quiet.open(""));
    server.join();
    ASSERT_TRUE(accepted);
    EXPECT_THROW(accepted->doprotocolhandshake(nullptr), tcpsock_timeout);
    uclock::reset();

    // A client that verifies a server named otherwise: the handshake fails and open gives false.
    std::thread server2([&] {
        ipaddr peer;
        std::unique_ptr<sockimpl> a(listener->accept(peer));
        if (a) a->doprotocolhandshake(nullptr);
    });
    sslsockimpl client(ipaddr(ipaddr::from_numeric("127.0.0.2"), port), 60000);
    client.setconnecttimeout(10);
    client.setpeername("other.example.lan");
    bool opened = client.open("");
    server2.join();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(client.isclosed());
}

}  // namespace
