#include "strings/utfhelp.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/log_capture.h"

namespace {

using u16 = std::u16string;

std::string bytes(std::initializer_list<unsigned> b) {
    std::string s;
    for (unsigned x : b) s.push_back(static_cast<char>(x));
    return s;
}

u16 to16(const std::string& s, bool& bad) {
    std::vector<char16_t> buf(s.size() * 2 + 1);
    size_t n = utfhelp::utf8_to_utf16(s.data(), s.size(), buf.data(), buf.size(), bad);
    return u16(buf.data(), n);
}

std::string to8(const u16& w, bool& bad) {
    std::string out(w.size() * 3 + 1, '\0');
    size_t n = utfhelp::utf16_to_utf8(w.data(), w.size(), out.data(), out.size(), bad);
    out.resize(n);
    return out;
}

TEST(UtfCheck, ClassifiesPlainValidAndInvalid) {
    struct Case {
        std::string text;
        unsigned flags;
    } cases[] = {
        {"", utfhelp::flags_plain},
        {"abc", utfhelp::flags_plain},
        {bytes({0xC3, 0xA9}), utfhelp::flags_utf8},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), utfhelp::flags_utf8},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), utfhelp::flags_utf8},  // U+10FFFF
        {bytes({0xC3}), utfhelp::flags_not_utf8},
        {bytes({0xC0, 0x80}), utfhelp::flags_not_utf8},
        {bytes({0xC0, 0xAF}), utfhelp::flags_not_utf8},
        {bytes({0xE0, 0x80, 0x80}), utfhelp::flags_not_utf8},
        {bytes({0xF4, 0x90, 0x80, 0x80}), utfhelp::flags_not_utf8},
        {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), utfhelp::flags_not_utf8},
        {bytes({0xED, 0xA0, 0x80}), utfhelp::flags_utf8},      // encoded surrogate: a lone D800
        {bytes({0xED, 0xBF, 0xBF}), utfhelp::flags_utf8},      // encoded surrogate: a lone DFFF
        {"long ascii prefix " + bytes({0x80}), utfhelp::flags_not_utf8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utfhelp::check_flags(c.text.data(), static_cast<int64_t>(c.text.size())), c.flags)
            << testing::PrintToString(c.text);
    EXPECT_EQ(utfhelp::check_flags(nullptr, 5), utfhelp::flags_plain);
    EXPECT_EQ(utfhelp::check_flags("\xC3\xA9", -1), utfhelp::flags_utf8);
    EXPECT_TRUE(utfhelp::is_legal_utf8(bytes({'a', 0, 0xC3, 0xA9}).data(), 4));  // zero is ordinary
}

// Every malformed sequence decodes to U+FFFD with the flag set, never to an ASCII character.
TEST(UtfDecode, MalformedSequencesNeverBecomeAscii) {
    struct Case {
        std::string text;
        int length;  // bytes the bad sequence spans
    } cases[] = {
        {bytes({0xAF}), 1},                    // stray continuation ('/' | 0x80)
        {bytes({0x85}), 1},
        {bytes({0xC0, 0xAF}), 1},              // overlong '/'
        {bytes({0xC1, 0x9C}), 1},              // overlong '\'
        {bytes({0xC0, 0xAE}), 1},              // overlong '.'
        {bytes({0xE0, 0x80, 0xAF}), 1},        // three-byte overlong '/'
        {bytes({0xF0, 0x80, 0x80, 0xAF}), 1},  // four-byte overlong '/'
        {bytes({0xF4, 0x90, 0x80, 0x80}), 1},  // 0x110000
        {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 1},
        {bytes({0xFE}), 1},
        {bytes({0xFF}), 1},
        {bytes({0xC3}), 1},                    // cut short by the end
        {bytes({0xE2, 0x82}), 2},
        {bytes({0xF0, 0x9F, 0x98}), 3},
        {bytes({0xE2, 0x41}), 1},              // the 'A' is not swallowed
    };
    for (const auto& c : cases) {
        bool bad = false;
        const char* p = c.text.c_str();
        EXPECT_EQ(utfhelp::decode_utf8_char(p, bad), utfhelp::bad_char) << testing::PrintToString(c.text);
        EXPECT_TRUE(bad);
        EXPECT_EQ(utfhelp::next_char(p) - p, c.length) << testing::PrintToString(c.text);
        bool bad2 = false;
        u16 w = to16(c.text, bad2);
        EXPECT_TRUE(bad2);
        for (char16_t u : w) EXPECT_TRUE(u >= 0x80 || c.text.find(static_cast<char>(u)) != std::string::npos);
    }
}

TEST(UtfDecode, WellFormedCharactersAndFlagIsSticky) {
    bool bad = false;
    EXPECT_EQ(utfhelp::decode_utf8_char("\xE2\x82\xAC", bad), 0x20ACu);
    EXPECT_EQ(utfhelp::decode_utf8_char("\xF0\x9F\x98\x80", bad), 0x1F600u);
    EXPECT_EQ(utfhelp::decode_utf8_char("", bad), 0u);
    EXPECT_FALSE(bad);
    utfhelp::decode_utf8_char("\xE2\x41", bad);
    EXPECT_TRUE(bad);
    utfhelp::decode_utf8_char("a", bad);
    EXPECT_TRUE(bad);

    // The counted step stops at its count even when the bytes beyond would continue the sequence.
    const char* p = "\xC3\xA9";
    bool b2 = false;
    EXPECT_EQ(utfhelp::decode_utf8_step(p, 1, b2), utfhelp::bad_char);
    EXPECT_TRUE(b2);
}

TEST(UtfEncode, EncodesAndPacksScalarValues) {
    struct Case {
        uint32_t cp;
        std::string utf8;
    } cases[] = {
        {0x41, "A"},
        {0xE9, "\xC3\xA9"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0xD800, "\xED\xA0\x80"},   // a surrogate travels as its three-byte form
        {0x110000, "\xEF\xBF\xBD"}, // above the range
    };
    for (const auto& c : cases) {
        char buf[4];
        int len = 0;
        utfhelp::encode_utf8_char(c.cp, len, buf);
        EXPECT_EQ(std::string(buf, len), c.utf8) << std::hex << c.cp;
        uint64_t packed = utfhelp::pack_utf8_char(c.cp);
        std::string unpacked;
        for (; packed; packed >>= 8) unpacked.push_back(static_cast<char>(packed & 0xFF));
        EXPECT_EQ(unpacked, c.utf8);
    }
    EXPECT_EQ(utfhelp::utf8_length_of(0x7F), 1);
    EXPECT_EQ(utfhelp::utf8_length_of(0x10000), 4);
    EXPECT_EQ(utfhelp::utf8_length_of(0x4000000), 6);
    EXPECT_EQ(utfhelp::bytes_in_char("\xFC"), 6);
    EXPECT_EQ(utfhelp::bytes_in_char("\x80"), 1);
}

TEST(UtfStep, ForwardAndBackwardAgree) {
    const std::string texts[] = {
        "a\xC3\xA9z",
        bytes({0x80, 0x41, 0x42, 0xC3, 0xA9}),
        bytes({0xE2, 0x82, 0xE2, 0x82, 0xAC, 0x2F}),
        bytes({0xC3, 0x80, 0x80, 0x80, 0x80, 0x80, 0xF0, 0x9F, 0x98, 0x80}),
        bytes({0xF0, 0x9F, 0x98, 0x2F, 0xED, 0xA0, 0x80}),
    };
    for (const auto& t : texts) {
        const char* b = t.c_str();
        std::vector<const char*> starts;
        for (const char* p = b; *p; p = utfhelp::next_char(p)) starts.push_back(p);
        const char* p = b + t.size();
        EXPECT_EQ(utfhelp::next_char(p), p);  // stays at the terminator
        for (size_t i = starts.size(); i-- > 0;) {
            p = utfhelp::prev_char(b, p);
            EXPECT_EQ(p, starts[i]) << testing::PrintToString(t) << " at " << i;
        }
        EXPECT_EQ(utfhelp::prev_char(b, b), b);
    }
    EXPECT_EQ(utfhelp::next_char(nullptr), nullptr);
    const char* t = "ab";
    log_capture log;
    EXPECT_EQ(utfhelp::prev_char(t + 1, t), t);  // before the start: reported, unchanged
    EXPECT_EQ(log.count("s >= strbegin"), 1);
}

TEST(UtfConvert, CapacityLimitsStoringNotCounting) {
    char16_t out[4] = {0, 0, 0, 0};
    bool bad = false;
    EXPECT_EQ(utfhelp::utf8_to_utf16("\xF0\x9F\x98\x80", out, 2, bad), 2);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    out[0] = out[1] = 0;
    EXPECT_EQ(utfhelp::utf8_to_utf16("\xF0\x9F\x98\x80", out, 1, bad), 2);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(utfhelp::utf8_to_utf16("abc", nullptr, 4, bad), -1);
    EXPECT_EQ(utfhelp::utf8_to_utf16("a\xC3", out, 4, bad), -1);
    EXPECT_TRUE(bad);
    EXPECT_EQ(utfhelp::utf8_to_utf16("abc", out, 4, bad), -1);  // the flag came in set

    char buf[8] = {};
    EXPECT_EQ(utfhelp::utf16_to_utf8(u"\xD83D\xDE00", buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utfhelp::utf16_to_utf8(u"\xD83D\xDE00", buf, 2), 4);
    EXPECT_EQ(utfhelp::utf16_to_utf8(nullptr, buf, 8), -1);
    bool bad16 = false;
    EXPECT_EQ(utfhelp::utf16_to_utf8(u"\xD800", buf, 8, bad16), 3);
    EXPECT_EQ(std::string(buf, 3), "\xED\xA0\x80");
    EXPECT_FALSE(bad16);

    EXPECT_EQ(utfhelp::utf8_length_of_utf16(u"\xD83D\xDE00"), 4);
    EXPECT_EQ(utfhelp::utf8_length_of_utf16(u"\xD800" u"A"), 4);
    EXPECT_EQ(utfhelp::utf8_length_of_utf16(nullptr), 0);
    const char32_t ucs4[] = {0x41, 0xE9, 0x1F600, 0};
    EXPECT_EQ(utfhelp::utf8_length_of_ucs4(ucs4), 1 + 2 + 4);
    bool b = false;
    EXPECT_EQ(utfhelp::utf16_length_of_utf8("a\xF0\x9F\x98\x80\xC3\xA9", b), 4);
    EXPECT_FALSE(b);
}

// Windows names are UTF-16 and may hold unpaired surrogates: each must come back from UTF-8 unit for
// unit, so two names never become one (they did when every lone surrogate became U+FFFD).
TEST(UtfConvert, UnpairedSurrogatesSurviveTheRoundTrip) {
    const u16 names[] = {
        u16(u"a\xD800" "b"), u16(u"a\xDBFF" "b"), u16(u"a\xDC00" "b"), u16(u"a\xFFFD" "b"),
        u16(u"\xDC00\xD800"),  // a low before a high surrogate is two lone ones, not a pair
        u16(u"x\xD83D"),        // a high surrogate cut off by the end
        u16(u"\xD83D\xDE00"),  // a real pair stays a pair
    };
    std::vector<std::string> seen;
    for (const auto& w : names) {
        bool bad = false;
        std::string u8 = to8(w, bad);
        EXPECT_FALSE(bad);
        EXPECT_EQ(utfhelp::check_flags(u8.data(), static_cast<int64_t>(u8.size())), utfhelp::flags_utf8);
        EXPECT_EQ(static_cast<int64_t>(u8.size()), utfhelp::utf8_length_of_utf16(w.data(), w.size()));
        EXPECT_EQ(to16(u8, bad), w);
        EXPECT_FALSE(bad);
        for (const auto& s : seen) EXPECT_NE(s, u8);
        seen.push_back(u8);
    }
    // The same bytes as python's "surrogatepass" error handler writes them.
    bool bad = false;
    EXPECT_EQ(to8(u16(u"a\xD800" "b\xDFFF"), bad), "a\xED\xA0\x80" "b\xED\xBF\xBF");
    bool b2 = false;
    EXPECT_EQ(utfhelp::decode_utf8_char("\xED\xB0\x80", b2), 0xDC00u);
    EXPECT_FALSE(b2);

    // Nor do two UTF-8 texts give one UTF-16 text: the six-byte spelling of U+1F600 is not legal,
    // its high half becomes U+FFFD, also for the character decoder.
    const std::string split_pair = bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80});
    EXPECT_EQ(utfhelp::check_flags(split_pair.data(), 6), utfhelp::flags_not_utf8);
    bool split_bad = false;
    EXPECT_EQ(to16(split_pair, split_bad), u16(u"\xFFFD\xDE00"));
    EXPECT_TRUE(split_bad);
    split_bad = false;
    EXPECT_EQ(utfhelp::decode_utf8_char(split_pair.c_str(), split_bad), utfhelp::bad_char);
    EXPECT_TRUE(split_bad);
    EXPECT_EQ(utfhelp::next_char(split_pair.c_str()), split_pair.c_str() + 3);
    split_bad = false;
    const char* at = split_pair.c_str();
    EXPECT_EQ(utfhelp::decode_utf8_step(at, 6, split_bad), utfhelp::bad_char);
    EXPECT_TRUE(split_bad);
    split_bad = false;
    EXPECT_EQ(utfhelp::utf16_length_of_utf8(split_pair.data(), 6, split_bad), 2);
    EXPECT_TRUE(split_bad);
    const std::string apart = bytes({0xED, 0xA0, 0xBD, 'x', 0xED, 0xB8, 0x80});  // two lone halves
    EXPECT_EQ(utfhelp::check_flags(apart.data(), 7), utfhelp::flags_utf8);

    // The strict form (the Windows UTF-8 code page) still refuses surrogates both ways.
    char16_t w16[4];
    bool strict_bad = false;
    EXPECT_EQ(utfhelp::utf8_to_utf16("\xED\xA0\x80", 3, w16, 4, strict_bad, true), 3u);
    EXPECT_TRUE(strict_bad);
    EXPECT_EQ(w16[0], utfhelp::bad_char);
    char b8[8];
    strict_bad = false;
    EXPECT_EQ(utfhelp::utf16_to_utf8(u"\xD800", 1, b8, 8, strict_bad, true), 3u);
    EXPECT_TRUE(strict_bad);
    EXPECT_EQ(std::string(b8, 3), "\xEF\xBF\xBD");
}

// Valid text round-trips and agrees with glibc's iconv.
TEST(UtfConvert, AgreesWithIconvOnValidText) {
    const std::string texts[] = {
        "plain ascii text that is longer than eight bytes",
        "K\xC3\xB6ln \xE2\x82\xAC 10 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
        "\xF0\x9F\x98\x80 smile \xF4\x8F\xBF\xBF end",
        "\xEF\xBF\xBF\xEE\x80\x80\xD7\x90",
    };
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (const auto& t : texts) {
        bool bad = false;
        u16 ours = to16(t, bad);
        EXPECT_FALSE(bad);
        std::vector<char> out(t.size() * 4 + 4);
        char* in = const_cast<char*>(t.data());
        size_t inleft = t.size(), outleft = out.size();
        char* o = out.data();
        ASSERT_NE(iconv(cd, &in, &inleft, &o, &outleft), static_cast<size_t>(-1));
        size_t units = (out.size() - outleft) / 2;
        ASSERT_EQ(ours.size(), units);
        for (size_t i = 0; i < units; ++i)
            EXPECT_EQ(ours[i], static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                                     static_cast<unsigned char>(out[2 * i + 1]) << 8));
        bool bad8 = false;
        EXPECT_EQ(to8(ours, bad8), t);
        EXPECT_FALSE(bad8);
        EXPECT_EQ(utfhelp::utf16_length_of_utf8(t.c_str(), bad), static_cast<int64_t>(units));
        EXPECT_EQ(utfhelp::utf8_length_of_utf16(ours.c_str()), static_cast<int64_t>(t.size()));
    }
    iconv_close(cd);
}

// Malformed input is replaced the way Python's codec does it ("maximal subpart" replacement).
TEST(UtfConvert, ReplacementAgreesWithPython) {
    if (std::FILE* f = std::fopen("/usr/bin/python3", "r")) std::fclose(f);
    else GTEST_SKIP() << "no /usr/bin/python3";
    const std::string input = bytes({'a', 0xC0, 0xAF, 'b', 0xE2, 0x82, '/', 0xF4, 0x90,
                                     0x80, 0x80, 0xF0, 0x9F, 0x98, '.', 0x80, 0xBF, 0xC3, 0xA9, 0xF8,
                                     0x88, 0x80, 0x80, 0x80, '\\', 0xFE, 0xE2, 0x82, 0xAC});
    std::string hex;
    for (unsigned char c : input) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        hex += h;
    }
    std::string cmd = "/usr/bin/python3 -c \"import sys; print(bytes.fromhex('" + hex +
                      "').decode('utf-8','replace').encode('utf-16-le').hex())\"";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    std::string expect_hex(line);
    while (!expect_hex.empty() && (expect_hex.back() == '\n' || expect_hex.back() == '\r')) expect_hex.pop_back();

    bool bad = false;
    u16 ours = to16(input, bad);
    EXPECT_TRUE(bad);
    std::string ours_hex;
    for (char16_t u : ours) {
        char h[5];
        std::snprintf(h, sizeof h, "%02x%02x", u & 0xFF, u >> 8);
        ours_hex += h;
    }
    EXPECT_EQ(ours_hex, expect_hex);
    bool bad2 = false;
    EXPECT_EQ(utfhelp::utf16_length_of_utf8(input.data(), input.size(), bad2), static_cast<int64_t>(ours.size()));
}

}  // namespace
