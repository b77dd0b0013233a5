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
    // The names that control messages carry for the agent, the console and the management service.
    EXPECT_STREQ(pluginid(0).kind_name().c_str(), "agent");
    EXPECT_STREQ(pluginid(101).kind_name().c_str(), "scc");
    EXPECT_STREQ(pluginid(102).kind_name().c_str(), "pwx");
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

namespace {

pluginidlist list_of(std::initializer_list<const char*> codes, int exclude) {
    stringlist l;
    for (const char* c : codes) l.append(c);
    return pluginidlist(l, exclude);
}

TEST(Pluginid, CodeFamilyAndNormalisedCode) {
    pluginid p("x", -1008);
    EXPECT_EQ(p.family(), -1000);
    EXPECT_EQ(p.number_in_family(), -8);
    EXPECT_FALSE(p.valid());
    EXPECT_TRUE(pluginid("x", 0).valid());
    EXPECT_EQ(pluginid("x", 3032).family(), 3000);
    EXPECT_EQ(pluginid("x", 3032).number_in_family(), 32);
    EXPECT_EQ(pluginid("x", 3032).code(), 3032);
    struct {
        int32_t in, out;
    } norm[] = {{8, 3008}, {0, 3000}, {-1, 2999}, {999, 3999}, {1000, 1000}, {3032, 3032}};
    for (const auto& n : norm) EXPECT_EQ(pluginid::normalize_code(n.in), n.out) << n.in;
}

TEST(Pluginidlist, IncludeAndExcludeListsMatchCodeFamilyOrKind) {
    struct {
        std::initializer_list<const char*> list;
        int exclude;
        int32_t code;
        bool excluded, contained;
    } cases[] = {
        {{"3000"}, 0, 3008, false, true},   // the family of 3008
        {{"3000"}, 0, 1008, true, false},
        {{"8"}, 1, 1008, true, true},       // the kind on any platform
        {{"8"}, 1, 3008, true, true},
        {{"8"}, 1, 3009, false, false},
        {{"3008"}, 0, 3008, false, true},
        {{"3008"}, 0, 8, true, false},      // neither 8, 0 nor 8 is 3008
        {{}, 0, 8, false, false},           // an empty list leaves nothing out
        {{}, 1, 8, false, false},
        {{"1", "2", "3032"}, 1, 3032, true, true},
    };
    for (const auto& c : cases) {
        pluginidlist l = list_of(c.list, c.exclude);
        EXPECT_EQ(l.excludes(c.code), c.excluded) << c.code;
        EXPECT_EQ(l.contains(c.code), c.contained) << c.code;
    }
}

TEST(Cidset, EmptySetIsTheClientIdZero) {
    EXPECT_TRUE(cidset::empty_set().is_empty());
    EXPECT_STREQ(cidset::empty_set().cid().c_str(), "0");
    EXPECT_STREQ(cidset::empty_set().get(cidset::target_client).c_str(), "");
    EXPECT_TRUE(cidset("0", "target").is_empty());
    EXPECT_FALSE(cidset("00").is_empty());
    EXPECT_FALSE(cidset("").is_empty());
    cidset four("a", "b", "c", "d");
    EXPECT_STREQ(four.get(cidset::manager_client).c_str(), "c");
    EXPECT_STREQ(four.get(cidset::target_uuid).c_str(), "d");
    EXPECT_FALSE(four.is_empty());
}

}  // namespace
