#include "strings/csustring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "files/filemem.h"
#include "files/fileref.h"
#include "strings/tassoc.h"

namespace {

template <class M>
std::vector<std::string> key_order(const M& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k.to_std_string());
    return out;
}

TEST(Csustring, ComparesExactlyWhereUstringIgnoresCase) {
    csustring a = ustring("Temp");
    ustring b("TEMP");
    EXPECT_FALSE(a.equal_nocase(b));
    EXPECT_TRUE(a.equal_nocase(ustring("Temp")));
    EXPECT_TRUE(ustring("Temp").equal_nocase(b));

    // Through a ustring reference the stored object's class still decides.
    const ustring& as_base = a;
    EXPECT_FALSE(as_base.equal_nocase(b));
    EXPECT_TRUE(csustring("B").less_nocase(ustring("a")));  // byte order: 'B' (0x42) < 'a'
    EXPECT_FALSE(ustring("B").less_nocase(ustring("a")));
}

TEST(Csustring, OrderedMapsFollowTheKeysOwnOrdering) {
    std::map<csustring, int, text_key_less> cs{{csustring("a"), 1}, {csustring("B"), 2}};
    std::map<ustring, int, text_key_less> ci{{ustring("a"), 1}, {ustring("B"), 2}};
    EXPECT_EQ(key_order(cs), (std::vector<std::string>{"B", "a"}));
    EXPECT_EQ(key_order(ci), (std::vector<std::string>{"a", "B"}));
    ci[ustring("b")] = 3;  // same key as B there
    EXPECT_EQ(ci.size(), 2u);
}

TEST(Csustring, SharesTheBodyOfTheTextItIsMadeFrom) {
    ustring s("some text");
    const stringbase* body = s.body();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->refcount(), 1);
    {
        csustring c = s;
        EXPECT_EQ(c.body(), body);
        EXPECT_EQ(body->refcount(), 2);
        ustring back = c;
        EXPECT_EQ(back.body(), body);
        EXPECT_EQ(body->refcount(), 3);
    }
    EXPECT_EQ(body->refcount(), 1);
    EXPECT_EQ(sizeof(csustring), sizeof(ustring));
}

TEST(Csustring, TableKeysKeepCaseApartInEveryTableSize) {
    for (uint32_t n : {1u, 10u, 32u, 1000u}) {
        SCOPED_TRACE(n);
        tassoc<csustring, ustring> cs(n);
        cs.set(csustring("Temp"), "1");
        cs.set(csustring("TEMP"), "2");
        EXPECT_EQ(cs.count, 2u);
        EXPECT_EQ(cs.get(csustring("Temp")).to_std_string(), "1");
        EXPECT_EQ(cs.get(csustring("TEMP")).to_std_string(), "2");
        EXPECT_FALSE(cs.contains(csustring("temp")));

        tassoc<ustring, ustring> ci(n);
        ci.set("Temp", "1");
        ci.set("TEMP", "2");
        EXPECT_EQ(ci.count, 1u);
        EXPECT_EQ(ci.get("temp").to_std_string(), "2");
    }
}

TEST(Csustring, MultiByteTextComparesExactly) {
    // "Ä" (C3 84) and "ä" (C3 A4): one key in a ustring table, two in a csustring table.
    tassoc<csustring, int> cs(7);
    cs.set(csustring("\xC3\x84rger"), 1);
    cs.set(csustring("\xC3\xA4rger"), 2);
    EXPECT_EQ(cs.count, 2u);
    tassoc<ustring, int> ci(7);
    ci.set("\xC3\x84rger", 1);
    ci.set("\xC3\xA4rger", 2);
    EXPECT_EQ(ci.count, 1u);
}

TEST(NonreplacableUstring, BehavesAsUstring) {
    nonreplacable_ustring n;
    EXPECT_TRUE(n.empty());
    n = ustring("Value");
    ustring u("Value");
    EXPECT_TRUE(n == u);
    EXPECT_TRUE(n.equal_nocase(ustring("VALUE")));
    EXPECT_FALSE(n == ustring("VALUE"));
    EXPECT_EQ(n.less_nocase(ustring("b")), u.less_nocase(ustring("b")));
    nonreplacable_ustring copy = n;
    EXPECT_EQ(copy.body(), n.body());
}

}  // namespace

namespace {

// A file handle as the XDR writer uses it: every append goes to a byte string.
struct byte_file {
    std::string bytes;
    void append_buf(const void* p, uint32_t n) { bytes.append(static_cast<const char*>(p), n); }
    void append_string(const ustring& s) { bytes.append(s.c_str(), static_cast<size_t>(s.bytelength())); }
    void append_byte(uint8_t b) { bytes.push_back(static_cast<char>(b)); }
};

TEST(Xdrstring, WritesLengthBytesAndPadding) {
    struct row {
        std::string text;
        std::string bytes;
    } rows[] = {
        {"abc", std::string("\0\0\0\3abc\0", 8)},
        {"abcd", std::string("\0\0\0\4abcd", 8)},
        {"", std::string("\0\0\0\0", 4)},
        {"hello", std::string("\0\0\0\5hello\0\0\0", 12)},
        {std::string("a\0b", 3), std::string("\0\0\0\3a\0b\0", 8)},  // all bytes, not up to the zero
        {std::string(300, 'x'), std::string("\0\0\1\x2c", 4) + std::string(300, 'x')},
    };
    for (const row& r : rows) {
        byte_file f;
        xdrclass::xdrstring s(ustring(r.text.data(), static_cast<int>(r.text.size())));
        if (r.text.find('\0') != std::string::npos) {
            ustring raw;
            char* p = raw.getbuffer(static_cast<int>(r.text.size()));
            ASSERT_NE(p, nullptr);
            std::memcpy(p, r.text.data(), r.text.size());
            s = xdrclass::xdrstring(raw);
        }
        s.write(f);
        EXPECT_EQ(f.bytes, r.bytes) << r.text.size();
    }
    EXPECT_TRUE(xdrclass::xdrstring("Abc").equal_nocase(ustring("aBC")));  // compares as ustring
}

TEST(Xdrstring, IntoAMemoryFile) {
    fileref f;
    f.attach(new filelist(0));
    xdrclass::xdrstring("abc").write(f);
    xdrclass::xdrstring("abcd").write(f);
    EXPECT_EQ(f.size(), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.getbuf()), 16),
              std::string("\0\0\0\3abc\0\0\0\0\4abcd", 16));
}

}  // namespace
