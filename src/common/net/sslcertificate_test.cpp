// The certificate, key and bundle files, read back by the openssl program.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "diag/xflag.h"
#include "host/winpath.h"
#include "net/certfiles.h"
#include "net/sslcertificate.h"
#include "net/sslcontext.h"
#include "net/sslnames.h"
#include "logs/output.h"
#include "strings/stringlist.h"
#include "testing/output_capture.h"
#include "testing/log_capture.h"
#include "testing/test_ca.h"

namespace {

mode_t mode_of(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The test CA's folder is C:\ of the default host; the certificate directory is C:\certs.
class certfiles_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok());
        winpath::set_drive_c(ca.dir().path());
        std::filesystem::create_directory(ca.file("certs"));
        sslcontext::setpemdir("C:\\certs");
    }
    void TearDown() override {
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
    }
    std::string text(const std::string& name) const { return ca.dir().read(name); }
    test_ca ca;
};

TEST_F(certfiles_fixture, a_private_key_is_written_0600_and_read_back_by_openssl) {
    EVP_PKEY* k = sslcertificate::load_key("C:\\ca.key", false);
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(sslcertificate::write_key(k, "C:\\certs\\key.pem"));
    ASSERT_TRUE(sslcertificate::write_public_key(k, "C:\\certs\\pub.pem"));
    EVP_PKEY_free(k);
    EXPECT_EQ(mode_of(ca.file("certs/key.pem")), 0600u);
    EXPECT_EQ(mode_of(ca.file("certs/pub.pem")), 0644u);
    EXPECT_TRUE(test_ca::run("openssl pkey -in '" + ca.file("certs/key.pem") + "' -noout"));
    EXPECT_TRUE(test_ca::run("openssl pkey -pubin -in '" + ca.file("certs/pub.pem") + "' -noout"));
    EXPECT_STREQ(sslcertificate::get_certificate_key_type("C:\\certs\\key.pem").c_str(), "ecdsa");
    EXPECT_TRUE(sslcertificate::get_certificate_key_type("C:\\certs\\none.pem").empty());
}

TEST_F(certfiles_fixture, a_pem_text_is_written_whole_or_not_at_all) {
    ASSERT_TRUE(ca.issue("a", "a.example.lan"));
    ASSERT_TRUE(ca.issue("b", "b.example.lan"));
    std::string three = text("ca.pem") + text("a.pem") + text("b.pem");
    ASSERT_TRUE(sslcertificate::write_certificate(three.c_str(), "C:\\certs\\cert.pem"));
    EXPECT_TRUE(test_ca::run("test $(grep -c 'BEGIN CERTIFICATE' '" + ca.file("certs/cert.pem") + "') = 3"));
    EXPECT_EQ(mode_of(ca.file("certs/cert.pem")), 0644u);

    std::string before = text("certs/cert.pem");
    // No certificate in the text: true, the file as it was.
    EXPECT_TRUE(sslcertificate::write_certificate("no certificate here", "C:\\certs\\cert.pem"));
    EXPECT_EQ(text("certs/cert.pem"), before);
    // A text that breaks off after its first certificate changes nothing.
    std::string cut = text("a.pem") + "-----BEGIN CERTIFICATE-----\nMIIB\n";
    EXPECT_FALSE(sslcertificate::write_certificate(cut.c_str(), "C:\\certs\\cert.pem"));
    EXPECT_EQ(text("certs/cert.pem"), before);

    X509* first = sslcertificate::load_certificate("C:\\certs\\cert.pem");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(sslcertificate::write_certificate_obj(first, "C:\\certs\\cert.pem", "a"));
    X509_free(first);
    EXPECT_TRUE(test_ca::run("test $(grep -c 'BEGIN CERTIFICATE' '" + ca.file("certs/cert.pem") + "') = 4"));
    EXPECT_STREQ(sslcertificate::get_serial("C:\\a.pem").c_str(), "65");  // serial 101
}

TEST_F(certfiles_fixture, a_pkcs12_bundle_is_0600_and_openssl_lists_key_certificate_and_chain) {
    ASSERT_TRUE(ca.issue("client", "Quendel Backup Client"));
    sslcertificate::write_pkcs12("C:\\client.pem", "C:\\client.key", "C:\\ca.pem", "C:\\certs\\client.p12");
    ASSERT_TRUE(std::filesystem::exists(ca.file("certs/client.p12")));
    EXPECT_EQ(mode_of(ca.file("certs/client.p12")), 0600u);
    std::string out;
    ASSERT_TRUE(ca.run_out("openssl pkcs12 -info -in '" + ca.file("certs/client.p12") + "' -passin pass: -nodes", out)) << out;
    EXPECT_NE(out.find("friendlyName: Quendel Trusted Client"), std::string::npos);
    EXPECT_NE(out.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_NE(out.find("subject=CN = Test CA"), std::string::npos);

    // With a pass phrase set, openssl needs it.
    sslcertificate::set_pkcs12_passphrase("s3cret-phrase");
    sslcertificate::write_pkcs12("C:\\client.pem", "C:\\client.key", "C:\\ca.pem", "C:\\certs\\locked.p12");
    sslcertificate::set_pkcs12_passphrase("");
    EXPECT_FALSE(test_ca::run("openssl pkcs12 -info -in '" + ca.file("certs/locked.p12") + "' -passin pass: -nokeys"));
    EXPECT_TRUE(test_ca::run("openssl pkcs12 -info -in '" + ca.file("certs/locked.p12") + "' -passin pass:s3cret-phrase -nokeys"));

    // A chain without certificates writes no bundle.
    std::ofstream(ca.file("empty.pem")) << "\n";
    sslcertificate::write_pkcs12("C:\\client.pem", "C:\\client.key", "C:\\empty.pem", "C:\\certs\\none.p12");
    EXPECT_FALSE(std::filesystem::exists(ca.file("certs/none.p12")));
}

TEST_F(certfiles_fixture, the_instance_sees_its_four_files_and_its_own_certificates) {
    ASSERT_TRUE(ca.issue("own", "quendel backup client"));
    sslcertificate c;
    EXPECT_STREQ(c.cert_path().c_str(), "C:\\certs\\cert.pem");
    ASSERT_TRUE(c.save_certificates(text("own.pem").c_str(), false));
    ASSERT_TRUE(c.save_certificates(text("ca.pem").c_str(), true));
    std::filesystem::copy_file(ca.file("own.key"), ca.file("certs/key.pem"));
    EXPECT_FALSE(c.has_certificates());  // federated.key is missing
    std::ofstream(ca.file("certs/federated.key")) << "x";
    EXPECT_TRUE(c.has_certificates());
    xflag[31] |= 0x10;
    EXPECT_FALSE(c.has_certificates());
    xflag[31] &= ~0x10u;
    EXPECT_TRUE(c.is_qv_certificate());
    ustring chain_serial, cert_serial;
    c.get_serials(chain_serial, cert_serial);
    EXPECT_FALSE(chain_serial.empty());
    EXPECT_STREQ(cert_serial.c_str(), "65");
    c.remove_certificates();
    EXPECT_FALSE(std::filesystem::exists(ca.file("certs/cert.pem")));
    EXPECT_FALSE(std::filesystem::exists(ca.file("certs/key.pem")));
    EXPECT_TRUE(std::filesystem::exists(ca.file("certs/federated.key")));
}

TEST_F(certfiles_fixture, writers_refuse_without_arguments_and_never_log_key_material) {
    log_capture log;
    EXPECT_FALSE(sslcertificate::write_key(nullptr, "C:\\certs\\key.pem"));
    EXPECT_EQ(log.count("sslcertificate::write_key private key parameter is NULL"), 1);
    EVP_PKEY* k = sslcertificate::load_key("C:\\ca.key", false);
    ASSERT_NE(k, nullptr);
    EXPECT_FALSE(sslcertificate::write_key(k, ""));
    EXPECT_EQ(log.count("sslcertificate::write_key key file parameter is empty"), 1);
    EXPECT_FALSE(sslcertificate::write_key(k, "C:\\nofolder\\key.pem"));
    EVP_PKEY_free(k);
    EXPECT_EQ(log.count("error creating key file 'C:\\nofolder\\key.pem'"), 1);
    EXPECT_EQ(log.count("PRIVATE KEY"), 0);
}

class request_fixture : public certfiles_fixture {
protected:
    void SetUp() override {
        certfiles_fixture::SetUp();
        sslnames::set_resolver({nullptr,
                                [this](const ustring& n) {
                                    return n == "client1.example.lan" ? addresses : std::vector<ipaddr>();
                                },
                                [] { return ustring("client1.example.lan"); }});
    }
    void TearDown() override {
        sslnames::set_resolver({});
        certfiles_fixture::TearDown();
    }
    std::vector<ipaddr> addresses{ipaddr::from_numeric("10.0.0.1"), ipaddr::from_numeric("fd00::5")};
};

TEST_F(request_fixture, a_request_is_sha256_signed_with_one_alternative_name_extension_in_order) {
    stringlist extra;
    extra.append("192.168.9.9");
    sslcertificate c;
    ASSERT_TRUE(c.create_csr("C:\\certs", "ECDSA", "", extra));
    std::string out;
    ASSERT_TRUE(ca.run_out("openssl req -in '" + ca.file("certs/qvclient.csr") + "' -verify -text -noout", out)) << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << out;
    EXPECT_NE(out.find("NIST CURVE: P-384"), std::string::npos) << out;
    size_t first = out.find("X509v3 Subject Alternative Name");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("X509v3 Subject Alternative Name", first + 1), std::string::npos) << out;
    EXPECT_NE(out.find("IP Address:10.0.0.1, IP Address:FD00:0:0:0:0:0:0:5, IP Address:192.168.9.9, DNS:client1.example.lan"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("O = OKT Corp., OU = ZPL Division, CN = client1.example.lan, CN = Quendel Backup Client"), std::string::npos)
        << out;
    EXPECT_EQ(mode_of(ca.file("certs/key.pem")), 0600u);
    EXPECT_EQ(mode_of(ca.file("certs/qvclient.csr")), 0644u);
    EXPECT_TRUE(test_ca::run("openssl pkey -in '" + ca.file("certs/key.pem") + "' -noout"));
}

TEST_F(request_fixture, no_address_an_unusable_address_or_folder_writes_nothing) {
    addresses.clear();
    output_capture out;
    sslcertificate c;
    EXPECT_FALSE(c.create_csr("C:\\certs", "ecdsa", "Mine", stringlist()));
    EXPECT_EQ(out.count(output::ERROR, "No IP addresses found for the signing request."), 1);
    stringlist bad;
    bad.append("192.168.1.1,DNS:evil.example.com");
    EXPECT_FALSE(c.create_csr("C:\\certs", "ecdsa", "Mine", bad));
    EXPECT_FALSE(std::filesystem::exists(ca.file("certs/qvclient.csr")));
    EXPECT_FALSE(std::filesystem::exists(ca.file("certs/key.pem")));
    log_capture log;
    EXPECT_FALSE(c.create_csr("C:\\nowhere", "ecdsa", "Mine", bad));
    EXPECT_EQ(log.count("sslcertificate::create_csr certificate path 'C:\\nowhere' does not exist"), 1);
}

TEST(sslcertificate_keys, key_types_by_name) {
    EVP_PKEY* rsa = sslcertificate::generate_key("RSA");
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(rsa), 3072);
    EVP_PKEY_free(rsa);
    log_capture log;
    EXPECT_EQ(sslcertificate::generate_key("ed25519"), nullptr);
    EXPECT_EQ(log.count("sslcertificate::generate_key unsupported key type 'ed25519'"), 1);
}

}  // namespace
