#include "strings/csustring.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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
