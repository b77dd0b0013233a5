#include "strings/strassoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "files/filemem.h"
#include "files/fileref.h"
#include "server/xml_message.h"
#include "testing/log_capture.h"

namespace {

std::string text_of(const fileref& f) { return std::string(ustring(f).c_str()); }

TEST(strassoc, typed_writers_store_their_formats) {
    assoc a;
    a.setint("i", -5);
    a.setuint("u", 4000000000u);
    a.setulong("ul", 4294967295u);
    a.setint64("l", INT64_MIN);
    a.set_int16("s16", 70000);  // narrowed to 16 bits first
    a.setushort("us", 65535);
    a.setlong("lo", -2147483647 - 1);
    a.set_double("d2", 3.14159, 2);
    a.set_double("d0", 3.14159, 0);
    a.setduration("dur", datetime_interval(900610000000ull));
    a.setduration("bad", datetime_interval(datetime_interval::illegal_value));
    a.set(7, "seven");
    a.set("n", 12);
    a.set(8, 9);
    struct { const char* key; const char* text; } cases[] = {
        {"i", "-5"}, {"u", "4000000000"}, {"ul", "4294967295"}, {"l", "-9223372036854775808"},
        {"s16", "4464"}, {"us", "65535"}, {"lo", "-2147483648"}, {"d2", "3.14"}, {"d0", "3"},
        {"dur", "25:01:01"}, {"bad", "IllegalValue"}, {"7", "seven"}, {"n", "12"}, {"8", "9"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(a.get(c.key).c_str()), c.text) << c.key;
    EXPECT_EQ(a.get(7), "seven");
    EXPECT_EQ(a.getint(8), 9);
}

TEST(strassoc, datetime_writer_and_attribute_readers_agree) {
    assoc a;
    datetime t(ustring("2015-12-20 10:30:00"));
    a.setdatetime("t", t, true);
    EXPECT_EQ(a.get("t"), "2015-12-20 10:30:00");
    EXPECT_EQ(a.getdatetime("t"), t);
    EXPECT_EQ(a.getdatetime("absent"), datetime(0));
    a.set("n", "nullvalue");
    a.set("i", "IllegalValue");
    a.set("d", "1:30");
    EXPECT_EQ(a.getdatetime("n"), datetime(0));
    EXPECT_EQ(a.getdatetime("i"), datetime(~uint64_t{0}));
    EXPECT_EQ(a.getduration("d"), datetime_interval(90ull * 60 * 10000000));
    EXPECT_EQ(a.getduration("absent"), datetime_interval(datetime_interval::illegal_value));
}

TEST(strassoc, typed_readers_scan_the_leading_number) {
    strassoc s;
    s.set("a", "12abc");
    s.set("b", "abc");
    s.set("e", "");
    s.set("m", "-1");
    s.set("f", "2.5e3");
    s.set("", "1");
    s.set("5", "7");
    EXPECT_EQ(s.getint("a"), 12);
    EXPECT_EQ(s.getint("b"), 0);
    EXPECT_EQ(s.getint("e"), 0);
    EXPECT_EQ(s.getint("absent"), 0);
    EXPECT_EQ(s.getint("m"), -1);
    EXPECT_EQ(s.getuint("m"), 4294967295u);
    EXPECT_DOUBLE_EQ(s.getdouble("f"), 2500.0);
    EXPECT_DOUBLE_EQ(s.getdouble(""), 0.0);
    EXPECT_FALSE(s.getflag(""));  // an empty key is false even with a value under it
    EXPECT_TRUE(s.getflag("a"));
    EXPECT_FALSE(s.getflag("b"));
    EXPECT_TRUE(s.getflag(5));
    EXPECT_EQ(s.getuint(5), 7u);
    EXPECT_DOUBLE_EQ(strassoc::todouble(42u), 42.0);
}

TEST(strassoc, get_bool_decodes_and_matches_words) {
    assoc a;
    struct { const char* value; bool dflt; bool want; } cases[] = {
        {"FALSE", true, false}, {"no", true, false}, {"0", true, false}, {"maybe", true, true},
        {"", true, true},       {"Yes", false, true}, {"TRUE", false, true}, {"1", false, true},
        {"2", false, false},    {" yes", false, false}, {"&#x79;es", false, true},
    };
    for (const auto& c : cases) {
        a.set("k", c.value);
        EXPECT_EQ(a.get_bool("k", c.dflt), c.want) << '"' << c.value << "\" default " << c.dflt;
    }
    EXPECT_TRUE(a.get_bool("absent", true));
    EXPECT_FALSE(a.get_bool("absent", false));
}

TEST(strassoc, expand_stores_good_items_and_reports_the_others) {
    log_capture log;
    strassoc s;
    s.expand("a=1;b=2;c", ';');
    EXPECT_EQ(s.get("a"), "1");
    EXPECT_EQ(s.get("b"), "2");
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(log.count("bad argument in expand [2]=c (size=1 sep=;=)"), 1);

    log.clear();
    s.clear();
    s.expand("\n\nk=a=b\nkey=\n=value\n\n k = v \n", '\n');
    EXPECT_EQ(log.count("bad argument in expand [0]=k=a=b (size=3"), 1);
    EXPECT_EQ(log.count("bad argument in expand [1]=key= (size=1"), 1);
    EXPECT_EQ(log.count("bad argument in expand [2]==value (size=1"), 1);
    EXPECT_EQ(log.count("bad argument in expand [3]= (size=0"), 1);
    ASSERT_EQ(s.count, 1u);
    EXPECT_EQ(s.get(" k "), " v ");  // blanks are kept on both sides
}

TEST(strassoc, write_and_read_round_trip) {
    strassoc s;
    s.set("a", "1");
    fileref f = s.write(';');
    EXPECT_EQ(text_of(f), "a=1;");
    s.set("x", "y z");
    f = s.write('\n');
    strassoc back;
    back.read(f, '\n');
    EXPECT_EQ(back.count, 2u);
    EXPECT_EQ(back.get("x"), "y z");
    EXPECT_EQ(back.get("A"), "1");  // keys ignore letter case
    back.read(fileref(), '\n');     // an empty handle stores nothing
    EXPECT_EQ(back.count, 2u);
}

// Whatever expand builds, write and read give back. expand takes a piece up to its first zero
// byte, so "a=\0" builds an empty value and "\0=x" an empty key; written as "a=" and "=x" they came
// back refused and the items were lost.
TEST(strassoc, write_then_read_gives_back_every_table_expand_builds) {
    using namespace std::string_literals;
    const std::string inputs[] = {"a=\0\nb=2\n"s, "k\0ey=v\0al\n\0=x\n"s, "\0=\0\n"s, "p=1\nq=%s%n\n"s,
                                  "x=\xff\xfe\nY=\xc3\xa9 "s};
    for (char sep : {'\n', ';', '\0'}) {
        for (std::string in : inputs) {
            if (sep != '\n') std::replace(in.begin(), in.end(), '\n', sep);
            strassoc s;
            s.expand(ustring(in.data(), static_cast<int>(in.size())), sep);
            strassoc back;
            back.read(s.write(sep), sep);
            EXPECT_EQ(back.count, s.count) << testing::PrintToString(in);
            for (const ustring& k : s.keys()) {
                ASSERT_TRUE(back.contains(k)) << testing::PrintToString(in);
                EXPECT_EQ(back.get(k), s.get(k));
            }
        }
    }
    strassoc s;
    s.expand(ustring("a=\0\n", 4), '\n');
    ASSERT_EQ(s.count, 1u);
    EXPECT_EQ(s.get("a"), "");
    ustring written;
    s.write('\n').gettext(written);
    EXPECT_EQ(std::string(written.c_str(), static_cast<size_t>(written.bytelength())), "a=\0\n"s);
}

TEST(strassoc, dump_writes_heading_and_elements) {
    log_capture log;
    strassoc s;
    s.set("k", "v");
    s.dump("tbl");
    EXPECT_EQ(log.count("-- dumping tbl --"), 1);
    EXPECT_EQ(log.count("   k => v"), 1);
}

// On an element, every writer that goes through set (typed writers, expand, read) gets the name
// check and the entity form; the put and integer-key forms store unchanged.
TEST(strassoc, element_attributes_through_every_writer) {
    log_capture log;
    xml_messagep e(new xml_message(ustring("e")));
    e->setint("bad name", 1);
    EXPECT_FALSE(e->contains("bad name"));
    e->putint("bad name", 1);
    EXPECT_TRUE(e->contains("bad name"));

    e->set("lt", "a<b");
    EXPECT_EQ(e->get("lt"), "a&lt;b");

    fileref f;
    f.attach(new filelist(0));
    f.append_string("q=x&y\nsp ace=1\n");
    e->read(f, '\n');
    EXPECT_EQ(e->get("q"), "x&amp;y");
    EXPECT_EQ(e->getattr("q"), "x&y");
    EXPECT_FALSE(e->contains("sp ace"));
    EXPECT_GE(log.count("invalid xml name"), 2);
    EXPECT_TRUE(e->get_bool("q", false) == false);
}

}  // namespace
