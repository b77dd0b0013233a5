#include "flags/subwid.h"

#include <gtest/gtest.h>

namespace {

TEST(Subwid, ImageAndNahForm) {
    struct {
        const char* wid;
        int32_t seq;
        const char* with;
        const char* without;
        bool nah;
    } cases[] = {
        {"", -1, "", "", false},
        {"COD-77", 0, "COD-77#0", "COD-77", false},
        {"NAH-5", -1, "NAH-5", "NAH-5", true},
        {"NAH-5", 12, "NAH-5#12", "NAH-5", true},
        {"xNAH-5", -1, "xNAH-5", "xNAH-5", false},
        {"nah-5", -1, "nah-5", "nah-5", false},
        {"NAH", -1, "NAH", "NAH", false},
    };
    for (const auto& c : cases) {
        subwid s(c.wid, c.seq);
        EXPECT_STREQ(s.image(true).c_str(), c.with) << c.wid;
        EXPECT_STREQ(s.image(false).c_str(), c.without) << c.wid;
        EXPECT_EQ(s.is_nah(), c.nah) << c.wid;
    }
    subwid d;
    EXPECT_EQ(d.seqnum, -1);
    EXPECT_TRUE(d.image(true).empty());
}

}  // namespace

TEST(Subwid, ReservedAndUnsetIdentifiers) {
    EXPECT_FALSE(subwid("nah", -1).is_not_nah());
    EXPECT_FALSE(subwid::nah().is_not_nah());
    EXPECT_TRUE(subwid("NAH", 0).is_not_nah());
    EXPECT_TRUE(subwid("NAH-1", -1).is_not_nah());

    EXPECT_TRUE(subwid("", 3).is_unset());
    EXPECT_TRUE(subwid("0", 7).is_unset());
    EXPECT_TRUE(subwid::unset().is_unset());
    EXPECT_FALSE(subwid("00", -1).is_unset());
    EXPECT_TRUE(subwid("", -1).is_empty());
    EXPECT_FALSE(subwid("0", -1).is_empty());

    EXPECT_TRUE(subwid("Cod-1", 2) == subwid("COD-1", 2));
    EXPECT_FALSE(subwid("COD-1", 2) == subwid("COD-1", -1));
    EXPECT_FALSE(subwid("COD-1", 2) == subwid("COD-2", 2));
}
