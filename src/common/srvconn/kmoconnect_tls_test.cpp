// Node sockets with TLS: the connection manager reaches nodes at addresses (the server's answer,
// the table, connection records) and checks each node's certificate against the server-list
// entry in use, which no address names.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "diag/uexception.h"
#include "flags/client_config_flags.h"
#include "host/winpath.h"
#include "net/sock.h"
#include "net/sslcontext.h"
#include "peer_topology.h"
#include "server/message.h"
#include "srvconn/kmoconnect.h"
#include "srvconn/noderandom.h"
#include "testing/golden_hex.h"
#include "testing/scripted_resolver.h"
#include "testing/test_ca.h"

namespace {

class KmoTls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok());
        // Certificates name the server, never the loopback address.
        ASSERT_TRUE(ca.issue("backup", "backup.example.lan", "DNS:backup.example.lan"));
        ASSERT_TRUE(ca.issue("other", "other.example.lan", "DNS:other.example.lan"));
        winpath::set_drive_c(ca.dir().path());
        std::filesystem::create_directories(ca.file("certs"));
        std::filesystem::create_directories(ca.file("var"));
        for (auto [from, to] : {std::pair{"ca.pem", "chain.pem"}, {"backup.pem", "cert.pem"}, {"backup.key", "key.pem"}})
            std::filesystem::copy_file(ca.file(from), ca.file(std::string("certs/") + to));
        ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
        resolver.names["backup.example.lan"].addresses.push_back(scripted_resolver::addr("127.0.0.1"));
        flags.server = "backup.example.lan";
        flags.encrypt = "ssl";
        flags.encrypt_strength = "medium";
        flags.vardir = "C:\\var";
        flags.conntimeout = 10;
        flags.balance_connections = true;
        flags.program_name = "qvtest";
        saved_max = message::maxmessagedatasize();
    }
    void TearDown() override {
        top.reset();
        sslcontext::libterm();
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
        message::setmaxmessagedatasize(saved_max);
    }
    void serve(const std::string& cert) {
        serverpeer::topology::options o;
        o.nodes_per_datacenter = {2};
        o.tls = serverpeer::server_peer::options::tls_files{ca.file(cert + ".pem"), ca.file(cert + ".key")};
        top = std::make_unique<serverpeer::topology>(o);
        ASSERT_TRUE(top->start());
        flags.hfsport = top->table_port(0);
    }

    test_ca ca;
    scripted_resolver resolver;
    client_config_flags flags;
    std::unique_ptr<serverpeer::topology> top;
    noderandom rng{3};
    uint32_t saved_max = 0;
};

TEST_F(KmoTls, NodesAtAddressesAreCheckedAgainstTheServerName) {
    serve("backup");
    kmoconnect k(&flags, &rng);
    kmoconnect::list l;
    k.connectall(2, l);
    ASSERT_EQ(l.size(), 2u);
    for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_TRUE(l[i].socket()->isssl());
        EXPECT_TRUE(l[i].ref().isencryptedport());
        EXPECT_EQ(l[i].socket()->peeraddr().port(), top->port(i));
    }
    EXPECT_EQ(top->opened().size(), 2u);
    // The request asks for TLS connections (argument offset 24).
    bool asked = false;
    for (const auto& r : top->node(0).requests()) {
        const serverpeer::frame& f = r.msg();
        if (f.command() != 287) continue;
        std::vector<unsigned char> b(f.header.begin() + 8, f.header.begin() + 12);
        b.insert(b.end(), f.header.begin() + 32, f.header.begin() + 40);
        EXPECT_EQ(hex_of(b.data(), b.size()), golden_hex_file(__FILE__, "golden/requestconnection.txt").at("all_2_tls"));
        asked = true;
    }
    EXPECT_TRUE(asked);
    for (size_t n = 0; n < 2; ++n)
        for (const auto& c : top->node(n).connections()) EXPECT_TRUE(c.tls || c.closed);
}

TEST_F(KmoTls, ANodeWithAnotherNamesCertificateIsNeverUsed) {
    serve("other");
    kmoconnect k(&flags, &rng);
    EXPECT_TRUE(k.create(ipaddr(), false).isnull());
    EXPECT_EQ(top->count(299), 0u);  // no GETKMOINFO went through any TLS connection
}

// A TLS session whose server hands out a plain port is refused whole.
TEST_F(KmoTls, PlainPortsFromTheServerAreRefused) {
    serve("backup");
    serverpeer::server_connref plain = top->make_connref(1);
    plain.port = 27000;
    top->script_connrefs({top->make_connref(0), plain});
    kmoconnect k(&flags, &rng);
    kmoconnect::list l;
    try {
        k.connectall(2, l);
        ADD_FAILURE() << "no exception";
    } catch (const server_exception& e) {
        EXPECT_EQ(e.code(), 28u);
    }
    EXPECT_TRUE(l.empty());
    EXPECT_TRUE(top->opened().empty());
}

}  // namespace
