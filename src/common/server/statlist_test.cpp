#include "server/statlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "platform/uclock.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/statlist.txt");

std::vector<unsigned char> bytes_of(const std::string& hex) {
    std::vector<unsigned char> b(hex.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

statlist golden_stats() {
    const auto img = bytes_of(golden.at("stats"));
    return statlist(img.data(), img.size());
}

std::string slot_hex(const statlist& l, uint32_t i) {
    unsigned char b[12];
    l.rec(i).write(b);
    return hex_of(b, 12);
}

struct wall_at {
    explicit wall_at(int64_t secs) {
        uclock::use_stepped();
        uclock::set_wall(secs * uclock::ns_per_sec);
    }
    ~wall_at() { uclock::reset(); }
};

TEST(StatList, PartsOfGoldenImageAndAddDouble) {
    expect_script_output(__FILE__, "golden/statlist.py", "golden/statlist.txt");
    statlist l = golden_stats();
    ASSERT_TRUE(l.readable());
    double v = -1;
    ASSERT_TRUE(l.getDouble("axy1", v));
    EXPECT_EQ(v, 4096.0);  // part 3 is not reached past the missing part 2
    ASSERT_TRUE(l.getDouble("atb1", v));
    EXPECT_EQ(v, 4294967295.0);
    EXPECT_FALSE(l.getDouble("qqq1", v));

    statlist mine(8);
    ASSERT_TRUE(mine.addDouble("axy1", std::ldexp(1.0, 64) + 4096, 0));
    EXPECT_EQ(slot_hex(mine, 0), golden.at("stats").substr(2 * (64 + 24), 24));
    EXPECT_EQ(slot_hex(mine, 1), golden.at("stats").substr(2 * (64 + 36), 24));
    statlist exact(8);
    ASSERT_TRUE(exact.addDouble("abc1", 4294967296.0, 1));
    ASSERT_TRUE(exact.getDouble("abc1", v));
    EXPECT_EQ(v, 4294967296.0);
    EXPECT_EQ(exact.count(), 2u);  // digit 2 = 1, digit 1 = 0
    ASSERT_TRUE(exact.addDouble("def1", 2.5, 1));
    ASSERT_TRUE(exact.getDouble("def1", v));
    EXPECT_EQ(v, 2.0);

    log_capture log;
    for (double bad : {-1.0, -0.5, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        statlist s(4);
        EXPECT_FALSE(s.addDouble("bad1", bad, 1)) << bad;
        EXPECT_EQ(s.count(), 0u);
    }
    EXPECT_TRUE(statlist::statlistModuleTest());
}

TEST(StatList, ModifyCarriesAndFolds) {
    statlist l = golden_stats();
    // atb1 0xFFFFFFFF + ctb1 2 wraps: atb2 is created through addStat as a/0 and c/1.
    ASSERT_TRUE(l.modify(static_cast<uint32_t>(l.search("atb1")), 0));
    statrec r;
    ASSERT_GE(l.search("atb1", &r), 0);
    EXPECT_EQ(r.value, 1u);
    ASSERT_GE(l.search("ctb1", &r), 0);
    EXPECT_EQ(r.value, 0u);
    ASSERT_GE(l.search("atb2", &r), 0);
    EXPECT_EQ(r.value, 0u);
    ASSERT_GE(l.search("ctb2", &r), 0);
    EXPECT_EQ(r.value, 1u);

    statlist loc(4);
    ASSERT_TRUE(loc.addStat(statrec(1, "lab1", 0xFFFFFFFF)));
    ASSERT_TRUE(loc.increment("lab1", 1));
    ASSERT_GE(loc.search("lab1", &r), 0);
    EXPECT_EQ(r.value, 0u);
    ASSERT_GE(loc.search("lab2", &r), 0);
    EXPECT_EQ(r.value, 1u);
    EXPECT_FALSE(loc.incrementIfPresent("lzz1", 3));
    EXPECT_TRUE(loc.increment("lzz1", 3));

    log_capture log;
    statlist lone(4);
    ASSERT_TRUE(lone.addZero("aqq1"));
    EXPECT_FALSE(lone.update());
    EXPECT_EQ(log.count("statlist::modify   unable to find -chg- stat"), 1);
    EXPECT_EQ(log.count("statlist::update  unable to modify stat"), 1);
    EXPECT_FALSE(loc.modify(99, 1));
    EXPECT_FALSE(loc.modify(0, 0));  // a local record is not folded
}

TEST(StatList, DefaultsUpdatesAndMonths) {
    wall_at at(1700000000);  // 2023-11-14 UTC: month 'k'
    statlist l(100);
    ASSERT_TRUE(l.addDefaults(2));
    EXPECT_EQ(l.count(), 83u);
    double v = 0;
    ASSERT_TRUE(l.getDouble("cac1", v));
    EXPECT_EQ(v, 1.0);
    ASSERT_TRUE(l.getDouble("cma1", v));
    EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(l.hasChanges());
    ASSERT_TRUE(l.update());
    EXPECT_FALSE(l.hasChanges());
    ASSERT_TRUE(l.getDouble("aac1", v));
    EXPECT_EQ(v, 1.0);
    ASSERT_TRUE(l.getDouble("lcu1", v));
    EXPECT_EQ(v, 1.0);

    // Without ltr1 and lcr1 the periodic update reads them as 0.
    statlist bare(4);
    ASSERT_TRUE(bare.addStat(statrec(1, "ctb1", 4)));
    ASSERT_TRUE(bare.update());
    unsigned char img[64 + 48];
    ASSERT_TRUE(bare.copyto(img, sizeof img));
    EXPECT_EQ(img[32] | img[33] << 8 | img[34] << 16 | uint32_t(img[35]) << 24, 1700000000u);
    EXPECT_EQ(img[40], 0);

    // A child's pending change of the current month lands on this month's record.
    statrec r;
    statlist parent(60);
    ASSERT_TRUE(parent.addStat(statrec(1, "ntx1", 0)));
    statlist c2(4);
    ASSERT_TRUE(c2.addZero("ntx1"));
    c2.increment("ntx1", 9);
    ASSERT_TRUE(parent.update(c2, 0));
    ASSERT_GE(parent.search("ntk1", &r), 0);
    EXPECT_EQ(r.value, 9u);
    EXPECT_NE(r.flags & statlist::month_mark, 0u);
    ASSERT_GE(parent.search("mtj1", &r), 0);
    EXPECT_EQ(r.flags & statlist::month_mark, 0u);

    // A new month resets its monthly values and moves the mark.
    uclock::set_wall(int64_t(1702000000) * uclock::ns_per_sec);  // December
    parent.setMonth();
    ASSERT_GE(parent.search("ntl1", &r), 0);
    EXPECT_NE(r.flags & statlist::month_mark, 0u);
    ASSERT_GE(parent.search("ntk1", &r), 0);
    EXPECT_EQ(r.flags & statlist::month_mark, 0u);
    EXPECT_EQ(r.value, 9u);

    statlist cr(100);
    ASSERT_TRUE(cr.addDefaults(1));
    ASSERT_TRUE(cr.creationsToDeletions());
    ASSERT_GE(cr.search("cdm1", &r), 0);  // the machine created is now a pending deletion
    EXPECT_EQ(r.value, 1u);
    EXPECT_EQ(cr.search("ama1"), -1);
    EXPECT_GE(cr.search("cda1"), 0);
}

TEST(StatList, DescriptionsAndDumps) {
    EXPECT_STREQ(statlist::description("nta3").c_str(), "Monthly- Bytes backed up x(2^32)^2  - Jan");
    EXPECT_STREQ(statlist::description("ctb1").c_str(), "Bytes backed up  (pending changes)");
    EXPECT_STREQ(statlist::description("zzz1").c_str(), "");

    statlist l = golden_stats();
    std::ostringstream f0, f7, f9, f3;
    l.dump(f0, 0);
    EXPECT_EQ(f0.str(), "  atb   4294967295   Bytes backed up\n  axy   4096   \n  mtc   7   Monthly- Bytes backed up  - Mar\n");
    l.dump(f7, 7);
    EXPECT_EQ(f7.str().substr(0, 32), "atb1  0xffffffff\nctb1  0x2\naxy3 ");
    l.dump(f9, 9);
    EXPECT_EQ(f9.str().rfind("Unsupported Format (9)\n", 0), 0u);
    l.dump(f3, 3);
    EXPECT_NE(f3.str().find("<statlistrec  flags=\"0x1\" id=\"l&lt;&amp;&quot;\" value=\"0x3\" description=\"\" />"), std::string::npos)
        << f3.str();
    temp_dir dir;
    std::ofstream(dir.file("s.xml"), std::ios::binary) << f3.str();
    EXPECT_EQ(std::system(("xmllint --noout " + dir.file("s.xml")).c_str()), 0);
}

}  // namespace

namespace {

TEST(StatList, ListsWithWiderSlotsGetWholeZeroFilledSlots) {
    listbase wide(3, 40, 2);
    std::vector<unsigned char> img(static_cast<size_t>(wide.bufsize()));
    ASSERT_TRUE(wide.copyto(img.data(), img.size()));
    statlist l(img.data(), img.size());
    ASSERT_TRUE(l.readable());
    ASSERT_TRUE(l.addZero("lab1"));
    std::vector<unsigned char> out(img.size());
    ASSERT_TRUE(l.copyto(out.data(), out.size()));
    EXPECT_EQ(std::memcmp(out.data() + 64 + 4, "lab1", 4), 0);
    for (size_t i = 64 + 12; i < 64 + 40; ++i) EXPECT_EQ(out[i], 0) << i;
}

}  // namespace
