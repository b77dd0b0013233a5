#include "strings/ufmt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "strings/ustring.h"

namespace {

struct row {
    const char* fmt;
    std::string want;
    std::string got;
};

// One row: the format, the text it must give, and what the formatter gives for the values.
#define ROW(fmt, want, ...) row{fmt, want, ustring::format(fmt, __VA_ARGS__).to_std_string()}

TEST(FormatDialect, EveryConversionOfTheDialect) {
    int n_target = -1;
    const row rows[] = {
        // 64-bit integers
        ROW("%I64d", "-9223372036854775808", INT64_MIN),
        ROW("%I64u", "18446744073709551615", UINT64_MAX),
        ROW("%I64x", "deadbeefcafe", uint64_t{0xdeadbeefcafe}),
        ROW("%I64X", "DEADBEEFCAFE", uint64_t{0xdeadbeefcafe}),
        ROW("%I64o", "10", uint64_t{8}),
        ROW("%012I64d", "-00000000042", int64_t{-42}),
        ROW("%lld", "-5", -5LL),
        ROW("%llu", "5", 5ULL),
        // explicit 32-bit and size-sized integers
        ROW("%I32d", "-1", int32_t{-1}),
        ROW("%Iu", "1099511627776", size_t{1} << 40),
        ROW("%Id", "-3", ptrdiff_t{-3}),
        ROW("%Ix", "ffffffffff", size_t{0xffffffffff}),
        ROW("%Zu", "1099511627776", size_t{1} << 40),
        ROW("%zu", "7", size_t{7}),
        // long is 32 bits: two of them must land on the right arguments
        ROW("%lu %lu", "4000000000 7", uint32_t{4000000000u}, uint32_t{7}),
        ROW("%ld|%li", "-7|-8", int32_t{-7}, int32_t{-8}),
        ROW("%lx %lX %lo", "ffffffff FF 17", uint32_t{0xffffffff}, uint32_t{255}, uint32_t{15}),
        ROW("%hd %hhu", "-1 1", 65535, 257),
        // floating point: long double is double
        ROW("%5.2f", " 3.14", 3.14159),
        ROW("%Lf %lf", "1.500000 2.500000", 1.5, 2.5),
        ROW("%e", "1.000000e+03", 1000.0),
        ROW("%g", "0.5", 0.5),
        // width and precision
        ROW("%-6s|", "ab    |", "ab"),
        ROW("%*d", "   42", 5, 42),
        ROW("%-*d|", "42   |", 5, 42),
        ROW("%*d|", "42   |", -5, 42),
        ROW("%.*s", "abc", 3, "abcdef"),
        ROW("%+d % d %#x %#o", "+1  2 0x1f 017", 1, 2, 31, 15),
        // narrow text and characters
        ROW("%s", "(null)", static_cast<const char*>(nullptr)),
        ROW("%hs|%hS", "narrow|N2", "narrow", "N2"),
        ROW("%c%hc%hC", "ABC", 'A', 'B', 'C'),
        // UTF-16 text in a narrow format
        ROW("%ws", "caf\xC3\xA9", u"caf\u00e9"),
        ROW("%S", "x", u"x"),
        ROW("%ls", "wide", u"wide"),
        ROW("%10ws|", "        ab|", u"ab"),
        ROW("%-4ws|", "ab  |", u"ab"),
        ROW("%.2ws", "ab", u"abcd"),
        ROW("%ws", "(null)", static_cast<const char16_t*>(nullptr)),
        ROW("%ws", "\xF0\x9F\x98\x80", u"\U0001F600"),
        ROW("%.1ws|", "|", u"\U0001F600"),  // never half a surrogate pair
        ROW("%ws", "\xED\xA0\x80", u"\xD800"),  // a lone surrogate keeps its value
        ROW("%wc%C%lc", "\xC3\xA9xy", u'\u00e9', u'x', u'y'),
        ROW("%ws=%I64d,%lu,%s", "k=-1,7,end", u"k", int64_t{-1}, uint32_t{7}, "end"),
        // pointers, percent signs, unknown and cut conversions
        ROW("%%|%d%%", "%|5%", 5),
        ROW("100%", "100%", 0),
        ROW("%y %d", "%y 5", 5),
        ROW("%I64", "%I64", 0),
        // %n consumes its pointer and writes nothing
        ROW("a%nb%d", "ab1", &n_target, 1),
        ROW("%ws%n%d", "w2", u"w", &n_target, 2),
    };
    for (const row& r : rows) EXPECT_EQ(r.got, r.want) << "format " << r.fmt;
    EXPECT_EQ(n_target, -1);

    char expect[64];
    int local = 0;
    std::snprintf(expect, sizeof expect, "%p", static_cast<void*>(&local));
    EXPECT_EQ(ustring::format("%p", static_cast<void*>(&local)).to_std_string(), expect);
}

TEST(FormatDialect, WideFormatsSwapTheTextConversions) {
    ustring s = ustring::format(u"%s and %hs and %S, %c%C%d %I64u", u"wide", "narrow", "n2", u'Z', 'y',
                                5, uint64_t{1} << 40);
    EXPECT_EQ(s.to_std_string(), "wide and narrow and n2, Zy5 1099511627776");
    EXPECT_EQ(ustring::format(u"\u00e9%ls", u"\u00e8").to_std_string(), "\xC3\xA9\xC3\xA8");
    EXPECT_TRUE(ustring::format(static_cast<const char16_t*>(nullptr)).empty());
}

TEST(FormatDialect, TranslationToTheCLibrary) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%I64d|%I64u|%I64x", "%lld|%llu|%llx"},
        {"%lu|%ld|%I32u|%Iu|%Zu", "%u|%d|%u|%zu|%zu"},
        {"%hs|%hS|%hc|%Lf|%-08.3lf", "%s|%s|%c|%f|%-08.3f"},
        {"%*.*d %%", "%*.*d %%"},
        {"plain text, 100%", "plain text, 100%%"},
    };
    for (const auto& c : cases) {
        std::string t;
        ASSERT_TRUE(ufmt::translate(c.in, t)) << c.in;
        EXPECT_EQ(t, c.out) << c.in;
    }
    std::string t;
    EXPECT_FALSE(ufmt::translate("%ws", t));
    EXPECT_FALSE(ufmt::translate("%d %S", t));
    EXPECT_FALSE(ufmt::translate("%d%n", t));
    EXPECT_FALSE(ufmt::translate("%s", t, ufmt::format_mode::wide));
}

TEST(FormatDialect, AFormatBufferReusedForAnotherFormatIsTranslatedAfresh) {
    char fmt[64];
    std::strcpy(fmt, "%I64d");
    EXPECT_EQ(ustring::format(fmt, int64_t{-2}).to_std_string(), "-2");
    std::strcpy(fmt, "%lu|%lu");
    EXPECT_EQ(ustring::format(fmt, uint32_t{1}, uint32_t{2}).to_std_string(), "1|2");
    std::strcpy(fmt, "%ws");
    EXPECT_EQ(ustring::format(fmt, u"w").to_std_string(), "w");
    std::strcpy(fmt, "%s");
    EXPECT_EQ(ustring::format(fmt, "n").to_std_string(), "n");
    EXPECT_EQ(ustring::format(u"%s", u"wide").to_std_string(), "wide");  // same text, wide mode
}

TEST(FormatDialect, BoundedBufferBehavesLikeSnprintf) {
    char buf[8];
    EXPECT_EQ(ufmt::format(buf, sizeof buf, "%s-%I64d", "abcdef", int64_t{12}), 9);
    EXPECT_STREQ(buf, "abcdef-");
    EXPECT_EQ(ufmt::format(buf, sizeof buf, "%ws-%d", u"abcdef", 12), 9);
    EXPECT_STREQ(buf, "abcdef-");
    EXPECT_EQ(ufmt::format(buf, 0, "%d", 12345), 5);
    EXPECT_EQ(ufmt::format(buf, sizeof buf, nullptr), -1);
}

}  // namespace
