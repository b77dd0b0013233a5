#include "strings/strhelp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(strhelp, hex_images_and_c_text) {
    struct { uint64_t v; const char* hex; } cases[] = {
        {255, "FF"}, {~uint64_t{0}, "FFFFFFFFFFFFFFFF"}, {0, "0"}, {48879, "BEEF"}, {10, "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(u64_hex_image(&c.v), c.hex);
    EXPECT_TRUE(ustring_from_text(nullptr).empty());
    EXPECT_TRUE(ustring_from_text("").empty());
    EXPECT_EQ(ustring_from_text("x"), "x");
}

TEST(strhelp, lenient_number_readers) {
    EXPECT_EQ(ustring().parse_ulong(), 0u);
    EXPECT_EQ(ustring("12abc").parse_ulong(), 12u);
    EXPECT_EQ(ustring("abc").parse_ulong(), 0u);
    EXPECT_EQ(ustring(" 42").parse_ulong(), 42u);
    EXPECT_EQ(ustring("18446744073709551615").parse_uint64(), ~uint64_t{0});
    EXPECT_EQ(ustring().parse_uint64(), 0u);
}

TEST(strhelp, strict_digit_readers) {
    struct { const char* text; bool invalid; uint16_t out; } cases16[] = {
        {"65535", false, 65535}, {"65536", true, 1}, {"", true, 1},  {"-1", true, 1},
        {"7a", true, 1},         {" 7", true, 1},    {"007", false, 7}, {"99999999999999999999999", true, 1},
    };
    for (const auto& c : cases16) {
        uint16_t out = 1;
        EXPECT_EQ(ustring(c.text).parse_u16_digits(out), c.invalid) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    uint32_t out = 1;
    EXPECT_FALSE(ustring("4294967295").parse_u32_digits(out));
    EXPECT_EQ(out, 4294967295u);
    out = 1;
    EXPECT_TRUE(ustring("4294967296").parse_u32_digits(out));
    EXPECT_EQ(out, 1u);
}

TEST(strhelp, fixed32_field) {
    char f[32];
    std::memset(f, 'z', sizeof f);
    ustring("abc").copy_to_fixed32(f);
    EXPECT_EQ(std::string(f, 3), "abc");
    for (int i = 3; i < 32; ++i) EXPECT_EQ(f[i], 0) << i;
    std::string forty(40, 'q');
    forty[35] = 'r';
    ustring(forty.c_str()).copy_to_fixed32(f);
    EXPECT_EQ(std::string(f, 32), std::string(32, 'q'));  // no terminator when the text fills it
    ustring().copy_to_fixed32(f);
    for (char c : f) EXPECT_EQ(c, 0);
}

}  // namespace
