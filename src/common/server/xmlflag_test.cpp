#include "server/xmlflag.h"

#include <gtest/gtest.h>

namespace {

TEST(AddXmlFlag, AddsOneFlagElementPerNonEmptyValue) {
    xml_messagep wo(new xml_message(ustring("workorder")));
    EXPECT_FALSE(addxmlflag(wo, "logfile", ""));
    EXPECT_TRUE(wo->children.empty());
    EXPECT_TRUE(addxmlflag(wo, "logfile", "C:\\a <b> & \"c\".log"));
    EXPECT_TRUE(addxmlflag(wo, "verbose", "2"));
    EXPECT_FALSE(addxmlflag(xml_messagep(), "x", "1"));
    // Attributes are written in the element table's order.
    EXPECT_STREQ(wo->flatten("\n", false).c_str(),
                 "<workorder>\n"
                 "<flag value=\"C:\\a &lt;b&gt; &amp; &quot;c&quot;.log\" name=\"logfile\" />\n"
                 "<flag value=\"2\" name=\"verbose\" />\n"
                 "</workorder>\n");
    EXPECT_STREQ(wo->children[0]->getattr("value").c_str(), "C:\\a <b> & \"c\".log");
}

TEST(XmlLines, AddLineTrimsTheEndOnlyAndSkipsNothingness) {
    stringlist l;
    xml_message::add_line(l, nullptr, 3);
    xml_message::add_line(l, "abc", 0);
    xml_message::add_line(l, "abc", -1);
    xml_message::add_line(l, "\0bc", 3);
    EXPECT_EQ(l.size(), 0);
    xml_message::add_line(l, "ab \t\r\nzz", 6);
    xml_message::add_line(l, " ", 1);  // the first byte stays
    ASSERT_EQ(l.size(), 2);
    EXPECT_STREQ(l[0].c_str(), "ab");
    EXPECT_STREQ(l[1].c_str(), " ");

    stringlist cut = xml_message::split_lines("<?xml version=\"1.0\"?><a>  text  </a>");
    ASSERT_EQ(cut.size(), 3);
    EXPECT_STREQ(cut[1].c_str(), "text");
    EXPECT_EQ(xml_message::split_lines("<a><b").size(), 1);
}

}  // namespace
