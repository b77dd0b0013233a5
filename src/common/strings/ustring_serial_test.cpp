#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "strings/serialio.h"
#include "strings/ustring.h"
#include "strings/utfhelp.h"
#include "util/hashcode.h"
#include "testing/log_capture.h"

namespace {

// Lines holding text since the last call; forgets them.
int take(log_capture& cap, const char* text) {
    const int n = cap.count(text);
    cap.clear();
    return n;
}

std::string str(const ustring& s) { return std::string(s.c_str(), s.bytelength()); }
// Exactly the bytes of s, zero bytes included.
ustring bytes(const std::string& s) {
    ustring u;
    if (!s.empty()) std::memcpy(u.getbuffer(static_cast<int>(s.size())), s.data(), s.size());
    return u;
}

const ustring kUmlauts("\xC3\xA4\xC3\xB6");  // two characters, four bytes

TEST(UstringChars, LengthAndCharacterSafeSubstrings) {
    EXPECT_EQ(ustring("\xC3\xA4" "b").charlength(), 2);
    EXPECT_EQ(ustring("plain").charlength(), 5);
    EXPECT_EQ(ustring("a\xFF" "b").charlength(), 3);  // not UTF-8: bytes
    EXPECT_EQ(ustring().charlength(), 0);

    EXPECT_EQ(str(kUmlauts.substr_chars(1, 0)), "\xC3\xB6");  // inside a character: next one
    EXPECT_EQ(str(kUmlauts.substr_chars(0, 3)), "\xC3\xA4");  // never cuts a character
    EXPECT_EQ(str(kUmlauts.substr_chars(0, 1)), "");
    EXPECT_EQ(str(kUmlauts.substr_chars(4, 0)), "");
    EXPECT_EQ(str(ustring("abcdef").substr_chars(2, 3)), "cde");
}

TEST(UstringChars, IteratorSteps) {
    const ustring plain("abc");
    auto end = plain.cpend();
    EXPECT_EQ((end - 1).at(0), static_cast<uint32_t>('c'));
    EXPECT_TRUE(end + -1 == end);  // at the end, + does not move
    auto first = plain.cpbegin();
    EXPECT_EQ(first.get_and_back(), utfhelp::bad_char);
    EXPECT_EQ(first.at(0), static_cast<uint32_t>('a'));
    EXPECT_EQ(first.at(3), utfhelp::bad_char);  // the terminating zero
    EXPECT_EQ(first.at(-1), utfhelp::bad_char);
    EXPECT_EQ(end - first, 3);
    EXPECT_EQ(first - end, -3);
    EXPECT_TRUE(first < end);
    EXPECT_EQ((first - 5), first);  // never before the first byte

    const ustring u("x\xC3\xA4y");
    auto it = u.cpbegin();
    it += 1;
    EXPECT_EQ(it.at(0), 0xE4u);
    EXPECT_EQ(it.at(1), static_cast<uint32_t>('y'));
    EXPECT_EQ(u.cpend() - it, 2);
    EXPECT_EQ(str(it.substr(1)), "\xC3\xA4");
    EXPECT_EQ(str(it.substr(1, 2)), "y");
    EXPECT_EQ(str(it.substr(2, 1)), "");
    EXPECT_EQ(str(it.rest()), "\xC3\xA4y");
    auto back = u.cpend();
    EXPECT_EQ(back.back_and_get(), static_cast<uint32_t>('y'));
    EXPECT_EQ(back.back_and_get(), 0xE4u);
    EXPECT_EQ(back.get_and_back(), 0xE4u);
    EXPECT_EQ(back, u.cpbegin());
    EXPECT_EQ(str(ustring(u.cpbegin() + 1, u.cpend())), "\xC3\xA4y");
    EXPECT_EQ(str(ustring(u.cpend(), u.cpbegin())), "");

    // Iterators over different bodies never compare and have no distance.
    const ustring other("x\xC3\xA4y");
    EXPECT_FALSE(u.cpbegin() == other.cpbegin());
    EXPECT_FALSE(u.cpbegin() != other.cpbegin());
    EXPECT_EQ(u.cpend() - other.cpbegin(), 0);
    EXPECT_EQ(str(ustring(u.cpbegin(), other.cpend())), "");

    const ustring empty;
    EXPECT_EQ(empty.cpbegin().at(0), utfhelp::bad_char);
    EXPECT_EQ(str(empty.cpbegin().rest()), "");
}

TEST(UstringBase64, EncodesDecodesAndKeepsZeroBytes) {
    EXPECT_EQ(str(bytes("\x4D\x61").to_base64()), "TWE=");
    EXPECT_EQ(str(ustring("TWE=").from_base64()), "Ma");
    EXPECT_TRUE(ustring().is_base64());
    EXPECT_FALSE(ustring("TWE=A").is_base64());
    EXPECT_EQ(ustring("TWE=A").from_base64().bytelength(), 0);
    EXPECT_EQ(ustring("TW=u").from_base64().bytelength(), 0);
    const std::string data("a\0b\0\0", 5);
    const ustring text = bytes(data).to_base64();
    EXPECT_EQ(str(text.from_base64()), data);
    EXPECT_EQ(str(ustring("AAAA").from_base64()), std::string(3, '\0'));
}

TEST(UstringSha1, HashesAllBytes) {
    EXPECT_EQ(ustring().sha1().image().to_std_string(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(ustring("abc").sha1().image().to_std_string(),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Bytes after a zero byte count.
    EXPECT_NE(bytes(std::string("a\0b", 3)).sha1(), bytes(std::string("a\0c", 3)).sha1());
}

TEST(UstringSerial, LengthPrefixedForm) {
    std::vector<uint8_t> buf;
    serial_vector_writer w(buf);
    ASSERT_TRUE(ustring("abc").serialize(w));
    ASSERT_TRUE(ustring().serialize(w));
    ASSERT_TRUE(bytes(std::string("x\0y", 3)).serialize(w));
    EXPECT_EQ(buf, (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 3, 0, 0, 0, 'x',
                                         0, 'y'}));
    serial_span_reader r(buf.data(), buf.size());
    EXPECT_EQ(str(ustring(r)), "abc");
    ustring s("old");
    EXPECT_TRUE(s.deserialize(r));
    EXPECT_EQ(s.bytelength(), 0);
    EXPECT_EQ(str(ustring(r)), std::string("x\0y", 3));
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(UstringSerial, LengthPrefixedFormRejectsBadData) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"no count", {}},
        {"count cut short", {3, 0}},
        {"fewer bytes than counted", {4, 0, 0, 0, 'a', 'b'}},
        {"count beyond any string", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        {"huge count, nothing behind it", {0x00, 0x00, 0x00, 0x7F}},
    };
    log_capture cap;
    for (const auto& c : cases) {
        serial_span_reader r(c.data.data(), c.data.size());
        ustring s("keep");
        EXPECT_FALSE(s.deserialize(r)) << c.what;
        EXPECT_EQ(str(s), "keep") << c.what;
        EXPECT_EQ(take(cap, "Serialized text"), 1) << c.what;
    }
}

TEST(UstringSerial, StreamTextForm) {
    std::ostringstream os;
    ustring("abc").stream_out(os);
    bytes(std::string("\n\0", 2)).stream_out(os);
    ustring().stream_out(os);
    EXPECT_EQ(os.str(), std::string("3\nabc2\n\n\0" "0\n", 11));

    std::istringstream is(os.str());
    ustring a, b, c("x");
    ASSERT_TRUE(a.deserialize(is));
    ASSERT_TRUE(b.deserialize(is));
    ASSERT_TRUE(c.deserialize(is));
    EXPECT_EQ(str(a), "abc");
    EXPECT_EQ(str(b), std::string("\n\0", 2));
    EXPECT_EQ(c.bytelength(), 0);

    const char* bad[] = {"", "x\nabc", "-1\n", "2147483647\n", "5\nabc", "3", "2000000000\nab"};
    log_capture cap;
    for (const char* text : bad) {
        std::istringstream in(text);
        ustring s("keep");
        EXPECT_FALSE(s.deserialize(in)) << text;
        EXPECT_EQ(str(s), "keep") << text;
        EXPECT_EQ(take(cap, "Serialized text"), 1) << text;
    }
}

}  // namespace
