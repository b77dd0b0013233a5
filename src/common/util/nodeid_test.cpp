#include "util/nodeid.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/log_capture.h"

namespace {

std::string s(const ustring& u) { return u.to_std_string(); }

TEST(Tnodeid, ImagesAndParsing) {
    struct {
        const char* text;
        uint32_t value;
        const char* image;
    } rows[] = {
        {"1.A", 0x0001000A, "1.A"},   {"0001.000a", 0x0001000A, "1.A"}, {"10005", 0x00010005, "1.5"},
        {"5", 5, "0.5"},              {"1A", 0x1A, "0.1A"},             {"12345.1", 0x23450001, "2345.1"},
        {"FFFF.0", 0xFFFF0000, "FFFF.0"}, {"FFFFFFFF", 0xFFFFFFFF, "(none)"}, {"0", 0, "0.0"},
        {"abcdef.fedcba", 0xCDEFDCBA, "CDEF.DCBA"}, {"123456789", 0x23456789, "2345.6789"},
    };
    for (const auto& r : rows) {
        log_capture log;
        tnodeid id{ustring(r.text)};
        EXPECT_EQ(id.value(), r.value) << r.text;
        EXPECT_EQ(s(id.image()), r.image) << r.text;
        EXPECT_TRUE(log.lines().empty()) << r.text;
    }
    EXPECT_EQ(tnodeid::make(1, 0x1000A).value(), 0x0001000Au);
    EXPECT_EQ(tnodeid::make(2, 3).datacenter().value(), 2);
    EXPECT_EQ(tnodeid::make(2, 3).node(), 3);
    EXPECT_EQ(s(tnodeid::none().image()), "(none)");
    EXPECT_FALSE(tnodeid::none().isset());
    EXPECT_TRUE(tnodeid(0).isset());
}

TEST(Tnodeid, BadImagesGiveNone) {
    for (const char* bad : {"xyz", "1.", ".1", "1.2.3", "G", "1 .2", "-1"}) {
        log_capture log;
        tnodeid id{ustring(bad)};
        EXPECT_FALSE(id.isset()) << bad;
        EXPECT_FALSE(tnodeid::isnodeidimage(bad)) << bad;
        EXPECT_EQ(log.count(std::string("tnodeid::tnodeid bad image '") + bad + "'"), 1) << bad;
    }
    log_capture log;
    EXPECT_FALSE(tnodeid(ustring()).isset());
    EXPECT_TRUE(log.lines().empty());  // empty: none, silently
    for (const char* good : {"1A", "1.A", "FFFF.0"}) EXPECT_TRUE(tnodeid::isnodeidimage(good)) << good;
}

TEST(Tdatacenter, ImagesAndParsing) {
    EXPECT_EQ(s(tdatacenter(0).image()), "0");
    EXPECT_EQ(s(tdatacenter(0x1A).image()), "1A");
    EXPECT_EQ(s(tdatacenter::none().image()), "(none)");
    EXPECT_EQ(tdatacenter(ustring("1a")).value(), 0x1A);
    EXPECT_EQ(tdatacenter(ustring("12345")).value(), 0x2345);
    for (const char* bad : {"", "1.0", "x"}) {
        log_capture log;
        EXPECT_FALSE(tdatacenter(ustring(bad)).isset()) << bad;
        EXPECT_EQ(log.count(std::string("tdatacenter::tdatacenter bad image '") + bad + "'"), 1) << bad;
    }
}

TEST(Identifiers, ExceptionsCarryTheBadValue) {
    try {
        tnodeid::raise(0x0001000A);
        FAIL();
    } catch (const tnodeid::exception& e) {
        EXPECT_EQ(e.value, 0x0001000Au);
        EXPECT_EQ(s(e.message()), "Bad nodeid 1.A\n");
    }
    try {
        tdatacenter::raise(0xFFFF);
        FAIL();
    } catch (const uexception& e) {
        EXPECT_EQ(s(e.message()), "Bad datacenterid (none)\n");
    }
}

tmacaddr mac(const char* t) {
    tmacaddr m = tmacaddr::zero();
    m.parse(t);
    return m;
}

TEST(Tkmoid, ImageParseAndEquality) {
    tkmoid id(1700000000u, mac("00:15:5d:01:02:03"));
    EXPECT_EQ(s(id.image()), "1700000000@00:15:5D:01:02:03");
    EXPECT_TRUE(id.isvalid());
    tkmoid back = tkmoid::fromimage(id.image());
    EXPECT_EQ(back.createtime, 1700000000u);
    EXPECT_EQ(back.mac, id.mac);
    // The last '@' splits.
    EXPECT_EQ(tkmoid::fromimage("12@34@01:02:03:04:05:06").createtime, 0u);
    for (const char* bad : {"x12@01:02:03:04:05:06", "@01:02:03:04:05:06", "12@01:02", "-1@01:02:03:04:05:06"}) {
        tkmoid z = tkmoid::fromimage(bad);
        EXPECT_EQ(z.createtime, 0u) << bad;
        EXPECT_TRUE(z.mac.isnull()) << bad;
    }
    EXPECT_FALSE(tkmoid().isvalid());
    EXPECT_FALSE(tkmoid(5, tmacaddr::zero()).isvalid());
    tkmoid c = id;
    c.clear();
    EXPECT_EQ(c.createtime, 0u);
    EXPECT_TRUE(c.mac.isnull());

    log_capture log;
    EXPECT_TRUE(id == tkmoid(1700000000u, mac("00:15:5D:01:02:03")));
    EXPECT_EQ(log.count("using createtime only"), 0);
    EXPECT_TRUE(id == tkmoid(1700000000u, tmacaddr::zero()));
    EXPECT_EQ(log.count("tkmoid::operator== using createtime only"), 1);
    EXPECT_FALSE(id == tkmoid(1700000000u, mac("00:15:5D:01:02:04")));
    EXPECT_FALSE(id == tkmoid(1700000001u, mac("00:15:5D:01:02:03")));
}

}  // namespace
