#include "server/roothashlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/uclock.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint64_t sec = 10000000;
constexpr uint64_t T0 = (1700000000ull + 11644473600ull) * sec;  // 2023-11-14 22:13:20 UTC

rhlrecord make(uint64_t created, uint32_t labelnum, uint8_t rootbyte, uint64_t expires = 0, uint32_t extra = 0) {
    rhlrecord r;
    r.flags = rhlrecord::used | extra;
    r.created = created;
    unsigned char h[20];
    std::memset(h, rootbyte, sizeof h);
    r.roothash = hashcode::from_bytes(h);
    r.labelnum = labelnum;
    r.expires = expires;
    r.attributes = 0x80000000u;
    r.label = rhlLabel(("b" + std::to_string(labelnum)).c_str(), ustring());
    return r;
}

struct clock_at {
    clock_at() {
        uclock::use_stepped();
        uclock::set_wall(int64_t(1700000000 + 1000) * uclock::ns_per_sec);
    }
    ~clock_at() { uclock::reset(); }
};

TEST(RootHashList, AddKeepsOldestFirstAndLookupsMatchTimes) {
    clock_at at;
    roothashlist l(6);
    ASSERT_TRUE(l.add(make(T0 + 3 * sec, 3, 3)));
    ASSERT_TRUE(l.add(make(T0 + 1 * sec + 5, 1, 1)));
    ASSERT_TRUE(l.add(make(T0 + 2 * sec, 2, 2)));
    EXPECT_EQ(l.rec(0).labelnum, 1u);
    EXPECT_EQ(l.rec(1).labelnum, 2u);
    EXPECT_EQ(l.rec(2).labelnum, 3u);
    EXPECT_EQ(l.mostRecentTime(), T0 + 3 * sec);
    EXPECT_EQ(l.nextOldestAfterTime(T0 + 2 * sec), T0 + 3 * sec);
    // A whole-second time also matches a record made within that second; a fractional one only exactly.
    EXPECT_EQ(l.findbytime(T0 + 1 * sec, true), 0);
    EXPECT_EQ(l.findbytime(T0 + 1 * sec + 4, true), -1);
    EXPECT_EQ(l.findbytime(0, true), -1);
    EXPECT_EQ(l.findbyexacttime(T0 + 1 * sec + 5), 0);
    unsigned char h[20];
    std::memset(h, 2, sizeof h);
    EXPECT_EQ(l.findbyhashtime(hashcode::from_bytes(h), T0 + 2 * sec), 1);
    int32_t s = 0;
    char text[41];
    ASSERT_EQ(l.nthroot(1, &s, text), 0);
    EXPECT_EQ(s, 1700000002);
    EXPECT_EQ(l.nthroot(3, &s, text), -1);
    ASSERT_TRUE(l.hide());
    EXPECT_EQ(l.findbyhashtime(hashcode::from_bytes(h), T0 + 2 * sec), -1);
    ASSERT_EQ(l.nthroot(0, &s, text), 0);
    EXPECT_EQ(std::string(text), std::string(40, '0'));
}

TEST(RootHashList, GoneRecordsSelectionAndListing) {
    clock_at at;
    roothashlist l(6);
    ASSERT_TRUE(l.add(make(T0 + 5 * sec, 5, 5, T0 + 10 * sec)));               // expired by now
    ASSERT_TRUE(l.add(make(T0 + 6 * sec, 6, 6, 0, roothashlist::deleted)));   // deleted
    ASSERT_TRUE(l.add(make(T0 + 1 * sec, 1, 1)));
    ASSERT_TRUE(l.add(make(T0 + 7 * sec, 7, 7, 0, rhlrecord::locked)));
    EXPECT_EQ(l.rec(l.recmax() - 1).flags, 0u);
    EXPECT_EQ(l.rec(0).labelnum, 1u);
    EXPECT_EQ(l.rec(1).labelnum, 7u);  // the live ones come first
    EXPECT_EQ(l.mostRecentTime(), T0 + 7 * sec);
    EXPECT_EQ(l.nextOldestAfterTime(T0 + 5 * sec), T0 + 6 * sec);  // deleted, still in use

    roothashlist all = l;
    ASSERT_TRUE(all.select(rhlCriteria{}));
    EXPECT_EQ(all.count(), 2u);
    roothashlist expired = l;
    rhlCriteria c;
    c.flags = 0x20;
    ASSERT_TRUE(expired.select(c));
    EXPECT_EQ(expired.count(), 3u);

    rhlCriteria tags;
    tags.flags = 31u << 16;
    EXPECT_TRUE(l.acceptRecord(0, tags));
    tags.flags = 0x2u << 16;
    EXPECT_FALSE(l.acceptRecord(0, tags));
    tags.flags = 0x10u << 16;
    EXPECT_TRUE(l.acceptRecord(0, tags));

    std::ostringstream os;
    l.write(os, 3, ustring(), false);
    temp_dir dir;
    std::ofstream(dir.file("b.xml"), std::ios::binary) << os.str();
    EXPECT_EQ(std::system(("xmllint --noout " + dir.file("b.xml")).c_str()), 0) << os.str();
    EXPECT_NE(os.str().find("<backuplist  version=\"3.0\">"), std::string::npos);
    l.unlockall();
    EXPECT_EQ(l.rec(1).flags & rhlrecord::locked, 0u);
}

}  // namespace
