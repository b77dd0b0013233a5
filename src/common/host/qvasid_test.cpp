#include "host/qvasid.h"

#include <gtest/gtest.h>

#include <vector>

#include "strings/tassoc.h"

namespace {

qvaSID sid(std::vector<unsigned char> bytes) {
    return qvaSID(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(QvaSID, HashAndEquality) {
    EXPECT_EQ(qvaSID().hash(), 0u);
    EXPECT_TRUE(qvaSID() == qvaSID());
    EXPECT_EQ(sid({1, 2, 3}).hash(), 3u);  // 3 ^ 1 ^ 2 ^ 3
    EXPECT_TRUE(sid({1, 2, 3}) == sid({1, 2, 3}));
    EXPECT_FALSE(sid({1, 2, 3}) == sid({1, 2, 3, 0}));  // agree over the shorter length only
    EXPECT_LT(sid({1, 2, 3}).compare(sid({1, 2, 3, 0})), 0);
    EXPECT_GT(sid({1, 2, 4}).compare(sid({1, 2, 3, 9})), 0);
    EXPECT_TRUE(qvaSID(nullptr, 5).empty());
}

TEST(QvaSID, CopiesOwnTheirBytes) {
    tassoc<qvaSID, int> t;
    t.set(sid({1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0}), 500);
    t.set(sid({1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), 18);
    std::vector<qvaSID> keys = t.keys();
    qvaSID popped;
    int v = 0;
    ASSERT_TRUE(t.pop(popped, v));
    EXPECT_EQ(t.get(popped), 0);  // gone from the table, the copy lives on
    EXPECT_EQ(popped.length(), 12u);
    keys.clear();
    qvaSID rest;
    ASSERT_TRUE(t.pop(rest, v));
    EXPECT_EQ(rest.length(), 12u);
    EXPECT_NE(rest.data(), popped.data());

    qvaSID a = sid({9, 9});
    qvaSID b;
    b = a;
    EXPECT_NE(a.data(), b.data());
    a = qvaSID();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.hash(), 2u);
}

}  // namespace
