// The client's TLS message socket against the backup-server peer serving TLS (peers/server):
// certificate verification against a test CA, the version handshake and frames through TLS.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/winpath.h"
#include "net/sslcontext.h"
#include "net/sslsock.h"
#include "server_peer.h"
#include "testing/test_ca.h"

namespace {

message request(int command, uint32_t serial, const std::string& data) {
    message m(command);
    m.prefix().serial = serial;
    m.prefix().seq = 40.0 + serial;
    if (!data.empty()) m.data().newmem_copy(data.data(), static_cast<uint32_t>(data.size()));
    return m;
}

std::string text(const fileref& f) {
    return f.isnull() ? std::string() : std::string(reinterpret_cast<const char*>(f.getconstbuf()), f.size());
}

class TlsAgainstPeer : public ::testing::TestWithParam<serverpeer::family> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.install_server_certs());
        ASSERT_TRUE(ca.issue("elsewhere", "elsewhere.example.lan", "DNS:elsewhere.example.lan"));
        ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
    }
    void TearDown() override {
        peer.reset();
        sslcontext::libterm();
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
    }
    void serve(const std::string& name) {
        serverpeer::server_peer::options o;
        o.fam = GetParam();
        o.tls = serverpeer::server_peer::options::tls_files{ca.file(name + ".pem"), ca.file(name + ".key")};
        peer = std::make_unique<serverpeer::server_peer>(o);
        ASSERT_TRUE(peer->start());
    }
    std::unique_ptr<sslsock> client() {
        auto c = std::make_unique<sslsock>(ipaddr(ipaddr::from_numeric(peer->address().c_str()), peer->port()), true,
                                           60000, 60000);
        c->setconnecttimeout(10);
        return c;
    }
    test_ca ca;
    std::unique_ptr<serverpeer::server_peer> peer;
};

TEST_P(TlsAgainstPeer, OpensThroughVerifiedTlsAndTheVersionHandshakeAndEchoes) {
    serve("srv");
    auto c = client();
    ASSERT_TRUE(c->open(""));
    EXPECT_TRUE(c->isssl());
    ASSERT_TRUE(c->send(request(299, 9, "ping over tls")));
    message r = c->recv(0);
    EXPECT_TRUE(r.isresponse());
    EXPECT_EQ(r.prefix().serial, 9u);
    EXPECT_EQ(text(r.data()), "ping over tls");
    ASSERT_TRUE(peer->wait_requests(1));
    EXPECT_TRUE(peer->requests()[0].ok());
    auto recs = peer->connections();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].tls);
    EXPECT_TRUE(recs[0].tls_version == "TLSv1.2" || recs[0].tls_version == "TLSv1.3") << recs[0].tls_version;
    EXPECT_TRUE(recs[0].version_word.has_value());
    c->close();
}

TEST_P(TlsAgainstPeer, ACertificateForAnotherNameFailsTheOpenBeforeAnyVersionWord) {
    serve("elsewhere");
    auto c = client();
    EXPECT_FALSE(c->open(""));
    ASSERT_TRUE(peer->wait_closed(1));
    auto recs = peer->connections();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_FALSE(recs[0].tls);
    EXPECT_FALSE(recs[0].version_word.has_value());
}

INSTANTIATE_TEST_SUITE_P(Loopback, TlsAgainstPeer, ::testing::Values(serverpeer::family::v4, serverpeer::family::v6),
                         [](const auto& i) { return i.param == serverpeer::family::v4 ? "IPv4" : "IPv6"; });

}  // namespace
