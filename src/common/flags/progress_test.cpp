#include "flags/progress.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace {

std::string attr(const xml_messagep& e, const char* child, const char* name) {
    xml_message* el = child == nullptr ? e.get() : e->find_child(child).get();
    return el != nullptr ? el->getattr(name).to_std_string() : std::string("<no element>");
}

sessionprogress sample() {
    sessionprogress p;
    p.elapsed = 12;
    p.files = 7;
    p.modified_files = 3;
    p.processed_bytes = 1024.0 * 1000;
    p.reduced_bytes = 1024.0 * 100;
    p.fcache_bytes = 1024.0 * 200;
    p.hcache_bytes = 1024.0 * 50;
    p.present_bytes = 1024.0 * 10;
    p.new_bytes = 1024.0 * 400;
    p.sent_bytes = 1024.0 * 400;
    p.control_bytes = 1024.0 * 40;
    p.atomic_bytes = 1024.0 * 100;
    p.composite_bytes = 1024.0 * 20;
    p.dir_bytes = 1024.0 * 4;
    p.snapupid = 9;
    p.vmsize = 5;
    p.cputime = 3;
    return p;
}

TEST(SessionProgress, DefaultRecordWritesZeroSharesAndOnlyTheAlwaysAttributes) {
    sessionprogress p;
    xml_messagep e = p.to_xml(4, 0, "");
    EXPECT_STREQ(e->getname().c_str(), "sessionprogress");
    EXPECT_EQ(attr(e, "dataprocessed", "kbytes"), "0");
    EXPECT_EQ(attr(e, "datasent", "kbytes"), "0");
    EXPECT_EQ(attr(e, "dataprocessed", "percentreduced"), "0.0000");
    EXPECT_EQ(attr(e, "datasent", "percentdir"), "0.00");
    EXPECT_EQ(attr(e, nullptr, "time"), "4");
    EXPECT_EQ(attr(e, nullptr, "vmsize"), "0");
    EXPECT_FALSE(e->contains("terminated"));
    EXPECT_FALSE(e->contains("snapupid"));
    EXPECT_FALSE(e->contains("filename"));
}

TEST(SessionProgress, SharesAndNames) {
    sessionprogress p;
    p.processed_bytes = 2048;
    p.reduced_bytes = 512;
    xml_messagep e = p.to_xml(0, 0, "a\x01z");
    EXPECT_EQ(attr(e, "dataprocessed", "kbytes"), "2");
    EXPECT_EQ(attr(e, "dataprocessed", "percentreduced"), "25.0000");
    EXPECT_EQ(attr(e, nullptr, "filename"), "<UNPRINTABLE>");
    EXPECT_EQ(attr(p.to_xml(0, 0, "C:\\vm\\disk.vhdx"), nullptr, "filename"), "C:\\vm\\disk.vhdx");
}

TEST(SessionProgress, EveryAmountReadsBackFromTheAttributeItWasWrittenTo) {
    sessionprogress p = sample();
    xml_messagep e = p.to_xml(77, 123456, "C:\\vm\\a&b.vhdx");
    EXPECT_EQ(attr(e, "dataprocessed", "percentinfcache"), "20.0000");
    EXPECT_EQ(attr(e, "dataprocessed", "percentinhcache"), "5.0000");

    int32_t time = 0;
    double bytes = 0;
    ustring name;
    sessionprogress r(e.get(), time, bytes, name);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(time, 77);
    EXPECT_DOUBLE_EQ(bytes, 123456);
    EXPECT_STREQ(name.c_str(), "C:\\vm\\a&b.vhdx");
    for (double sessionprogress::*a :
         {&sessionprogress::elapsed, &sessionprogress::files, &sessionprogress::modified_files,
          &sessionprogress::processed_bytes, &sessionprogress::reduced_bytes,
          &sessionprogress::fcache_bytes, &sessionprogress::hcache_bytes,
          &sessionprogress::present_bytes, &sessionprogress::new_bytes, &sessionprogress::sent_bytes,
          &sessionprogress::control_bytes, &sessionprogress::atomic_bytes,
          &sessionprogress::composite_bytes, &sessionprogress::dir_bytes, &sessionprogress::cputime})
        EXPECT_NEAR(r.*a, p.*a, 1e-6);
    EXPECT_EQ(r.snapupid, 9);
    EXPECT_EQ(r.vmsize, 5);
}

TEST(SessionProgress, ReaderNeedsAllThreeElements) {
    log_capture log;
    sessionprogress p = sample();
    xml_messagep e = p.to_xml(1, 1, "");
    e->children.pop_back();  // datasent
    int32_t time = -1;
    double bytes = -1;
    ustring name;
    sessionprogress r(e.get(), time, bytes, name);
    EXPECT_FALSE(r.valid);
    EXPECT_DOUBLE_EQ(r.processed_bytes, 1.0);
    EXPECT_EQ(time, -1);
    sessionprogress none(nullptr, time, bytes, name);
    EXPECT_FALSE(none.valid);

    xml_messagep bare(new xml_message("sessionprogress"));
    bare->children.push_back(xml_messagep(new xml_message("dataprocessed")));
    bare->children.push_back(xml_messagep(new xml_message("datasent")));
    sessionprogress zero(bare.get(), time, bytes, name);
    EXPECT_TRUE(zero.valid);
    EXPECT_EQ(zero.processed_bytes, 0);
    EXPECT_GE(log.count("sessionprogress::getd() Attribute kbytes not defined"), 2);
}

TEST(SessionProgress, Arithmetic) {
    sessionprogress a = sample();
    sessionprogress d = a - a;
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.processed_bytes, 0);
    EXPECT_EQ(d.sent_bytes, 0);
    EXPECT_EQ(d.files, 0);
    EXPECT_EQ(d.snapupid, 0);
    // An empty total writes zero shares, not a division by zero.
    EXPECT_EQ(attr(d.to_xml(0, 0, ""), "dataprocessed", "percentnew"), "0.0000");

    sessionprogress s = a;
    s += a;
    EXPECT_EQ(s.reduced_bytes, 2 * a.reduced_bytes);
    EXPECT_EQ(s.hcache_bytes, 2 * a.hcache_bytes);
    EXPECT_EQ(s.vmsize, 0);
    EXPECT_EQ(s.cputime, 0);
}

TEST(SessionProgress, AttributeNames) {
    log_capture log;
    EXPECT_STREQ(sessionprogress::pattr_image(0), "none");
    EXPECT_STREQ(sessionprogress::pattr_image(29), "end_of_enum");
    EXPECT_STREQ(sessionprogress::pattr_image(30), "unassigned");
    EXPECT_EQ(log.count("sessionprogress::pattr_image() value 30 out of range"), 1);
    EXPECT_EQ(sessionprogress::pattr_number("percentinhcache"), 15);
    EXPECT_EQ(sessionprogress::pattr_number("HOSTNAME"), 28);
    EXPECT_EQ(sessionprogress::pattr_number("nothing"), 0);
}

}  // namespace
