// Control connections against the agent peer (peers/agent: its own framing, transform and XML)
// and against a listener of ours, plain and TLS.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>

#include "agent_peer.h"
#include "ctl/ctl_connection.h"
#include "ctl/ctl_frame.h"
#include "ctl/ctl_sup.h"
#include "ctl/ctl_table.h"
#include "flags/runstage.h"
#include "host/winpath.h"
#include "net/sslcontext.h"
#include "net/sslsock.h"
#include "platform/uclock.h"
#include "testing/output_capture.h"
#include "testing/test_ca.h"
#include "util/exitcodes.h"

namespace {

using type = ctl_message::type;
using attr = ctl_message::attr;
using agentpeer::agent_peer;
using agentpeer::element;
using agentpeer::send_fault;

constexpr int64_t sec = 1000000000;

ipaddr loopback(uint32_t port) { return ipaddr(ipaddr::from_numeric(ustring("127.0.0.1")), port); }

ctl_statep new_state(const char* wid = "W7") {
    return ctl_statep(new ctl_state(cidset(), pidtype(ustring("hyperv"), 3032), widtype(ustring(wid), -1), ustring()));
}

// Takes the next message off a queue within a few seconds; empty on time-out or termination.
ctl_messagep next(const ctl_queuep& q, int32_t secs = 10) {
    ctl_messagep m;
    ctl_queuep r;
    return q->dequeue(m, r, secs) == ctl_queue::dequeued_ret ? m : ctl_messagep();
}

// A control table whose managers are one state under one key.
class one_state_table : public ctl_table {
public:
    one_state_table(const ustring& key, const ctl_statep& s) : key_(key), state_(s) {}
    ctl_statep lookup_manager_statep(const ustring& key) override { return key == key_ ? state_ : ctl_statep(); }

private:
    ustring key_;
    ctl_statep state_;
};

std::string all_text(const output_capture& out) {
    std::string t;
    for (const auto& l : out.lines()) t += l.text + "\n";
    return t;
}

// A supervisor that is never started: it only makes the process one with a supervisor.
class idle_sup : public ctl_sup {
public:
    explicit idle_sup(ctl_table* t) : ctl_sup(nullptr, t, new_state("sup")) {}
    void body() override {}
};

// A client connection of ours to an agent peer that listens.
struct client_fixture {
    agent_peer agent;
    ctl_statep state = new_state();
    ctl_connectionp conn;
    uint64_t link = 0;

    explicit client_fixture(agent_peer::options o = {}) : agent(std::move(o)) {}
    bool start(bool notify = true) {
        if (!agent.listen()) return false;
        conn = new ctl_connection(nullptr, state, loopback(agent.port()), true);
        conn->enable_notify(notify, 0, 0);
        if (!conn->handshake(ctl_messagep(), ustring("3032-W7"), 0, 0, ustring())) return false;
        link = agent.accept(10 * sec);
        return link != 0;
    }
    ~client_fixture() {
        if (conn) conn->terminate(false, true);
        agent.stop();
    }
};

TEST(CtlConnection, ClientGreetsAgreesOnVersionThreeAndRoutesReplies) {
    client_fixture f;
    ASSERT_TRUE(f.start());
    EXPECT_EQ(f.conn->mess_version(), 3);
    EXPECT_EQ(f.conn->mess_maxsize(), 0x10000000u);
    EXPECT_EQ(f.state->send_queue()->maxsize(), 0x10000000);
    auto g = f.agent.greeting(f.link);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->get("key"), "3032-W7");
    EXPECT_EQ(g->get("msgver2"), "3");
    EXPECT_EQ(g->get("max_message_size"), "268435456");

    // A request with ack and a reply queue: the answer comes back on that queue.
    ctl_queuep replies(new ctl_queue(ustring("replies")));
    ctl_messagep q(new ctl_message(type::cid_query));
    q->set_ack(true);
    ASSERT_EQ(f.state->enq_send(q, replies), ctl_queue::enqueued_ret);
    ctl_messagep answer = next(replies);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getmid().to_std_string(), q->getmid().to_std_string());
    EXPECT_EQ(f.conn->pending_replies(), 0u);

    // A message of the agent's lands on the state's receive queue; with ack, its reply queue is
    // the send queue, and the answer goes back with the same mid.
    element req = f.agent.make(f.link, "workorder_status");
    auto reply_wait = std::thread([&] {
        ctl_messagep m;
        ctl_queuep r;
        ASSERT_EQ(f.state->deq_recv(m, r, 10), ctl_queue::dequeued_ret);
        ASSERT_EQ(m->gettype(), type::workorder_status);
        ASSERT_EQ(r.get(), f.state->send_queue().get());
        ctl_messagep a(new ctl_message(m));
        a->set_ack(false);
        r->enqueue(a);
    });
    auto got = f.agent.request(f.link, req, 10 * sec);
    reply_wait.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, "workorder_status");

    // Every frame after the greeting travelled at version 3.
    for (const auto& e : f.agent.transcript()) {
        if (e.k == agentpeer::entry::kind::recv && e.text.find("<greeting") == std::string::npos) {
            EXPECT_EQ(e.version, 3) << e.text;
        }
    }
}

TEST(CtlConnection, AnswerVersionNineIsTakenAsThreeAndVersionOneKeepsItsMaximum) {
    {
        agent_peer::options o;
        o.answer_version = 9;
        client_fixture f(o);
        ASSERT_TRUE(f.start());
        EXPECT_EQ(f.conn->mess_version(), 3);
    }
    {
        agent_peer::options o;
        o.answer_version = 1;  // the peer answers msgverres 1
        client_fixture f(o);
        ASSERT_TRUE(f.start());
        EXPECT_EQ(f.conn->mess_version(), 1);
        EXPECT_EQ(f.conn->mess_maxsize(), 0xA00000u);
    }
}

TEST(CtlConnection, DamagedGreetingAnswerFailsTheStartUp) {
    agent_peer::options o;
    o.greeting_fault = send_fault{send_fault::kind::bad_crc, 0};
    client_fixture f(o);
    ASSERT_TRUE(f.agent.listen());
    f.conn = new ctl_connection(nullptr, f.state, loopback(f.agent.port()), true);
    EXPECT_FALSE(f.conn->handshake(ctl_messagep(), ustring("3032-W7"), 0, 0, ustring()));
}

TEST(CtlConnection, FaultsOfThePeer) {
    struct row {
        send_fault::kind k;
        uint32_t value;
        bool ends;  // the connection ends (disconnect notice), else the frame is only dropped
    } rows[] = {
        {send_fault::kind::bad_crc, 0, false},     {send_fault::kind::bad_marker, 0, false},
        {send_fault::kind::silence, 0, false},     {send_fault::kind::short_header, 3, true},
        {send_fault::kind::oversize, 0, true},     {send_fault::kind::cut, 8, true},
        {send_fault::kind::drop, 0, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(agentpeer::fault_name(r.k));
        client_fixture f;
        ASSERT_TRUE(f.start());
        f.agent.send(f.link, f.agent.make(f.link, "status_get"), send_fault{r.k, r.value});
        f.agent.send(f.link, f.agent.make(f.link, "agent_status"));
        ctl_messagep m = next(f.state->recv_queue());
        ASSERT_TRUE(m);
        if (r.ends) {
            EXPECT_EQ(m->gettype(), type::disconnect_notify);
            EXPECT_FALSE(m->getattr(attr::conn_key).empty());
            EXPECT_TRUE(f.conn->socket()->isclosed());
        } else {
            EXPECT_EQ(m->gettype(), type::agent_status);
        }
    }
}

TEST(CtlConnection, LengthWordOfZeroEndsTheConnection) {
    client_fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.agent.send_raw(f.link, agentpeer::bytes{0, 0, 0, 0}));
    f.agent.send(f.link, f.agent.make(f.link, "agent_status"));
    ctl_messagep m = next(f.state->recv_queue());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->gettype(), type::disconnect_notify);
}

TEST(CtlConnection, ElevenUnreadableFramesInARowPauseTheReceiver) {
    struct clock_reset {
        ~clock_reset() { uclock::reset(); }
    } restore;
    uclock::set_scale(1000);  // the 10 s pause takes 10 ms
    output_capture out;
    client_fixture f;
    ASSERT_TRUE(f.start());
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 11; ++i) f.agent.send(f.link, f.agent.make(f.link, "status_get"), send_fault{send_fault::kind::bad_crc, 0});
        f.agent.send(f.link, f.agent.make(f.link, "agent_status"));
        ctl_messagep m = next(f.state->recv_queue(), 60);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->gettype(), type::agent_status);
        // One pause per run of eleven: the valid message reset the count.
        EXPECT_EQ(out.count(output::WARNING, "Delaying receive CTL message"), round);
    }
    uclock::reset();
}

// A send queue whose dequeue throws, as a fault deep in a thread body would.
class throwing_queue : public ctl_queue {
public:
    throwing_queue() : ctl_queue(ustring("send-throws")) {}
    int dequeue(ctl_messagep&, ctl_queuep&, int32_t) override { throw std::runtime_error("queue broke"); }
};

TEST(CtlConnection, ExceptionInTheSendingThreadClosesTheConnectionWithANotice) {
    client_fixture f;
    f.state = new ctl_state(cidset(), pidtype(ustring("hyperv"), 3032), widtype(ustring("W7"), -1), ustring(),
                            ctl_queuep(new throwing_queue()), ctl_queuep());
    ASSERT_TRUE(f.start());
    ctl_messagep m = next(f.state->recv_queue());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->gettype(), type::disconnect_notify);
    EXPECT_TRUE(f.conn->socket()->isclosed());
    EXPECT_TRUE(f.agent.wait_closed(f.link, 10 * sec));
}

TEST(CtlConnection, RequestThatCannotBeSentWakesItsRequester) {
    client_fixture f;
    ASSERT_TRUE(f.start());
    // Too large for the connection, though small enough for the queue.
    f.conn->set_mess_maxsize(2000);
    ctl_queuep sendq = f.state->send_queue();
    ASSERT_TRUE(sendq);
    sendq->set_maxsize(0x10000000);
    ctl_queuep replies(new ctl_queue(ustring("replies")));
    ctl_messagep big(new ctl_message(type::cid_query));
    big->set_ack(true);
    big->set_text(attr::errormessage, ustring(std::string(4000, 'x').c_str()));
    ASSERT_EQ(f.state->enq_send(big, replies), ctl_queue::enqueued_ret);
    ctl_messagep m;
    ctl_queuep r;
    EXPECT_EQ(replies->dequeue(m, r, 10), ctl_queue::terminated_ret);
    EXPECT_EQ(f.conn->pending_replies(), 0u);

    // A request on a connection whose peer is gone: the send fails and its requester wakes.
    f.agent.close(f.link);
    ASSERT_TRUE(next(f.state->recv_queue()));  // the disconnect notice
    ctl_queuep replies2(new ctl_queue(ustring("replies2")));
    ctl_messagep q(new ctl_message(type::cid_query));
    q->set_ack(true);
    f.state->enq_send(q, replies2);
    EXPECT_EQ(replies2->dequeue(m, r, 10), ctl_queue::terminated_ret);
}

TEST(CtlConnection, FailedLoudSendReportsTheMaskedImage) {
    client_fixture f;
    ASSERT_TRUE(f.start());
    output_capture out;
    RunStage::reset();
    // A failure recorded, still in wrap-up by the application's own stage: reported loudly.
    RunStage::process().startTermination(EXIT_CANCELED, "test", false);
    ctl_messagep order(new ctl_message(ustring("<snapup mid=\"1/1/40\" ticket=\"SECRET-TICKET\"><directives>"
                                               "<flag name=\"password\" value=\"hunter2\" type=\"password\" />"
                                               "</directives></snapup>")));
    // Quiet reason: nothing is written.
    f.conn->report_send_failure(f.conn->socket(), order, 5, true);
    EXPECT_EQ(all_text(out).find("Unable to send"), std::string::npos);
    RunStage::reset();
    uclock::reset();
    // A non-quiet reason: failure 6666 with the masked image only.
    RunStage::process().startTermination(EXIT_MISC, "test", false);
    f.conn->report_send_failure(f.conn->socket(), order, 5, true);
    RunStage::reset();
    const std::string text = all_text(out);
    EXPECT_NE(text.find("Unable to send CTL message"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET-TICKET"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("XXX"), std::string::npos) << text;
}

TEST(CtlConnection, IdleConnectionGivesTimeoutNoticesAndStaysUp) {
    struct clock_reset {
        ~clock_reset() { uclock::reset(); }
    } restore;
    // The process clock runs 1000 times as fast: the 5 s time-outs take 5 ms.
    uclock::set_scale(1000);
    agent_peer agent;
    ASSERT_TRUE(agent.listen());
    ctl_statep state = new_state();
    ctl_connectionp conn(new ctl_connection(nullptr, state, loopback(agent.port()), true));
    conn->enable_notify(true, 5, 5);
    ASSERT_TRUE(conn->handshake(ctl_messagep(), ustring("3032-W7"), 0, 0, ustring()));
    ASSERT_NE(agent.accept(10 * sec), 0u);
    bool recv_notice = false, send_notice = false;
    for (int i = 0; i < 20 && !(recv_notice && send_notice); ++i) {
        ctl_messagep m = next(state->recv_queue(), 60);
        ASSERT_TRUE(m);
        recv_notice |= m->gettype() == type::recv_timeout_notify;
        send_notice |= m->gettype() == type::send_timeout_notify;
        EXPECT_TRUE(m->hasattr(attr::cumlative_duration));
    }
    EXPECT_TRUE(recv_notice);
    EXPECT_TRUE(send_notice);
    EXPECT_FALSE(conn->socket()->isclosed());
    uclock::reset();
    conn->terminate(false, true);
}

// ---- the server side: a listener of ours, the peer as a child ----

struct server_fixture {
    tcpsockp listener;
    uint32_t port = 0;
    ctl_statep state = new_state();
    std::unique_ptr<one_state_table> table;
    ctl_connectionp conn;
    std::thread acceptor;
    bool ok = false;

    explicit server_fixture(tsocktype kind = tsocktype::tcp) {
        table = std::make_unique<one_state_table>(ustring("3032-W7"), state);
        if (!tcpsock::createserver(listener, kind, 0) || !listener->open(ustring()) || listener->listen(4) != 0) return;
        port = listener->getlocalipaddr().port();
    }
    // skip_tls: accept without the protocol handshake; the connection's start-up runs it.
    void accept_one(int32_t ctlport = 0, bool skip_tls = false) {
        acceptor = std::thread([this, ctlport, skip_tls] {
            ipaddr peer;
            tcpsockp s;
            if (!listener->accept_into(s, peer, nullptr, skip_tls)) return;
            conn = new ctl_connection(table.get(), peer, s);
            ok = conn->handshake(ctl_messagep(), ustring(), 0, ctlport, ustring());
            if (!ok) conn->terminate(false, true);  // the listener drops a refused connection
        });
    }
    void join() {
        if (acceptor.joinable()) acceptor.join();
    }
    ~server_fixture() {
        join();
        if (conn) conn->terminate(false, true);
        conn = ctl_connectionp();
        if (listener) listener->close();
    }
};

TEST(CtlConnection, ServerFindsTheManagersStateAndCapsThePeersMaximum) {
    server_fixture s;
    ASSERT_NE(s.port, 0u);
    agent_peer::options o;
    o.pid = "hyperv";
    o.pidnum = 3032;
    o.wid = "W7";
    o.max_message_size = 0x7fffffff;  // more than we ever offer
    agent_peer child(o);
    s.accept_one();
    const uint64_t l = child.connect("127.0.0.1", static_cast<uint16_t>(s.port), "3032-W7", 10 * sec);
    s.join();
    ASSERT_NE(l, 0u);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.conn->mess_version(), 3);
    EXPECT_EQ(s.conn->mess_maxsize(), 0x10000000u);
    EXPECT_EQ(child.link_version(l), 3);
    ctl_messagep notice = next(s.state->recv_queue());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->gettype(), type::connect_notify);
    // A message of the child reaches the manager's state; ours reaches the child.
    child.send(l, child.make(l, "status_get"));
    ctl_messagep m = next(s.state->recv_queue());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->gettype(), type::status_get);
    ctl_messagep cancel(new ctl_message(type::cancel));
    ASSERT_EQ(s.state->enq_send(cancel), ctl_queue::enqueued_ret);
    EXPECT_TRUE(child.expect(l, "cancel", 10 * sec));
}

TEST(CtlConnection, ServerRefusesAnUnknownManagerKeyAndServesVersionNineAtThree) {
    {
        server_fixture s;
        agent_peer child;
        s.accept_one();
        EXPECT_EQ(child.connect("127.0.0.1", static_cast<uint16_t>(s.port), "3032-NOBODY", 10 * sec), 0u);
        s.join();
        EXPECT_FALSE(s.ok);
    }
    {
        server_fixture s;
        agent_peer::options o;
        o.offer_version = 9;
        agent_peer child(o);
        s.accept_one();
        const uint64_t l = child.connect("127.0.0.1", static_cast<uint16_t>(s.port), "3032-W7", 10 * sec);
        s.join();
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.conn->mess_version(), 3);
        EXPECT_EQ(child.link_version(l), 3);
    }
}

TEST(CtlConnection, OrderlyShutdownBetweenTwoOfOurs) {
    server_fixture s;
    s.accept_one();
    ctl_statep cstate = new_state();
    ctl_connectionp client(new ctl_connection(nullptr, cstate, loopback(s.port), true));
    ASSERT_TRUE(client->handshake(ctl_messagep(), ustring("3032-W7"), 0, 0, ustring()));
    s.join();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(client->mess_version(), 3);
    ASSERT_TRUE(next(s.state->recv_queue()));  // connect_notify
    // Client to server and back, with the reply routed to the requester.
    ctl_queuep replies(new ctl_queue(ustring("replies")));
    ctl_messagep q(new ctl_message(type::status_get));
    q->set_ack(true);
    ASSERT_EQ(cstate->enq_send(q, replies), ctl_queue::enqueued_ret);
    ctl_messagep m;
    ctl_queuep r;
    ASSERT_EQ(s.state->deq_recv(m, r, 10), ctl_queue::dequeued_ret);
    ctl_messagep a(new ctl_message(m));
    a->set_ack(false);
    r->enqueue(a);
    ctl_messagep got = next(replies);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->getmid().to_std_string(), q->getmid().to_std_string());
    // The server shuts down: the client's receiving thread sees it and closes its socket.
    s.state->shutdown_connection();
    EXPECT_TRUE(client->shutdown_received().wait_ms(10000));
    EXPECT_TRUE(s.conn->shutdown_sent().wait_ms(10000));
    client->terminate(true, true);
    EXPECT_TRUE(client->socket()->isclosed());
}

// ---- TLS: our client with ctlusessl to a TLS listener of ours ----

class CtlConnectionTls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.install_server_certs());
        ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
    }
    void TearDown() override {
        ctl_connection::set_ctlusessl(false);
        sslcontext::libterm();
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
    }
    test_ca ca;
};

TEST_F(CtlConnectionTls, ClientWithCtlusesslTalksToATlsListener) {
    for (const bool skip_tls : {false, true}) {
        SCOPED_TRACE(skip_tls ? "TLS handshake in the start-up" : "TLS handshake in the accept");
        server_fixture s(tsocktype::ssl);
        ASSERT_NE(s.port, 0u);
        s.accept_one(0, skip_tls);
        ctl_connection::set_ctlusessl(true);
        // The flag counts only in a process with a supervisor: the table stands for it.
        ctl_statep cstate = new_state();
        one_state_table client_table{ustring(), ctl_statep()};
        client_table.set_sup(ctl_supp(new idle_sup(&client_table)));
        ctl_connectionp client(new ctl_connection(&client_table, cstate, loopback(s.port), true));
        client->no_ssl = false;
        ASSERT_TRUE(client->handshake(ctl_messagep(), ustring("3032-W7"), 0, 0, ustring()));
        s.join();
        ASSERT_TRUE(s.ok);
        EXPECT_TRUE(client->socket()->isssl());
        EXPECT_TRUE(s.conn->socket()->isssl());
        ASSERT_TRUE(next(s.state->recv_queue()));  // connect_notify
        ASSERT_EQ(cstate->enq_send(ctl_messagep(new ctl_message(type::status_get))), ctl_queue::enqueued_ret);
        ctl_messagep m = next(s.state->recv_queue());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->gettype(), type::status_get);
        client->terminate(false, true);
    }
}

TEST_F(CtlConnectionTls, TheListenerIsVerified) {
    server_fixture s(tsocktype::ssl);
    ASSERT_NE(s.port, 0u);
    s.accept_one();
    ctl_connection::set_ctlusessl(true);
    one_state_table client_table{ustring(), ctl_statep()};
    client_table.set_sup(ctl_supp(new idle_sup(&client_table)));
    // The listener's certificate names 127.0.0.1 and ::1, not the address this client calls.
    ctl_connectionp client(new ctl_connection(&client_table, new_state(),
                                              ipaddr(ipaddr::from_numeric(ustring("127.0.0.2")), s.port), true));
    EXPECT_FALSE(client->handshake(ctl_messagep(), ustring("3032-W7"), 0, 0, ustring()));
    s.listener->close();
    s.join();
    EXPECT_FALSE(s.ok);
}

TEST_F(CtlConnectionTls, OneRedirectIsFollowedOverTlsAndASecondFailsTheStartUp) {
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second redirect" : "one redirect");
        server_fixture s(tsocktype::ssl);
        server_fixture s2(tsocktype::ssl);  // where a second redirect would lead: it would work
        ASSERT_NE(s.port, 0u);
        ASSERT_NE(s2.port, 0u);
        // Our TLS listener answers with a redirect of its own in the second round.
        s.accept_one(second ? static_cast<int32_t>(s2.port) : 0);
        if (second) s2.accept_one();
        agent_peer::options o;
        o.ctlport = static_cast<uint16_t>(s.port);  // the agent sends the plug-in to our listener
        agent_peer agent(o);
        ASSERT_TRUE(agent.listen());
        ctl_statep cstate = new_state();
        ctl_connectionp client(new ctl_connection(nullptr, cstate, loopback(agent.port()), true));
        const bool ok = client->handshake(ctl_messagep(), ustring("3032-W7"), 0, 0, ustring());
        s.join();
        if (!second) {
            ASSERT_TRUE(ok);
            EXPECT_TRUE(client->socket()->isssl());
            EXPECT_EQ(client->address().port(), s.port);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(client->socket().isnull() || client->socket()->isclosed());
            s2.listener->close();  // ends its accept: nobody came
            s2.join();
            EXPECT_FALSE(s2.conn);
        }
        client->terminate(false, true);
        agent.stop();
    }
}

}  // namespace
