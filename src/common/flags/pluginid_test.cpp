#include "flags/pluginid.h"

#include <gtest/gtest.h>

#include "strings/tassoc.h"

namespace {

TEST(Pluginid, NameAndEquality) {
    EXPECT_EQ(pluginid("Hyper-V VSS", 3032).name().to_std_string(), "3032-Hyper-V VSS");
    EXPECT_EQ(pluginid("", -1).name().to_std_string(), "-1-");
    EXPECT_TRUE(pluginid("Hyper-V VSS", 3032) == pluginid("hyper-v vss", 3032));
    EXPECT_FALSE(pluginid("Hyper-V VSS", 3032) == pluginid("Hyper-V VSS", 3033));
}

TEST(Pluginid, KeysEqualWithoutRegardToCaseMeetInEveryTableSize) {
    for (uint32_t n : {1u, 10u, 32u, 1000u}) {
        SCOPED_TRACE(n);
        tassoc<pidtype, int> t(n);
        t.set(pidtype("Hyper-V GLR", 3033), 1);
        t.set(pidtype("HYPER-V GLR", 3033), 2);
        t.set(pidtype("Hyper-V GLR", 1033), 3);
        EXPECT_EQ(t.count, 2u);
        EXPECT_EQ(t.get(pidtype("hyper-v glr", 3033)), 2);
        EXPECT_EQ(t.get(pidtype("hyper-v glr", 1033)), 3);
    }
}

}  // namespace
