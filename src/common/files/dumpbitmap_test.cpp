#include "files/dumpbitmap.h"

#include <gtest/gtest.h>

namespace {

TEST(DumpInodeMap, NewMapHoldsNothing) {
    dumpinodemap m;
    EXPECT_EQ(m.len(), 0);
    EXPECT_EQ(dumpinodemap::pagesize(), 1024);
    for (int64_t n : {-5, 0, 1, 2, 100000}) EXPECT_FALSE(m.get(n));
    EXPECT_FALSE(m.set(0));
    EXPECT_FALSE(m.set(-1));
    EXPECT_EQ(m.len(), 0);
}

TEST(DumpInodeMap, MarksGrowTheMapPageByPage) {
    dumpinodemap m;
    EXPECT_FALSE(m.set(1));
    EXPECT_EQ(m.len(), 1);
    EXPECT_TRUE(m.storage().page_present(0));
    EXPECT_TRUE(m.set(1));
    EXPECT_EQ(m.len(), 1);

    dumpinodemap h;
    EXPECT_FALSE(h.set(8193));
    EXPECT_EQ(h.len(), 8193);
    EXPECT_EQ(h.storage().pagecount(), 2u);
    EXPECT_FALSE(h.storage().page_present(0));
    EXPECT_TRUE(h.storage().page_present(1));
    EXPECT_FALSE(h.get(1));
    EXPECT_TRUE(h.get(8193));
    EXPECT_FALSE(h.get(8192));
    EXPECT_FALSE(h.get(8194));  // beyond the length
    h.set(40);
    EXPECT_EQ(h.len(), 8193);
    EXPECT_TRUE(h.get(40));
    EXPECT_FALSE(h.get(39));
    EXPECT_FALSE(h.get(41));
}

}  // namespace
