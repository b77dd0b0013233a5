// The TLS context: set-up, cipher levels, the record trace and the structure check.
#include <filesystem>
#include <fstream>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "diag/xflag.h"
#include "host/winpath.h"
#include "logs/output.h"
#include "net/sslcontext.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/test_ca.h"
#include "util/exitcodes.h"

namespace {

class tlsctx : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok());
        winpath::set_drive_c(ca.dir().path());
        std::filesystem::create_directory(ca.file("certs"));
    }
    void TearDown() override {
        sslcontext::libterm();
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
        xflag[6] = xflag[13] = xflag[18] = xflag[19] = 0;
    }
    void put(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(ca.file(from), ca.file("certs/" + to), std::filesystem::copy_options::overwrite_existing);
    }
    test_ca ca;
};

TEST_F(tlsctx, a_context_starts_at_tls_1_2_with_options_by_name_and_starts_once) {
    log_capture log;
    ASSERT_EQ(sslcontext::libinit(false, "medium", "C:\\certs"), 0);
    SSL_CTX* ctx = sslcontext::gctx();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    EXPECT_NE(SSL_CTX_get_options(ctx) & SSL_OP_NO_SSLv3, 0u);
    EXPECT_EQ(SSL_CTX_get_options(ctx), sslcontext::default_options());
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_NONE);
    EXPECT_EQ(SSL_CTX_get_quiet_shutdown(ctx), 1);
    EXPECT_STREQ(sslcontext::getpemdir().c_str(), "C:\\certs");
    EXPECT_EQ(sslcontext::libinit(true, "high", "C:\\other"), 0);
    EXPECT_EQ(sslcontext::gctx(), ctx);
    EXPECT_EQ(log.count("sslcontext::libinit exiting since global_sslctx="), 1);
    sslcontext::libterm();
    EXPECT_EQ(sslcontext::gctx(), nullptr);
}

TEST_F(tlsctx, an_unknown_level_or_a_refused_list_fails_and_publishes_nothing) {
    output_capture out;
    log_capture log;
    for (const char* bad : {"strong", "low"}) {
        EXPECT_EQ(sslcontext::libinit(false, bad, "C:\\certs"), static_cast<int>(EXIT_SSL_ERROR)) << bad;
        EXPECT_EQ(sslcontext::gctx(), nullptr) << bad;
    }
    // Nothing was left published, so the next start is a real one.
    EXPECT_EQ(sslcontext::libinit(false, "HIGH", "C:\\certs"), 0);
    EXPECT_NE(sslcontext::gctx(), nullptr);
}

TEST_F(tlsctx, verification_needs_a_chain_and_loads_key_certificate_and_chain) {
    output_capture out;
    EXPECT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), static_cast<int>(EXIT_SSL_ERROR));
    EXPECT_EQ(out.count(output::ERROR, "ssl: verifypeer requested, yet CA chain file \"C:\\certs\\chain.pem\" not found"), 1);
    EXPECT_EQ(sslcontext::gctx(), nullptr);

    // Skipping the files (xflag[18] 0x20) looks at none of them.
    xflag[18] = 0x20;
    EXPECT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
    sslcontext::libterm();
    xflag[18] = 0;

    ASSERT_TRUE(ca.issue("me", "me.example.lan"));
    put("ca.pem", "chain.pem");
    put("me.pem", "cert.pem");  // no key yet: no certificate is loaded and nothing is reported
    ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
    EXPECT_EQ(SSL_CTX_get0_certificate(sslcontext::gctx()), nullptr);
    EXPECT_EQ(SSL_CTX_get_verify_mode(sslcontext::gctx()), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    sslcontext::libterm();

    put("me.key", "key.pem");
    ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
    EXPECT_NE(SSL_CTX_get0_certificate(sslcontext::gctx()), nullptr);
    sslcontext::libterm();

    put("ca.key", "key.pem");  // a key of another certificate
    EXPECT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), static_cast<int>(EXIT_SSL_ERROR));
    EXPECT_EQ(out.count(output::ERROR, "SSL certificate/key not found or invalid."), 1);
    EXPECT_EQ(sslcontext::gctx(), nullptr);
}

TEST_F(tlsctx, suites_without_encryption_and_old_versions_come_only_when_asked_and_warned) {
    output_capture out;
    ASSERT_EQ(sslcontext::libinit(false, "medium", "C:\\certs"), 0);
    SSL* ssl = SSL_new(sslcontext::gctx());
    bool null_offered = false;
    STACK_OF(SSL_CIPHER)* list = SSL_get1_supported_ciphers(ssl);
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
        null_offered |= std::string(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i))) == "NULL-SHA";
    sk_SSL_CIPHER_free(list);
    SSL_free(ssl);
    EXPECT_FALSE(null_offered);
    sslcontext::libterm();

    ASSERT_EQ(sslcontext::libinit(false, "cleartext", "C:\\certs"), 0);
    ssl = SSL_new(sslcontext::gctx());
    list = SSL_get1_supported_ciphers(ssl);
    null_offered = false;
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
        null_offered |= std::string(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i))) == "NULL-SHA";
    EXPECT_TRUE(null_offered);
    sk_SSL_CIPHER_free(list);
    SSL_free(ssl);
    EXPECT_EQ(out.count(output::WARNING, "offers connections without encryption"), 1);
    sslcontext::libterm();

    EXPECT_FALSE(sslcontext::set_min_version("1.5"));
    ASSERT_TRUE(sslcontext::set_min_version("1.0"));
    ASSERT_EQ(sslcontext::libinit(false, "medium", "C:\\certs"), 0);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(sslcontext::gctx()), TLS1_VERSION);
    EXPECT_EQ(out.count(output::WARNING, "TLS versions before 1.2 are allowed"), 1);
}

TEST(sslcontext_levels, lists_by_name_cumulative_and_the_default) {
    log_capture log;
    const ustring high = sslcontext::getciphers("high", false);
    const ustring medium = sslcontext::getciphers("medium", false);
    EXPECT_EQ(sslcontext::getciphers("HIGH", false), high);
    EXPECT_STREQ(sslcontext::getciphers("medium", true).c_str(), (std::string(high.c_str()) + ":" + medium.c_str()).c_str());
    EXPECT_EQ(sslcontext::getciphers("legacy", true), sslcontext::defaultciphers());
    EXPECT_TRUE(sslcontext::getciphers("cleartext", true).empty());
    EXPECT_TRUE(sslcontext::getciphers("strong", true).empty());
    EXPECT_EQ(log.lines().size(), 0u);
    EXPECT_EQ(sslcontext::getciphers("strong", false), sslcontext::defaultciphers());
    EXPECT_EQ(log.count("sslcontext::getciphers cipherlist strong not found use default legacy"), 1);
    EXPECT_TRUE(sslcontext::known_level("defaultserver"));
    EXPECT_FALSE(sslcontext::known_level("strong"));
    EXPECT_TRUE(sslcontext::is_low_cipher_level("LOW"));
    EXPECT_FALSE(sslcontext::is_low_cipher_level("medium"));
    EXPECT_FALSE(sslcontext::is_low_cipher_level(""));
}

TEST(sslcontext_trace, record_lines) {
    const unsigned char alert[] = {2, 40};
    EXPECT_STREQ(sslcontext::record_text(0, TLS1_2_VERSION, 21, alert, 2).c_str(), "<-- TLS 1.2 Alert, fatal handshake_failure\n");
    const unsigned char hello[] = {1, 0, 0};
    EXPECT_STREQ(sslcontext::record_text(1, TLS1_3_VERSION, 22, hello, 3).c_str(), "--> TLS 1.3 Handshake, ClientHello\n");
    EXPECT_STREQ(sslcontext::record_text(1, TLS1_2_VERSION, 21, alert, 1).c_str(), "--> TLS 1.2 Alert, ???\n");
    EXPECT_STREQ(sslcontext::record_text(1, 0x7f00, 22, hello, 3).c_str(), "--> SSL\n");
}

TEST_F(tlsctx, the_structure_check_reports_changes_made_behind_the_setters_once) {
    ASSERT_EQ(sslcontext::libinit(false, "medium", "C:\\certs"), 0);
    SSL_CTX* ctx = sslcontext::gctx();
    log_capture log;
    sslcontext::setoptions(sslcontext::default_options() | SSL_OP_NO_TICKET);
    EXPECT_TRUE(sslcontext::check_global_context_struct("test"));
    EXPECT_EQ(log.count("MISMATCH"), 0);
    SSL_CTX_set_timeout(ctx, 77);
    SSL_CTX_set_verify_depth(ctx, 3);
    EXPECT_FALSE(sslcontext::check_global_context_struct("test"));
    EXPECT_EQ(log.count("sslcontext::check_global_context_struct(test) MISMATCH comparing"), 1);
    EXPECT_EQ(log.count("   MISMATCH field session_timeout: new=77"), 1);
    EXPECT_EQ(log.count("   MISMATCH field verify_depth: new=3"), 1);
    EXPECT_TRUE(sslcontext::check_global_context_struct("test"));
    EXPECT_EQ(log.count("MISMATCH"), 3);
}

TEST_F(tlsctx, with_the_check_off_no_check_line_is_written) {
    xflag[6] = 0x10;
    log_capture log;
    ASSERT_EQ(sslcontext::libinit(false, "medium", "C:\\certs"), 0);
    SSL_CTX_set_timeout(sslcontext::gctx(), 99);
    sslcontext::setoptions(sslcontext::default_options());
    sslcontext::libterm();
    EXPECT_EQ(log.count("MISMATCH"), 0);
}

}  // namespace

namespace {

TEST_F(tlsctx, helpers_free_a_holder_print_queued_errors_and_sync_only_known_kinds) {
    ASSERT_EQ(sslcontext::libinit(false, "medium", "C:\\certs"), 0);
    log_capture log;
    SSL_CTX_set_timeout(sslcontext::gctx(), 55);
    sslcontext::sync_saved_struct(3);  // no such kind: nothing taken over
    EXPECT_FALSE(sslcontext::check_global_context_struct("test"));
    SSL_CTX_set_cipher_list(sslcontext::gctx(), "AES128-SHA");
    sslcontext::sync_saved_struct(0);  // the cipher list taken over: no report
    EXPECT_TRUE(sslcontext::check_global_context_struct("test"));

    ERR_put_error(ERR_LIB_SSL, 0, SSL_R_NO_CIPHER_MATCH, "here.c", 1);
    FILE* f = std::tmpfile();
    EXPECT_EQ(sslcontext::print_errors(f), 1);
    std::rewind(f);
    char buf[256] = {};
    EXPECT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_NE(std::string(buf).find("no cipher match"), std::string::npos) << buf;
    std::fclose(f);

    sslcontext::holder h;
    h.ctx = SSL_CTX_new(TLS_method());
    sslcontext::free_ctx(&h);
    EXPECT_EQ(h.ctx, nullptr);
    sslcontext::free_ctx(&h);  // an empty holder stays empty
}

}  // namespace
