#include "strings/flagindex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Flag objects are only stored and compared by address here.
struct fake_flags {
    char obj[8] = {};
    baseflag* operator[](int i) { return reinterpret_cast<baseflag*>(&obj[i]); }
};

std::vector<std::string> names(const flagnametable& t) {
    std::vector<std::string> out;
    t.for_each([&](const ustring& n, baseflag*, bool) { out.push_back(n.to_std_string()); });
    return out;
}

class FlagIndex : public ::testing::Test {
protected:
    fake_flags f;
    flagnametable t;
};

TEST_F(FlagIndex, ExactNameOrUniquePrefix) {
    EXPECT_FALSE(t.set("verbose", f[0], false));
    EXPECT_FALSE(t.set("version", f[1], false));
    EXPECT_FALSE(t.set("verbose2", f[2], false));
    EXPECT_FALSE(t.set("debug", f[3], false));
    EXPECT_FALSE(t.set("debuglevel", f[3], true));

    struct row {
        const char* typed;
        int expect_flag;  // -1: null
        int32_t expect_count;
    } rows[] = {
        {"verbose", 0, 1},   // exact wins over verbose2
        {"verbose2", 2, 1},
        {"verb", 2, 2},      // verbose and verbose2: ambiguous, last match handed out
        {"vers", 1, 1},
        {"ver", 1, 3},       // version sorts last
        {"deb", 3, 1},       // own name and alias count once
        {"debugl", 3, 1},
        {"Verb", -1, 0},     // case counts: another chain
        {"vERBOSE", -1, 0},  // same chain, matches neither exactly nor as a beginning
        {"verbosely", -1, 0},
        {"x", -1, 0},
    };
    for (const row& r : rows) {
        int32_t count = -7;
        baseflag* got = t.find_prefix(r.typed, count);
        EXPECT_EQ(count, r.expect_count) << r.typed;
        EXPECT_EQ(got, r.expect_flag < 0 ? nullptr : f[r.expect_flag]) << r.typed;
    }
}

TEST_F(FlagIndex, ChainsSortedByBytesHighBytesShareTheChain) {
    t.set("verbose", f[0], false);
    t.set("ignore", f[1], false);
    t.set("\xE9t\xE9", f[2], false);  // 0xE9 & 0x7F == 'i'
    t.set("inc", f[3], false);
    t.set("a", f[4], false);
    t.set("ab", f[4], true);
    EXPECT_EQ(names(t), (std::vector<std::string>{"a", "ab", "ignore", "inc", "\xE9t\xE9", "verbose"}));
    int32_t count = 0;
    EXPECT_EQ(t.find_prefix("\xE9", count), f[2]);
    EXPECT_EQ(count, 1);
}

TEST_F(FlagIndex, SetOfAPresentNameReplacesIt) {
    t.set("verbose", f[0], false);
    EXPECT_FALSE(t.set("VERBOSE", f[1], true));  // other chain: a new element
    EXPECT_TRUE(t.set("verbose", f[1], true));
    EXPECT_TRUE(t.set("vERBOSE", f[2], false));  // equal ignoring case, met before the stop
    int32_t count = 0;
    EXPECT_EQ(t.find_prefix("verbose", count), f[2]);
    EXPECT_EQ(names(t), (std::vector<std::string>{"VERBOSE", "verbose"}));
}

TEST_F(FlagIndex, CaseVariantsCoexistAroundAGreaterName) {
    // verbose is never reached when vERBOSITY sorts between vERBOSE and it.
    t.set("verbose", f[0], false);
    t.set("vERBOSITY", f[1], false);
    EXPECT_FALSE(t.set("vERBOSE", f[2], false));
    EXPECT_EQ(names(t), (std::vector<std::string>{"vERBOSE", "vERBOSITY", "verbose"}));
}

TEST_F(FlagIndex, ExactSetting) {
    t.exact = true;
    t.set("verbose", f[0], false);
    EXPECT_FALSE(t.set("vERBOSE", f[1], false));
    EXPECT_EQ(t.remove("vERBOSE"), 1);
    EXPECT_EQ(t.remove("vERBOSE"), 0);
    int32_t count = 0;
    EXPECT_EQ(t.find_prefix("verbose", count), f[0]);
}

TEST_F(FlagIndex, Remove) {
    t.set("verbose", f[0], false);
    t.set("version", f[1], false);
    EXPECT_EQ(t.remove("absent"), 0);
    EXPECT_EQ(t.remove("Verbose"), 0);  // another chain
    EXPECT_EQ(names(t), (std::vector<std::string>{"verbose", "version"}));
    EXPECT_EQ(t.remove("vERBOSE"), 1);  // equal ignoring case
    EXPECT_EQ(names(t), (std::vector<std::string>{"version"}));
    int32_t count = 0;
    EXPECT_EQ(t.find_prefix("verb", count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(FlagIndex, EmptyNameLiesInChainZero) {
    t.set("", f[0], false);
    int32_t count = 0;
    EXPECT_EQ(t.find_prefix("", count), f[0]);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(t.remove(""), 1);
    EXPECT_EQ(t.find_prefix("", count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(FlagIndex, ClearReleasesEveryName) {
    ustring name("verbose");
    t.set(name, f[0], false);
    t.set("version", f[1], false);
    EXPECT_EQ(name.body()->refcount(), 2);
    t.clear();
    EXPECT_EQ(name.body()->refcount(), 1);
    EXPECT_TRUE(names(t).empty());
}

}  // namespace
