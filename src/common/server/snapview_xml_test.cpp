#include "server/snapview_xml.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace {

TEST(SnapviewXml, EntriesAndTheirChecks) {
    log_capture log;
    snapview_xml view;
    EXPECT_TRUE(view.valid());
    EXPECT_EQ(view.entry_count(), 0);
    EXPECT_FALSE(view.element()->contains("server")) << "empty texts are not written";
    EXPECT_TRUE(view.add_entry(snapview_xml::file_entry, "/a", 3, "5f1", "/r", true));
    EXPECT_FALSE(view.add_entry(snapview_xml::file_entry, "/a", -1, "", "/r", false)) << "no label number";
    EXPECT_FALSE(view.add_entry(snapview_xml::file_entry, "/a", 3, "", "/r", false, "x/y"));
    EXPECT_EQ(log.count("Invalid value for saveas 'x/y', it may not contain dirseps"), 1);
    EXPECT_EQ(view.entry_count(), 2);
    snapview_xml::entry_kind kind = snapview_xml::dir_entry;
    ustring acnt, hextime, fullname;
    int32_t labelnum = 0;
    bool internal = false;
    ASSERT_TRUE(view.get_entry(0, kind, acnt, labelnum, hextime, fullname, internal));
    EXPECT_EQ(kind, snapview_xml::file_entry);
    EXPECT_EQ(labelnum, 3);
    EXPECT_TRUE(internal);
    ASSERT_TRUE(view.get_entry(1, kind, acnt, labelnum, hextime, fullname, internal));
    EXPECT_EQ(labelnum, -1);
    EXPECT_FALSE(view.get_entry(2, kind, acnt, labelnum, hextime, fullname, internal));

    snapview_xml bad = snapview_xml::from_text("<list/>");
    EXPECT_FALSE(bad.valid());
    EXPECT_EQ(bad.entry_count(), -1);
    EXPECT_EQ(snapview_xml::decode_component("/a_2Fb_5F_2F").to_std_string(), "/a/b_/");
}

}  // namespace
