#include "strings/wchar_wrappers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "strings/utfhelp.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(WideCase, MapsLettersBeyondAsciiWhateverTheLocale) {
    struct Case {
        char16_t upper, lower;
    } cases[] = {{u'A', u'a'}, {u'\u00C4', u'\u00E4'}, {u'\u03A3', u'\u03C3'}, {u'\u041F', u'\u043F'},
                 {u'\uFF21', u'\uFF41'}};
    for (const auto& c : cases) {
        EXPECT_EQ(wchar16::to_lower(c.upper), c.lower);
        EXPECT_EQ(wchar16::to_upper(c.lower), c.upper);
    }
    EXPECT_EQ(wchar16::to_lower(u'/'), u'/');
    EXPECT_EQ(wchar16::to_lower(char16_t(0xD801)), char16_t(0xD801));  // a surrogate maps to itself
    EXPECT_TRUE(wchar16::is_class(wchar16::wclass::alpha, 0xE9));
    EXPECT_TRUE(wchar16::is_class(wchar16::wclass::upper, 0x41F));
    EXPECT_TRUE(wchar16::is_class(wchar16::wclass::space, 0x3000));
    EXPECT_FALSE(wchar16::is_class(wchar16::wclass::alpha, '/'));
    EXPECT_TRUE(wchar16::is_class(wchar16::wclass::digit, '7'));
}

TEST(WideCompare, OrdersByUnitsAndFoldsCase) {
    struct Case {
        std::u16string a, b;
        int exact, nocase;
    } cases[] = {
        {u"", u"", 0, 0},
        {u"abc", u"abd", -1, -1},
        {u"ab", u"abc", -1, -1},
        {u"K\u00F6ln", u"K\u00D6LN", 1, 0},
        {u"\u00C4rger", u"\u00E4RGER", -1, 0},
        {u"\uFF5E", u"\U0001F600", 1, 1},  // UTF-16 order: surrogates sort below U+E000
        {u"\U00010400", u"\U00010428", -1, -1},  // supplementary letters do not fold per unit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(wchar16::compare(c.a.c_str(), c.b.c_str())), c.exact);
        EXPECT_EQ(sign(wchar16::compare_nocase(c.a.c_str(), c.b.c_str())), c.nocase);
        EXPECT_EQ(sign(wchar16::compare_nocase(c.b.data(), c.b.size(), c.a.data(), c.a.size())), -c.nocase);
    }
    EXPECT_EQ(wchar16::compare(nullptr, u""), 0);
}

// The UTF-8 comparisons give the same answers as converting to UTF-16 and comparing that.
TEST(WideCompare, Utf8FormAgreesWithUtf16Form) {
    const std::vector<std::string> pieces = {"a", "A", "z", "/", "\xC3\xA4", "\xC3\x84", "\xEF\xBD\x9E",
                                             "\xF0\x9F\x98\x80", "\xD0\x9F", "\xD0\xBF", "\xC3", "\x80"};
    std::mt19937 rng(7);
    auto make = [&] {
        std::string s;
        int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
        return s;
    };
    auto to16 = [](const std::string& s) {
        std::vector<char16_t> buf(s.size() * 2 + 1);
        bool bad = false;
        size_t n = utfhelp::utf8_to_utf16(s.data(), s.size(), buf.data(), buf.size(), bad);
        return std::u16string(buf.data(), n);
    };
    for (int i = 0; i < 2000; ++i) {
        std::string a = make(), b = make();
        std::u16string wa = to16(a), wb = to16(b);
        ASSERT_EQ(sign(wchar16::utf8_compare(a.data(), a.size(), b.data(), b.size())),
                  sign(wchar16::compare(wa.data(), wa.size(), wb.data(), wb.size())))
            << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        ASSERT_EQ(sign(wchar16::utf8_compare_nocase(a.data(), a.size(), b.data(), b.size())),
                  sign(wchar16::compare_nocase(wa.data(), wa.size(), wb.data(), wb.size())))
            << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    }
}

}  // namespace
