#include <gtest/gtest.h>

#include "flags/pluginid.h"
#include "flags/subwid.h"
#include "platform/uclock.h"
#include "testing/log_capture.h"

namespace {

TEST(SubwidText, ReadsTheSequenceSuffix) {
    struct {
        const char* text;
        const char* wid;
        int32_t seq;
    } cases[] = {
        {"job#12", "job", 12},
        {"job#12x", "job#12x", -1},
        {"job#", "job#", -1},
        {"job", "job", -1},
        {"a#b#7", "a#b", 7},
        {"job#2147483647", "job", 2147483647},
        {"job#2147483648", "job#2147483648", -1},              // too long for 32 bits
        {"job#99999999999999999999", "job#99999999999999999999", -1},
        {"job#-3", "job#-3", -1},
    };
    for (const auto& c : cases) {
        subwid w{ustring(c.text)};
        EXPECT_STREQ(w.wid.c_str(), c.wid) << c.text;
        EXPECT_EQ(w.seqnum, c.seq) << c.text;
    }
    EXPECT_STREQ(subwid(ustring("job#12")).image(true).c_str(), "job#12");
    EXPECT_STREQ(subwid::with_seqnum(ustring("job#3"), 9).image(true).c_str(), "job#9");
    EXPECT_EQ(subwid(ustring("job#12")).hash(), ustring("job#12").hash());
}

TEST(SubwidText, NewIdsReadTheProcessClock) {
    uclock::use_stepped();
    uclock::set_wall(1000 * uclock::ns_per_ms);
    EXPECT_STREQ(subwid::new_nah().image(true).c_str(), "NAH-1000");
    EXPECT_STREQ(subwid::new_cod().image(true).c_str(), "COD-1000");
    uclock::reset();
}

TEST(SubwidText, PluginNames) {
    subwid w(ustring("w#2"));
    pluginid rman(ustring("Oracle RMAN"), 3002);
    EXPECT_STREQ(w.plugin_name(rman, 5).c_str(), "w#2-3002-Oracle_RMAN#5");
    EXPECT_STREQ(w.plugin_name(pluginid(), -1).c_str(), "w#2");
    EXPECT_STREQ(subwid(ustring("a\\b c")).plugin_name(pluginid(), 1).c_str(), "a_b_c#1");
    EXPECT_STREQ(subwid().plugin_name(rman, -1).c_str(), "3002-Oracle_RMAN");

    cidset none(ustring("c"), ustring("0"));
    EXPECT_STREQ(w.client_plugin_name(rman, none, 5).c_str(), "w#2-3002-Oracle_RMAN#5");
    cidset target(ustring("c"), ustring("T 1"));
    EXPECT_STREQ(w.client_plugin_name(rman, target, 5).c_str(), "w#2-T 1-3002-Oracle_RMAN#5");
    EXPECT_STREQ(subwid().client_plugin_name(rman, target, -1).c_str(), "T 13002-Oracle_RMAN");
    EXPECT_TRUE(pluginid().isnull());
    EXPECT_STREQ(rman.pid().c_str(), "Oracle RMAN");
    EXPECT_TRUE(pluginid(ustring("oracle rman"), 3002) == rman);
}

}  // namespace
