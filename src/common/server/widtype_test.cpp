#include "server/widtype.h"

#include <gtest/gtest.h>

#include "strings/tassoc.h"

namespace {

TEST(Widtype, Image) {
    EXPECT_EQ(widtype("WO-17", 3).image().to_std_string(), "WO-17#3");
    EXPECT_EQ(widtype("WO-17", 0).image().to_std_string(), "WO-17#0");
    EXPECT_EQ(widtype("WO-17", -1).image().to_std_string(), "WO-17");
    EXPECT_EQ(widtype("WO-17", 3).image(false).to_std_string(), "WO-17");
}

TEST(Widtype, ReadFromText) {
    struct {
        const char* text;
        const char* id;
        int32_t seqnum;
    } cases[] = {
        {"W7#2", "W7", 2},         {"W7", "W7", -1},          {"W7#x", "W7#x", -1},
        {"a#b#12", "a#b", 12},     {"W7#", "W7#", -1},        {"W7#-3", "W7#-3", -1},
        {"W7#99999999999", "W7#99999999999", -1},             {"0", "0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const widtype w{ustring(c.text)};
        EXPECT_STREQ(w.id().c_str(), c.id);
        EXPECT_EQ(w.seqnum(), c.seqnum);
    }
    EXPECT_EQ(widtype::browse().image().to_std_string(), "Browse");
    EXPECT_EQ(widtype::zero().image().to_std_string(), "0");
}

TEST(Widtype, Equality) {
    EXPECT_TRUE(widtype("Browse", -1) == widtype("BROWSE", -1));
    EXPECT_FALSE(widtype("Browse", 0) == widtype("Browse", -1));
    EXPECT_FALSE(widtype("Browse", 1) == widtype("Browsf", 1));
    // Without a sequence number an identifier hashes like its bare text.
    EXPECT_EQ(widtype("Browse", -1).hash(), tassoc_hash_nocase("Browse"));
}

TEST(Widtype, KeysEqualWithoutRegardToCaseMeetInEveryTableSize) {
    // With the case-sensitive text hash, WO-abc#1 and wo-ABC#1 would land in different buckets of
    // most tables and be stored twice although the equality calls them one key.
    for (uint32_t n : {1u, 7u, 10u, 32u, 1000u, 4099u}) {
        SCOPED_TRACE(n);
        tassoc<widtype, int> t(n);
        t.set(widtype("WO-abc", 1), 1);
        t.set(widtype("wo-ABC", 1), 2);
        t.set(widtype("wo-ABC", -1), 3);
        t.set(widtype("wo-ABC", 0), 4);
        EXPECT_EQ(t.count, 3u);
        EXPECT_EQ(t.get(widtype("Wo-Abc", 1)), 2);
        EXPECT_EQ(t.get(widtype("WO-ABC", -1)), 3);
        EXPECT_EQ(t.get(widtype("wo-abc", 0)), 4);
        EXPECT_FALSE(t.contains(widtype("wo-abc", 2)));
    }
}

}  // namespace
