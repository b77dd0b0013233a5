#include "flags/pluginid.h"

#include <gtest/gtest.h>

#include "strings/tassoc.h"
#include "testing/log_capture.h"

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

namespace {

TEST(Pluginid, NumberGivesKindNameAndFamily) {
    pluginid vss(3032);
    EXPECT_STREQ(vss.kind_name().c_str(), "Hyper-V VSS");
    EXPECT_EQ(vss.family_base(), 3000);
    EXPECT_STREQ(pluginid::familyname(vss.family_base()), "Windows");
    EXPECT_STREQ(vss.name().c_str(), "3032-Hyper-V VSS");
    EXPECT_STREQ(pluginid(3033).kind_name().c_str(), "Hyper-V GLR");
    EXPECT_STREQ(pluginid(1000).kind_name().c_str(), "agent");
    EXPECT_TRUE(pluginid(1999).kind_name().empty());
    EXPECT_TRUE(pluginid(-5).kind_name().empty());
    EXPECT_EQ(pluginid(-5).number(), -5);

    pluginid n = pluginid::ndmp(7000);
    EXPECT_EQ(n.number(), 7003);
    EXPECT_STREQ(n.kind_name().c_str(), "NDMP");

    EXPECT_STREQ(pluginid::kindname(-1), "none");
    EXPECT_STREQ(pluginid::kindname(999), "kind_max");
    EXPECT_STREQ(pluginid::kindname(500), "");
    EXPECT_STREQ(pluginid::familyname(15000), "zfs");
    EXPECT_STREQ(pluginid::familyname(16000), "");
    EXPECT_STREQ(pluginid::familyname(3500), "");
}

TEST(Pluginid, ListKeepsDecimalEntriesAndRejectsTheRest) {
    log_capture log;
    stringlist in;
    for (const char* e : {"3032", "3033", "abc", "+3032", ""}) in.append(e);
    pluginidlist l(in, 0);
    ASSERT_EQ(l.ids.size(), 2u);
    EXPECT_EQ(l.ids[0], pluginid(3032));
    EXPECT_EQ(l.ids[1].number(), 3033);
    EXPECT_STREQ(l.rejected.c_str(), "\"abc\" \"+3032\" \"\" ");
    EXPECT_EQ(log.count("Plugin-id code must be in decimal value. (error=abc)"), 1);
    EXPECT_EQ(l.exclude, 0);

    pluginidlist ex;
    ex.parse(stringlist(), 1);
    EXPECT_EQ(ex.exclude, 1);
    EXPECT_TRUE(ex.ids.empty());
    EXPECT_TRUE(ex.rejected.empty());
}

TEST(Cidset, PositionsAndUnsetValues) {
    cidset c;
    EXPECT_STREQ(c.get(2).c_str(), "");
    EXPECT_FALSE(c.isset(2));
    EXPECT_TRUE(c.cid_unset());
    EXPECT_TRUE(c.isset(0));
    EXPECT_FALSE(c.isset(5));
    EXPECT_STREQ(c.get(0).c_str(), "0");

    c.set(cidset::client, "12ab");
    c.set(cidset::target_uuid, "u-1");
    EXPECT_STREQ(c.cid().c_str(), "12ab");
    EXPECT_FALSE(c.cid_unset());
    EXPECT_TRUE(c.isset(4));
    EXPECT_STREQ(c.get(4).c_str(), "u-1");

    c.set(7, "anything");
    for (int i = 1; i <= 4; ++i) {
        EXPECT_STREQ(c.get(i).c_str(), "0");
        EXPECT_FALSE(c.isset(i));
    }
}

}  // namespace
