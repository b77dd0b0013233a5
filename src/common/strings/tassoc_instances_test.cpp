#include "strings/tassoc_instances.h"

#include <gtest/gtest.h>

#include <string>

#include "util/hashcode.h"

namespace {

TEST(TassocInstances, AbsentKeysReadAsTheValueTypesDefault) {
    tassoc<ustring, bool> b;
    tassoc<ustring, hashcode> h;
    tassoc<ustring, void*> p;
    tassoc<csustring, csustring> cc;
    tassoc<scalar<int>, ustring> names;
    tassoc<scalar<unsigned int>, uint64_t> sizes(256);
    tassoc<scalar<int64_t>, scalar<int>> wide;
    tassoc<univint, bool> trace;

    b.set("x", true);
    h.set("x", hashcode::allones);
    int obj = 0;
    p.set("x", &obj);
    cc.set(csustring("x"), csustring("y"));
    names.set(1001, "backup");
    sizes.set(7u, uint64_t{1} << 40);
    wide.set(int64_t{1} << 40, 3);
    trace.set(19u, true);

    EXPECT_FALSE(b.get("y"));
    EXPECT_TRUE(h.get("y") == hashcode::null);  // twenty zero bytes, not the all-ones constant
    EXPECT_EQ(p.get("y"), nullptr);
    EXPECT_TRUE(cc.get(csustring("X")).empty());
    EXPECT_TRUE(names.get(1002).empty());
    EXPECT_EQ(sizes.get(8u), 0u);
    EXPECT_EQ(wide.get(0), 0);
    EXPECT_FALSE(trace.get(20u));

    EXPECT_TRUE(b.get("X"));
    EXPECT_TRUE(h.get("X") == hashcode::allones);
    EXPECT_EQ(names.get(1001).to_std_string(), "backup");
    EXPECT_EQ(sizes.get(7u), uint64_t{1} << 40);
    EXPECT_EQ(wide.get(int64_t{1} << 40), 3);
    EXPECT_TRUE(trace.get(19u));
}

TEST(TassocInstances, PlainPointerValuesAreNeverFreed) {
    // The objects live on the stack: a table that freed them would crash or be reported here.
    int a = 1, b = 2;
    tassoc<ustring, void*> t;
    t.set("a", &a);
    t.set("b", &b);
    void* out = nullptr;
    EXPECT_TRUE(t.remove_get("a", out));
    EXPECT_EQ(out, &a);
    t.clear();
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(a + b, 3);
}

struct counted_object : countptr {
    QV_TAGGED_NEW("counted_object")
    explicit counted_object(int* alive) : alive_(alive) { ++*alive_; }
    ~counted_object() override { --*alive_; }
    int* alive_;
};
using counted_handle = refcounter<counted_object>;

TEST(TassocInstances, CountedHandleValuesHoldOneReferenceEach) {
    int alive = 0;
    {
        tassoc<ustring, counted_handle> t;
        counted_handle h = new counted_object(&alive);
        t.set("m", h);
        t.set("n", h);
        EXPECT_EQ(h->refcount(), 3);
        counted_handle out;
        EXPECT_TRUE(t.lookup("m", out));
        EXPECT_EQ(h->refcount(), 4);
        out.release();
        h.release();
        EXPECT_EQ(alive, 1);  // the table keeps it
        EXPECT_TRUE(t.remove("m"));
        EXPECT_EQ(alive, 1);
        EXPECT_TRUE(t.remove("n"));  // the last handle: the object goes
        EXPECT_EQ(alive, 0);
        EXPECT_FALSE(t.get("n"));  // absent: an empty handle

        t.set("p", counted_handle(new counted_object(&alive)));
        t.set("q", counted_handle(new counted_object(&alive)));
        EXPECT_EQ(alive, 2);
        t.set("p", counted_handle());  // replacing drops the old reference
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);  // destroying the table released the rest
}

TEST(TassocInstances, TextKeysOwnTheirBodiesInSnapshots) {
    tassoc<csustring, unsigned int> t;
    t.set(csustring("Alpha"), 1);
    t.set(csustring("alpha"), 2);
    t.set(csustring("Beta"), 3);
    std::vector<csustring> keys = t.keys();
    t.clear();
    ASSERT_EQ(keys.size(), 3u);
    int upper = 0;
    for (const csustring& k : keys) upper += (k.first_char() >= 'A' && k.first_char() <= 'Z');
    EXPECT_EQ(upper, 2);
}

}  // namespace
