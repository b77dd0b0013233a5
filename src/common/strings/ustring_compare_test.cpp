#include <gtest/gtest.h>

#include <cstring>

#include "diag/xflag.h"
#include "strings/ustring.h"
#include "testing/log_capture.h"

namespace {

// Restores the debug words a test changes.
class UstringCompare : public testing::Test {
protected:
    void SetUp() override { std::memcpy(saved_, xflag, sizeof saved_); }
    void TearDown() override { std::memcpy(xflag, saved_, sizeof saved_); }
    log_capture log;

private:
    uint32_t saved_[32];
};

const char* const e_acute = "caf\xC3\xA9";  // valid multi-byte UTF-8
const char* const latin1 = "caf\xE9";       // not UTF-8

TEST_F(UstringCompare, Classification) {
    EXPECT_EQ(ustring().utfkind(), 0);
    EXPECT_EQ(ustring("plain").utfkind(), 0);
    EXPECT_EQ(ustring(e_acute).utfkind(), 1);
    EXPECT_EQ(ustring(latin1).utfkind(), 2);
    EXPECT_TRUE(ustring(e_acute).is_utf8());
    EXPECT_FALSE(ustring(latin1).is_utf8());
    xflag[21] |= 0x400;
    EXPECT_EQ(ustring(latin1).utfkind(), 0);
}

TEST_F(UstringCompare, ByteOrder) {
    struct {
        const char* a;
        const char* b;
        int cmp, icmp;
    } cases[] = {
        {"", "", 0, 0},       {"", "a", -1, -1},        {"a", "", 1, 1},
        {"abc", "abd", -1, -1}, {"abc", "ab", 1, 1},      {"ab", "abc", -1, -1},
        {"ABC", "abc", 'A' - 'a', 0}, {"\xFF", "a", 0xFF - 'a', 0xFF - 'a'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ustring(c.a).strcmp(c.b), c.cmp) << c.a << " vs " << c.b;
        EXPECT_EQ(ustring(c.a).stricmp(c.b), c.icmp) << c.a << " vs " << c.b;
    }
    ustring z1, z2;  // zero bytes inside the text compare like any other byte
    std::memcpy(z1.getbuffer(3), "a\0b", 3);
    std::memcpy(z2.getbuffer(3), "a\0c", 3);
    EXPECT_EQ(z1.strcmp(z2), 'b' - 'c');
    EXPECT_FALSE(z1 == z2);
    ustring s("same");
    EXPECT_EQ(s.strcmp(ustring(s)), 0);
}

TEST_F(UstringCompare, EqualityByKind) {
    struct {
        const char* a;
        const char* b;
        bool eq, eq_nocase;
    } cases[] = {
        {"", "", true, true},
        {"Temp", "temp", false, true},
        {"Temp", "Temp", true, true},
        {"Temp", "Tem", false, false},
        {e_acute, "caf\xC3\xA9", true, true},
        {"CAF\xC3\xA9", e_acute, false, true},
        {"CAF\xC3\x89", e_acute, false, true},   // É and é fold together on the UTF-16 path
        {"cafe", e_acute, false, false},         // plain vs multi-byte: never equal
        {latin1, "caf\xE9", true, true},         // not UTF-8: bytes
    };
    for (const auto& c : cases) {
        ustring a(c.a), b(c.b);
        EXPECT_EQ(a == b, c.eq) << c.a << " == " << c.b;
        EXPECT_EQ(b == a, c.eq) << c.b << " == " << c.a;
        EXPECT_EQ(a == c.b, c.eq) << c.a << " == text " << c.b;
        EXPECT_EQ(c.b == a, c.eq) << "text " << c.b << " == " << c.a;
        EXPECT_EQ(a.equal_nocase(b), c.eq_nocase) << c.a << " ~ " << c.b;
        EXPECT_EQ(a.differs_nocase(b), !c.eq_nocase);
    }
    EXPECT_EQ(log.count("assert"), 0);
}

TEST_F(UstringCompare, OrderByKind) {
    EXPECT_TRUE(ustring("a") < ustring("b"));
    EXPECT_FALSE(ustring("b") < ustring("a"));
    EXPECT_FALSE(ustring() < ustring());
    EXPECT_TRUE(ustring() < ustring("a"));
    EXPECT_TRUE(ustring("B") < ustring("a"));
    EXPECT_FALSE(ustring("B").less_nocase(ustring("a")));
    EXPECT_TRUE(ustring("a").less_nocase(ustring("B")));
    // Multi-byte text orders by UTF-16 units: U+FF21 (EF BC A1) after U+10000 (F0 90 80 80) in
    // bytes, but before it in UTF-16 (FF21 > D800).
    ustring fullwidth("\xEF\xBC\xA1");
    ustring supplementary("\xF0\x90\x80\x80");
    EXPECT_TRUE(supplementary < fullwidth);
    EXPECT_GT(supplementary.strcmp(fullwidth), 0);  // bytes say the other way round
    EXPECT_TRUE(ustring("\xC3\xA9").less_nocase(ustring("\xC3\x8A")));  // é < Ê ignoring case
    EXPECT_EQ(log.count("assert"), 0);
}

TEST_F(UstringCompare, ForcedUtf16PathRejectsNonUtf8) {
    ustring a(latin1), b(latin1);
    xflag[18] |= 0x10000;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a.equal_nocase(b));
    EXPECT_FALSE(a < ustring("zzz"));  // mixed kinds under force
    EXPECT_EQ(log.count("assert error ((xflag[18] & 32768) != 0)"), 3);
    xflag[18] |= 0x8000;  // quiet: same answers, no report
    EXPECT_FALSE(a == b);
    EXPECT_EQ(log.count("assert error"), 3);
    EXPECT_TRUE(ustring("x") == ustring("x"));  // plain text is unaffected
    EXPECT_FALSE(a == latin1);
    EXPECT_TRUE(ustring() == static_cast<const char*>(nullptr));
}

TEST_F(UstringCompare, ClassificationOffComparesMultiByteAsBytes) {
    xflag[21] |= 0x400;
    EXPECT_FALSE(ustring("CAF\xC3\x89").equal_nocase(ustring(e_acute)));  // bytes: É != é
    EXPECT_FALSE(ustring("cafe") == ustring(e_acute));
}

TEST_F(UstringCompare, Hash) {
    // Up to five bytes only the first and last bytes and the length count.
    EXPECT_EQ(ustring("abcde").hash(), ustring("axyze").hash());
    EXPECT_NE(ustring("abcde").hash(), ustring("abcdf").hash());
    EXPECT_EQ(ustring().hash(), 0u);
    EXPECT_EQ(ustring("a").hash(), static_cast<uint32_t>('a' + 13 * 'a' + 111));
    EXPECT_EQ(ustring("ab").hash(), static_cast<uint32_t>('b' + 13 * 'a' + 222));
    // 6..16 bytes: the first six, b[n-5], the last one and the length.
    ustring s6("abcdef");
    EXPECT_EQ(s6.hash(), static_cast<uint32_t>('a' + 2 * 'b' + 4 * 'c' + 8 * 'd' + 16 * 'e' + 32 * 'f' +
                                               64 * 'b' + 128 * 'f' + 111 * 6));
    // Longer texts read only the first and last twelve bytes.
    std::string t30(30, 'q');
    std::string u30 = t30;
    u30[15] = 'Z';
    EXPECT_EQ(ustring(t30).hash(), ustring(u30).hash());
    u30[29] = 'Z';
    EXPECT_NE(ustring(t30).hash(), ustring(u30).hash());
    // Bytes count signed: 0xFF is -1.
    EXPECT_EQ(ustring("\xFF").hash(), static_cast<uint32_t>(-1 - 13 + 111));
    EXPECT_EQ(ustring("Temp").hash() == ustring("temp").hash(), false);
}

TEST_F(UstringCompare, HashOfLongTextFollowsTheMixingSteps) {
    std::string t = "0123456789abcdefghij";  // n = 20
    const auto* b = reinterpret_cast<const signed char*>(t.c_str());
    int32_t n = 20;
    auto w = [](int p, int q, int r, int s, int u, int v) { return 32 * p + 16 * q + 8 * r + 4 * s + 2 * u + v; };
    uint32_t h = static_cast<uint32_t>(n);
    h = 64u * h + static_cast<uint32_t>(w(0, b[n - 1], b[n - 2], b[n - 3], b[n - 4], b[n - 5]) +
                                        13 * w(b[0], b[1], b[2], b[3], b[4], b[5]));
    h = 64u * h + static_cast<uint32_t>(w(b[n - 6], b[n - 7], b[n - 8], b[n - 9], b[n - 10], b[n - 11]) +
                                        13 * w(b[6], b[7], b[8], b[9], b[10], b[11]));
    EXPECT_EQ(ustring(t).hash(), h);
}

}  // namespace
