// Password rules, the hash-code form and the stored form bound to a machine.
#include <cstring>

#include <gtest/gtest.h>

#include "net/sslnames.h"
#include "platform/iphelper.h"
#include "testing/log_capture.h"
#include "util/password.h"
#include "util/pwencode.h"

namespace {

// The machine: one adapter whose address a test chooses.
uint8_t g_mac[6] = {0x00, 0x15, 0x5d, 0x01, 0x02, 0x03};
DWORD one_adapter(std::vector<iphelper::adapter>& out) {
    out.push_back({"eth0", "test", std::vector<uint8_t>(g_mac, g_mac + 6), 1, MIB_IF_TYPE_ETHERNET});
    return 0;
}

class machine : public ::testing::Test {
protected:
    void SetUp() override { previous = iphelper::set_adapter_source(&one_adapter); }
    void TearDown() override {
        iphelper::set_adapter_source(previous);
        pwencode::set_cluster_name_source(nullptr);
        g_mac[5] = 0x03;
    }
    iphelper::adapter_source previous = nullptr;
};

TEST(password_rules, the_first_failing_rule_is_the_message) {
    struct {
        const char* text;
        const char* message;
        bool valid;
    } cases[] = {
        {"", "Password is undefined", false},
        {"abcde", "Password must be at least 6 characters (or 6 bytes if UTF-8)", false},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", "Password is valid", true},  // three two-byte characters, no letter
        {"123456", "Password must contain at least one alphabetic character [a-zA-Z]\n", false},
        {"abc.def_g-1", "Password is valid", true},
        {"abcdefghijabcdefghijabcdefghija", "Password is valid", true},            // 31 bytes
        {"abcdefghijabcdefghijabcdefghijab", "Password is too long", false},       // 32 bytes
        {"abc def", "Password contains an invalid character (![a-zA-Z0-9._-] or !UTF-8)\n", false},
        {"abc,def", "Password contains an invalid character (![a-zA-Z0-9._-] or !UTF-8)\n", false},
        {"abc/def", "Password contains an invalid character (![a-zA-Z0-9._-] or !UTF-8)\n", false},
        {"abc@def", "Password contains an invalid character (![a-zA-Z0-9._-] or !UTF-8)\n", false},
        {"enc{0123456789abcdef0123456789abcdef012345678}",
         "Hashcode encoding of password is invalid  (Use \"enc{HASHCODE}\" where HASHCODE is 20 bytes)", false},
    };
    for (const auto& c : cases) {
        password p;
        static_cast<ustring&>(p) = c.text;
        EXPECT_STREQ(p.check().c_str(), c.message) << c.text;
        EXPECT_EQ(p.isvalid(), c.valid) << c.text;
    }
}

TEST(password_rules, the_hash_code_form_is_valid_but_never_held_by_a_made_password) {
    const char* form = "enc{0123456789abcdef0123456789abcdef01234567}";
    password p;
    static_cast<ustring&>(p) = form;
    EXPECT_TRUE(p.isvalid());
    EXPECT_TRUE(p.ishashform());
    EXPECT_STREQ(p.check().c_str(), "Password is too long");
    EXPECT_STREQ(p.gethashcode().image().c_str(), "0123456789abcdef0123456789abcdef01234567");
    log_capture log;
    password made(form);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(log.count("Improper use of encoded password detected - Deleted!"), 1);
    password plain("xenc{abc}");
    EXPECT_STREQ(plain.hashtext().c_str(), "xenc{abc}");
    EXPECT_FALSE(plain.ishashform());
    EXPECT_STREQ(plain.masked().c_str(), "********");
}

TEST_F(machine, a_stored_password_reads_back_on_its_machine_only) {
    char text[pwencode::text_size + 1];
    ASSERT_EQ(encodepassword("Secret.Pass-1", text, sizeof text, false), 0);
    EXPECT_EQ(std::strlen(text), 80u);
    for (const char* c = text; *c; ++c) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(*c)) && !std::isupper(*c));
    log_capture log;
    password p{ustring(text)};
    EXPECT_STREQ(p.c_str(), "Secret.Pass-1");
    EXPECT_EQ(log.count("Secret.Pass-1"), 0);  // never in a log line

    // Upper-case digits read too.
    char out[pwencode::decode_buffer];
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decodepassword(upper.c_str(), out, false), 0);

    // Another machine: every attempt fails its checks, and the text stays as it was.
    g_mac[5] = 0x04;
    int rc = decodepassword(text, out, true);
    EXPECT_GE(rc, 10);
    EXPECT_LE(rc, 17);
    password other{ustring(text)};
    EXPECT_STREQ(other.c_str(), text);
}

TEST_F(machine, lengths_and_characters_of_the_stored_form) {
    char text[pwencode::text_size + 1];
    std::string p38(38, 'a'), p39(39, 'a');
    EXPECT_EQ(encodepassword(p38.c_str(), text, sizeof text, false), 0);
    char out[pwencode::decode_buffer];
    EXPECT_EQ(decodepassword(text, out, false), 0);
    EXPECT_EQ(std::string(out), p38);
    EXPECT_EQ(encodepassword(p39.c_str(), text, sizeof text, false), 2);
    EXPECT_EQ(encodepassword("abc", text, 80, false), 1);
    EXPECT_EQ(encodepassword("abc", nullptr, 200, false), 1);

    hashcode key;
    ASSERT_TRUE(pwencode::machineid(false, key));
    EXPECT_EQ(_decodepassword(std::string(79, 'a').c_str(), out, key), 1);
    EXPECT_EQ(_decodepassword(std::string(81, 'a').c_str(), out, key), 1);
    EXPECT_EQ(_decodepassword(std::string(80, 'g').c_str(), out, key), 2);
    // A damaged text fails its checks instead of giving a wrong password.
    ASSERT_EQ(encodepassword("abcdef1", text, sizeof text, false), 0);
    int damaged = 0;
    for (int i = 0; i < 80; ++i) {
        std::string t(text);
        t[i] = t[i] == '0' ? '1' : '0';
        int rc = _decodepassword(t.c_str(), out, key);
        damaged += rc >= 10 && rc <= 17 ? 1 : 0;
    }
    EXPECT_EQ(damaged, 80);
}

TEST_F(machine, cluster_nodes_share_the_cluster_aware_form) {
    pwencode::set_cluster_name_source([] { return ustring("HVCLUSTER"); });
    char text[pwencode::text_size + 1];
    ASSERT_EQ(encodepassword("NodePass1", text, sizeof text, true), 0);
    g_mac[5] = 0x09;  // another node of the same cluster
    char out[pwencode::decode_buffer];
    log_capture log;
    EXPECT_EQ(decodepassword(text, out, true), 0);
    EXPECT_STREQ(out, "NodePass1");
    EXPECT_EQ(log.count("decodepassword: decoding password with cluster-aware hash failed"), 0);
    // Made without the cluster mode on this node: the second attempt reads it.
    ASSERT_EQ(encodepassword("NodePass2", text, sizeof text, false), 0);
    log.clear();
    EXPECT_EQ(decodepassword(text, out, true), 0);
    EXPECT_STREQ(out, "NodePass2");
    EXPECT_EQ(log.count("decodepassword: decoding password with cluster-aware hash failed with err code"), 1);
}

}  // namespace
