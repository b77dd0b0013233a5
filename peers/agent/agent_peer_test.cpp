// The agent peer against itself over loopback: an agent and a child greeting each other and
// exchanging orders, progress and summaries; the agent's own answers; a relay to a second
// node; frames damaged on purpose; a started program; scenarios.
#include "agent_peer.h"
#include "peer_scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace agentpeer;

namespace {

constexpr int64_t guard = 20'000'000'000;  // real-clock waits that only keep a failure from hanging
constexpr int64_t ms = 1'000'000;

std::vector<std::string> lines_of(const agent_peer& p, entry::kind k, uint64_t link = 0) {
    std::vector<std::string> out;
    for (const auto& e : p.transcript())
        if (e.k == k && (link == 0 || e.link == link)) out.push_back(e.text);
    return out;
}

agent_peer::options with(family f, int pidnum, const std::string& wid = "W7") {
    agent_peer::options o;
    o.fam = f;
    o.pidnum = pidnum;
    o.pid = pidnum == 0 ? "agent" : "hyperv";
    o.wid = wid;
    return o;
}

class PeerRoles : public ::testing::TestWithParam<family> {};

}  // namespace

TEST_P(PeerRoles, AgentAndChildGreetAndExchangeAnOrderToTheEnd) {
    agent_peer agent(with(GetParam(), 0));
    ASSERT_TRUE(agent.listen());
    agent_peer child(with(GetParam(), 3032));
    const uint64_t c = child.connect(agent.address(), agent.port(), "3032-W7", guard);
    ASSERT_NE(c, 0u);
    const uint64_t a = agent.accept(guard);
    ASSERT_NE(a, 0u);

    // The greeting offered 2 and 3 and 0x10000000; both sides now frame at 3.
    auto g = agent.greeting(a);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->get("key"), "3032-W7");
    EXPECT_EQ(g->get("pidnum"), "3032");
    EXPECT_EQ(g->get("msgver"), "2");
    EXPECT_EQ(g->get("msgver2"), "3");
    EXPECT_EQ(g->get("max_message_size"), "268435456");
    EXPECT_EQ(child.greeting(c)->get("msgverres"), "3");
    EXPECT_EQ(child.greeting(c)->get("ack"), "true");
    EXPECT_EQ(child.greeting(c)->get("mid"), g->get("mid"));
    EXPECT_EQ(agent.link_version(a), 3);
    EXPECT_EQ(child.link_version(c), 3);
    EXPECT_EQ(agent.link_max(a), 0x10000000u);
    // The greeting went out at version 1, the answer at the agreed 3.
    EXPECT_EQ(child.transcript()[1].version, 1);

    element order = agent.make(a, "snapup");
    order.add(element("targetlist")).add(element("path")).set("name", "VM1");
    ASSERT_TRUE(agent.send(a, order));
    auto got = child.expect(c, "snapup", guard);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->get("key"), "3032-W7");
    EXPECT_EQ(got->child("targetlist")->children.at(0).get("name"), "VM1");

    element prog = child.make(c, "sessionprogress");
    prog.set("bytes", "100").set("estimatedbytes", "400");
    ASSERT_TRUE(child.send(c, prog));
    element sum = child.make(c, "status_wrapup_summary");
    sum.set("exitcode", 20).set("errorcode", 0);
    ASSERT_TRUE(child.send(c, sum));
    EXPECT_EQ(agent.expect(a, "sessionprogress", guard)->get("bytes"), "100");
    auto s = agent.expect(a, "status_wrapup_summary", guard);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get("key"), "3032-W7");  // the child's messages carry its manager key

    // A browse is answered under its own mid.
    std::thread answerer([&] {
        auto b = child.expect(c, "browse_contents", guard);
        if (!b) return;
        element r("browse_contents");
        r.set("mid", b->get("mid")).set("ack", "false").set("path", b->get("path"));
        child.send(c, r);
    });
    element br = agent.make(a, "browse_contents", "Browse");
    br.set("path", "/");
    auto ans = agent.request(a, br, guard);
    answerer.join();
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->get("mid"), br.get("mid"));
    EXPECT_EQ(br.get("key"), "3032-Browse");

    // shutdown_connection: the connecting side closes.
    element bye = agent.make(a, "shutdown_connection");
    bye.set("ack", "true");
    ASSERT_TRUE(agent.send(a, bye));
    EXPECT_TRUE(child.wait_closed(c, guard));
    EXPECT_TRUE(agent.wait_closed(a, guard));
    EXPECT_EQ(lines_of(child, entry::kind::closed), std::vector<std::string>{"local"});
    EXPECT_TRUE(lines_of(agent, entry::kind::reject).empty());
}

TEST_P(PeerRoles, TheAgentAnswersTheRequestsItOwns) {
    auto o = with(GetParam(), 0);
    o.cid = "agent-cid";
    agent_peer agent(o);
    ASSERT_TRUE(agent.listen());
    agent_peer child(with(GetParam(), 3032));
    const uint64_t c = child.connect(agent.address(), agent.port(), {}, guard);
    ASSERT_NE(c, 0u);

    element adhoc = child.make(c, "adhoc_request");
    adhoc.set("type", "request");
    adhoc.add(element("directives"));
    auto r = child.request(c, adhoc, guard);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get("ack"), "false");
    EXPECT_EQ(r->get("errno"), "0");
    EXPECT_EQ(r->get("wid"), "W7");
    EXPECT_TRUE(r->child("directives"));

    r = child.request(c, child.make(c, "secondary_session_ticket"), guard);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->get("ticket").empty());
    EXPECT_FALSE(r->get("sessionid").empty());

    r = child.request(c, child.make(c, "cid_query"), guard);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get("remote_agent_cid"), "agent-cid");

    element fed = child.make(c, "federate_clients");
    fed.set("type", "request");
    for (const char* ip : {"10.0.0.1", "10.0.0.2"})
        fed.add(element("client")).set("ip", ip).set("port", 28002).set("cid", "").set("status", "").set("token", "");
    r = child.request(c, fed, guard);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->children.size(), 2u);
    EXPECT_EQ(r->children[1].get("cid"), "agent-cid-10.0.0.2");
    EXPECT_EQ(r->children[1].get("port"), "28002");

    // A rule replaces the built-in answer.
    agent.answer({"cid_query", {{"remote_agent_cid", "other"}}, {}, false});
    EXPECT_EQ(child.request(c, child.make(c, "cid_query"), guard)->get("remote_agent_cid"), "other");
}

TEST_P(PeerRoles, RemoteForwardIsRelayedToTheNamedNode) {
    agent_peer agent(with(GetParam(), 0));
    auto no = with(GetParam(), 0);
    no.cid = "node2-cid";
    agent_peer node(no);
    ASSERT_TRUE(agent.listen());
    ASSERT_TRUE(node.listen());
    agent_peer plugin(with(GetParam(), 3032));
    const uint64_t c = plugin.connect(agent.address(), agent.port(), {}, guard);
    ASSERT_NE(c, 0u);

    element q = plugin.make(c, "cid_query");
    q.set("ack", "true");
    element fwd = plugin.make(c, "remote_forward");
    fwd.set("remote_agent_ip", node.address()).set("remote_agent_port", node.port());
    fwd.set("browsetimeout", 180);
    fwd.add(q);
    auto r = plugin.request(c, fwd, guard);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get("errno_attr"), "0");
    ASSERT_EQ(r->children.size(), 1u);
    EXPECT_EQ(r->children[0].name, "cid_query");
    EXPECT_EQ(r->children[0].get("remote_agent_cid"), "node2-cid");
    EXPECT_EQ(r->children[0].get("mid"), q.get("mid"));
    // The node saw the forwarded request on a connection of its own, then a shutdown.
    ASSERT_TRUE(node.wait_entry(entry::kind::closed, 0, guard));
    bool saw = false;
    for (const auto& line : lines_of(node, entry::kind::recv))
        saw = saw || line.rfind("<cid_query", 0) == 0;
    EXPECT_TRUE(saw);

    // A node that cannot be reached: an error number and no child.
    const uint16_t dead = node.port();
    node.stop();
    fwd.set("mid", "1/1/99").set("remote_agent_port", dead);
    r = plugin.request(c, fwd, guard);
    ASSERT_TRUE(r);
    EXPECT_NE(r->get("errno_attr"), "0");
    EXPECT_TRUE(r->children.empty());
}

INSTANTIATE_TEST_SUITE_P(Families, PeerRoles, ::testing::Values(family::v4, family::v6),
                         [](const auto& i) { return i.param == family::v6 ? "v6" : "v4"; });

TEST(PeerGreeting, VersionsAndMaximaAgreed) {
    struct tcase {
        int offer;           // the connecting side's msgver2
        int answer;          // the accepting side's forced msgverres (0: chosen)
        int64_t max;         // the connecting side's max_message_size
        int server_version;  // what the accepting side frames at
        uint32_t server_max;
        int client_version;
    };
    const tcase cases[] = {
        {3, 0, 0x10000000, 3, 0x10000000, 3},
        {2, 0, 0x10000000, 2, 0xA00000, 2},       // an older peer: version 2 and 0xA00000
        {9, 0, 0x10000000, 3, 0x10000000, 3},     // a version no one knows is served at 3
        {3, 9, 0x10000000, 3, 0x10000000, 3},     // an answer naming 9 is taken as 3
        {3, 0, 1000, 3, 1000, 3},                 // the client's smaller maximum holds
        {3, 0, 0x20000000, 3, 0x10000000, 3},     // never above what we offer
        {3, 0, 0, 3, 0x10000000, 3},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(t.offer) + "/" + std::to_string(t.answer) + "/" + std::to_string(t.max));
        auto so = with(family::v4, 0);
        so.answer_version = t.answer;
        agent_peer server(so);
        ASSERT_TRUE(server.listen());
        auto co = with(family::v4, 3032);
        co.offer_version = t.offer;
        co.max_message_size = t.max;
        agent_peer client(co);
        const uint64_t c = client.connect(server.address(), server.port(), {}, guard);
        ASSERT_NE(c, 0u);
        const uint64_t s = server.accept(guard);
        ASSERT_NE(s, 0u);
        EXPECT_EQ(server.link_version(s), t.server_version);
        EXPECT_EQ(server.link_max(s), t.server_max);
        EXPECT_EQ(client.link_version(c), t.client_version);
    }
}

TEST(PeerFaults, DamagedFramesAreRecordedAndTheLinkGoesOnOrCloses) {
    struct tcase {
        send_fault f;
        entry::kind seen;       // what the receiver records
        std::string text;
        bool link_survives;
    };
    const tcase cases[] = {
        {{send_fault::kind::bad_crc, 0}, entry::kind::reject, "bad-crc", true},
        {{send_fault::kind::bad_marker, 0}, entry::kind::reject, "bad-marker", true},
        {{send_fault::kind::short_header, 3}, entry::kind::bad_length, "3", false},
        {{send_fault::kind::oversize, 0}, entry::kind::bad_length, "268435457", false},
        {{send_fault::kind::cut, 0}, entry::kind::closed, "peer", false},
        {{send_fault::kind::drop, 0}, entry::kind::closed, "peer", false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(fault_name(t.f.k));
        agent_peer agent(with(family::v4, 0));
        ASSERT_TRUE(agent.listen());
        agent_peer child(with(family::v4, 3032));
        const uint64_t c = child.connect(agent.address(), agent.port(), {}, guard);
        ASSERT_NE(c, 0u);
        const uint64_t a = agent.accept(guard);
        ASSERT_TRUE(child.send(c, child.make(c, "sessionprogress"), t.f) ||
                    t.f.k == send_fault::kind::drop);
        ASSERT_TRUE(agent.wait_entry(t.seen, a, guard));
        EXPECT_EQ(lines_of(agent, t.seen, a).at(0), t.text);
        if (t.link_survives) {
            // The frame's own length kept the stream in step: the next message arrives.
            ASSERT_TRUE(child.send(c, child.make(c, "status_get")));
            EXPECT_TRUE(agent.expect(a, "status_get", guard));
        } else {
            EXPECT_TRUE(agent.wait_closed(a, guard));
            EXPECT_FALSE(agent.expect(a, "", guard));
        }
    }
}

TEST(PeerFaults, SilenceIsWaitedOutOnThePeerClock) {
    manual_clock clk;
    auto so = with(family::v4, 0);
    so.greeting_fault = {send_fault::kind::silence, 0};
    so.clk = &clk;
    agent_peer agent(so);
    ASSERT_TRUE(agent.listen());
    auto co = with(family::v4, 3032);
    co.clk = &clk;
    agent_peer child(co);
    uint64_t c = 1;
    std::atomic<bool> done{false};
    std::thread t([&] {
        c = child.connect(agent.address(), agent.port(), {}, 300'000 * ms);
        done = true;
    });
    // The greeting arrived and was not answered; the child gives up only once 300 s of the
    // peer clock went by.
    ASSERT_TRUE(agent.wait_entry(entry::kind::sent, 0, guard));
    EXPECT_EQ(agent.transcript().back().fault, "silence");
    int64_t stepped = 0;
    while (!done) {
        clk.step_ms(1000);
        stepped += 1000;
        std::this_thread::yield();
    }
    t.join();
    EXPECT_GE(stepped, 300'000);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(lines_of(child, entry::kind::note).at(0), "no answer to the greeting");
}

TEST(PeerProgram, StartsTheProgramWithItsWorkOrderAndCallbackPort) {
    agent_peer agent(with(family::v4, 0, "W42"));
    ASSERT_TRUE(agent.listen());
    const std::string out = ::testing::TempDir() + "agentpeer_args." + std::to_string(getpid()) + ".txt";
    ASSERT_TRUE(agent.spawn({"/bin/sh", "-c", "echo \"$@\" > '" + out + "'; exit 7", "sh"}));
    auto st = agent.wait_program(guard);
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, 7);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "--ctlinterface=W42 --ctlcallport=" + std::to_string(agent.port()));
    EXPECT_EQ(lines_of(agent, entry::kind::exit), std::vector<std::string>{"7"});
}

TEST(PeerScenario, RefusesMalformedLines) {
    const char* bad[] = {
        "address v5",       "expect",          "send <a",           "fault nosuch",
        "raw 0g",           "answer x =y",     "progress 1 x",      "frobnicate",
        "connect ::1 port", "greeting-fault cut x",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        std::string err;
        EXPECT_FALSE(parse_scenario(text, err));
        EXPECT_EQ(err.rfind("line 1: ", 0), 0u);
    }
}

TEST(PeerScenario, TheShippedScenariosParse) {
    for (const char* name : {"main_job.scn"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(AGENTPEER_SCENARIOS) + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string err;
        auto sc = parse_scenario(ss.str(), err);
        ASSERT_TRUE(sc) << err;
        EXPECT_FALSE(sc->steps.empty());
    }
}

TEST(PeerScenario, AgentAndChildScenariosPlayAgainstEachOther) {
    std::string err;
    auto agent_sc = parse_scenario(R"(# the agent role
wid W7
flag hyperv-mode full
ticket T-1
answer secondary_session_ticket ticket=TK sessionid=S9
timeout 20000
listen
accept
workorder snapup VM1 VM2
expect status_wrapup_summary
cancel
shutdown
wait-closed
exit 3
)", err);
    ASSERT_TRUE(agent_sc) << err;
    agent_peer agent(agent_sc->opt);
    std::promise<uint16_t> port;
    run_result ar;
    std::thread at([&] { ar = run_scenario(*agent_sc, agent, [&](uint16_t p) { port.set_value(p); }); });
    const uint16_t p = port.get_future().get();

    auto child_sc = parse_scenario("identity hyperv 3032\nwid W7\ntimeout 20000\nconnect 127.0.0.1 " +
                                       std::to_string(p) + " 3032-W7\n"
                                       "expect snapup\nrequest <secondary_session_ticket />\n"
                                       "progress 10 100 vm1.vhdx\nstatus VM1 succeeded\n"
                                       "summary 22 10031 not supported yet\nexpect cancel\n"
                                       "expect shutdown_connection\nwait-closed\n",
                                   err);
    ASSERT_TRUE(child_sc) << err;
    agent_peer child(child_sc->opt);
    const run_result cr = run_scenario(*child_sc, child);
    at.join();
    EXPECT_TRUE(cr.ok);
    EXPECT_TRUE(ar.ok);
    EXPECT_EQ(ar.exit_code, 3);

    std::optional<element> order;
    for (const auto& e : child.transcript())
        if (e.k == entry::kind::recv && e.text.rfind("<snapup", 0) == 0) order = e.msg();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->get("ticket"), "T-1");
    EXPECT_EQ(order->child("directives")->children.at(0).get("name"), "hyperv-mode");
    EXPECT_EQ(order->child("targetlist")->children.size(), 2u);
    std::optional<element> sum, ticket;
    for (const auto& e : agent.transcript()) {
        if (e.k == entry::kind::recv && e.text.rfind("<status_wrapup_summary", 0) == 0) sum = e.msg();
        if (e.k == entry::kind::sent && e.text.rfind("<secondary_session_ticket", 0) == 0) ticket = e.msg();
    }
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->get("exitcode"), "22");
    EXPECT_EQ(sum->get("errorcode"), "10031");
    EXPECT_EQ(sum->get("errormessage"), "not supported yet");
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->get("ticket"), "TK");
}

TEST(PeerScenario, AFailedStepStopsTheRunAndIsNoted) {
    manual_clock clk;
    std::string err;
    auto sc = parse_scenario("timeout 1000\nlisten\naccept\nexit 0\n", err);
    ASSERT_TRUE(sc) << err;
    sc->opt.clk = &clk;
    agent_peer agent(sc->opt);
    run_result r;
    std::atomic<bool> done{false};
    std::thread t([&] {
        r = run_scenario(*sc, agent);
        done = true;
    });
    while (!done) {
        clk.step_ms(100);
        std::this_thread::yield();
    }
    t.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(lines_of(agent, entry::kind::note).at(0).find("no greeting in time"), std::string::npos);
}
