// The socket library's TLS choice: every TLS type verifies unless a setting turns it off.
#include <filesystem>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "host/winpath.h"
#include "logs/output.h"
#include "net/sslcontext.h"
#include "net/ssllib.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/test_ca.h"
#include "util/exitcodes.h"

namespace {

TEST(ssllib, every_tls_type_verifies_unless_the_setting_turns_it_off) {
    struct {
        const char* encrypt;
        bool known, tls;
    } cases[] = {{"proprietary", true, false}, {"TCP", true, false},   {"", true, false},     {"ssl", true, true},
                 {"tls", true, true},          {"sslverify", true, true}, {"tls-sa", true, true}, {"ssl:RC4", true, true},
                 {"sslx", false, false},       {"https", false, false}};
    for (bool off : {false, true}) {
        ssllib::set_verify_off(off);
        for (const auto& c : cases) {
            ssllib::choice ch = ssllib::choose(c.encrypt);
            EXPECT_EQ(ch.known, c.known) << c.encrypt;
            EXPECT_EQ(ch.tls, c.tls) << c.encrypt;
            EXPECT_EQ(ch.verify, c.tls && !off) << c.encrypt;
        }
    }
    ssllib::set_verify_off(false);
}

TEST(ssllib, an_unknown_type_fails_the_start_and_a_plain_type_starts_no_tls) {
    output_capture out;
    log_capture log;
    EXPECT_EQ(ssllib::libinit("sslx", "medium", ""), static_cast<int>(EXIT_SSL_ERROR));
    EXPECT_EQ(out.count(output::ERROR, "\"sslx\" is not a valid encryption type."), 1);
    EXPECT_EQ(ssllib::libinit("proprietary", "medium", ""), 0);
    EXPECT_EQ(sslcontext::gctx(), nullptr);
}

TEST(ssllib, tls_types_start_a_verifying_context_and_old_options_are_dropped) {
    test_ca ca;
    ASSERT_TRUE(ca.ok());
    winpath::set_drive_c(ca.dir().path());
    std::filesystem::create_directory(ca.file("certs"));
    std::filesystem::copy_file(ca.file("ca.pem"), ca.file("certs/chain.pem"));
    {
        log_capture log;
        ASSERT_EQ(ssllib::libinit("ssl:RC4-MD5", "high", "C:\\certs"), 0);
        EXPECT_EQ(log.count("Warning: Discarding old-style cipher option (RC4-MD5), using 'high' instead"), 1);
        EXPECT_TRUE(sslcontext::verifypeer());
        EXPECT_EQ(SSL_CTX_get_verify_mode(sslcontext::gctx()), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
        ssllib::libterm();
    }
    output_capture out;
    ssllib::set_verify_off(true);
    ASSERT_EQ(ssllib::libinit("tls-sa", "medium", "C:\\certs"), 0);
    EXPECT_FALSE(sslcontext::verifypeer());
    EXPECT_EQ(out.count(output::WARNING, "peer verification is turned off"), 1);
    ssllib::libterm();
    ssllib::set_verify_off(false);
    sslcontext::reset_for_tests();
    winpath::set_drive_c("");
}

TEST(ssllib_ports, plain_and_encrypted_ports_of_the_default_record) {
    ssllib::ports::set_defaults();
    EXPECT_TRUE(ssllib::ports::is_encrypted(29500));
    EXPECT_TRUE(ssllib::ports::is_encrypted(15500));
    EXPECT_FALSE(ssllib::ports::is_encrypted(28500));
    EXPECT_EQ(ssllib::ports::plain_port(27500), 27000);
    EXPECT_EQ(ssllib::ports::plain_port(28000), 28000);
    EXPECT_EQ(ssllib::ports::encrypted_port(28000), 28500);
    EXPECT_EQ(ssllib::ports::encrypted_port(27500), 27500);
    EXPECT_EQ(ssllib::ports::choose_encryption(true), 500);
    EXPECT_EQ(ssllib::ports::choose_encryption(false), 0);
}

}  // namespace
