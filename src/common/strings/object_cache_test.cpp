#include "strings/object_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct openfile : countptr {
    static inline int closed = 0;
    explicit openfile(std::string n) : name(std::move(n)) {}
    ~openfile() override { ++closed; }
    std::string name;
};
using openfilep = refcounter<openfile>;
using cache = object_cache<ustring, openfilep>;

class ObjectCache : public ::testing::Test {
protected:
    void SetUp() override { openfile::closed = 0; }
    void put(const char* name) { c->put(name, new openfile(name)); }
    bool has(const char* name) {
        openfilep out;
        return c->get(name, out);
    }
    refcounter<cache> c = new cache;
};

TEST_F(ObjectCache, MissLeavesTheOutputAlone) {
    openfilep out = new openfile("mine");
    EXPECT_FALSE(c->get("a", out));
    EXPECT_EQ(out->name, "mine");
}

TEST_F(ObjectCache, TheLeastRecentlyUsedEntryMakesRoom) {
    for (const char* n : {"1", "2", "3", "4", "5"}) put(n);
    put("6");
    EXPECT_EQ(c->size(), 5u);
    EXPECT_EQ(openfile::closed, 1);
    EXPECT_FALSE(has("1"));
    EXPECT_TRUE(has("2"));  // now the most recent

    put("7");  // "3" is now the oldest
    EXPECT_FALSE(has("3"));
    EXPECT_TRUE(has("2"));
}

TEST_F(ObjectCache, AHitBeforeTheSixthPutSavesTheFirst) {
    for (const char* n : {"1", "2", "3", "4", "5"}) put(n);
    EXPECT_TRUE(has("1"));
    put("6");
    EXPECT_TRUE(has("1"));
    EXPECT_FALSE(has("2"));
}

TEST_F(ObjectCache, ANameDifferingInCaseReplacesTheEntry) {
    put("File");
    put("FILE");
    EXPECT_EQ(c->size(), 1u);
    EXPECT_EQ(openfile::closed, 1);
    openfilep out;
    ASSERT_TRUE(c->get("file", out));
    EXPECT_EQ(out->name, "FILE");
    out = nullptr;
    for (const char* n : {"2", "3", "4", "5"}) put(n);
    put("file");  // present: nothing evicted
    EXPECT_EQ(c->size(), 5u);
    EXPECT_EQ(openfile::closed, 2);  // only the replaced value
}

TEST_F(ObjectCache, AnEvictedValueLivesOnForItsHolderAndDestructionReleasesOnce) {
    put("1");
    openfilep held;
    ASSERT_TRUE(c->get("1", held));
    for (const char* n : {"2", "3", "4", "5", "6"}) put(n);
    EXPECT_FALSE(has("1"));
    EXPECT_EQ(openfile::closed, 0);
    EXPECT_EQ(held->refcount(), 1);
    c = nullptr;
    EXPECT_EQ(openfile::closed, 5);
    held = nullptr;
    EXPECT_EQ(openfile::closed, 6);
}

}  // namespace
