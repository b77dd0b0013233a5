#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "diag/xflag.h"
#include "strings/ustring.h"
#include "testing/log_capture.h"

namespace {

// Lines holding text since the last call; forgets them.
int take(log_capture& cap, const char* text) {
    const int n = cap.count(text);
    cap.clear();
    return n;
}


// Restores the debug switch words a test changes.
class XflagGuard {
public:
    XflagGuard() { std::copy(std::begin(xflag), std::end(xflag), saved_); }
    ~XflagGuard() { std::copy(std::begin(saved_), std::end(saved_), xflag); }

private:
    uint32_t saved_[32];
};

TEST(UstringSearch, FindFamily) {
    const ustring s("abcabc");
    EXPECT_EQ(s.findchar(0, 'c'), 2);
    EXPECT_EQ(s.findchar(3, 'c'), 5);
    EXPECT_EQ(s.findchar(6, 'c'), -1);
    EXPECT_EQ(ustring("  x").findchar(0, static_cast<char>(~' ')), 2);
    EXPECT_EQ(ustring("   ").findchar(0, static_cast<char>(~' ')), -1);
    EXPECT_EQ(s.rfindchar('a'), 3);
    EXPECT_EQ(s.rfindchar('z'), -1);
    EXPECT_EQ(s.find(ustring("ca")), 2);
    EXPECT_EQ(s.find(ustring("bc"), 2), 4);
    EXPECT_EQ(s.find(ustring(""), 0), -1);
    EXPECT_EQ(s.find(ustring("a"), -1), -1);
    EXPECT_EQ(s.find(ustring("a"), 6), -1);
    EXPECT_TRUE(s.contains(ustring("cab")));
    EXPECT_FALSE(s.contains(ustring("cb")));
    EXPECT_TRUE(s.contains_char('b'));
    EXPECT_FALSE(ustring().contains_char('b'));
    unsigned char found = 0;
    EXPECT_TRUE(ustring("ab\xC3\xA4").contains_char_range(0x80, 0xFF, &found));
    EXPECT_EQ(found, 0xC3);
    EXPECT_FALSE(ustring("abc").contains_char_range('x', 'z', &found));
    EXPECT_TRUE(ustring("a\\b").has_path_separator());
    EXPECT_TRUE(ustring("a/b").has_path_separator());
    EXPECT_FALSE(ustring("ab").has_path_separator());
    EXPECT_EQ(ustring("a\\b\\c").rfind_backslash_from(2), 1);
    EXPECT_EQ(ustring("a\\b\\c").rfind_backslash_from(0), -1);
}

TEST(UstringSearch, ReplaceAndTrim) {
    EXPECT_EQ(ustring("aaaa").replace(ustring("aa"), ustring("a")).to_std_string(), "aa");
    EXPECT_EQ(ustring("aaaa").replace_repeated(ustring("aa"), ustring("a")).to_std_string(), "a");
    EXPECT_EQ(ustring("a//b///c").replace_repeated(ustring("//"), ustring("/")).to_std_string(),
              "a/b/c");
    EXPECT_EQ(ustring("xabcbcy").replace_repeated(ustring("abc"), ustring("a")).to_std_string(),
              "xay");
    EXPECT_EQ(ustring("abab").replace_repeated(ustring("ab"), ustring("")).bytelength(), 0);
    {
        // A replacement holding the pattern would loop for ever: one pass, reported.
        log_capture cap;
        EXPECT_EQ(ustring("ab").replace_repeated(ustring("a"), ustring("aa")).to_std_string(),
                  "aab");
        EXPECT_EQ(take(cap, "!rep.contains(pat)"), 1);
    }
    EXPECT_EQ(ustring("a.b.c").replace(ustring("."), ustring("::")).to_std_string(), "a::b::c");
    EXPECT_EQ(ustring("abc").replace(ustring(""), ustring("x")).to_std_string(), "abc");
    EXPECT_EQ(ustring("a/b/c").replace_char('/', '\\').to_std_string(), "a\\b\\c");
    EXPECT_EQ(ustring("a b").replace_char_str(' ', ustring("%20")).to_std_string(), "a%20b");

    struct Case {
        const char* text;
        int kind;
        const char* want;
    };
    const Case trims[] = {
        {"///", 0, ""},   {"///", 1, ""},    {"///", 2, ""},      {"//a//", 0, "a//"},
        {"//a//", 1, "//a"}, {"//a//", 2, "a"}, {"//a//", 7, "//a//"}, {"a", 2, "a"},
        {"", 2, ""},
    };
    for (const auto& c : trims) {
        EXPECT_EQ(ustring(c.text).trim(c.kind, '/').to_std_string(), c.want)
            << c.text << " kind " << c.kind;
    }
    EXPECT_EQ(ustring("///").rstrip('/').to_std_string(), "///");
    EXPECT_EQ(ustring("a//").rstrip('/').to_std_string(), "a");
    EXPECT_EQ(ustring("a").rstrip('/').to_std_string(), "a");
}

TEST(UstringSearch, CaseConversion) {
    EXPECT_EQ(ustring("Hello, World 1").toupper().to_std_string(), "HELLO, WORLD 1");
    EXPECT_EQ(ustring("Hello, World 1").tolower().to_std_string(), "hello, world 1");
    // Multi-byte UTF-8 goes through UTF-16; ASCII letters in it convert in any locale.
    EXPECT_EQ(ustring("abc\xC3\xA4").toupper().to_std_string().substr(0, 3), "ABC");
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        EXPECT_EQ(ustring("stra\xC3\x9F" "e \xC3\xA4").toupper().to_std_string(),
                  "STRA\xC3\x9F" "E \xC3\x84");
        EXPECT_EQ(ustring("\xC3\x84").tolower().to_std_string(), "\xC3\xA4");
        // A mapped character may need fewer bytes: dotless i (two bytes) becomes I.
        EXPECT_EQ(ustring("x\xC4\xB1").toupper().to_std_string(), "XI");
        // Beyond the basic plane (a surrogate pair in UTF-16) nothing is mapped.
        EXPECT_EQ(ustring("\xF0\x90\x90\xA8").toupper().to_std_string(), "\xF0\x90\x90\xA8");
    }
    std::setlocale(LC_CTYPE, saved.c_str());

    // Not UTF-8: bytes, unless the UTF-16 path is forced, which cannot take it.
    XflagGuard g;
    log_capture cap;
    const ustring latin1("ab\xE4");
    EXPECT_EQ(latin1.toupper().to_std_string().substr(0, 2), "AB");
    xflag[18] |= 0x10000;
    EXPECT_EQ(latin1.toupper().to_std_string(), "ab\xE4");
    EXPECT_EQ(take(cap, "(xflag[18] & 32768) != 0"), 1);
    xflag[18] |= 0x8000;  // quiet: the same result, no report
    EXPECT_FALSE(ustring("ab\xE4").isprint());
    EXPECT_EQ(take(cap, "(xflag[18] & 32768) != 0"), 0);
}

TEST(UstringSearch, CharacterClasses) {
    struct Case {
        const char* text;
        bool print, alpha, digit, xdigit, decimal, number;
    };
    const Case cases[] = {
        {"", false, false, false, false, false, false},
        {"abc", true, true, false, true, false, true},
        {"123", true, false, true, true, true, true},
        {"12.5", true, false, false, false, true, false},
        {"-3", true, false, false, false, true, true},
        {".", true, false, false, false, true, false},
        {"+", true, false, false, false, false, false},
        {"1.2.3", true, false, false, false, false, false},
        {"0x1F", true, false, false, false, false, true},
        {"-ff", true, false, false, false, false, true},
        {"x1", true, false, false, false, false, false},
        {"a\tb", false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const ustring s(c.text);
        EXPECT_EQ(s.isprint(), c.print) << c.text;
        EXPECT_EQ(s.isalpha(), c.alpha) << c.text;
        EXPECT_EQ(s.isdigit(), c.digit) << c.text;
        EXPECT_EQ(s.isxdigit(), c.xdigit) << c.text;
        EXPECT_EQ(s.is_decimal_number(), c.decimal) << c.text;
        EXPECT_EQ(s.is_number(), c.number) << c.text;
    }
    // Multi-byte UTF-8 is tested per UTF-16 unit, in any locale.
    EXPECT_TRUE(ustring("\xC3\xA4" "b").isalpha());
    EXPECT_TRUE(ustring("\xC3\xA4 b").isprint());
    EXPECT_FALSE(ustring("1\xC3\xA4").is_number());
    EXPECT_FALSE(ustring("\xC3\xA4").isdigit());
    EXPECT_TRUE(is_ascii_print('~'));
    EXPECT_FALSE(is_ascii_print(0x7F));
    EXPECT_FALSE(is_ascii_print(0xE4));
}

TEST(UstringSearch, Escaping) {
    struct Case {
        const char* text;
        const char* escaped;
        bool changed;
    };
    const Case cases[] = {
        {"a/b", "a((slash))b", true},
        {"/x", "((slash))x", true},
        {"a\\b", "a((backslash))b", true},
        {"/", "root", true},
        {".", "curr", true},
        {"plain", "plain", false},
    };
    for (const auto& c : cases) {
        ustring out;
        EXPECT_EQ(ustring(c.text).escape_path_chars(out), c.changed) << c.text;
        EXPECT_EQ(out.to_std_string(), c.escaped) << c.text;
        ustring back;
        EXPECT_EQ(out.unescape_path_chars(back), c.changed) << c.text;
        EXPECT_EQ(back.to_std_string(), c.changed ? c.text : c.escaped) << c.text;
    }
    ustring out;
    EXPECT_TRUE(ustring("ROOT").unescape_path_chars(out));
    EXPECT_EQ(out.to_std_string(), "/");
    EXPECT_FALSE(ustring("a(b").unescape_path_chars(out));
    EXPECT_EQ(out.to_std_string(), "a(b");

    EXPECT_EQ(ustring("a%b\x01\xFF").escape_nonprint().to_std_string(), "a%b%01%FF");
    EXPECT_EQ(ustring("a b").quote_if_blank().to_std_string(), "\"a b\"");
    EXPECT_EQ(ustring("a \"b").quote_if_blank().to_std_string(), "'a \"b'");
    EXPECT_EQ(ustring("a \"b'").quote_if_blank().to_std_string(), "a \"b'");
    EXPECT_EQ(ustring("ab").quote_if_blank().to_std_string(), "ab");
}

}  // namespace
