#include "strings/typedtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

TEST(ToText, WritesBaseTenAndFixedPoint) {
    EXPECT_STREQ(to_text(true).c_str(), "true");
    EXPECT_STREQ(to_text(false).c_str(), "false");
    EXPECT_STREQ(to_text("abc").c_str(), "abc");
    EXPECT_STREQ(to_text(int8_t{-1}).c_str(), "-1");
    EXPECT_STREQ(to_text(uint8_t{255}).c_str(), "255");
    EXPECT_STREQ(to_text(int16_t{-32768}).c_str(), "-32768");
    EXPECT_STREQ(to_text(uint16_t{65535}).c_str(), "65535");
    EXPECT_STREQ(to_text(uint32_t{4294967295u}).c_str(), "4294967295");
    EXPECT_STREQ(to_text(int32_t{-2147483647 - 1}).c_str(), "-2147483648");
    EXPECT_STREQ(to_text(std::numeric_limits<uint64_t>::max()).c_str(), "18446744073709551615");
    EXPECT_STREQ(to_text(std::numeric_limits<int64_t>::min()).c_str(), "-9223372036854775808");
    EXPECT_STREQ(to_text(2.5, 3).c_str(), "2.500");
    EXPECT_STREQ(to_text(-0.125, 2).c_str(), "-0.12");
}

// from_text accepts only a whole number of the asked type that fits it; a rejected text leaves
// the out-parameter as it was.
struct int_case {
    const char* text;
    bool ok32;     // into int32_t
    int32_t v32;
    bool oku32;    // into uint32_t
    uint32_t vu32;
    bool ok16;     // into int16_t
    bool oku16;    // into uint16_t
};

TEST(FromText, IntegersAreStrictAndRangeChecked) {
    const int_case cases[] = {
        {"0", true, 0, true, 0, true, true},
        {"42", true, 42, true, 42, true, true},
        {"-5", true, -5, false, 0, true, false},
        {"+7", true, 7, false, 0, true, false},
        {"-", false, 0, false, 0, false, false},
        {"+", false, 0, false, 0, false, false},
        {"", false, 0, false, 0, false, false},
        {"12ab", false, 0, false, 0, false, false},
        {"0x1F", false, 0, false, 0, false, false},
        {"ff", false, 0, false, 0, false, false},
        {" 5", false, 0, false, 0, false, false},
        {"5 ", false, 0, false, 0, false, false},
        {"70000", true, 70000, true, 70000, false, false},
        {"65535", true, 65535, true, 65535, false, true},
        {"32767", true, 32767, true, 32767, true, true},
        {"-32768", true, -32768, false, 0, true, false},
        {"-32769", true, -32769, false, 0, false, false},
        {"2147483647", true, 2147483647, true, 2147483647u, false, false},
        {"-2147483648", true, -2147483647 - 1, false, 0, false, false},
        {"2147483648", false, 0, true, 2147483648u, false, false},
        {"4294967295", false, 0, true, 4294967295u, false, false},
        {"4294967296", false, 0, false, 0, false, false},
        {"99999999999999999999999", false, 0, false, 0, false, false},
        {"\xd9\xa3", false, 0, false, 0, false, false},  // ARABIC-INDIC DIGIT THREE
    };
    for (const int_case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t v32 = 1234;
        EXPECT_EQ(from_text(ustring(c.text), v32), c.ok32);
        EXPECT_EQ(v32, c.ok32 ? c.v32 : 1234);
        uint32_t vu32 = 1234;
        EXPECT_EQ(from_text(ustring(c.text), vu32), c.oku32);
        EXPECT_EQ(vu32, c.oku32 ? c.vu32 : 1234u);
        int16_t v16 = 77;
        EXPECT_EQ(from_text(ustring(c.text), v16), c.ok16);
        if (!c.ok16) {
            EXPECT_EQ(v16, 77);
        }
        uint16_t vu16 = 77;
        EXPECT_EQ(from_text(ustring(c.text), vu16), c.oku16);
        if (!c.oku16) {
            EXPECT_EQ(vu16, 77);
        }
    }
}

TEST(FromText, SixtyFourBitLimits) {
    uint64_t u = 0;
    EXPECT_TRUE(from_text(ustring("18446744073709551615"), u));
    EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(from_text(ustring("18446744073709551616"), u));
    int64_t s = 0;
    EXPECT_TRUE(from_text(ustring("-9223372036854775808"), s));
    EXPECT_EQ(s, std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(from_text(ustring("9223372036854775808"), s));
    EXPECT_EQ(s, std::numeric_limits<int64_t>::min());
    // A zero byte inside the text is not a digit.
    EXPECT_FALSE(from_text(ustring("12\0003", 4), u));
}

TEST(FromText, Doubles) {
    struct {
        const char* text;
        bool ok;
        double v;
    } cases[] = {
        {"1.5", true, 1.5},   {"-2.25", true, -2.25}, {"+3", true, 3.0}, {".", true, 0.0},
        {"5.", true, 5.0},    {".5", true, 0.5},      {"-", false, 0},   {"", false, 0},
        {"1.2.3", false, 0},  {"1e5", false, 0},      {"abc", false, 0}, {" 1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = 99.0;
        EXPECT_EQ(from_text(ustring(c.text), v), c.ok);
        EXPECT_DOUBLE_EQ(v, c.ok ? c.v : 99.0);
    }
}

TEST(TextValue, LenientScans) {
    EXPECT_EQ(text_value<uint32_t>(ustring("-5")), 4294967291u);
    EXPECT_EQ(text_value<int32_t>(ustring("  -12ab")), -12);
    EXPECT_EQ(text_value<int32_t>(ustring("0x1F")), 0);
    EXPECT_EQ(text_value<int32_t>(ustring("")), 0);
    EXPECT_EQ(text_value<uint64_t>(ustring("18446744073709551617")), 1u);  // modulo 2^64
    EXPECT_EQ(text_value<int64_t>(ustring("x")), 0);
    EXPECT_DOUBLE_EQ(text_value<double>(ustring("")), 0.0);
    EXPECT_DOUBLE_EQ(text_value<double>(ustring(" -1.5e2xyz")), -150.0);
    EXPECT_DOUBLE_EQ(text_value<double>(ustring("inf")), 0.0);
    EXPECT_STREQ(text_value<ustring>(ustring("As is")).c_str(), "As is");
    for (const char* t : {"TRUE", "Yes", "1", "true"}) EXPECT_TRUE(text_value<bool>(ustring(t))) << t;
    for (const char* t : {"on", "y", "2", "", "false"}) EXPECT_FALSE(text_value<bool>(ustring(t))) << t;
}

TEST(TextScans, EndPositions) {
    const char* s = "  +42rest";
    const char* end = nullptr;
    EXPECT_EQ(decimal_scan<int32_t>(s, &end), 42);
    EXPECT_STREQ(end, "rest");
    EXPECT_EQ(decimal_scan<int32_t>("-", &end), 0);
    EXPECT_STREQ(end, "-");
    EXPECT_EQ(decimal_scan<uint32_t>("4294967297"), 1u);
    EXPECT_DOUBLE_EQ(floating_scan("2.5e", &end), 2.5);
    EXPECT_STREQ(end, "e");
}

TEST(UstringReaders, ColonPrefixReferenceNumberStrtoul) {
    EXPECT_TRUE(ustring(":data").has_colon_prefix());
    EXPECT_TRUE(ustring(";x").has_colon_prefix());
    EXPECT_FALSE(ustring("").has_colon_prefix());
    EXPECT_FALSE(ustring("a:").has_colon_prefix());

    int32_t r = 5;
    EXPECT_FALSE(ustring("").reference_number(r));
    EXPECT_FALSE(ustring("12").reference_number(r));
    EXPECT_EQ(r, 5);
    EXPECT_TRUE(ustring("&0x1F").reference_number(r));
    EXPECT_EQ(r, 31);
    EXPECT_TRUE(ustring("&010").reference_number(r));
    EXPECT_EQ(r, 8);
    EXPECT_TRUE(ustring("&-12").reference_number(r));
    EXPECT_EQ(r, -12);

    int32_t end = -1;
    EXPECT_EQ(ustring(" 0x10z").strtoul(&end, 0), 16u);
    EXPECT_EQ(end, 5);
    EXPECT_EQ(ustring("-1").strtoul(&end, 10), 0xFFFFFFFFu);
    EXPECT_EQ(ustring("99999999999").strtoul(&end, 10), 0xFFFFFFFFu);
    EXPECT_EQ(end, 11);
    EXPECT_EQ(ustring("zz").strtoul(&end, 10), 0u);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(ustring("777").strtoul(nullptr, 8), 511u);
}

TEST(AccountNames, PathsAndNames) {
    EXPECT_TRUE(valid_account_path("users\\alice_01"));
    EXPECT_TRUE(valid_account_path("a/b-c.d"));
    EXPECT_FALSE(valid_account_path("a b"));
    EXPECT_FALSE(valid_account_path("x;rm"));
    EXPECT_TRUE(valid_account_name("alice"));
    EXPECT_FALSE(valid_account_name("a/b"));
    // A '/' beyond the first 64 bytes is left to the path rules.
    std::string far(70, 'a');
    far[66] = '/';
    EXPECT_TRUE(valid_account_name(far.c_str()));
}

}  // namespace
