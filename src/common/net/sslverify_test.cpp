// Peer verification over in-memory TLS handshakes with certificates of a test CA.
#include <filesystem>
#include <map>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "host/winpath.h"
#include "logs/output.h"
#include "net/sslcertificate.h"
#include "net/sslcontext.h"
#include "net/sslnames.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/test_ca.h"

namespace {

// Reverse and forward answers of a scripted resolver.
struct dns {
    std::map<std::string, std::vector<ustring>> ptr;    // address text -> names
    std::map<std::string, std::vector<ipaddr>> names;   // name -> addresses
    void install() {
        sslnames::set_resolver({[this](const ipaddr& a) {
                                    auto it = ptr.find(a.to_string(false).c_str());
                                    return it == ptr.end() ? std::vector<ustring>() : it->second;
                                },
                                [this](const ustring& n) {
                                    auto it = names.find(n.c_str());
                                    return it == names.end() ? std::vector<ipaddr>() : it->second;
                                },
                                [] { return ustring("client1"); }});
    }
};

class verify : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok());
        winpath::set_drive_c(ca.dir().path());
        std::filesystem::create_directory(ca.file("certs"));
        std::filesystem::copy_file(ca.file("ca.pem"), ca.file("certs/chain.pem"));
        ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
        net.install();
    }
    void TearDown() override {
        sslnames::set_resolver({});
        sslcontext::libterm();
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
    }

    // A handshake of our client (the process context) with a server showing <name>.pem.
    bool handshake(const std::string& server_cert, sslpeer* peer, SSL_CTX* client_ctx = nullptr) {
        SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
        EXPECT_EQ(SSL_CTX_use_certificate_file(sctx, ca.file(server_cert + ".pem").c_str(), SSL_FILETYPE_PEM), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(sctx, ca.file(server_cert + ".key").c_str(), SSL_FILETYPE_PEM), 1);
        SSL* s = SSL_new(sctx);
        SSL* c = SSL_new(client_ctx != nullptr ? client_ctx : sslcontext::gctx());
        if (peer != nullptr) sslcertificate::attach_peer(c, peer);
        BIO *bc = nullptr, *bs = nullptr;
        BIO_new_bio_pair(&bc, 0, &bs, 0);
        SSL_set_bio(c, bc, bc);
        SSL_set_bio(s, bs, bs);
        SSL_set_connect_state(c);
        SSL_set_accept_state(s);
        int rc = 0, rs = 0;
        for (int i = 0; i < 50 && (rc != 1 || rs != 1); ++i) {
            if (rc != 1) rc = SSL_do_handshake(c);
            if (rs != 1) rs = SSL_do_handshake(s);
            if (rc <= 0 && SSL_get_error(c, rc) != SSL_ERROR_WANT_READ && SSL_get_error(c, rc) != SSL_ERROR_WANT_WRITE) break;
        }
        SSL_free(c);
        SSL_free(s);
        SSL_CTX_free(sctx);
        return rc == 1;
    }

    sslpeer at(const char* addr, const char* host = "") { return sslpeer{ipaddr::from_numeric(addr), host}; }

    test_ca ca;
    dns net;
};

TEST_F(verify, a_wild_card_name_passes_only_for_a_reverse_name_confirmed_forward) {
    ASSERT_TRUE(ca.issue("wild", "*.example.lan"));
    sslpeer p = at("10.0.0.5");
    net.ptr["10.0.0.5"] = {"host1.example.lan"};
    net.names["host1.example.lan"] = {ipaddr::from_numeric("10.0.0.5")};
    EXPECT_TRUE(handshake("wild", &p));

    // Whoever controls the PTR record of the address cannot name it: the name must lead back.
    net.names["host1.example.lan"] = {ipaddr::from_numeric("10.9.9.9")};
    output_capture out;
    EXPECT_FALSE(handshake("wild", &p));
    EXPECT_EQ(out.count(output::ERROR, "Certificate could not be verified."), 1);

    for (const char* name : {"host1.sub.example.lan", "host1"}) {
        net.ptr["10.0.0.5"] = {name};
        net.names[name] = {ipaddr::from_numeric("10.0.0.5")};
        EXPECT_FALSE(handshake("wild", &p)) << name;
    }
}

TEST_F(verify, the_name_connected_by_decides_and_an_ip_alternative_name_passes) {
    ASSERT_TRUE(ca.issue("srv", "srv.example.lan", "DNS:alt.example.lan"));
    sslpeer by_name = at("10.0.0.7", "SRV.example.lan");
    EXPECT_TRUE(handshake("srv", &by_name));
    sslpeer by_alt = at("10.0.0.7", "alt.example.lan");
    EXPECT_TRUE(handshake("srv", &by_alt));
    // Connected by another name: the reverse name of the address does not stand in for it.
    net.ptr["10.0.0.7"] = {"srv.example.lan"};
    net.names["srv.example.lan"] = {ipaddr::from_numeric("10.0.0.7")};
    sslpeer other = at("10.0.0.7", "evil.example.lan");
    EXPECT_FALSE(handshake("srv", &other));

    ASSERT_TRUE(ca.issue("ip4", "nomatch", "IP:127.0.0.1"));
    sslpeer v4 = at("127.0.0.1");
    EXPECT_TRUE(handshake("ip4", &v4));
    ASSERT_TRUE(ca.issue("ip6", "nomatch", "IP:fd00::1"));
    sslpeer v6 = at("fd00::1");
    EXPECT_TRUE(handshake("ip6", &v6));
    sslpeer v6other = at("fd00::2");
    EXPECT_FALSE(handshake("ip6", &v6other));
}

TEST_F(verify, an_expired_or_foreign_certificate_is_explained_to_the_user) {
    ASSERT_TRUE(ca.issue("old", "old.example.lan", "", -1));
    sslpeer p = at("10.0.0.8", "old.example.lan");
    output_capture out;
    EXPECT_FALSE(handshake("old", &p));
    EXPECT_EQ(out.count(output::ERROR, "Certificate usage date is not valid."), 1);
    EXPECT_EQ(out.count(output::ERROR, "Certificate is valid from '"), 1);

    test_ca other;
    ASSERT_TRUE(other.issue("x", "x.example.lan"));
    std::filesystem::copy_file(other.file("x.pem"), ca.file("foreign.pem"));
    std::filesystem::copy_file(other.file("x.key"), ca.file("foreign.key"));
    sslpeer q = at("10.0.0.9", "x.example.lan");
    EXPECT_FALSE(handshake("foreign", &q));
    EXPECT_EQ(out.count(output::ERROR, "Certificate issuer '/CN=Test CA' could not be validated."), 1);

    // No peer on the connection: nothing to check against.
    ASSERT_TRUE(ca.issue("good", "good.example.lan"));
    EXPECT_FALSE(handshake("good", nullptr));
    EXPECT_EQ(out.count(output::ERROR, "Unable to extract server address from SSL connection data"), 1);
}

TEST_F(verify, a_connection_loads_its_own_store_and_certificate_and_only_raises_verification) {
    ASSERT_TRUE(ca.issue("srv", "srv.example.lan"));
    // The process context trusts nothing; the connection brings its chain from an alternative folder.
    sslcontext::libterm();
    std::filesystem::remove(ca.file("certs/chain.pem"));
    ASSERT_EQ(sslcontext::libinit(false, "medium", "C:\\certs"), 0);
    SSL_CTX* ctx = sslcontext::gctx();
    X509_STORE* shared = SSL_CTX_get_cert_store(ctx);
    int shared_count = sk_X509_OBJECT_num(X509_STORE_get0_objects(shared));

    std::filesystem::create_directories(ca.file("certs/alt"));
    std::filesystem::copy_file(ca.file("ca.pem"), ca.file("certs/alt/chain.pem"));
    ASSERT_TRUE(ca.issue("me", "me.example.lan"));
    std::filesystem::copy_file(ca.file("me.pem"), ca.file("certs/alt/cert.pem"));
    std::filesystem::copy_file(ca.file("me.key"), ca.file("certs/alt/key.pem"));

    SSL* ssl = SSL_new(ctx);
    sslcertificate c;
    c.load_certificates(ssl, false, false, false, "alt");
    EXPECT_NE(SSL_get_certificate(ssl), nullptr);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(shared)), shared_count);
    EXPECT_EQ(SSL_get_verify_mode(ssl), SSL_VERIFY_NONE);  // the alternative folder leaves the mode
    c.load_certificates(ssl, false, false, true, "");
    EXPECT_EQ(SSL_get_verify_mode(ssl), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    c.load_certificates(ssl, false, false, false, "");
    EXPECT_NE(SSL_get_verify_mode(ssl), SSL_VERIFY_NONE);  // never lowered
    SSL_free(ssl);
}

TEST(sslcertificate_names, the_wild_card_rule) {
    struct {
        const char* cn;
        const char* name;
        bool match;
    } cases[] = {
        {"*.example.lan", "host1.example.lan", true},      {"*.example.lan", "HOST1.Example.LAN", true},
        {"*.example.lan", "host1.sub.example.lan", false}, {"*.example.lan", "host1", false},
        {"web*.example.lan", "web01.example.lan", true},   {"web*.example.lan", "db01.example.lan", false},
        {"*.lan", "host.lan", false},                      {"*x.example.lan", "ax.example.lan", false},
        {"host.example.lan", "host.example.lan", true},    {"host.example.lan", "other.example.lan", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sslcertificate::cn_matches(c.cn, c.name), c.match) << c.cn << " " << c.name;
    log_capture log;
    EXPECT_FALSE(sslcertificate::verify_cnname(sslpeer{ipaddr(), "ax.example.lan"}, "*x.example.lan"));
    EXPECT_EQ(log.count("sslcertificate::verify_cnname Wild-card character in invalid location - ignoring"), 1);
}

}  // namespace
