#include "logs/stats.h"

#include <gtest/gtest.h>

TEST(Statistic, EmptyAndSmallSeries) {
    statistic s;
    EXPECT_EQ(s.format(), ustring("(0.000 [0.000..0.000] sd=0.000 n=   0)"));
    for (double x : {1.0, 2.0, 3.0}) s.add(x);
    EXPECT_EQ(s.format(), ustring("(2.000 [1.000..3.000] sd=0.816 n=   3)"));
    EXPECT_EQ(s.format_compact(), ustring("[2,1,3,0.816497]"));
    EXPECT_EQ(s.last(), 3.0);
    s.add(-5);
    EXPECT_EQ(s.min(), -5.0);
}

TEST(Statistic, HistogramBinsAndOverflow) {
    statistic s;
    const double bounds[] = {1, 10};
    ASSERT_TRUE(s.set_bins(bounds, 2));
    EXPECT_EQ(s.histogram_text(), ustring("(none)"));
    for (double x : {0.5, 5.0, 50.0}) s.add(x);
    EXPECT_EQ(s.histogram_text(), ustring("<=1.000:1(33%) <=10.000:1(33%) >10.000:1(33%) "));
    const double flat[] = {5, 5};
    EXPECT_FALSE(s.set_bins(flat, 2));
    s.add(7);  // an unusable histogram is left alone, the summary still counts
    EXPECT_EQ(s.count(), 4);
}

TEST(Statistic, FieldsAndXmlRoundTrip) {
    statistic s;
    const double bounds[] = {1, 10};
    s.set_bins(bounds, 2);
    for (double x : {0.5, 5.0, 50.0, 7.0}) s.add(x);
    stringlist f;
    s.write_summary(f);
    EXPECT_EQ(f.size(), 6);
    EXPECT_EQ(f[0], ustring("4"));
    EXPECT_EQ(f[2], ustring("15.6250"));
    stringlist raw;
    s.write(raw);
    EXPECT_EQ(raw.size(), 7 + 4 + 6);
    EXPECT_EQ(raw[1], ustring("7.00000000"));

    statistic back;
    ASSERT_TRUE(back.read(*s.to_xml()));
    EXPECT_EQ(back.format(), s.format());
    EXPECT_EQ(back.histogram_text(), s.histogram_text());

    xml_messagep bad = s.to_xml();
    bad->find_child(ustring("histcount"))->children[0]->set("index", ustring("99"));
    EXPECT_FALSE(statistic().read(*bad));
}
