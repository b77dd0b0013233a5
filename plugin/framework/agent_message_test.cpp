#include "framework/agent_message.h"

#include <gtest/gtest.h>

#include <string>

#include "diag/xflag.h"
#include "testing/etree_check.h"
#include "testing/log_capture.h"
#include "util/exitcodes.h"

namespace {

// The record the spawner writes to a child's message log (attribute order: the table's walk).
constexpr const char* golden_workorder_finished =
    R"(<workorder_finished errorcode="10031" errormessage="workorder rejected &lt;&amp;&gt; &quot;x&quot;" )"
    R"(wid="W-17#3" pid="Hyper-V VSS" msgver="1" pidnum="3032" errorrealm="plugin" )"
    R"(finishUTC="2026-01-02 03:04:05" startUTC="NullValue" />)";

std::string attr(agent_message& m, const char* name) { return m.getattr(name).to_std_string(); }

// The XML readback script lives with the control-message tests.
std::string etree_anchor() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind("/plugin/")) + "/src/common/ctl/anchor";
}

TEST(AgentMessage, KindAndReplyCodeTables) {
    struct kind_case {
        int32_t kind;
        const char* image;
    } kinds[] = {{6, "wub"}, {0, "XAM_NO_MESSAGE "}, {11, "XAM_LAST_VALUE "}, {12, "UNKNOWN"}, {-1, "UNKNOWN"},
                 {3, "workorder"}, {10, "message"}};
    for (const kind_case& c : kinds) EXPECT_EQ(xam_kind_image(c.kind).to_std_string(), c.image) << c.kind;
    struct code_case {
        uint32_t code;
        const char* image;
    } codes[] = {{0, "CR_SUCCESS             "}, {3, "UNKNOWN"}, {16, "CR_INCOMPATIBLE_VERSION"},
                 {33, "CR_NO_CONNECTION       "}, {34, "UNKNOWN"}, {37, "CR_LAST_MESSAGE        "}};
    for (const code_case& c : codes) EXPECT_EQ(cr_image(c.code).to_std_string(), c.image) << c.code;
}

TEST(AgentMessage, IdentifiersWriteOnlyWhatIsSet) {
    log_capture quiet;
    agent_message few(XAM_CLIENT, cidset("c1", "0", ""));
    EXPECT_EQ(attr(few, "cid"), "c1");
    EXPECT_EQ(attr(few, "msgver"), "1");
    EXPECT_FALSE(few.contains("targetCid"));
    EXPECT_FALSE(few.contains("hkCid"));
    agent_message all(XAM_CLIENT, cidset("c1", "t2", "h3", "u4"));
    EXPECT_EQ(attr(all, "targetCid"), "t2");
    EXPECT_EQ(attr(all, "hkCid"), "h3");
    EXPECT_EQ(attr(all, "targetUUID"), "u4");
    cidset back = all.get_cids();
    EXPECT_EQ(back.get(cidset::target_uuid).to_std_string(), "u4");

    agent_message w("workorder");
    w.set_wid(subwid("W1", -1));
    EXPECT_EQ(attr(w, "wid"), "W1");
    w.set_wid(subwid("W1", 0));
    EXPECT_EQ(attr(w, "wid"), "W1#0");
    w.set_pid(pluginid());
    EXPECT_FALSE(w.contains("pid"));
    EXPECT_TRUE(w.get_pid().isnull());
    w.set_pid(pluginid(3032));
    EXPECT_EQ(attr(w, "pid"), "Hyper-V VSS");
    EXPECT_EQ(attr(w, "pidnum"), "3032");
    EXPECT_TRUE(w.get_pid() == pluginid(3032));
}

TEST(AgentMessage, ReadersNeverFail) {
    log_capture quiet;
    agent_message parsed(ustring("<hello ack=\"yes\"/>"));
    EXPECT_TRUE(parsed.get_ack());
    EXPECT_EQ(parsed.get_errno(), 0);
    agent_message broken(ustring("<hello errno=\"5\" ack=\"yes\""));
    EXPECT_FALSE(broken.get_ack());
    EXPECT_EQ(broken.get_errno(), -1);
    EXPECT_TRUE(broken.get_pid().isnull());
    agent_message err(ustring("<hello errno=\"5\"/>"));
    EXPECT_EQ(err.get_errno(), 5);
    EXPECT_FALSE(err.get_ack());
}

TEST(AgentMessage, WrapUpCodesByExitCode) {
    log_capture quiet;
    struct wrapup_case {
        uint32_t exit_code;
        const char* errorcode;
        const char* category;
        bool has_message;
    } cases[] = {{EXIT_OK, "0", "20", false},           {EXIT_PWXCANCEL, "10019", "21", true},
                 {0x20000041, "10007", "22", true},      {EXIT_OK_WITH_ERRORS, "10020", "20", true},
                 {EXIT_PLUGIN_ERROR_14, "10064", "22", true}, {EXIT_REJECT_WORKORDER, "10031", "22", true},
                 {EXIT_SIGINT, "10022", "21", true},     {1, "10007", "22", true}};
    for (const wrapup_case& c : cases) {
        agent_message m("status");
        m.set_wrapup(pluginid(3032), subwid("W1", 2), datetime(), datetime(), "realm", c.exit_code, "<SUMMARY files=\"3\"/>");
        EXPECT_EQ(attr(m, "errorcode"), c.errorcode) << c.exit_code;
        EXPECT_EQ(attr(m, "exitcode"), c.category) << c.exit_code;
        EXPECT_EQ(m.contains("errormessage"), c.has_message) << c.exit_code;
        EXPECT_EQ(m.contains("errorrealm"), c.has_message) << c.exit_code;
        EXPECT_EQ(attr(m, "ack"), "yes");
        EXPECT_EQ(attr(m, "acktimeoutsecs"), "120");
        ASSERT_EQ(m.children.size(), 1u);
        EXPECT_EQ(m.children[0]->getattr("files").to_std_string(), "3");
    }
    xflag[6] |= 0x40;
    agent_message quiet_ack("status");
    quiet_ack.set_wrapup(pluginid(3032), subwid("W1", 2), datetime(), datetime(), "realm", EXIT_OK, "<not xml");
    xflag[6] &= ~0x40u;
    EXPECT_EQ(attr(quiet_ack, "ack"), "no");
    EXPECT_FALSE(quiet_ack.contains("acktimeoutsecs"));
    EXPECT_TRUE(quiet_ack.children.empty()) << "a summary that does not parse is dropped";
}

TEST(AgentMessage, WorkorderFinishedRecordIsGoldenAndReadsBack) {
    log_capture quiet;
    agent_message m("workorder_finished");
    // 2026-01-02 03:04:05 UTC and a null start.
    const datetime finish = datetime::from_time_t(1767323045);
    m.set_workorder_finished(subwid("W-17", 3), pluginid(3032), datetime(), finish, 10031,
                             "workorder rejected <&> \"x\"", "plugin");
    const std::string text = m.flatten("", false).to_std_string();
    EXPECT_EQ(text, golden_workorder_finished);
    EXPECT_EQ(attr(m, "startUTC"), "NullValue");
    EXPECT_EQ(attr(m, "finishUTC"), "2026-01-02 03:04:05");
    etree_check::expect_same(etree_anchor().c_str(), {{"workorder_finished", text}});
}

}  // namespace
