#include "backtree/hard_link_id.h"

#include <gtest/gtest.h>

#include "strings/tassoc.h"

namespace {

TEST(HardLinkId, HashMixesBothNumbers) {
    hard_link_id x{1, 0x0000000200000003ull};
    hard_link_id y{1, 0x0000000300000002ull};
    EXPECT_EQ(x.hash(), 0x00080000u);
    EXPECT_EQ(x.hash() % 32, 0u);
    EXPECT_EQ(y.hash(), x.hash());
    EXPECT_FALSE(x == y);
    EXPECT_EQ((hard_link_id{0x80000001u, 0}.hash()), 0x80000001u ^ 0x00080000u);  // shifted bits leave
}

TEST(HardLinkId, TableOfLinks) {
    tassoc<hard_link_id, hashcode_and_isatomic> links;
    hard_link_id x{1, 0x0000000200000003ull};
    hard_link_id y{1, 0x0000000300000002ull};
    links.set(x, {hashcode::null, true});
    EXPECT_TRUE(links.contains(x));
    EXPECT_FALSE(links.contains(y));  // same bucket, another key

    hashcode_and_isatomic absent = links.get(y);
    EXPECT_TRUE(absent.hash == hashcode::allones);
    EXPECT_FALSE(absent.isatomic);
    EXPECT_TRUE(links.get(x).isatomic);
}

}  // namespace
