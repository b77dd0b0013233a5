#include "strings/tassoc.h"
#include "strings/tassoc_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/hashcode.h"

namespace {

using itab = tassoc<int, int>;
using stab = tassoc<ustring, ustring>;

// Integer keys land in bucket (~k) % n: with 32 buckets key 31 is in bucket 0, key 0 in 31.
std::vector<int> drain(itab& t) {
    std::vector<int> out;
    int k = 0, v = 0;
    while (t.pop(k, v)) out.push_back(k);
    return out;
}

struct key_collector : itab::iterator {
    std::vector<int> keys;
    void visit(const int& k, const int&) override { keys.push_back(k); }
};

TEST(Tassoc, SetGetLookupInsertRemove) {
    for (uint32_t n : {1u, 10u, 32u, 1000u}) {
        SCOPED_TRACE(n);
        itab t(n);
        for (int k = 0; k < 100; ++k) t.set(k, k * 10);
        EXPECT_EQ(t.count, 100u);

        t.set(7, 77);  // replaces, count unchanged
        EXPECT_EQ(t.count, 100u);
        EXPECT_EQ(t.get(7), 77);
        EXPECT_EQ(t.get(1000), 0);  // absent: default value

        int out = -1;
        EXPECT_FALSE(t.lookup(1000, out));
        EXPECT_EQ(out, -1);  // untouched
        EXPECT_TRUE(t.lookup(8, out));
        EXPECT_EQ(out, 80);

        int existing = -1;
        EXPECT_FALSE(t.insert(8, 1, existing));  // present: stored value copied out, kept
        EXPECT_EQ(existing, 80);
        EXPECT_EQ(t.get(8), 80);
        existing = -1;
        EXPECT_TRUE(t.insert(500, 5, existing));
        EXPECT_EQ(existing, -1);  // untouched on a new key
        EXPECT_EQ(t.count, 101u);

        out = -1;
        EXPECT_TRUE(t.remove_get(500, out));
        EXPECT_EQ(out, 5);
        out = -1;
        EXPECT_FALSE(t.remove_get(500, out));
        EXPECT_EQ(out, 0);  // absent: default value
        EXPECT_TRUE(t.remove(0));
        EXPECT_FALSE(t.remove(0));
        EXPECT_FALSE(t.contains(0));
        EXPECT_TRUE(t.contains(99));
        EXPECT_EQ(t.count, 99u);

        t.clear();
        EXPECT_EQ(t.count, 0u);
        EXPECT_FALSE(t.contains(99));
    }
}

TEST(Tassoc, OneBucketWalksNewestFirst) {
    itab t(1, false);
    for (int k : {1, 2, 3}) t.set(k, k);
    t.set(1, 100);  // keeps its place
    key_collector c;
    EXPECT_EQ(t.foreach(c), 3u);
    EXPECT_EQ(c.keys, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(t.keys(), (std::vector<int>{3, 2, 1}));
    std::vector<int> more = {42};
    t.collect_keys(more);  // appends
    EXPECT_EQ(more, (std::vector<int>{42, 3, 2, 1}));
    EXPECT_EQ(drain(t), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(t.count, 0u);
}

TEST(Tassoc, EmptyTable) {
    // Small tables start on shared empty chain heads, larger ones with their own: every operation
    // on a table that never held anything, and filling one small table, leave another one empty.
    for (uint32_t n : {1u, 32u, 64u, 65u, 4001u}) {
        SCOPED_TRACE(n);
        itab t(n);
        itab other(n);
        key_collector c;
        EXPECT_EQ(t.foreach(c), 0u);
        EXPECT_TRUE(c.keys.empty());
        EXPECT_TRUE(t.keys().empty());
        int k = 5, v = 6;
        EXPECT_FALSE(t.pop(k, v));
        EXPECT_FALSE(t.next_unmarked(k, v, 1));
        EXPECT_EQ(k, 5);
        EXPECT_EQ(v, 6);
        EXPECT_FALSE(t.remove(1));
        EXPECT_EQ(t.purge(nullptr), 0u);
        EXPECT_EQ(t.purge_bucket(nullptr, -1), 0u);
        t.clear();
        for (int i = 0; i < 100; ++i) t.set(i, i);
        EXPECT_EQ(t.count, 100u);
        EXPECT_EQ(t.get(99), 99);
        EXPECT_TRUE(other.keys().empty());
        EXPECT_FALSE(other.contains(99));
        t.clear();
        EXPECT_EQ(t.count, 0u);
        t.set(7, 70);
        EXPECT_EQ(t.get(7), 70);
    }
}

TEST(Tassoc, CursorIsSharedAndSurvivesClear) {
    itab t(32);
    t.set(31, 0);  // bucket 0
    t.set(0, 0);   // bucket 31
    EXPECT_EQ(drain(t), (std::vector<int>{31, 0}));  // the cursor ends on bucket 31

    int k = 0, v = 0;
    EXPECT_FALSE(t.pop(k, v));  // an empty pass leaves the cursor on bucket 31
    t.set(1, 0);                // bucket 30
    t.clear();                  // keeps the cursor
    t.set(31, 0);
    t.set(0, 0);
    EXPECT_EQ(drain(t), (std::vector<int>{0, 31}));  // starts at bucket 31, wraps to 0

    // purge_bucket(-1) moves the cursor on by one even though it removes nothing.
    t.set(31, 0);  // bucket 0
    t.set(1, 0);   // bucket 30
    EXPECT_EQ(t.purge_bucket(nullptr, -1), 0u);  // cursor 0 -> 1
    EXPECT_EQ(drain(t), (std::vector<int>{1, 31}));
}

TEST(Tassoc, GenerationWalk) {
    itab t(7);
    for (int k = 0; k < 20; ++k) t.set(k, k);
    int k = 0, v = 0;
    EXPECT_FALSE(t.next_unmarked(k, v, 0));  // mark 0 is not below generation 0

    std::vector<int> seen;
    while (t.next_unmarked(k, v, 1)) {
        seen.push_back(k);
        if (k == 3) t.set(100, 100);  // added during the pass: handed out in the same pass
        if (k == 4) t.set(5, 55);     // replaced value keeps its mark
    }
    std::sort(seen.begin(), seen.end());
    std::vector<int> want;
    for (int i = 0; i < 20; ++i) want.push_back(i);
    want.push_back(100);
    EXPECT_EQ(seen, want);
    EXPECT_FALSE(t.next_unmarked(k, v, 1));
    EXPECT_EQ(t.count, 21u);  // nothing removed

    t.remove(7);
    t.set(7, 7);  // a new element with mark 0
    EXPECT_TRUE(t.next_unmarked(k, v, 1));
    EXPECT_EQ(k, 7);
    EXPECT_FALSE(t.next_unmarked(k, v, 1));

    int second = 0;
    while (t.next_unmarked(k, v, 2)) ++second;
    EXPECT_EQ(second, 21);
}

// A table that supplies the purge predicate: removes odd keys.
struct odd_purging : itab {
    odd_purging() : itab(5) {}
    bool purgeable(void* context, const int& k, const int&) override {
        ++*static_cast<int*>(context);
        return k % 2 != 0;
    }
};

TEST(Tassoc, Purge) {
    itab plain(5);
    for (int k = 0; k < 10; ++k) plain.set(k, k);
    EXPECT_EQ(plain.purge(nullptr), 0u);
    EXPECT_EQ(plain.count, 10u);

    odd_purging t;
    for (int k = 0; k < 10; ++k) t.set(k, k);
    int asked = 0;
    EXPECT_EQ(t.purge(&asked), 5u);
    EXPECT_EQ(asked, 10);
    EXPECT_EQ(t.count, 5u);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(t.contains(k), k % 2 == 0) << k;
}

// Counts live values, to see that the table destroys exactly what it stored.
struct tracked {
    static inline int live = 0;
    int v = 0;
    tracked() { ++live; }
    tracked(int x) : v(x) { ++live; }
    tracked(const tracked& o) : v(o.v) { ++live; }
    tracked& operator=(const tracked&) = default;
    ~tracked() { --live; }
};

TEST(Tassoc, ValuesAreCopiedAndReleased) {
    tracked::live = 0;
    {
        auto* t = new tassoc<int, tracked>(3);
        for (int k = 0; k < 10; ++k) t->set(k, tracked(k));
        EXPECT_EQ(tracked::live, 10);
        t->remove(3);
        int k = 0;
        tracked v;
        t->pop(k, v);
        EXPECT_EQ(tracked::live, 8 + 1);
        t->addref();
        t->delref();  // the last release deletes the table and its elements
    }
    EXPECT_EQ(tracked::live, 0);
}

// ---- text keys ----

TEST(TassocText, KeysIgnoringCaseMeetInEveryTableSize) {
    // With the case-sensitive string hash Temp (1648) and TEMP (1616) fall into different buckets
    // of a 10-bucket table and become two keys; they must be one key at every size.
    for (uint32_t n : {1u, 10u, 32u, 33u, 1000u, 4001u}) {
        SCOPED_TRACE(n);
        stab t(n);
        t.set("Temp", "1");
        t.set("TEMP", "2");
        EXPECT_EQ(t.count, 1u);
        EXPECT_EQ(t.get("temp").to_std_string(), "2");
        EXPECT_EQ(t.keys()[0].to_std_string(), "Temp");  // keeps the form first stored
        t.set("C:\\Program Files\\Quendel\\Bin\\QVTAR.EXE", "x");
        EXPECT_TRUE(t.contains("c:\\program files\\quendel\\bin\\qvtar.exe"));
        t.set("\xc3\x89T\xc3\x89", "e");  // ÉTÉ, multi-byte UTF-8
        EXPECT_EQ(t.get("\xc3\xa9t\xc3\xa9").to_std_string(), "e");
        EXPECT_TRUE(t.remove("Été"));
        EXPECT_TRUE(t.remove("temp"));
        EXPECT_EQ(t.count, 1u);
    }
}

TEST(TassocText, HashAgreesWithTheKeyEquality) {
    // Whatever equal_nocase calls equal must hash alike; random case changes of assorted texts,
    // short and long, plain, multi-byte and not UTF-8.
    const std::vector<std::string> base = {
        "", "a", "Temp", "hello world", "C:\\Windows\\System32\\drivers\\etc\\hosts",
        "\xc3\xa9t\xc3\xa9 \xce\xa3\xcf\x83 \xd0\x96\xd0\xb6", "\xe2\x84\xaa" "elvin k", "bad \xff\xfe bytes ABC",
        std::string("A\0b", 3)};
    std::mt19937 rng(7);
    auto flip = [&](std::string s) {
        for (char& c : s)
            if (rng() % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
        return s;
    };
    for (const std::string& b : base) {
        ustring a(b.data(), static_cast<int>(b.size()));
        for (int i = 0; i < 20; ++i) {
            std::string f = flip(b);
            ustring c(f.data(), static_cast<int>(f.size()));
            ASSERT_TRUE(a.equal_nocase(c)) << f;
            EXPECT_EQ(tassoc_hash_nocase(a), tassoc_hash_nocase(c)) << f;
        }
    }
    // Non-ASCII letters whose case forms differ by more than one bit, or in their byte length.
    const std::pair<const char*, const char*> pairs[] = {
        {"\xce\xa3\xce\xa3\xce\xa3", "\xcf\x83\xcf\x83\xcf\x83"},              // ΣΣΣ / σσσ
        {"\xd0\x96\xd0\x96 x", "\xd0\xb6\xd0\xb6 X"},                          // ЖЖ / жж
        {"\xc4\x80\xc4\x80\xc4\x80\xc4\x80\xc4\x80\xc4\x80\xc4\x80\xc4\x80\xc4\x80",
         "\xc4\x81\xc4\x81\xc4\x81\xc4\x81\xc4\x81\xc4\x81\xc4\x81\xc4\x81\xc4\x81"},  // Ā / ā
        {"\xe2\x84\xaa \xc3\xa9", "k \xc3\x89"}};                             // Kelvin sign / k
    for (auto [x, y] : pairs) {
        ustring a(x), c(y);
        ASSERT_TRUE(a.equal_nocase(c)) << x;
        EXPECT_EQ(tassoc_hash_nocase(a), tassoc_hash_nocase(c)) << x;
    }
}

TEST(TassocText, HashFoldsExactlyTheAsciiCapitals) {
    // Every byte value, in a run long enough for the word-wise path and a tail: ASCII capitals
    // hash like their small letters, every other byte differs from its neighbour 0x20 away.
    for (int b = 0; b < 256; ++b) {
        const unsigned char c = static_cast<unsigned char>(b);
        const unsigned char other = static_cast<unsigned char>(b ^ 0x20);
        const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        ustring x(std::string(11, static_cast<char>(c))), y(std::string(11, static_cast<char>(other)));
        EXPECT_EQ(tassoc_hash_nocase(x) == tassoc_hash_nocase(y), letter) << b;
        EXPECT_EQ(x.equal_nocase(y), letter) << b;
    }
}

TEST(TassocText, HashSpreadsTypicalKeys) {
    // Numbered names, paths that differ in one folder, GUID-like texts: every byte counts, in
    // both cases alike.
    const char* shapes[] = {"name%07d", "C:\\VMs\\vm%d\\Virtual Hard Disks\\disk.vhdx",
                            "%08x-1B4E-28ba-2fa1-11d2883f0001"};
    for (const char* f : shapes) {
        std::set<uint32_t> seen;
        char buf[128];
        for (int i = 0; i < 20000; ++i) {
            snprintf(buf, sizeof buf, f, i);
            seen.insert(tassoc_hash_nocase(ustring(buf)) % 4096);
        }
        EXPECT_GT(seen.size(), 4000u) << f;  // nearly every bucket of 4096 used
    }
}

// A derived table with exact key equality, as the view tables use.
struct exact_table : stab {
    exact_table() : stab(10, false) {}
    bool keyequal(const assocelem* e, const ustring& k) override { return e->key == k; }
};

TEST(TassocText, ReplacedEqualityRespectsCase) {
    exact_table t;
    t.set("Temp", "1");
    t.set("TEMP", "2");
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.get("Temp").to_std_string(), "1");
    EXPECT_EQ(t.get("TEMP").to_std_string(), "2");
    EXPECT_FALSE(t.contains("temp"));
}

TEST(TassocText, HashcodeKeys) {
    tassoc<hashcode, int> t(1024);
    unsigned char b[20];
    for (int i = 0; i < 20; ++i) b[i] = static_cast<unsigned char>(i);
    hashcode h = hashcode::from_bytes(b), g = h;
    g.data()[19] ^= 1;  // same bucket, different key
    t.set(h, 1);
    t.set(g, 2);
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.get(h), 1);
    EXPECT_EQ(t.get(g), 2);
}

// ---- locking ----

// A visitor that uses its own table while foreach holds the lock (re-entrant on this thread).
struct reentrant_visitor : itab::iterator {
    itab* t;
    int found = 0;
    explicit reentrant_visitor(itab* tab) : t(tab) {}
    void visit(const int& k, const int&) override { found += t->contains(k) ? 1 : 0; }
};

struct throwing_visitor : itab::iterator {
    void visit(const int&, const int&) override { throw 42; }
};

TEST(TassocLock, ReentrantAndReleasedOnException) {
    itab t(8);
    for (int k = 0; k < 16; ++k) t.set(k, k);
    reentrant_visitor r(&t);
    EXPECT_EQ(t.foreach(r), 16u);
    EXPECT_EQ(r.found, 16);

    throwing_visitor x;
    EXPECT_THROW(t.foreach(x), int);
    // Another thread can take the lock: the exception released it.
    auto other = std::async(std::launch::async, [&] { return t.contains(3); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(other.get());
    EXPECT_EQ(t.count, 16u);
}

TEST(TassocLock, ConcurrentWritersKeepTheTableWhole) {
    stab t(64);
    constexpr int threads = 4, per = 2000;
    std::vector<std::thread> ws;
    for (int w = 0; w < threads; ++w) {
        ws.emplace_back([&, w] {
            for (int i = 0; i < per; ++i) {
                ustring k("key-" + std::to_string(w) + "-" + std::to_string(i));
                t.set(k, k);
                if (i % 2) t.remove(k);
            }
        });
    }
    for (auto& th : ws) th.join();
    EXPECT_EQ(t.count, static_cast<uint32_t>(threads * per / 2));
    EXPECT_EQ(t.keys().size(), static_cast<size_t>(threads * per / 2));
    EXPECT_EQ(t.get("KEY-3-1998").to_std_string(), "key-3-1998");
}

}  // namespace

// The hash of text keys decides bucket placement, which shows outside: the walk order of a table
// and the order of an element's attributes in written XML. Its values are pinned (lengths around
// the word size, letter case, multi-byte text).
TEST(TassocTextHash, ValuesArePinned) {
    const struct {
        const char* text;
        uint32_t hash;
    } cases[] = {
        {"", 0u},
        {"a", 1853969468u},
        {"Temp", 389888833u},
        {"TEMP", 389888833u},
        {"abcdefg", 1689110394u},
        {"abcdefgh", 4236623482u},
        {"ABCDEFGHI", 1477642038u},
        {"C:\\VMs\\vm1\\Virtual Hard Disks\\disk.vhdx", 510794094u},
        {"c:\\vms\\VM1\\virtual hard disks\\DISK.VHDX", 510794094u},
        {"caf\xc3\xa9", 1565700964u},
    };
    for (const auto& c : cases) EXPECT_EQ(tassoc_hash_nocase(ustring(c.text)), c.hash) << c.text;
}

// The hash is kept in the text's body after the first use; every change of the bytes in place
// (an append by the body's only holder, the path rewriting, a wipe) gives the hash of the new text.
TEST(TassocTextHash, ACachedValueFollowsChangesInPlace) {
    ustring s("Temp");
    s += "X";  // a new body with room to spare
    EXPECT_EQ(tassoc_hash_nocase(s), tassoc_hash_nocase(ustring("TEMPX")));
    const stringbase* body = s.body();
    s += "y";  // in place
    ASSERT_EQ(s.body(), body);
    EXPECT_EQ(tassoc_hash_nocase(s), tassoc_hash_nocase(ustring("tempxY")));
    ustring p("C:\\a");
    EXPECT_EQ(tassoc_hash_nocase(p), tassoc_hash_nocase(ustring("c:\\A")));
    p.slashify_in_place();
    EXPECT_EQ(tassoc_hash_nocase(p), tassoc_hash_nocase(ustring("C//A")));
    ustring secret("Key1");
    ustring other = secret;
    EXPECT_EQ(tassoc_hash_nocase(other), 0u + tassoc_hash_nocase(ustring("KEY1")));
    secret.wipe();
    EXPECT_EQ(tassoc_hash_nocase(other), tassoc_hash_nocase(ustring("****")));
    // A table finds a key whose text grew in place under the new text only.
    tassoc<ustring, int> t(16, false);
    ustring k("ab");
    k += "c";
    t.set(ustring("ABCD"), 1);
    EXPECT_FALSE(t.contains(k));
    k += "d";
    EXPECT_TRUE(t.contains(k));
}

// A derived table's own equality is used, also after lookups through the base (the shortcut that
// skips the virtual call applies to plain tables only).
TEST(TassocEquality, ADerivedTablesEqualityIsKept) {
    struct exact_case : tassoc<ustring, int> {
        exact_case() : tassoc<ustring, int>(8, false) {}
        bool keyequal(const assocelem* e, const ustring& key) override { return e->key.strcmp(key) == 0; }
    };
    exact_case t;
    t.set(ustring("Temp"), 1);
    int v = 0;
    EXPECT_TRUE(t.lookup(ustring("Temp"), v));
    EXPECT_FALSE(t.lookup(ustring("TEMP"), v)) << "the derived exact-case equality must decide";
    tassoc<ustring, int> plain(8, false);
    plain.set(ustring("Temp"), 1);
    EXPECT_TRUE(plain.lookup(ustring("TEMP"), v));
    static_assert(tassoc_spread_buckets(1000) % 2 == 1 && tassoc_spread_buckets(1001) == 1001);
}

namespace {
// The walk order the header gives: buckets 0..n-1, each newest first (a replaced key keeps its
// place), whatever form the table holds its elements in.
std::vector<int> expected_walk(const std::vector<int>& added_in_order, uint32_t n) {
    std::vector<int> out(added_in_order.rbegin(), added_in_order.rend());
    std::stable_sort(out.begin(), out.end(), [n](int a, int b) {
        return (~static_cast<uint32_t>(a)) % n < (~static_cast<uint32_t>(b)) % n;
    });
    return out;
}
}  // namespace

TEST(Tassoc, SmallAndLargeTablesWalkAlikeAcrossTheirGrowth) {
    // Tables of up to 64 buckets keep a few elements without chain heads of their own and take
    // heads as they grow: the walk, the drain and every lookup agree with the bucket order at
    // each size, through removals, replacements and clears.
    std::mt19937 rng(7);
    for (uint32_t n : {1u, 3u, 32u, 64u, 65u}) {
        for (int size = 0; size <= 12; ++size) {
            SCOPED_TRACE(testing::Message() << n << " buckets, " << size << " keys");
            itab t(n);
            std::vector<int> added;
            for (int i = 0; i < size; ++i) {
                int k = static_cast<int>(rng() % 1000);
                if (std::find(added.begin(), added.end(), k) != added.end()) continue;
                t.set(k, k);
                added.push_back(k);
            }
            if (!added.empty()) {
                t.set(added.front(), -1);  // replaced in place
                EXPECT_EQ(t.get(added.front()), -1);
            }
            EXPECT_EQ(t.keys(), expected_walk(added, n));
            if (added.size() > 2) {
                EXPECT_TRUE(t.remove(added[1]));
                added.erase(added.begin() + 1);
                EXPECT_EQ(t.keys(), expected_walk(added, n));
            }
            for (int k : added) EXPECT_TRUE(t.contains(k)) << k;
            EXPECT_FALSE(t.contains(5000));
            if (size % 2 == 0) {
                EXPECT_EQ(drain(t), expected_walk(added, n));  // the cursor starts at bucket 0
            } else {
                t.clear();
            }
            EXPECT_EQ(t.count, 0u);
            EXPECT_TRUE(t.keys().empty());
            t.set(1, 1);
            EXPECT_EQ(t.keys(), std::vector<int>{1});
        }
    }
}

TEST(Tassoc, AVisitThatGrowsTheTableStillSeesEveryElementOnce) {
    // The visitor adds keys to the table it walks (allowed on the same thread): the growth past
    // the few elements a small table holds happens in the middle of the walk.
    struct adder : itab::iterator {
        itab* t = nullptr;
        std::vector<int> seen;
        void visit(const int& k, const int&) override {
            seen.push_back(k);
            if (k < 100)
                for (int i = 0; i < 10; ++i) t->set(1000 + 10 * k + i, 0);
        }
    };
    for (uint32_t n : {1u, 32u}) {
        SCOPED_TRACE(n);
        itab t(n);
        for (int k : {3, 1, 2}) t.set(k, k);
        adder a;
        a.t = &t;
        t.foreach(a);
        std::vector<int> originals;
        for (int k : a.seen)
            if (k < 100) originals.push_back(k);
        std::sort(originals.begin(), originals.end());
        EXPECT_EQ(originals, (std::vector<int>{1, 2, 3}));
        std::set<int> distinct(a.seen.begin(), a.seen.end());
        EXPECT_EQ(distinct.size(), a.seen.size());
        EXPECT_EQ(t.count, 33u);
        EXPECT_EQ(t.keys().size(), 33u);
    }
}
