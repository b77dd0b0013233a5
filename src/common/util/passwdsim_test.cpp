#include "util/passwdsim.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "files/fileref.h"
#include "strings/assoc_tables.h"

namespace {

struct PasswdSim : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        passwdsimulator::shutdown();
        userid::shared()->clear();
        groupid::shared()->clear();
    }
};

TEST_F(PasswdSim, NamesAreNumberedInOrderPerTableFromUnknown) {
    passwdsimulator* p = passwdsimulator::instance();
    EXPECT_EQ(p, passwdsimulator::instance());
    EXPECT_STREQ(ustring(p->userlist()).c_str(), "0:unknown\n");
    EXPECT_EQ(p->userid_of("alice"), 1u);
    EXPECT_EQ(p->userid_of("alice"), 1u);
    EXPECT_EQ(p->userid_of("Alice"), 2u);  // letter case counts
    EXPECT_EQ(p->groupid_of("staff"), 1u);  // groups are numbered apart
    EXPECT_EQ(p->userid_of("unknown"), 0u);
    EXPECT_STREQ(ustring(p->userlist()).c_str(), "2:Alice\n1:alice\n0:unknown\n");  // byte order
    EXPECT_STREQ(ustring(p->grouplist()).c_str(), "1:staff\n0:unknown\n");
    // Listings turn the numbers back into names.
    EXPECT_STREQ(userid::shared()->getname(1).c_str(), "alice");
    EXPECT_STREQ(userid::shared()->getname(0).c_str(), "unknown");
    EXPECT_STREQ(groupid::shared()->getname(1).c_str(), "staff");

    passwdsimulator::shutdown();
    EXPECT_EQ(passwdsimulator::instance()->userid_of("bob"), 1u);  // a reset numbers afresh
}

TEST_F(PasswdSim, SixteenThreadsAskingForTheSameNewNamesGetTheSameIds) {
    constexpr int threads = 16, names = 2000;
    std::vector<std::vector<uint32_t>> seen(threads, std::vector<uint32_t>(names));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each thread meets the names in its own order; the first asks also make the object.
            for (int i = 0; i < names; ++i) {
                int n = (i * 7 + t * 131) % names;
                seen[t][n] = passwdsimulator::instance()->userid_of(ustring::format("user%d", n));
            }
        });
    for (auto& th : pool) th.join();
    std::vector<bool> used(names + 1, false);
    for (int n = 0; n < names; ++n) {
        uint32_t id = seen[0][n];
        for (int t = 1; t < threads; ++t) ASSERT_EQ(seen[t][n], id) << "name " << n;
        ASSERT_GE(id, 1u);
        ASSERT_LE(id, static_cast<uint32_t>(names));
        EXPECT_FALSE(used[id]) << "id " << id << " given twice";
        used[id] = true;
        EXPECT_STREQ(userid::shared()->getname(static_cast<int32_t>(id)).c_str(),
                     ustring::format("user%d", n).c_str());
    }
    EXPECT_EQ(passwdsimulator::instance()->users().size(), static_cast<size_t>(names) + 1);
}

}  // namespace
