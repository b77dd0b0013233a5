#include "util/hashcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strings/ustring.h"
#include "testing/log_capture.h"

namespace {

// Reported errors are captured, and failed assertions return instead of ending the process.
class HashcodeTest : public testing::Test {
protected:
    static std::string img(const hashcode& h) {
        char buf[41];
        h.image(buf);
        return buf;
    }
    static hashcode seq() {  // bytes 0, 1, ..., 19
        unsigned char b[20];
        for (int i = 0; i < 20; ++i) b[i] = static_cast<unsigned char>(i);
        return hashcode::from_bytes(b);
    }
    const std::vector<std::string>& lines() const { return log_.lines(); }
    log_capture log_;
};

TEST_F(HashcodeTest, ConstantsAndTextForms) {
    EXPECT_EQ(img(hashcode::null), std::string(40, '0'));
    EXPECT_EQ(img(hashcode::allones), std::string(40, 'f'));
    EXPECT_TRUE(hashcode::null.is_null());
    EXPECT_FALSE(hashcode::allones.is_null());
    EXPECT_EQ(img(seq()), "000102030405060708090a0b0c0d0e0f10111213");

    char s[14];
    seq().short_image(s);
    EXPECT_STREQ(s, "0001020304...");
    hashcode::allones.short_image(s);
    EXPECT_STREQ(s, "ffffffffff...");
    EXPECT_EQ(seq().image().to_std_string(), img(seq()));
    EXPECT_EQ(seq().short_image().to_std_string(), "0001020304...");
    EXPECT_EQ(hashcode(seq().image()), seq());
    EXPECT_TRUE(lines().empty());
}

TEST_F(HashcodeTest, ParseAcceptsBothCasesAndPrintsLowerCase) {
    const std::string lower = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    hashcode a(lower.data(), lower.size()), b(upper.data(), upper.size());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 0xDA);
    EXPECT_EQ(a[1], 0x39);
    EXPECT_EQ(img(b), lower);
    EXPECT_TRUE(lines().empty());

    hashcode c;
    ASSERT_TRUE(hashcode::parse(upper.data(), upper.size(), c));
    EXPECT_EQ(c, a);
}

TEST_F(HashcodeTest, LenientParseReportsBadDigitAndBadLength) {
    std::string t = "0g" + std::string(38, '1');
    hashcode h(t.data(), t.size());
    EXPECT_EQ(h[0], 0x00);  // 'g' counts as 0
    EXPECT_EQ(h[1], 0x11);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("Invalid hex character (0x67) in intval"), std::string::npos) << lines()[0];

    log_.clear();
    hashcode s("abcd", 4);  // covered bytes taken, rest zero, nothing read past the text
    EXPECT_EQ(img(s), "abcd" + std::string(36, '0'));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("assert error"), std::string::npos);
}

TEST_F(HashcodeTest, StrictParseRejectsBadText) {
    const std::string good(40, 'a');
    const std::vector<std::string> bad = {"", std::string(39, 'a'), std::string(41, 'a'),
                                          "0g" + std::string(38, '1'), std::string(38, '1') + " 1"};
    for (const std::string& t : bad) {
        hashcode out = hashcode::allones;
        EXPECT_FALSE(hashcode::parse(t.data(), t.size(), out)) << t;
        EXPECT_EQ(out, hashcode::allones) << t;
    }
    hashcode out;
    EXPECT_TRUE(hashcode::parse(good.data(), good.size(), out));
    EXPECT_FALSE(hashcode::parse(nullptr, 40, out));
    EXPECT_TRUE(lines().empty());  // the strict form reports nothing itself
}

TEST_F(HashcodeTest, WordsHashkeyAndEquality) {
    hashcode h = seq();
    EXPECT_EQ(h.hashkey(), 117835012u);  // bytes 4..7 little-endian: 0x07060504
    EXPECT_EQ(h.hash(), h.hashkey());
    EXPECT_EQ(h.hashkey() % 1024, 260u);
    EXPECT_EQ(h.word(0), 0x03020100u);
    EXPECT_EQ(h.word(4), 0x13121110u);
    h.word(2) = 0xAABBCCDD;
    EXPECT_EQ(h[8], 0xDD);
    EXPECT_EQ(h[11], 0xAA);

    unsigned char b[20] = {0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(hashcode::from_bytes(b).hashkey(), 0x04030201u);

    hashcode x = seq(), y = seq();
    EXPECT_EQ(x, y);
    y.data()[19] ^= 1;
    EXPECT_FALSE(x == y);
    EXPECT_TRUE(lines().empty());
}

TEST_F(HashcodeTest, WordIndexOutOfRangeTouchesNoByte) {
    hashcode h = seq();
    for (int i : {-1, 5, 100}) {
        h.word(i) = 0xFFFFFFFF;
        EXPECT_EQ(h, seq()) << i;
    }
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(HashcodeTest, Fraction) {
    struct Case {
        unsigned char b12_18;
        unsigned char b19;
        double want;
    };
    const double top = double((uint64_t{1} << 52) - 1) / double(uint64_t{1} << 52);
    for (const Case& c : {Case{0xFF, 0x00, top}, Case{0xFF, 0xAB, top}, Case{0x00, 0xFF, 0.0}}) {
        hashcode h;
        for (int i = 12; i < 19; ++i) h.data()[i] = c.b12_18;
        h.data()[19] = c.b19;
        EXPECT_EQ(h.fraction(), c.want);
    }
    hashcode h;
    h.data()[18] = 0x08;  // bit 51: one half
    EXPECT_EQ(h.fraction(), 0.5);
    EXPECT_LT(hashcode::allones.fraction(), 1.0);
    EXPECT_TRUE(lines().empty());
}

}  // namespace
