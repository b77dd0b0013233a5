#include "paths/direlem_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

DIRELEMp named(const char* n) {
    DIRELEMp e = new DIRELEM();
    e->setname(n);
    return e;
}

std::vector<std::string> keys_of(const name_to_direlemp_table& t) {
    std::vector<std::string> out;
    for (const auto& kv : t.map) out.emplace_back(kv.first.c_str());
    return out;
}

TEST(DirelemTables, NameTableKeepsCaseAndByteOrder) {
    name_to_direlemp_table t;
    DIRELEMp a = named("a"), big = named("B"), ab = named("ab"), hi = named("\xc3\xa9"), lower_b = named("b");
    t.set("b", lower_b);
    t.set("ab", ab);
    t.set("\xc3\xa9", hi);
    t.set("B", big);
    t.set("a", a);
    EXPECT_EQ(keys_of(t), (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
    EXPECT_EQ(t.get("B").get(), big.get());
    EXPECT_EQ(t.get("b").get(), lower_b.get());
    EXPECT_TRUE(t.keyequal("x", "x"));
    EXPECT_FALSE(t.keyequal("x", "X"));
    // A missing key gives an empty handle and inserts nothing; a second set drops the first.
    EXPECT_FALSE(t.get("zz"));
    EXPECT_EQ(t.size(), 5u);
    DIRELEMp first = named("first"), second = named("second");
    t.set("k", first);
    EXPECT_EQ(first.get()->refcount(), 2);
    t.set("k", second);
    EXPECT_EQ(first.get()->refcount(), 1);
    EXPECT_EQ(t.get("k").get(), second.get());
    EXPECT_TRUE(t.remove("k"));
    EXPECT_EQ(second.get()->refcount(), 1);
}

TEST(DirelemTables, CompositeKeysOrderByNumberThenName) {
    EXPECT_TRUE(composite_key(5, "zzz", true) < composite_key(6, "aaa", true));
    EXPECT_TRUE(composite_key(5, "B", true) < composite_key(5, "a", true));
    EXPECT_FALSE(composite_key(5, "B", false) < composite_key(5, "a", false));
    EXPECT_TRUE(composite_key(5, "Name", false) == composite_key(5, "name", true));
    EXPECT_FALSE(composite_key(5, "Name", true) == composite_key(5, "name", false));
    composite_to_direlemp_table t;
    DIRELEMp e = named("x");
    t.set(7, "Name", e);
    EXPECT_EQ(t.get(7, "Name").get(), e.get());
    EXPECT_FALSE(t.get(7, "name"));
}

TEST(DirelemTables, NameMatchAndReparseDirectory) {
    DIRELEMp e = named("File.TXT");
    EXPECT_FALSE(direlem_name_match("file.txt", false)(e));
    EXPECT_TRUE(direlem_name_match("file.txt", true)(e));
    EXPECT_TRUE(direlem_name_match("File.TXT", false)(e));
    e->set_kind(4);
    EXPECT_TRUE(direlem_name_match("file.txt", false)(e));
    e->set_kind(1);
    e->set_volume_root(true);
    EXPECT_TRUE(direlem_name_match("file.txt", false)(e));

    DIRELEMp d = named("j");
    d->set_directory(true);
    d->set_reparse_point(true);
    EXPECT_TRUE(is_reparse_directory(d));
    d->base_attr |= DIRELEM::attr_readonly;
    EXPECT_FALSE(is_reparse_directory(d));
    DIRELEMp f = named("f");
    f->set_reparse_point(true);
    EXPECT_FALSE(is_reparse_directory(f));
    // Handles order by element address.
    DIRELEMp d2 = d;
    EXPECT_FALSE(d < d2);
    EXPECT_FALSE(d2 < d);
    EXPECT_EQ(d < f, d.get() < f.get());
}

TEST(DirelemTables, DumpElementEntries) {
    DIRELEMp h = new dumpDIRELEM();
    auto* e = static_cast<dumpDIRELEM*>(h.get());
    std::vector<std::pair<ustring, int32_t>> v{{"stale", 1}};
    e->entries(v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(e->inode_of("a"), 0);
    e->add_entry("a", 10);
    e->add_entry("A", 11);
    e->add_entry("a", 12);
    e->entries(v);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(e->inode_of("a"), 12);
    EXPECT_EQ(e->inode_of("A"), 11);
    e->mark_visited();
    e->mark_inode_read();
    e->setname("dir");
    dumpDIRELEM copy(*e);
    EXPECT_EQ(copy.visited(), 0);
    EXPECT_EQ(copy.inode_read(), 0);
    EXPECT_EQ(copy.inode_of("a"), 0);
    EXPECT_EQ(copy.name(), ustring("dir"));
    DIRELEMp n = new DIRELEM_netapp();
    EXPECT_EQ(static_cast<DIRELEM_netapp*>(n.get())->visited(), 0);
}

TEST(DirelemTables, ModificationTimeOrder) {
    std::vector<mtime_sorted_direlem> v;
    for (uint32_t t : {30u, 10u, 20u}) {
        DIRELEM e;
        e.set_base_mtime(t);
        v.emplace_back(e);
    }
    // Appending a copy of an element of the same vector while it grows.
    v.reserve(v.size());
    v.push_back(v[0]);
    std::sort(v.begin(), v.end());
    std::vector<uint32_t> times;
    for (const auto& e : v) times.push_back(e.get_base_mtime());
    EXPECT_EQ(times, (std::vector<uint32_t>{10, 20, 30, 30}));
}

}  // namespace
