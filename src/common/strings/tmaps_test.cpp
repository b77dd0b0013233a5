#include "strings/tmaps.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

struct entry : countptr {
    explicit entry(int v) : v(v) {}
    int v;
};
using entryp = refcounter<entry>;

using name_map = tmaps<ustring, entryp, compareUstrings>;
using composite_map = tmaps<composite_key, entryp, std::less<composite_key>>;

TEST(TmapsCompare, ByteOrderWithCaseAndCompositeKeys) {
    compareUstrings less;
    EXPECT_TRUE(less("B", "a"));  // 0x42 below 0x61
    EXPECT_TRUE(less("ab", "abc"));
    EXPECT_TRUE(less(ustring(), "a"));
    EXPECT_FALSE(less(ustring(), ustring()));
    EXPECT_TRUE(less("x", "\xc3\xa9"));  // bytes compare unsigned

    struct row {
        composite_key a, b;
        bool less, equal;
    } rows[] = {
        {{1, "b", false}, {2, "a", false}, true, false},
        {{2, "a", false}, {1, "b", false}, false, false},
        {{5, "B", true}, {5, "b", true}, true, false},
        {{5, "B", false}, {5, "b", false}, false, true},
        {{5, "a", false}, {5, "B", false}, true, false},
        {{~0ull, "a", false}, {1, "a", false}, false, false},  // unsigned numbers
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.a < r.b, r.less) << r.a.number << r.a.name.c_str();
        EXPECT_EQ(r.a == r.b, r.equal) << r.a.number << r.a.name.c_str();
    }
}

TEST(Tmaps, KeysAreFoundByTheComparatorAlone) {
    refcounter<name_map> m = new name_map;
    m->set("foo", new entry(1));
    EXPECT_TRUE(m->contains("foo"));
    EXPECT_FALSE(m->contains("Foo"));
    EXPECT_TRUE(m->keyequal("foo", "FOO"));  // the key's own equality ignores case
    m->set("Foo", new entry(2));
    EXPECT_EQ(m->size(), 2u);
    EXPECT_EQ(m->get("Foo")->v, 2);

    composite_map c;
    c.set({5, "B", true}, new entry(1));
    c.set({5, "b", true}, new entry(2));
    EXPECT_EQ(c.size(), 2u);
    composite_map ci;
    ci.set({5, "B", false}, new entry(1));
    ci.set({5, "b", false}, new entry(2));
    EXPECT_EQ(ci.size(), 1u);
    EXPECT_EQ(ci.get({5, "B", false})->v, 2);
}

TEST(Tmaps, SetReplacesAndCountsReferences) {
    name_map m;
    entryp a = new entry(1), b = new entry(2);
    EXPECT_EQ(m.set("k", a)->v, 1);
    EXPECT_EQ(a->refcount(), 2);
    m.set("k", b);
    EXPECT_EQ(a->refcount(), 1);
    EXPECT_EQ(b->refcount(), 2);
    m.clear();
    EXPECT_EQ(b->refcount(), 1);
}

TEST(Tmaps, AbsentKeysLeaveOutputsAlone) {
    name_map m;
    entryp keep = new entry(9);
    ustring k = "unchanged";
    entryp out = keep;
    EXPECT_FALSE(m.remove_get("x", out));
    EXPECT_FALSE(m.lookup("x", out));
    EXPECT_FALSE(m.pop_first(k, out));
    EXPECT_FALSE(m.pop_last(k, out));
    EXPECT_FALSE(m.remove("x"));
    EXPECT_EQ(out.get(), keep.get());
    EXPECT_TRUE(k == "unchanged");
    EXPECT_FALSE(m.get("x"));

    m.set("x", new entry(3));
    EXPECT_TRUE(m.lookup("x", out));
    EXPECT_EQ(out->v, 3);
    EXPECT_TRUE(m.remove_get("x", out));
    EXPECT_EQ(out->v, 3);
    EXPECT_EQ(out->refcount(), 1);  // the map's reference went with the element
    EXPECT_EQ(m.size(), 0u);
}

TEST(Tmaps, DrainingFromEitherEndAndWalks) {
    name_map m;
    struct counter : name_map::iterator {
        std::vector<std::string> seen;
        void visit(const ustring& k, const entryp& v) override { seen.push_back(k.to_std_string()); }
    } empty_walk;
    EXPECT_EQ(m.foreach(empty_walk), 0u);
    EXPECT_TRUE(empty_walk.seen.empty());
    EXPECT_TRUE(m.keys().empty());

    for (const char* k : {"b", "c", "a"}) m.set(k, new entry(k[0]));
    counter walk;
    EXPECT_EQ(m.foreach(walk), 3u);
    EXPECT_EQ(walk.seen, (std::vector<std::string>{"a", "b", "c"}));
    auto keys = m.keys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_TRUE(keys[2] == "c");

    ustring k;
    entryp v;
    name_map copy;
    for (const char* s : {"b", "c", "a"}) copy.set(s, new entry(s[0]));
    std::string firsts, lasts;
    while (m.pop_first(k, v)) firsts += k.c_str();
    while (copy.pop_last(k, v)) lasts += k.c_str();
    EXPECT_EQ(firsts, "abc");
    EXPECT_EQ(lasts, "cba");
}

}  // namespace
