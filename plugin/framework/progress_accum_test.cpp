#include "framework/progress_accum.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/etree_check.h"
#include "testing/log_capture.h"

namespace {

// The combined progress of two children: files summed, "bytes", "time" and "filename" of the last
// element stored.
constexpr const char* golden_combined =
    R"(<sessionprogress modfiles="0" modfilebytes="0" filename="c" cputime="0" bytes="500" time="7" )"
    R"(elapsed="0" files="14" vmsize="0"><dataprocessed percentnew="0.0000" percentispresent="0.0000" )"
    R"(percentinfcache="0.0000" percentinhcache="0.0000" kbytes="250" percentreduced="0.0000" />)"
    R"(<datasent percentatomic="0.00" percentctrl="0.00" percentdir="0.00" percentcomposite="0.00" kbytes="125" />)"
    R"(</sessionprogress>)";

std::string etree_anchor() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind("/plugin/")) + "/src/common/ctl/anchor";
}

// A child's workorder_status message carrying a progress of `files` files and `kb` KiB processed.
ctl_messagep child_status(const char* wid, double files, double kb, double bytes, const char* filename) {
    sessionprogress p;
    p.files = files;
    p.processed_bytes = kb * 1024;
    p.sent_bytes = kb * 512;
    p.valid = true;
    ctl_messagep progress(new ctl_message(ctl_message::type::sessionprogress));
    progress->set_arg_sessionprogress(bytes, filename, 5000, "srv1", datetime::from_time_t(1767323045), false,
                                      p.to_xml(7, bytes, filename));
    ctl_message::workorder_status_fields f;
    f.pid = pidtype(3032);
    f.wid = widtype(ustring(wid));
    f.start = datetime::from_time_t(1767320000);
    f.progress = progress;
    ctl_messagep m(new ctl_message(ctl_message::type::workorder_status));
    m->set_res_workorder_status(f);
    return m;
}

TEST(ProgressAccum, NothingBeforeTheFirstProgress) {
    log_capture quiet;
    plugin_progress_accum acc;
    xml_messagep element;
    double processed = -1;
    acc.progress_xml(element, processed);
    EXPECT_FALSE(element);
    EXPECT_EQ(processed, -1) << "not written";
    ctl_messagep m;
    acc.progress_ctl(m);
    EXPECT_FALSE(m);
    // Other types are ignored.
    acc.store_workorder_status(ctl_messagep(new ctl_message(ctl_message::type::cancel)));
    EXPECT_EQ(acc.subwids(), 0);
}

TEST(ProgressAccum, LatestPerSubWorkOrderSummedAcrossThem) {
    log_capture log;
    plugin_progress_accum acc;
    acc.store_workorder_status(child_status("W7#1", 3, 100, 1000, "a"));
    acc.store_workorder_status(child_status("W7#1", 4, 200, 2000, "b"));  // replaces the first
    acc.store_workorder_status(child_status("W7#2", 10, 50, 500, "c"));
    EXPECT_EQ(acc.subwids(), 2);
    xml_messagep element;
    double processed = 0;
    acc.progress_xml(element, processed);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->getattr("files").to_std_string(), "14");
    // The sum starts from an empty record, whose totals are 1 byte.
    EXPECT_EQ(processed, 250 * 1024.0 + 1);
    EXPECT_EQ(element->getattr("filename").to_std_string(), "c") << "the last stored";

    // A progress without a work-order id is logged and not stored.
    acc.store_progressinfo(widtype(), element);
    acc.store_progressinfo(widtype::zero(), element);
    EXPECT_EQ(acc.subwids(), 2);
    EXPECT_EQ(log.count("plugin_progress_accum::store_progressinfo() No wid in message!"), 2);

    // The combined message: its bytes the larger of the last child's and the processed total.
    ctl_messagep combined;
    acc.progress_ctl(combined);
    ASSERT_TRUE(combined);
    double bytes = 0, estimated = 0;
    ustring filename, server;
    datetime time;
    bool paused = true;
    xml_messagep progress;
    ASSERT_TRUE(combined->get_arg_sessionprogress(bytes, estimated, filename, server, time, paused, progress));
    EXPECT_EQ(bytes, 250 * 1024.0 + 1);
    EXPECT_EQ(estimated, 5000);
    EXPECT_EQ(server.to_std_string(), "srv1");
    EXPECT_FALSE(paused);
    EXPECT_EQ(progress->getattr("files").to_std_string(), "14");

    // The combined element as the agent reads it.
    acc.progress_xml(element, processed);
    const std::string text = element->flatten("", false).to_std_string();
    EXPECT_EQ(text, golden_combined);
    etree_check::expect_same(etree_anchor().c_str(), {{"combined", text}});
}

TEST(ProgressAccum, StatusForTheAgentCarriesTheOperationsIdentity) {
    log_capture quiet;
    plugin_progress_accum acc;
    acc.store_workorder_status(child_status("W7#1", 3, 100, 1000, "a"));
    workorder order(ctl_message::type::snapup, pidtype(3032), widtype(ustring("W7")));
    ctl_messagep out;
    acc.workorder_status_progress(order, out);
    ASSERT_TRUE(out);
    ctl_message::workorder_status_fields f;
    ASSERT_TRUE(out->get_res_workorder_status(f));
    EXPECT_EQ(f.wid.image().to_std_string(), "W7");
    EXPECT_EQ(f.pid.number(), 3032);
    EXPECT_FALSE(f.finished);
    ASSERT_TRUE(f.progress);
    xml_messagep element;
    ASSERT_TRUE(f.progress->get_arg_sessionprogress(element));
    EXPECT_EQ(element->getattr("files").to_std_string(), "3");
}

}  // namespace
