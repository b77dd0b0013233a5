// The control stack end to end against the agent peer (peers/agent), which shares no code with
// it: a supervisor, a listener and managers of ours, real loopback connections, in each role the
// peer plays (agent, relay node, child, and the faults).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "agent_peer.h"
#include "ctl/ctl_connection.h"
#include "ctl/ctl_table.h"
#include "platform/uclock.h"
#include "testing/output_capture.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;
using agentpeer::agent_peer;
using agentpeer::element;

constexpr int64_t wait_ns = 30'000'000'000;  // a bound on the peer's waits, never reached when all is well
const pidtype hyperv("hyperv", 3032);

std::string str(const ustring& s) { return s.to_std_string(); }

ipaddr loopback(uint16_t port) { return ipaddr(ipaddr::from_numeric("127.0.0.1"), port); }

// Waits for a message on a queue of ours, at most 30 seconds of the process clock.
ctl_messagep take(const ctl_queuep& q) {
    ctl_messagep m;
    ctl_queuep r;
    return q->dequeue(m, r, 30) == ctl_queue::dequeued_ret ? m : ctl_messagep();
}

// What a manager of ours saw, in order; read by the test while the manager's thread writes.
struct record {
    std::mutex lock;
    std::vector<ctl_messagep> seen;
    void add(const ctl_messagep& m) {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(m);
    }
    std::vector<std::string> types() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        for (const ctl_messagep& m : seen) out.push_back(type::image(m->gettype()));
        return out;
    }
    ctl_messagep first(int t) {
        std::lock_guard<std::mutex> g(lock);
        for (const ctl_messagep& m : seen)
            if (m->gettype() == t) return m;
        return ctl_messagep();
    }
};

// The supervisor of a plug-in that called its agent home: takes work orders, answers status
// and browse requests, ends on a cancel (the base's).
class home_sup : public ctl_sup {
public:
    home_sup(ctl_table* t, const ctl_statep& s) : ctl_sup(nullptr, t, s) {}
    ~home_sup() override { terminate(); }
    void body() override { dequeue_loop(); }

    bool process_snapup(ctl_messagep m, ctl_queuep) override {
        log.add(m);
        statep->set_flags(ctl_state::flag_snapup, true);
        return true;
    }
    bool process_workorder_status(ctl_messagep m, ctl_queuep r) override {
        log.add(m);
        ctl_messagep answer = statep->status_message();
        answer->setmid(m->getmid());
        return enqueue_response(answer, r);
    }
    bool process_browse_contents(ctl_messagep m, ctl_queuep r) override {
        log.add(m);
        pidtype pid;
        ustring path;
        m->get_arg_browse_contents(pid, path);
        ctl_messagep answer = new ctl_message(m);
        xml_messagep item = new xml_message(ustring("item"));
        item->setattr(ustring("name"), ustring("VM1"));
        answer->set_res_browse_contents(pid, path, 1, 0, item);
        return enqueue_response(answer, r);
    }
    bool process_cancel(ctl_messagep m, ctl_queuep r) override {
        log.add(m);
        return ctl_sup::process_cancel(m, r);
    }
    record log;
};

// A manager waiting for one child: records everything its connection brings.
class child_man : public ctl_manbase {
public:
    using ctl_manbase::ctl_manbase;
    ~child_man() override { wait(); }
    void body() override { dequeue_loop(); }
    bool process_message(ctl_messagep m, ctl_queuep r) override {
        if (m) log.add(m);
        return true;
    }
    record log;
};

// Sends a request from our side over a connection's state and waits for its answer.
ctl_messagep ask(const ctl_statep& state, const ctl_messagep& request) {
    ctl_queuep replies = new ctl_queue(ustring("replies"));
    request->set_ack(true);
    if (state->enq_send(request, replies) != ctl_queue::enqueued_ret) return ctl_messagep();
    return take(replies);
}

bool has_recv(const agent_peer& peer, const std::string& type_name) {
    for (const agentpeer::entry& e : peer.transcript())
        if (e.k == agentpeer::entry::kind::recv && e.text.rfind("<" + type_name, 0) == 0) return true;
    return false;
}

// ---- agent: our process calls home, takes orders and answers; asks the agent in turn ----

TEST(CtlEndToEnd, AgentRoleOrdersStatusBrowseRequestsCancelAndShutdown) {
    output_capture out;
    agent_peer::options o;
    o.wid = "W7";
    agent_peer agent(o);
    ASSERT_TRUE(agent.listen());

    ctl_table table;
    ctl_statep state = new ctl_state(cidset("c1"), hyperv, widtype(ustring("W7")), ustring());
    auto* sup = new home_sup(&table, state);
    table.set_sup(sup);
    sup->start();
    ctl_connectionp home = new ctl_connection(&table, state, loopback(agent.port()), true);
    ASSERT_TRUE(home->handshake(ctl_messagep(), ustring(), 0, 0, ustring()));
    const uint64_t link = agent.accept(wait_ns);
    ASSERT_NE(link, 0u);
    EXPECT_EQ(agent.greeting(link)->get("pidnum"), "3032");
    EXPECT_EQ(agent.link_version(link), 3);

    // A work order, then status and browse requests answered by our supervisor.
    element order = agent.make(link, "snapup");
    order.set("ack", "false").set("ticket", "t-secret");
    order.add(element("targetlist")).add(element("path")).set("name", "VM1");
    ASSERT_TRUE(agent.send(link, order));
    std::optional<element> status = agent.request(link, agent.make(link, "workorder_status"), wait_ns);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->get("wid"), "W7");
    EXPECT_EQ(status->get("work"), "snapup");
    element browse = agent.make(link, "browse_contents", "Browse");
    browse.set("path", "/");
    std::optional<element> listing = agent.request(link, browse, wait_ns);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->children.size(), 1u);
    EXPECT_EQ(listing->children[0].get("name"), "VM1");
    ctl_messagep got = sup->log.first(type::snapup);
    ASSERT_TRUE(got);
    EXPECT_EQ(str(got->getattr(attr::ticket)), "t-secret");

    // Requests of ours that the agent answers.
    ctl_messagep q = new ctl_message(type::cid_query);
    q->set_arg_cid_query(cidset("c1"));
    ctl_messagep answer = ask(state, q);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->gettype(), type::cid_query);
    EXPECT_EQ(str(answer->getattr(attr::remote_agent_cid)), "peer-cid");
    ctl_messagep ticket = new ctl_message(type::secondary_session_ticket);
    answer = ask(state, ticket);
    ASSERT_TRUE(answer);
    EXPECT_EQ(str(answer->getattr(attr::ticket)), "peer-ticket");
    ctl_messagep fed = new ctl_message(type::federate_clients);
    ctl_message::federate_client_info node;
    node.ip = ustring("10.0.0.5");
    node.port = 28002;
    ASSERT_TRUE(fed->set_arg_federate_clients(*q, {node}));
    answer = ask(state, fed);
    ASSERT_TRUE(answer);
    ustring kind;
    std::vector<ctl_message::federate_client_info> nodes;
    ASSERT_TRUE(answer->get_res_federate_clients(kind, nodes));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(str(nodes[0].cids.cid()), "peer-cid-10.0.0.5");
    EXPECT_EQ(str(nodes[0].token), "peer-token");
    ctl_messagep adhoc = new ctl_message(type::adhoc_request);
    ctl_messagep inner = new ctl_message(type::snapup);
    inner->set_arg_snapup(hyperv, widtype(ustring("W8")));
    adhoc->set_arg_adhoc_request(inner);
    answer = ask(state, adhoc);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->gettype(), type::adhoc_request);

    // A cancel ends the supervisor's loop; then the connection ends in order.
    ASSERT_TRUE(agent.send(link, agent.make(link, "cancel")));
    sup->wait();
    EXPECT_EQ(sup->log.types(), (std::vector<std::string>{"snapup", "workorder_status", "browse_contents", "cancel"}));
    state->shutdown_connection();
    ASSERT_TRUE(agent.expect(link, "shutdown_connection", wait_ns));
    ASSERT_TRUE(agent.send(link, agent.make(link, "shutdown_connection")));  // answered in kind
    home->terminate(true, true);
    EXPECT_TRUE(home->shutdown_received().is_set());
    EXPECT_EQ(out.count(output::ERROR, "<6677>"), 0);
    EXPECT_EQ(out.count(output::ERROR, "t-secret"), 0);
}

// ---- relay: a remote forward through the agent to a second node ----

TEST(CtlEndToEnd, RelayRemoteForwardThroughASecondNode) {
    output_capture out;
    agent_peer agent;
    ASSERT_TRUE(agent.listen());
    agent_peer::options node_opts;
    node_opts.cid = "node-cid";
    agent_peer node(node_opts);
    ASSERT_TRUE(node.listen());

    ctl_table table;
    ctl_statep state = new ctl_state(cidset("c1"), hyperv, widtype(ustring("W9")), ustring());
    ctl_connectionp home = new ctl_connection(&table, state, loopback(agent.port()), true);
    ASSERT_TRUE(home->handshake(ctl_messagep(), ustring(), 0, 0, ustring()));
    const uint64_t link = agent.accept(wait_ns);
    ASSERT_NE(link, 0u);

    ctl_messagep forwarded = new ctl_message(type::cid_query);
    forwarded->set_arg_cid_query(cidset("c1"));
    forwarded->set_ack(true);
    ctl_messagep fwd = new ctl_message(type::remote_forward);
    ASSERT_TRUE(fwd->set_arg_remote_forward(forwarded, ustring("127.0.0.1"), node.port(), true));
    ctl_messagep answer = ask(state, fwd);
    ASSERT_TRUE(answer);
    int32_t errnum = -1;
    ASSERT_TRUE(answer->get_res_remote_forward(errnum));
    EXPECT_EQ(errnum, 0);
    std::vector<ctl_messagep> inner;
    answer->child_messages(inner);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0]->gettype(), type::cid_query);
    EXPECT_EQ(str(inner[0]->getattr(attr::remote_agent_cid)), "node-cid");
    EXPECT_TRUE(has_recv(node, "cid_query"));

    // A node nobody listens on: the agent answers with its error.
    node.stop();
    ctl_messagep fwd2 = new ctl_message(type::remote_forward);
    ASSERT_TRUE(fwd2->set_arg_remote_forward(forwarded, ustring("127.0.0.1"), node.port(), true));
    answer = ask(state, fwd2);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->get_res_remote_forward(errnum));
    EXPECT_EQ(errnum, 111);

    state->shutdown_connection();
    ASSERT_TRUE(agent.expect(link, "shutdown_connection", wait_ns));
    ASSERT_TRUE(agent.send(link, agent.make(link, "shutdown_connection")));
    home->terminate(true, true);
}

// ---- child: the peer calls our listener back with a manager key and plays its script ----

struct child_fixture {
    ctl_table table;
    ctl_listenp listener = new ctl_listen(&table);
    int port = -1;
    child_fixture() {
        table.set_listen(listener);
        listener->start();
        port = table.listen_port(30000);
    }
    // A manager of ours waiting under the key, posting connection notices.
    child_man* wait_for(const char* key, const char* wid) {
        ctl_statep s = new ctl_state(cidset("c1"), hyperv, widtype(ustring(wid)), ustring());
        s->set_flags(ctl_state::flag_notify, true);
        auto* m = new child_man(&table, s);
        table.enter_manager(ustring(key), m);
        m->start();
        return m;
    }
    // The managers' loops end before the table drops them; the table then ends the listener
    // and the connections.
    ~child_fixture() {
        stringlist keys;
        for (const ustring& k : table.manager_keys(keys))
            if (ctl_manp m = table.lookup_manager(k))
                if (ctl_statep s = m->getstate()) s->terminate_recv_queue();
    }
};

TEST(CtlEndToEnd, ChildRoleProgressStatusSummaryAndExit) {
    output_capture out;
    child_fixture f;
    ASSERT_GT(f.port, 0);
    child_man* man = f.wait_for("3032-W7", "W7");

    agent_peer child;
    const uint64_t link = child.connect("127.0.0.1", static_cast<uint16_t>(f.port), "3032-W7", wait_ns);
    ASSERT_NE(link, 0u);
    EXPECT_EQ(child.link_version(link), 3);
    element progress = child.make(link, "sessionprogress");
    progress.set("bytes", 1000).set("estimated", 5000);
    ASSERT_TRUE(child.send(link, progress));
    element status = child.make(link, "ctl_event");
    status.set("type", 1).set("trigger", "backup").set("status", "running");
    ASSERT_TRUE(child.send(link, status));
    element summary = child.make(link, "status_wrapup_summary");
    summary.add(element("summary")).set("exitcode", 0);
    ASSERT_TRUE(child.send(link, summary));
    child.close(link);  // the child exits

    const int64_t deadline = uclock::now() + 30 * uclock::ns_per_sec;
    while (!man->log.first(type::disconnect_notify) && uclock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(man->log.types(), (std::vector<std::string>{"connect_notify", "sessionprogress", "ctl_event",
                                                         "status_wrapup_summary", "disconnect_notify"}));
    ctl_messagep notice = man->log.first(type::connect_notify);
    ASSERT_TRUE(notice);
    EXPECT_EQ(str(notice->get_conn_key()).rfind("127.0.0.1:", 0), 0u);
}

TEST(CtlEndToEnd, ChildNamingNoManagerIsRefusedUnderItsOwnKey) {
    output_capture out;
    child_fixture f;
    ASSERT_GT(f.port, 0);
    agent_peer child;
    EXPECT_EQ(child.connect("127.0.0.1", static_cast<uint16_t>(f.port), "3032-nobody", wait_ns), 0u);
    f.listener->terminate();  // joins the handshake thread
    // The key carries the child's port: every child calls from 127.0.0.1.
    EXPECT_EQ(out.count(output::STAMPED, "ctl_listen::body() startup/handshake failed for '127.0.0.1:"), 1);
}

// ---- faults ----

TEST(CtlEndToEnd, FaultsDamagedFramesVersionNineAndSilentPeer) {
    output_capture out;
    child_fixture f;
    ASSERT_GT(f.port, 0);
    child_man* man = f.wait_for("3032-W5", "W5");

    // A peer that connects and says nothing holds up no one.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(f.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int64_t start = uclock::now();

    agent_peer::options o;
    o.offer_version = 9;
    agent_peer child(o);
    const uint64_t link = child.connect("127.0.0.1", static_cast<uint16_t>(f.port), "3032-W5", wait_ns);
    ASSERT_NE(link, 0u);
    EXPECT_LT(uclock::now() - start, 30 * uclock::ns_per_sec);
    EXPECT_EQ(child.link_version(link), 3);  // 9 lowered to the highest we know

    // A frame with a bad check and one with a bad marker are dropped; the next message arrives.
    ASSERT_TRUE(child.send(link, child.make(link, "sessionprogress"), {agentpeer::send_fault::kind::bad_crc}));
    ASSERT_TRUE(child.send(link, child.make(link, "sessionprogress"), {agentpeer::send_fault::kind::bad_marker}));
    ASSERT_TRUE(child.send(link, child.make(link, "status_wrapup_summary")));
    // A frame cut short, then the peer drops: the manager hears of the lost connection.
    ASSERT_TRUE(child.send(link, child.make(link, "sessionprogress"), {agentpeer::send_fault::kind::cut, 12}));

    const int64_t deadline = uclock::now() + 30 * uclock::ns_per_sec;
    while (!man->log.first(type::disconnect_notify) && uclock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(man->log.types(),
              (std::vector<std::string>{"connect_notify", "status_wrapup_summary", "disconnect_notify"}));
    ::close(silent);
}

}  // namespace
