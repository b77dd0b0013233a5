#include "server/mctypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/mctypes.txt");

std::string text_of(const std::string& hex) {
    std::string s;
    for (size_t i = 0; i < hex.size(); i += 2) s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

TEST(SecretField, NamesShorterThanTheField) {
    unsigned char f[BN_SEC_T::size];
    EXPECT_TRUE(BN_SEC_T::set(f, std::string(31, 'n').c_str()));
    EXPECT_EQ(BN_SEC_T::text(f).bytelength(), 31);
    log_capture log;
    EXPECT_FALSE(BN_SEC_T::set(f, std::string(32, 'n').c_str()));
    EXPECT_FALSE(BN_SEC_T::set(f, static_cast<const char*>(nullptr)));
    EXPECT_EQ(log.count("BN_SEC_T::set  Invalid parameters"), 2);
    EXPECT_TRUE(BN_SEC_T::isnull(f));
    std::memset(f, 'z', sizeof f);  // no NUL: read inside the field only
    EXPECT_EQ(BN_SEC_T::text(f).bytelength(), 31);
}

TEST(Credential, FormsMatchThePythonLayout) {
    expect_script_output(__FILE__, "golden/mctypes.py", "golden/mctypes.txt");
    MSGX_CRED_T c;
    c.fromPassword(ustring(std::string("abcdefghij") + "abcdefghij" + "abcdefghij" + "abcdefghij"));
    EXPECT_EQ(c.kind(), MSGX_CRED_T::cleartext);
    EXPECT_EQ(hex_of(c.bytes(), MSGX_CRED_T::size), golden.at("cred_clear40"));
    EXPECT_STREQ(c.digest().image().c_str(), golden.at("cred_clear40_digest").c_str());
    EXPECT_STREQ(c.toPassword().c_str(), std::string("abcdefghij").append("abcdefghij").append("abcdefghij").c_str());

    const std::string enc = text_of(golden.at("enc_text"));
    c.fromPassword(ustring(enc));
    EXPECT_EQ(hex_of(c.bytes(), MSGX_CRED_T::size), golden.at("cred_enc"));
    EXPECT_EQ(c.digest(), hashcode::from_bytes(c.bytes() + 4));
    EXPECT_TRUE(c.textDigest().is_null());
    EXPECT_TRUE(c.toPassword().empty());
    // 39 digits are no hash form: a clear text.
    c.fromPassword(ustring(enc.substr(0, 43) + "}"));
    EXPECT_EQ(c.kind(), MSGX_CRED_T::cleartext);
    c.fromPassword(ustring());
    EXPECT_FALSE(c);
    EXPECT_TRUE(c.digest().is_null());

    EXPECT_TRUE(c.fromHex("0a0B"));
    EXPECT_EQ(c.kind(), MSGX_CRED_T::binary);
    EXPECT_EQ(c.bytes()[4], 0x0a);
    EXPECT_EQ(c.bytes()[5], 0x0b);
    EXPECT_FALSE(c.fromHex(std::string(66, 'a')));
    EXPECT_FALSE(c.fromHex("xz"));
    EXPECT_FALSE(c.fromHex(""));
    EXPECT_FALSE(c);
    c.nullDigest();
    EXPECT_EQ(c.kind(), MSGX_CRED_T::binary);
    EXPECT_TRUE(c.digest().is_null());
}

TEST(Credential, RandomDigestsDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        MSGX_CRED_T c;
        ASSERT_TRUE(c.randomDigest());
        EXPECT_EQ(c.kind(), MSGX_CRED_T::binary);
        seen.insert(c.digest().image().c_str());
    }
    EXPECT_EQ(seen.size(), 16u);
}

TEST(Authorization, BuildersAndMaskedText) {
    MSGX_AUTH_T a;
    a.set("alice", "corp", "secret-pw", 3);
    unsigned char out[MSGX_AUTH_T::size];
    a.write(out);
    EXPECT_EQ(hex_of(out, sizeof out), golden.at("auth_pw"));
    const std::string t = a.text().c_str();
    EXPECT_EQ(t.find("secret-pw"), std::string::npos);
    EXPECT_NE(t.find("username: alice,  domainid: 0,  privilege: "), std::string::npos) << t;
    EXPECT_NE(t.find(",  credentials: *****,  domainname: corp,  pathlevel: 3"), std::string::npos) << t;

    MSGX_AUTH_T n;
    n.set("bob", "7", MSGX_AUTH_T::no_level, MSGX_CRED_T());
    n.write(out);
    EXPECT_EQ(hex_of(out, sizeof out), golden.at("auth_numeric"));
    MSGX_AUTH_T big;
    big.set("bob", "99999999999", 0, MSGX_CRED_T());
    EXPECT_EQ(big.domainid(), 0u);
    EXPECT_TRUE(big.domainname().empty());

    MSGX_AUTH_T::anonymous(2).write(out);
    EXPECT_EQ(hex_of(out, sizeof out), golden.at("auth_anon"));
    EXPECT_TRUE(MSGX_AUTH_T::anonymous(0, false).username().empty());

    MSGX_AUTH_T acct;
    MSGX_CRED_T c;
    c.fromPassword("pw");
    acct.setAccount("carol", 5, c);
    EXPECT_EQ(acct.domainid(), 1u);
    MSGX_AUTH_T copy;
    EXPECT_FALSE(copy.setAccount(acct.bytes(), 107, 4));
    ASSERT_TRUE(copy.setAccount(acct.bytes(), 108, 4));
    EXPECT_EQ(copy.pathlevel(), 4u);
    EXPECT_EQ(std::memcmp(copy.bytes(), acct.bytes(), 108), 0);
    copy.wipeSecrets();
    EXPECT_TRUE(copy.username().empty());
    EXPECT_FALSE(copy.credentials());
    EXPECT_EQ(copy.privlevel(), 5u);
}

}  // namespace
