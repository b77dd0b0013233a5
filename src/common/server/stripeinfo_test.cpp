#include "server/stripeinfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/uclock.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/stripeinfo.txt");

TEST(StripeVocabulary, KindsStatesAndFlags) {
    for (const char* t : {"DATA", "data", "hashatomdatastripe"}) EXPECT_EQ(tstripekind::parse(t), 2) << t;
    EXPECT_EQ(tstripekind::parse("nonsense"), 0);
    EXPECT_EQ(tstripekind::fromextension("0000000A.inx"), 1);
    EXPECT_EQ(tstripekind::fromextension("C:\\stripes\\x.DLS"), 13);
    EXPECT_EQ(tstripekind::fromextension("C:\\a.b\\file"), 0);
    tstripekind k(13);
    EXPECT_EQ(k++, 13);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(tstripekind::fromordinal(12), 13);
    EXPECT_STREQ(tstripekind(99).shortname(), "UNKN");
    EXPECT_STREQ(tstripekind(99).longname(), "unknown");
    EXPECT_TRUE(tstripekind(13).issafe() && !tstripekind(12).issafe() && tstripekind(10).isparity());
    EXPECT_EQ(tstripestate::parse("offline_media_error"), 3);
    EXPECT_STREQ(tstripestate::image(0), "UNKNOWN");
    EXPECT_STREQ(tsplitstate::image(3), "PARITYSPLITTING_PARENT");
    EXPECT_STREQ(placemode::image(7), "UNKNOWN");
    EXPECT_STREQ(tstripeflags::image(5).c_str(), "stfchunkids,stfonssd");
    EXPECT_TRUE(tstripeflags::image(0).empty());
}

TEST(StripeInfo, RecordsMatchTheirGoldenBytes) {
    expect_script_output(__FILE__, "golden/stripeinfo.py", "golden/stripeinfo.txt");
    tstripeinfo d;
    EXPECT_TRUE(d.validate());
    EXPECT_TRUE(d.isnull());
    EXPECT_STREQ(d.image().c_str(),
                 "[(none) NONE ONLINE node=(none) disk=0 activated=0 flags=[] parity=[kind=NONE mode=ANYWHERE max=8 count=0]]");
    EXPECT_EQ(hex_of(d.todata()), golden.at("default"));

    uclock::use_stepped();
    uclock::set_wall(int64_t(1700000000) * uclock::ns_per_sec);
    tstripeinfo s(tstripeid(0x0000000100000005ull), 2, tnodeid(1), 3, 0xCAFEBABE);
    s.makesafe(10, 2);
    s.addparity(tstripeinfo(tstripeid(0x000000020000000Aull), 10, tnodeid(2), 0, 0));
    s.addparity(tstripeinfo(tstripeid(0x000000030000000Bull), 10, tnodeid(3), 0, 0));
    s.setflags(5);
    s.activate();
    uclock::reset();
    fileref f = s.todata();
    EXPECT_EQ(hex_of(f), golden.at("safe_with_parity"));
    tstripeinfo back;
    ASSERT_TRUE(back.fromdata(f));
    EXPECT_TRUE(f.isnull());
    EXPECT_EQ(hex_of(back.todata()), golden.at("safe_with_parity"));
    EXPECT_TRUE(back.parity() == s.parity());
    EXPECT_TRUE(back.hasparitycount(2));
    EXPECT_FALSE(back.hasparitycount(3));
}

TEST(StripeInfo, WrongSizedDataAndRunawayCountsAreRefused) {
    log_capture log;
    tstripeinfo s(tstripeid(0x0000000100000005ull), 2, tnodeid(1), 3, 7);
    for (uint32_t n : {159u, 161u}) {
        fileref f;
        f.newmem(n);
        std::vector<uint8_t> zero(n, 0);
        f->setslice(0, n, zero.data());
        EXPECT_FALSE(s.fromdata(f)) << n;
        EXPECT_FALSE(f.isnull()) << n;
        EXPECT_EQ(s.id().value(), 0x0000000100000005ull) << n;
    }
    EXPECT_EQ(log.count("f.size() == sizeof(*this)"), 2);

    // A record from data whose count says 200: walks stop at 8, validation names the count.
    fileref f = file_of_hex(golden.at("safe_with_parity"));
    std::vector<uint8_t> b(160);
    f->getslice(0, 160, b.data());
    b[16 + 66] = 200;
    b[16 + 68] = 3;
    tstripeinfo bad = tstripeinfo::read(b.data());
    EXPECT_EQ(bad.parity().members(), 8u);
    EXPECT_FALSE(bad.validate());
    EXPECT_EQ(log.count("PARITYELEM::validate pcount value = 200 out of range 0 .. 3"), 1);
    std::string image = bad.parity().image().c_str();
    EXPECT_NE(image.find("count=200 group {"), std::string::npos);
    parityelem p = bad.parity();
    p.add(tstripeid(0x99));
    EXPECT_FALSE(p.contains(tstripeid(0x99)));
}

TEST(ParityGroup, AddRemoveAndCapacity) {
    log_capture log;
    parityelem g(3, 0, 10);
    tstripeid a(0, 1, 5), b(0, 2, 7), c(0, 3, 9), d(0, 4, 11);
    g.add(a);
    g.add(b);
    g.add(c);
    g.add(a);
    EXPECT_EQ(log.count("already contains"), 1);
    g.add(d);  // past pmax: nothing stored
    EXPECT_EQ(g.pcount(), 3);
    EXPECT_FALSE(g.contains(d));
    EXPECT_EQ(log.count("+pcount < +pmax"), 1);
    EXPECT_TRUE(g.remove(b));
    EXPECT_EQ(g.pcount(), 2);
    EXPECT_EQ(g[1], c);
    uint8_t w[70];
    g.write(w);
    EXPECT_EQ(w[16], 0);  // the freed third slot
    EXPECT_FALSE(g.remove(b));
    EXPECT_STREQ(g.image().c_str(), "[kind=SPAR mode=ANYWHERE max=3 count=2 group {0.1-5 0.3-9}]");
    EXPECT_EQ(g.canaddparity(3, 5, 10, d), 1);
    EXPECT_EQ(g.canaddparity(2, 5, 10, d), 0);
    EXPECT_EQ(g.canaddparity(3, 5, 9, d), 0);
    EXPECT_EQ(g.canaddparity(3, 5, 10, a), 2);
    parityelem near(8, 2, 10);
    EXPECT_EQ(near.canaddparity(3, 3, 10, d), 0);

    parityelem v(4, 0, 10);
    uint8_t raw[70];
    v.write(raw);
    raw[68] = 3;
    raw[66] = 4;
    EXPECT_FALSE(parityelem::read(raw).validate());
    tstripeinfo ready(tstripeid(0, 9, 1), 10, tnodeid(9), 0, 0);
    EXPECT_EQ(ready.canaddparity(3, 0, 0, d, false), 0);
    EXPECT_EQ(ready.canaddparity(3, 0, 0, d, true), 1);
}

}  // namespace
