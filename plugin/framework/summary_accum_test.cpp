#include "framework/summary_accum.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "flags/runstage.h"
#include "strings/strassoc.h"
#include "testing/etree_check.h"
#include "testing/log_capture.h"
#include "util/exitcodes.h"

namespace {

// The final summary of two children: SUMMARY's figures summed, the session of the first summary
// read (table walk order) with the operation's id in place of the child's, dirstats summed, the
// children's error summaries and this process's (exit code all ones: none recorded) summed.
constexpr const char* golden_final_summary =
    R"(<SUMMARY bytes="200" files="15"><session labelnum="42" root="/r2" sessionid="77" path="/acnt/vm" )"
    R"(workorderid="W7" snapupwid="W7"><host name="hv1" /><build appversion="7.2.101-32" />)"
    R"(<dirstats files="15" /></session><errorsummary exitcode="4294967295" fatals="0" warnings="2" )"
    R"(errors="0" /></SUMMARY>)";

std::string etree_anchor() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind("/plugin/")) + "/src/common/ctl/anchor";
}

struct child {
    const char* wid;
    int32_t errorcode;
    int64_t start, finish;  // seconds since 1970
    const char* files;
    const char* errors;
    const char* root;
};

// A child's wrap-up summary: SUMMARY > session(host, build, dirstats), errorsummary.
ctl_messagep summary_of(const child& c) {
    xml_messagep body(new xml_message(ustring("SUMMARY")));
    body->set("files", c.files);
    body->set("bytes", "100");
    xml_messagep session(new xml_message(ustring("session")));
    session->set("workorderid", c.wid);
    session->set("snapupwid", c.wid);
    session->set("path", "/acnt/vm");
    session->set("labelnum", "42");
    session->set("root", c.root);
    xml_messagep host(new xml_message(ustring("host")));
    host->set("name", "hv1");
    xml_messagep build(new xml_message(ustring("build")));
    build->set("appversion", "7.2.101-32");
    xml_messagep dirstats(new xml_message(ustring("dirstats")));
    dirstats->set("files", c.files);
    session->children.push_back(host);
    session->children.push_back(build);
    session->children.push_back(dirstats);
    xml_messagep errs(new xml_message(ustring("errorsummary")));
    errs->set("errors", c.errors);
    errs->set("warnings", "1");
    errs->set("fatals", "0");
    body->children.push_back(session);
    body->children.push_back(errs);
    ctl_messagep m(new ctl_message(ctl_message::type::status_wrapup_summary));
    m->set_res_status_wrapup_summary(ustring(), cidset("c1"), pidtype(3032), widtype(ustring(c.wid)),
                                     datetime::from_time_t(c.start), datetime::from_time_t(c.finish), "realm",
                                     EXIT_OK, body);
    m->set_int(ctl_message::attr::errorcode, c.errorcode);
    return m;
}

TEST(SummaryAccum, ErrorCodesMapToExitCodes) {
    struct code_case {
        int32_t errorcode;
        uint32_t exit_code;
    } cases[] = {{10000, EXIT_OK},         {10020, EXIT_OK_WITH_ERRORS}, {20000, EXIT_MISC},
                 {10031, EXIT_REJECT_WORKORDER}, {9999, EXIT_MISC},  {10064, EXIT_PLUGIN_ERROR_14},
                 {10065, EXIT_MISC}};
    for (const code_case& c : cases) EXPECT_EQ(plugin_summary_accum::exitcode_of_errorcode(c.errorcode), c.exit_code) << c.errorcode;
    log_capture quiet;
    EXPECT_STREQ(plugin_summary_accum::sumelem_image(6), "errorsummary");
    EXPECT_STREQ(plugin_summary_accum::sumelem_image(8), "unassigned");
}

// Children's figures are summed as they arrive; a sum beyond 64-bit integers (or not a number at
// all) still prints, a whole one without decimals.
TEST(SummaryAccum, FiguresBeyondSixtyFourBitsStillAdd) {
    struct sum_case {
        const char* first;
        const char* second;
        const char* sum;
    } cases[] = {{"15", "27", "42"},
                 {"333333333333333333333333315", "15", "333333333333333314856026112"},
                 {"1", "0.5", "1.500000"},
                 {"inf", "1", "inf"},
                 {"nan", "1", "nan"}};
    log_capture quiet;
    for (const sum_case& c : cases) {
        strassoc table;
        xml_messagep a(new xml_message(ustring("SUMMARY")));
        a->set("files", c.first);
        xml_messagep b(new xml_message(ustring("SUMMARY")));
        b->set("files", c.second);
        plugin_summary_accum::xml_attr_add(table, a.get(), false);
        plugin_summary_accum::xml_attr_add(table, b.get(), false);
        EXPECT_EQ(std::string(table.get(ustring("files")).c_str()), c.sum) << c.first << " + " << c.second;
    }
}

class SummaryAccumTest : public testing::Test {
protected:
    SummaryAccumTest() { RunStage::reset(); }
    ~SummaryAccumTest() override { RunStage::reset(); }
    log_capture log;
    plugin_summary_accum acc;
    workorder order{ctl_message::type::snapup, pidtype(3032), widtype(ustring("W7"))};
};

TEST_F(SummaryAccumTest, FinalSummaryAddsTheChildren) {
    acc.add(summary_of({"W7#1", 10000, 1767320000, 1767323000, "10", "0", "/r1"}));
    acc.add(summary_of({"W7#2", 10000, 1767320100, 1767324000, "5", "0", "/r2"}));
    // No body (error code 0), but its times count.
    acc.add(summary_of({"W7#3", 0, 1767310000, 1767320200, "99", "0", "/r3"}));
    ctl_messagep final_summary = acc.add_summaries(order, widtype(ustring("W7#9")), 77, EXIT_OK);
    ASSERT_TRUE(final_summary);
    ctl_message::wrapup_fields f;
    final_summary->get_res_status_wrapup_summary(f);
    EXPECT_EQ(f.start.value(), datetime::from_time_t(1767310000).value());
    EXPECT_EQ(f.finish.value(), datetime::from_time_t(1767324000).value());
    EXPECT_EQ(f.errorcode, 0);
    EXPECT_EQ(final_summary->getwid().image().to_std_string(), "W7");
    ASSERT_TRUE(f.summary);
    const std::string text = f.summary->flatten("", false).to_std_string();
    EXPECT_EQ(text, golden_final_summary);
    etree_check::expect_same(etree_anchor().c_str(), {{"final", text}});
}

TEST_F(SummaryAccumTest, ReportedErrorsTurnASuccessIntoExitMisc) {
    acc.add(summary_of({"W7#1", 10000, 1767320000, 1767323000, "10", "2", "/r1"}));
    ctl_message::wrapup_fields f;
    acc.add_summaries(order, widtype(), 1, EXIT_OK)->get_res_status_wrapup_summary(f);
    EXPECT_EQ(f.errorcode, 10007);
    // A failing child's code, unless an exit code is given.
    plugin_summary_accum failing;
    failing.add(summary_of({"W7#2", 10019, 1767320000, 1767323000, "1", "0", "/r2"}));
    failing.add_summaries(order, widtype(), 1, EXIT_OK)->get_res_status_wrapup_summary(f);
    EXPECT_EQ(f.errorcode, 10019);
    failing.add_summaries(order, widtype(), 1, EXIT_CANCELED)->get_res_status_wrapup_summary(f);
    EXPECT_EQ(f.errorcode, 10013);
}

TEST_F(SummaryAccumTest, SnapviewListsOnlyTheSuccessfulChildren) {
    acc.add(summary_of({"W7#1", 10000, 1767320000, 1767323000, "10", "0", "/r1"}));
    acc.add(summary_of({"W7#2", 10020, 1767320000, 1767323000, "10", "0", "/r2"}));
    acc.add(summary_of({"W7#3", 0, 1767320000, 1767323000, "10", "0", "/r3"}));
    snapview_xml view = acc.create_snapview(order);
    EXPECT_EQ(view.entry_count(), 1);
    EXPECT_EQ(log.count("Not placing wid 'W7#2' in snapview, errorcode 536870932 (0x20000014)"), 1);
    const std::string text = view.simage("").to_std_string();
    EXPECT_EQ(text, R"(<view><dir labelnum="42" fullname="/r1" acnt="/acnt/vm" internal="false" /></view>)");
    etree_check::expect_same(etree_anchor().c_str(), {{"view", text}});

    // A plug-in of kind 3 stores names with escaped components.
    plugin_summary_accum other;
    other.add(summary_of({"W8#1", 10000, 1767320000, 1767323000, "1", "0", "/a_2Fb_5Fc"}));
    workorder fs_order(ctl_message::type::snapup, pidtype(3003), widtype(ustring("W8")));
    snapview_xml fs_view = other.create_snapview(fs_order);
    snapview_xml::entry_kind kind;
    ustring acnt, hextime, fullname;
    int32_t labelnum = 0;
    bool internal = true;
    ASSERT_TRUE(fs_view.get_entry(0, kind, acnt, labelnum, hextime, fullname, internal));
    EXPECT_EQ(fullname.to_std_string(), "/a/b_c");
    EXPECT_EQ(labelnum, 42);
}

TEST_F(SummaryAccumTest, TwoThreadsStoreAtOnce) {
    constexpr int per_thread = 2000;
    ctl_messagep a = summary_of({"W7#1", 10000, 1767320000, 1767323000, "1", "0", "/r1"});
    ctl_messagep b = summary_of({"W7#2", 10000, 1767320000, 1767323000, "1", "0", "/r2"});
    std::thread t([&] {
        for (int i = 0; i < per_thread; ++i) acc.add(a);
    });
    for (int i = 0; i < per_thread; ++i) {
        acc.add(b);
        if (i % 200 == 0) acc.add_summaries(order, widtype(), 1, EXIT_OK);
    }
    t.join();
    EXPECT_EQ(acc.count(), 2 * per_thread);
}

}  // namespace
