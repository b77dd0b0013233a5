#include "platform/wincodepage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Returns the converted units, or nullopt-like empty with ok=false on failure.
std::u16string to_wide(UINT cp, const std::string& in, DWORD flags = 0, bool* ok = nullptr) {
    int n = MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (ok) *ok = n > 0;
    if (n <= 0) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), out.data(), n), n);
    return out;
}

std::string to_mb(UINT cp, const std::u16string& in, const char* dflt = nullptr, BOOL* used = nullptr,
                  DWORD flags = 0) {
    int n = WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0, dflt, used);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), out.data(), n, dflt, used), n);
    return out;
}

class CodePageTest : public testing::Test {
protected:
    void TearDown() override { wincodepage::reset_host_codepages(); }
};

// Golden strings checked with Python's codecs.
TEST_F(CodePageTest, ConvertsBothWaysThroughIconv) {
    struct Case {
        UINT cp;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {1252, "\x80\x9F\xE9" "A", u"\u20AC\u0178\u00E9A"},
        {932, "\x93\xFA\x96\x7B\x83\x5C", u"\u65E5\u672C\u30BD"},  // 0x5C is a trail byte, not '\'
        {866, "\x8F\xE0\xA8\xA2\xA5\xE2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
        {65001, "K\xC3\xB6ln \xF0\x9F\x98\x80", u"K\u00F6ln \U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_wide(c.cp, c.bytes), c.text) << c.cp;
        EXPECT_EQ(to_mb(c.cp, c.text), c.bytes) << c.cp;
    }
}

TEST_F(CodePageTest, PseudoCodePagesFollowTheHost) {
    EXPECT_EQ(to_wide(CP_ACP, "\xE9"), u"\u00E9");
    EXPECT_EQ(to_wide(CP_OEMCP, "\x82"), u"\u00E9");  // 437
    wincodepage::set_host_codepages(1251, 866, 10007);
    EXPECT_EQ(GetACP(), 1251u);
    EXPECT_EQ(to_wide(CP_THREAD_ACP, "\xE9"), u"\u0439");
    EXPECT_EQ(wincodepage::resolve(CP_MACCP), 10007u);
    EXPECT_EQ(wincodepage::resolve(1252), 1252u);
}

TEST_F(CodePageTest, InvalidInputBecomesReplacementOrFailsOnRequest) {
    struct Case {
        UINT cp;
        std::string bytes;
        std::u16string replaced;
    } cases[] = {
        {1252, "a\x81" "b", u"a\uFFFDb"},                 // byte 0x81 is not defined in 1252
        {65001, "a\xC0\xAF" "b", u"a\uFFFD\uFFFDb"},      // overlong '/'
        {65001, "\xED\xA0\x80.", u"\uFFFD\uFFFD\uFFFD."}, // encoded surrogate
        {932, "\x83", u"\uFFFD"},                         // lead byte cut short
        {949, "\xA2\xE8", u"\uFFFD"},                     // iconv steps over it, then reports it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_wide(c.cp, c.bytes), c.replaced) << c.cp;
        bool ok = true;
        SetLastError(0);
        to_wide(c.cp, c.bytes, MB_ERR_INVALID_CHARS, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
}

TEST_F(CodePageTest, UnrepresentableCharactersUseTheDefaultCharacter) {
    BOOL used = FALSE;
    EXPECT_EQ(to_mb(1252, u"a\u65E5b", nullptr, &used), "a?b");
    EXPECT_TRUE(used);
    EXPECT_EQ(to_mb(1252, u"\U0001F600", "*", &used), "*");  // a pair is one character
    EXPECT_EQ(to_mb(1252, u"\uFF0F", nullptr, &used), "?");  // no "best fit" to '/'
    to_mb(1252, u"plain", nullptr, &used);
    EXPECT_FALSE(used);
    EXPECT_EQ(to_mb(65001, u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");

    char buf[8];
    BOOL u8used;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, buf, 8, nullptr, &u8used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xDC00", 1, buf, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(CodePageTest, SizesTerminatorsAndArgumentErrors) {
    char16_t w[8];
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, w, 8), 4);
    EXPECT_EQ(w[3], u'\0');
    EXPECT_EQ(MultiByteToWideChar(65001, 0, "abc", -1, w, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, w, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char b[4];
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u65E5\u672C", -1, nullptr, 0, nullptr, nullptr), 5);
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u65E5\u672C", -1, b, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    struct Bad {
        const char* in;
        int inlen;
        char16_t* out;
        int outlen;
        DWORD flags;
        DWORD error;
    } bad[] = {
        {nullptr, 3, w, 8, 0, ERROR_INVALID_PARAMETER},
        {"abc", 0, w, 8, 0, ERROR_INVALID_PARAMETER},
        {"abc", -2, w, 8, 0, ERROR_INVALID_PARAMETER},
        {"abc", 3, nullptr, 8, 0, ERROR_INVALID_PARAMETER},
        {"abc", 3, w, -1, 0, ERROR_INVALID_PARAMETER},
        {"abc", 3, w, 8, MB_PRECOMPOSED, ERROR_INVALID_FLAGS},  // UTF-8 takes no such flag
    };
    for (const auto& c : bad) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(65001, c.flags, c.in, c.inlen, c.out, c.outlen), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", 3, w, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CodePageTest, CodePageQueries) {
    EXPECT_TRUE(IsValidCodePage(1252));
    EXPECT_TRUE(IsValidCodePage(65001));
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_FALSE(IsValidCodePage(CP_ACP));

    CPINFO info;
    ASSERT_TRUE(GetCPInfo(932, &info));
    EXPECT_EQ(info.MaxCharSize, 2u);
    EXPECT_EQ(info.LeadByte[0], 0x81);
    EXPECT_EQ(info.DefaultChar[0], '?');
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    EXPECT_EQ(info.MaxCharSize, 1u);
    EXPECT_FALSE(GetCPInfo(12345, &info));

    CPINFOEXW ex;
    ASSERT_TRUE(GetCPInfoExW(65001, 0, &ex));
    EXPECT_EQ(std::u16string(ex.CodePageName), u"65001 (UTF-8)");
    EXPECT_EQ(ex.CodePage, 65001u);
    ASSERT_TRUE(GetCPInfoExW(CP_ACP, 0, &ex));
    EXPECT_EQ(ex.CodePage, 1252u);
    ASSERT_TRUE(GetCPInfoExW(857, 0, &ex));  // known to iconv only by its number
    EXPECT_EQ(std::u16string(ex.CodePageName), u"857 (CP857)");
}

// Without "best fit" only characters with an exact round trip are written (python's cp932 codec
// refuses U+00A5 as well); glibc's best fit turns U+00A5 into '\', a path separator.
TEST_F(CodePageTest, NoBestFitWritesOnlyExactCharacters) {
    for (UINT cp : {932u, 51932u}) {
        BOOL used = FALSE;
        EXPECT_EQ(to_mb(cp, u"a\u00A5b", nullptr, &used, WC_NO_BEST_FIT_CHARS), "a?b") << cp;
        EXPECT_TRUE(used);
        EXPECT_EQ(to_mb(cp, u"\u00A5", "*", &used, WC_NO_BEST_FIT_CHARS), "*") << cp;
        EXPECT_EQ(to_mb(cp, u"\u00A5", nullptr, &used), "\\") << cp;  // the flag is what asks for it
        used = TRUE;
        EXPECT_EQ(to_mb(cp, u"\u65E5", nullptr, &used, WC_NO_BEST_FIT_CHARS), to_mb(cp, u"\u65E5")) << cp;
        EXPECT_FALSE(used);
    }
    // Exact characters beside a best fit are kept, the fullwidth backslash among them.
    EXPECT_EQ(to_mb(932, u"\u65E5\u00A5\uFF3C/", nullptr, nullptr, WC_NO_BEST_FIT_CHARS), "\x93\xFA?\x81\x5F/");
    EXPECT_EQ(to_mb(932, u"x\xD800" "y\U0001F600", nullptr, nullptr, WC_NO_BEST_FIT_CHARS), "x?y?");
    // Code pages with a shift state take no flags.
    char buf[16];
    for (UINT cp : {50220u, 65000u}) {
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, u"a", 1, buf, 16, nullptr, nullptr), 0) << cp;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    }
}

// The size a query answers is what the conversion needs: a buffer of exactly that size takes the
// text, one byte less does not. (EUC-JP asks iconv for room it does not use before it finds a
// character unmappable, which made the exact buffer fail and the text get lost.)
TEST_F(CodePageTest, TheSizeQueryAnswersWhatTheConversionNeeds) {
    const std::u16string texts[] = {u"\u20AC", u"a\u20AC\u00E9\u3042b", u"\xD800", u"\u00A5\u2603x",
                                    std::u16string(300, u'a') + u"\u20AC\U0001F600"};
    for (UINT cp : {51932u, 932u, 936u, 949u, 950u, 54936u, 1252u, 37u, 1200u, 12000u}) {
        for (DWORD flags : {DWORD{0}, WC_NO_BEST_FIT_CHARS}) {
            for (const auto& t : texts) {
                const int len = static_cast<int>(t.size());
                const int n = WideCharToMultiByte(cp, flags, t.data(), len, nullptr, 0, nullptr, nullptr);
                ASSERT_GT(n, 0) << cp;
                std::string out(static_cast<size_t>(n), '\0');
                EXPECT_EQ(WideCharToMultiByte(cp, flags, t.data(), len, out.data(), n, nullptr, nullptr), n)
                    << cp << " flags " << flags << " units " << len;
                if (n == 1) continue;  // a size of 0 is the query itself
                SetLastError(0);
                EXPECT_EQ(WideCharToMultiByte(cp, flags, t.data(), len, out.data(), n - 1, nullptr, nullptr), 0);
                EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
            }
        }
    }
}

// The default character is the code page's own: a whole unit in UTF-16 and UTF-32, 0x6F in EBCDIC
// (python: '?'.encode('cp037') == b'o').
TEST_F(CodePageTest, TheDefaultCharacterIsOneCharacterOfTheCodePage) {
    using namespace std::string_literals;
    EXPECT_EQ(to_mb(1200, u"a\xD800" "b"), "a\0?\0b\0"s);
    EXPECT_EQ(to_mb(1201, u"a\xD800" "b"), "\0a\0?\0b"s);
    EXPECT_EQ(to_mb(12000, u"\xDC00"), "?\0\0\0"s);
    EXPECT_EQ(to_mb(1200, u"\xDC00", "*"), "*\0"s);
    EXPECT_EQ(to_mb(37, u"a\u20AC"), "\x81\x6F");
    CPINFO info;
    ASSERT_TRUE(GetCPInfo(37, &info));
    EXPECT_EQ(info.DefaultChar[0], 0x6F);
}

// A names or paths code page must not decode other bytes to '/', '\' or '.' (python's codecs agree
// on every byte and pair of bytes for the code pages below).
TEST_F(CodePageTest, CodePagesThatSpellSeparatorsAreKnown) {
    for (UINT cp : {37u, 500u, 65000u, 50220u, 1200u, 12001u}) EXPECT_FALSE(wincodepage::keeps_separators(cp)) << cp;
    for (UINT cp : {65001u, 1252u, 437u, 932u, 51932u, 936u, 949u, 950u}) EXPECT_TRUE(wincodepage::keeps_separators(cp)) << cp;
    EXPECT_TRUE(wincodepage::keeps_separators(CP_ACP));
    wincodepage::set_host_codepages(37, 437, 10000);
    EXPECT_FALSE(wincodepage::keeps_separators(CP_ACP));  // the pseudo code page is resolved first
}

// Each thread has its own converters; concurrent conversions do not disturb one another.
TEST_F(CodePageTest, ThreadsConvertConcurrently) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                if (to_wide(932, "\x93\xFA\x96\x7B") != u"\u65E5\u672C") ++failures[t];
                if (to_mb(50220, u"\u65E5") != "\x1B$BF|\x1B(B") ++failures[t];  // stateful: shifts back
            }
        });
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
