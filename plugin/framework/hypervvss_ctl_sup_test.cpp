// The supervisor and the call-home connection against the agent peer, in process: the peer
// listens as the agent does, the call-home connection calls it, and the peer drives the
// supervisor with browse requests, orders and cancels.
#include "framework/hypervvss_ctl_sup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_peer.h"
#include "ctl/ctl_table.h"
#include "flags/runstage.h"
#include "framework/ctl_callhome.h"
#include "framework/plugin_flags.h"
#include "net/ipaddr.h"
#include "platform/uclock.h"
#include "testing/output_capture.h"
#include "util/exitcodes.h"

namespace {

using agentpeer::agent_peer;
using agentpeer::element;

constexpr int64_t wait_ns = 60'000'000'000;

// One plug-in as hypervvss_app::run wires it: table, supervisor (with its listener), call-home.
struct plugin_under_test {
    hypervvss_config_flags flags;
    ctl_table table;
    hypervvss_ctl_supp sup;
    std::unique_ptr<ctl_callhome> callhome;

    explicit plugin_under_test(uint16_t agent_port, int32_t final_delay_secs = 1) {
        RunStage::reset();
        flags.afterfinalwrapupdelaysecs = final_delay_secs;
        const pidtype pid(hyperv_plugin_number);
        const widtype wid(ustring("W7"));
        sup = hypervvss_ctl_sup::create_and_start_sup(pid, wid, &flags, &table);
        ctl_statep state(new ctl_state(cidset(), pid, wid, ustring(), table.get_sup_sendq(), table.get_sup_recvq()));
        callhome = std::make_unique<ctl_callhome>(&table, state, ipaddr(ustring("127.0.0.1"), agent_port), ustring("W7"));
    }
    // The supervisor's end and its exit code.
    uint32_t finish() {
        sup->wait();
        callhome->terminate();
        callhome.reset();
        return sup->exit_code();
    }
    ~plugin_under_test() {
        if (callhome) callhome->terminate();
        callhome.reset();
        table.terminate_sup();
        RunStage::reset();
    }
};

element backup_order(agent_peer& agent, uint64_t link) {
    element order = agent.make(link, "snapup");
    order.set("msgver", "2");
    element& targets = order.add(element("targetlist"));
    targets.add(element("path")).set("name", "VM1");
    return order;
}

TEST(HypervvssSup, TheAgentIsGreetedABrowseFailsCleanlyAndABackupIsRefusedUntilItsAssistExists) {
    uclock::set_scale(20);  // the final delay
    output_capture out;
    agent_peer::options o;
    o.wid = "W7";
    agent_peer agent(o);
    ASSERT_TRUE(agent.listen());
    plugin_under_test plugin(agent.port());

    const uint64_t link = agent.accept(wait_ns);
    ASSERT_NE(link, 0u);
    std::optional<element> hello = agent.greeting(link);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->get("pidnum"), "3032");
    EXPECT_EQ(hello->get("wid"), "W7");

    element browse = agent.make(link, "browse_contents", "Browse");
    browse.set("path", "/");
    std::optional<element> listing = agent.request(link, browse, wait_ns);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->children.size(), 1u);
    EXPECT_EQ(listing->children[0].name, "browse");
    EXPECT_TRUE(listing->children[0].children.empty());

    ASSERT_TRUE(agent.send(link, backup_order(agent, link)));
    std::optional<element> summary = agent.expect(link, "status_wrapup_summary", wait_ns);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->get("errorcode"), "10031");
    EXPECT_EQ(summary->get("exitcode"), "22");
    EXPECT_EQ(summary->get("wid"), "W7");
    EXPECT_TRUE(agent.expect(link, "stop_progress_qvtar", wait_ns));

    EXPECT_EQ(plugin.finish(), EXIT_REJECT_WORKORDER);
    uclock::reset();
    EXPECT_EQ(out.count(output::ERROR, "Hyper-V backup (hypervvss_standalone_snapup_assist) is not supported yet by this build"), 1);
    EXPECT_EQ(out.count(output::ERROR, "Unable to get Hyper-V browse items"), 1);
}

TEST(HypervvssSup, AnOrderThatDoesNotParseEndsThePluginInsteadOfIdling) {
    uclock::set_scale(20);
    output_capture out;
    agent_peer::options o;
    o.wid = "W7";
    agent_peer agent(o);
    ASSERT_TRUE(agent.listen());
    plugin_under_test plugin(agent.port());
    const uint64_t link = agent.accept(wait_ns);
    ASSERT_NE(link, 0u);
    element order = agent.make(link, "snapup");  // no target list
    ASSERT_TRUE(agent.send(link, order));
    std::optional<element> summary = agent.expect(link, "status_wrapup_summary", wait_ns);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->get("errorcode"), "10031");
    EXPECT_EQ(plugin.finish(), EXIT_REJECT_WORKORDER);
    uclock::reset();
    EXPECT_EQ(out.count(output::ERROR, "Failed to parse the workorder before creating backup class object"), 1);
}

TEST(HypervvssSup, ACancelWithoutAnAssistEndsThePluginAsCancelled) {
    agent_peer::options o;
    o.wid = "W7";
    agent_peer agent(o);
    ASSERT_TRUE(agent.listen());
    plugin_under_test plugin(agent.port());
    const uint64_t link = agent.accept(wait_ns);
    ASSERT_NE(link, 0u);
    element cancel = agent.make(link, "cancel");
    cancel.set("requestfrom", "qvagent");
    ASSERT_TRUE(agent.send(link, cancel));
    EXPECT_EQ(plugin.finish(), EXIT_CANCELED);
    EXPECT_EQ(RunStage::exit_code(), EXIT_PWXCANCEL);
}

TEST(HypervvssSup, ALostAgentEndsThePluginWithAConnectionFailure) {
    agent_peer::options o;
    o.wid = "W7";
    agent_peer agent(o);
    ASSERT_TRUE(agent.listen());
    plugin_under_test plugin(agent.port());
    const uint64_t link = agent.accept(wait_ns);
    ASSERT_NE(link, 0u);
    agent.close(link);
    EXPECT_EQ(plugin.finish(), EXIT_CONNECT);
}

TEST(HypervvssSup, NoAgentListeningEndsThePluginWithAConnectionFailure) {
    // A port that nothing listens on: take one from a peer and let it go.
    uint16_t port = 0;
    {
        agent_peer gone;
        ASSERT_TRUE(gone.listen());
        port = gone.port();
    }
    plugin_under_test plugin(port);
    EXPECT_EQ(plugin.finish(), EXIT_CONNECT);
}

TEST(HypervvssSup, TheAssistTableNamesAClassForEveryHostAndTakesFactoriesByName) {
    struct row {
        assist_kind kind;
        int release;
        bool proxy, federated;
        const char* name;
    };
    const row rows[] = {
        {assist_kind::snapup, 18, true, true, "hypervvss_snapup_assist"},
        {assist_kind::snapup, 25, true, true, "hypervvss_proxy_snapup_assist"},
        {assist_kind::snapup, 25, false, true, "hypervvss_federated_snapup_assist"},
        {assist_kind::snapup, 20, false, false, "hypervvss_standalone_snapup_assist"},
        {assist_kind::restore, 19, false, false, "hypervvss_restore_assist"},
        {assist_kind::restore, 25, true, false, "hypervvss_proxy_restore_assist"},
        {assist_kind::restore, 25, false, true, "hypervvss_federated_restore_assist"},
        {assist_kind::restore, 25, false, false, "hypervvss_standalone_restore_assist"},
        {assist_kind::browse, 25, false, false, "hypervvss_standalone_browse_assist"},
    };
    for (const row& r : rows)
        EXPECT_STREQ(choose_assist(r.kind, r.release, r.proxy, r.federated).class_name, r.name);
    EXPECT_FALSE(assist_factory_of("hypervvss_standalone_snapup_assist"));
    EXPECT_FALSE(register_assist_factory("no_such_assist", assist_factory()));
    EXPECT_TRUE(register_assist_factory("hypervvss_standalone_snapup_assist",
                                        [](ctl_table*, hypervvss_config_flags*, const ctl_messagep&) {
                                            return hypervvss_assistp();
                                        }));
    EXPECT_TRUE(assist_factory_of("hypervvss_standalone_snapup_assist"));
    clear_assist_factories();
    EXPECT_FALSE(assist_factory_of("hypervvss_standalone_snapup_assist"));
}

}  // namespace

namespace {

TEST(HypervvssSup, TheOperationsExitCodeFollowsItsCounts) {
    struct row {
        uint32_t current;
        bool federated, primary;
        int32_t sub, failed, insnapview;
        uint32_t assist;
        uint32_t expect;
    };
    const row rows[] = {
        {0, false, false, 0, 1, 0, 0, EXIT_OK_WITH_ERRORS},           // standalone, one VM failed
        {0, false, false, 0, 0, 0, 0, EXIT_OK},                       // nothing failed
        {0, false, false, 0, 0, 0, EXIT_RESTORE_FAIL, EXIT_RESTORE_FAIL},  // the assist's own code
        {0, true, true, 3, 3, 1, 0, EXIT_MISC},                       // all three failed (was a bare 1)
        {0, true, true, 3, 2, 1, 0, EXIT_OK_WITH_ERRORS},             // two of three
        {0, true, true, 1, 1, 1, 0, EXIT_OK_WITH_ERRORS},             // the only one
        {0, true, true, 3, 0, 0, 0, EXIT_MISC},                       // no VM in the snapview
        {0, true, false, 0, 1, 0, 0, EXIT_OK_WITH_ERRORS},            // a secondary with one failure
        {EXIT_CANCELED, true, true, 3, 3, 0, EXIT_MISC, EXIT_CANCELED},  // a cancel stays
        {EXIT_CANCELED, false, false, 0, 2, 0, 0, EXIT_CANCELED},
    };
    for (const row& r : rows)
        EXPECT_EQ(operation_exit_code(r.current, r.federated, r.primary, r.sub, r.failed, r.insnapview, r.assist), r.expect)
            << r.federated << r.primary << " " << r.sub << "/" << r.failed << "/" << r.insnapview;
}

// An operation that reports its children's summaries and ends at once.
class reporting_assist : public hypervvss_assist {
public:
    reporting_assist(ctl_table* t, hypervvss_config_flags* f, const ctl_messagep& order, int32_t failed, bool lose_order)
        : hypervvss_assist(t, f, order), failed_(failed), lose_order_(lose_order) {}
    void body() override {
        ctl_messagep child(new ctl_message(ctl_message::type(ctl_message::type::status_wrapup_summary)));
        const widtype wid(workorder->getwid().id(), 1);
        xml_messagep sum(new xml_message(ustring("SUMMARY")));
        sum->set(ustring("files"), ustring("10"));
        child->set_res_status_wrapup_summary(ustring("3032-W7#1"), cidset(), workorder->get_pid(), wid, datetime::now(),
                                             datetime::now(), ustring("qvtar"), EXIT_OK, sum);
        table->post_to_sup(child);
        n_cancelled_aborted = failed_;
        if (lose_order_) workorder.release();
        table->post_to_sup(ctl_messagep(new ctl_message(ctl_message::type(ctl_message::type::ctl_assist_exit))));
    }

private:
    int32_t failed_;
    bool lose_order_;
};

TEST(HypervvssSup, TheEndOfAnOperationPostsOneFinalSummaryAndEndsThePlugin) {
    struct row {
        int32_t failed;
        bool lose_order;
        const char* errorcode;  // of the final summary
        uint32_t exitcode;      // of the plug-in
    };
    const row rows[] = {
        {0, false, "0", EXIT_OK},
        {1, false, "10020", EXIT_OK_WITH_ERRORS},
        {0, true, "10007", EXIT_MISC},  // the order went missing: still a final summary and an end
    };
    uclock::set_scale(20);
    for (const row& r : rows) {
        register_assist_factory("hypervvss_standalone_snapup_assist",
                                [&r](ctl_table* t, hypervvss_config_flags* f, const ctl_messagep& order) {
                                    return hypervvss_assistp(new reporting_assist(t, f, order, r.failed, r.lose_order));
                                });
        agent_peer::options o;
        o.wid = "W7";
        agent_peer agent(o);
        ASSERT_TRUE(agent.listen());
        plugin_under_test plugin(agent.port());
        const uint64_t link = agent.accept(wait_ns);
        ASSERT_NE(link, 0u);
        ASSERT_TRUE(agent.send(link, backup_order(agent, link)));
        std::optional<element> summary = agent.expect(link, "status_wrapup_summary", wait_ns);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->get("errorcode"), r.errorcode) << r.failed << r.lose_order;
        EXPECT_EQ(summary->get("wid"), "W7");
        EXPECT_EQ(plugin.finish(), r.exitcode);
        EXPECT_FALSE(agent.expect(link, "status_wrapup_summary", 0)) << "one final summary";
        clear_assist_factories();
    }
    uclock::reset();
}

}  // namespace
