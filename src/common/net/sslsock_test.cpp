// The TLS message socket: the TLS handshake, then the version handshake, through tcpsock's accept.
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "host/winpath.h"
#include "net/sslcontext.h"
#include "net/sslsock.h"
#include "testing/test_ca.h"

namespace {

class tlssock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.install_server_certs());
        ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
    }
    void TearDown() override {
        sslcontext::libterm();
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
    }
    test_ca ca;
};

TEST_F(tlssock, a_client_opens_through_tls_and_the_version_handshake_and_the_accepted_socket_is_ssl) {
    sslsock server(0, true, 60000);
    ASSERT_TRUE(server.open(""));
    ASSERT_EQ(server.listen(4), 0);
    uint32_t port = server.getlocalipaddr().port();
    ASSERT_NE(port, 0u);
    std::unique_ptr<tcpsock> accepted;
    std::thread t([&] {
        ipaddr peer;
        accepted.reset(server.acceptsock(peer, nullptr, false));
    });
    sslsock client(ipaddr(ipaddr::from_numeric("127.0.0.1"), port), true, 60000, 60000);
    client.setconnecttimeout(10);
    EXPECT_TRUE(client.open(""));
    t.join();
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->isssl());
    EXPECT_EQ(accepted->type(), tsocktype::ssl);
    EXPECT_TRUE(client.isssl());
    client.close();
    server.close();
}

TEST_F(tlssock, a_failed_tls_handshake_fails_open_before_any_version_handshake) {
    sslsock server(0, true, 60000);
    ASSERT_TRUE(server.open(""));
    ASSERT_EQ(server.listen(4), 0);
    uint32_t port = server.getlocalipaddr().port();
    std::thread t([&] {
        ipaddr peer;
        std::unique_ptr<tcpsock> a(server.acceptsock(peer, nullptr, false));
    });
    // The server's certificate names neither this address nor a name this client connects by.
    sslsock client(ipaddr(ipaddr::from_numeric("127.0.0.2"), port), true, 60000, 60000);
    client.setconnecttimeout(10);
    EXPECT_FALSE(client.open(""));
    server.close();  // the listener goes on accepting after a failed handshake: closing it ends the wait
    t.join();
}

}  // namespace
