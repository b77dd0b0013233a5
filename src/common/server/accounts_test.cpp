#include "server/accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "server/privileges.h"
#include "testing/output_capture.h"

namespace {

using namespace accounts;

hashcode sample() {
    unsigned char b[20];
    for (int i = 0; i < 20; ++i) b[i] = static_cast<unsigned char>(0xA0 + i);
    return hashcode::from_bytes(b);
}

TEST(AccountRefs, PlainAndCheckedReferences) {
    hashcode h = sample();
    ustring plain = makeRef(h);
    EXPECT_EQ(std::string(plain.c_str()).size(), 45u);
    EXPECT_TRUE(isRef(plain));
    EXPECT_TRUE(refHash(plain) == h);
    EXPECT_TRUE(isRef("ref{}"));
    EXPECT_TRUE(refHash("ref{}") == hashcode());
    // A non-hexadecimal digit gives the null hash code, not a hash with that pair read as 0.
    std::string bad = plain.c_str();
    bad[10] = 'g';
    EXPECT_TRUE(refHash(ustring(bad.c_str())) == hashcode());

    ustring checked = makeCheckedRef(h);
    EXPECT_EQ(std::string(checked.c_str()).size(), 53u);
    EXPECT_TRUE(checkedRefHash(checked) == h);
    std::string upper = checked.c_str();
    for (size_t i = 44; i < 52; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    ASSERT_NE(upper, std::string(checked.c_str()));  // the sample's check digits hold a letter
    EXPECT_TRUE(checkedRefHash(ustring(upper.c_str())) == hashcode());
    std::string wrong = checked.c_str();
    wrong[44] = wrong[44] == '0' ? '1' : '0';
    EXPECT_TRUE(checkedRefHash(ustring(wrong.c_str())) == hashcode());
    EXPECT_TRUE(checkedRefHash(plain) == hashcode());
}

TEST(AccountNames, ValidCharacters) {
    for (const char* ok : {"alice", "a-b.c_d", "J\xC3\xBCrgen"}) EXPECT_TRUE(validAccountName(ok)) << ok;
    for (const char* no : {"a b", "a/b", "a@b", "a~b", "a,b", "a\xC3", "a\x7F"}) EXPECT_FALSE(validAccountName(no)) << no;
}

TEST(AccountPaths, SplitIdAndAuthorizationDomain) {
    output_capture out(9);
    ustring u, d, h;
    ASSERT_TRUE(splitId("u@d/home/x", u, d, h));
    EXPECT_STREQ(u.c_str(), "u");
    EXPECT_STREQ(d.c_str(), "d");
    EXPECT_STREQ(h.c_str(), "/home/x");
    u = d = h = ustring();
    ASSERT_TRUE(splitId("@/h", u, d, h));
    EXPECT_TRUE(u.empty());
    EXPECT_STREQ(d.c_str(), "default");
    EXPECT_STREQ(h.c_str(), "/h");
    u = d = h = ustring();
    ASSERT_TRUE(splitId("u", u, d, h));
    EXPECT_STREQ(d.c_str(), "default");
    EXPECT_STREQ(h.c_str(), "/");
    u = h = ustring();
    d = ustring("e");
    ASSERT_TRUE(splitId("u@d", u, d, h));
    EXPECT_STREQ(d.c_str(), "d");
    EXPECT_EQ(out.count(output::WARNING, "Both --id and --domain have been specified.  Using \"d\" for domain"), 1);
    EXPECT_FALSE(splitId("", u, d, h));

    ustring p("/dom/sub/acct");
    EXPECT_TRUE(inAuthDomain("/dom", p));
    EXPECT_STREQ(p.c_str(), "sub/acct");
    p = ustring("\\domx\\acct");
    EXPECT_FALSE(inAuthDomain("/dom", p));
    EXPECT_EQ(out.count(output::ERROR, "Specified account (domx/acct) does not fall within the current authorization domain (dom)."), 1);
    p = ustring("rel/x");
    EXPECT_TRUE(inAuthDomain("/dom", p));
    EXPECT_STREQ(p.c_str(), "rel/x");
    EXPECT_STREQ(accountPath("a\\\\b//c").c_str(), "a/b/c");
}

TEST(AccountRecords, PrivilegeRecordBytesAndTexts) {
    privilege_record r;
    r.username = ustring("alice");
    r.domainid = 3;
    r.privlevel = privflags::enabled | privflags::read;
    uint8_t b[40];
    r.write(b);
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(b[32], 3);
    EXPECT_EQ(b[36], 0x11);
    privilege_record back = privilege_record::read(b);
    EXPECT_STREQ(back.privilegeText().c_str(), "username: alice,  domainid: 3,  privilege: enabled,read");
    EXPECT_STREQ(back.privlevelText().c_str(), "username: alice,  domainid: 3,  privlevel: 0x11\n");
    // A name field without its NUL stops at the field's 32 bytes.
    for (int i = 0; i < 32; ++i) b[i] = 'x';
    EXPECT_EQ(std::string(privilege_record::read(b).username.c_str()).size(), 32u);
}

}  // namespace
