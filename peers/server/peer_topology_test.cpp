// The peer's topology: tables and connection requests as bytes, logins, faults as data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peer_login.h"
#include "peer_topology.h"
#include "wire_client.h"

namespace serverpeer {
namespace {

frame ask(uint16_t command, uint32_t serial, bytes data = {}, uint32_t flags = 0) {
    frame f;
    f.serial = serial;
    f.seq = serial + 0.25;
    f.set_command(command);
    f.set_flags(flags);
    f.data = std::move(data);
    return f;
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// A MSG_CMD_LOGIN body: the 140-byte header with the user name and a clear-text password.
bytes login_body(const std::string& user, const std::string& password) {
    bytes b(140 + 4, 0);
    put32(&b[0], 10);
    std::memcpy(&b[8], user.data(), user.size());
    put32(&b[48], 1);
    std::memcpy(&b[52], password.data(), password.size());
    return b;
}

struct linked {
    explicit linked(uint16_t port) : c(family::v4, port) { c.handshake(); }
    decoded call(const frame& f) {
        c.send_frame(f);
        return c.read_decoded();
    }
    wire_client c;
};

TEST(PeerTopology, TablesAndConnectionRecordsAsBytes) {
    topology::options o;
    o.nodes_per_datacenter = {2, 1};
    o.nodebits = 6;
    topology top(o);
    ASSERT_TRUE(top.start());
    linked l(top.port(1));

    decoded t = l.call(ask(115, 1));
    ASSERT_EQ(t.msg.error(), 1);
    EXPECT_EQ(t.msg.word(9), 6u);  // node bits at argument offset 24
    ASSERT_EQ(t.msg.data.size(), 2u + 3 * 8);
    EXPECT_EQ(get16(&t.msg.data[0]), 2u);
    for (size_t i = 0; i < 3; ++i) {
        const uint8_t* r = &t.msg.data[2 + 8 * i];
        EXPECT_EQ(get32(r), 0x7F000001u);
        EXPECT_EQ(get16(r + 4), top.table_port(i));
        EXPECT_EQ(get16(r + 6), i < 2 ? 0u : 1u);
    }

    // REQUESTCONNECTION, all nodes, 2 wanted: u32 count, then 18-byte records.
    frame req = ask(287, 2);
    req.set_word(8, 2);
    decoded r = l.call(req);
    ASSERT_EQ(r.msg.data.size(), 4u + 2 * 18);
    EXPECT_EQ(get32(&r.msg.data[0]), 2u);
    const uint8_t* rec = &r.msg.data[4];
    EXPECT_EQ(get32(rec), 0x7F000001u);
    EXPECT_EQ(get16(rec + 4), top.port(1));  // starting with the node asked
    EXPECT_EQ(get32(rec + 6), top.nodeid(1));
    EXPECT_EQ(get32(rec + 10), top.nodeid(1));

    // OPENCONNECTION binds a record of this node; another node's or a dropped one is error 28.
    const bytes first(rec, rec + 18), second(rec + 18, rec + 36);
    EXPECT_EQ(l.call(ask(288, 3, second)).msg.error(), 28);
    EXPECT_EQ(l.call(ask(288, 4, first)).msg.error(), 1);
    EXPECT_EQ(l.call(ask(288, 5, bytes(first.begin(), first.end() - 1))).msg.error(), 3);
    decoded same = l.call(ask(289, 6, first));
    EXPECT_EQ(same.msg.data, first);
    top.drop_connection(get32(rec + 14));
    EXPECT_EQ(l.call(ask(289, 7, first)).msg.error(), 28);
    EXPECT_EQ(top.opened().size(), 1u);
}

TEST(PeerTopology, LoginsAgainstConfiguredAccounts) {
    topology::options o;
    o.accounts = {account{"alice", "s3cret", "TICKET-1", ""}};
    topology top(o);
    // A session request of the kind the services register: refused before a login.
    top.on_command(0, 900, logged_in_only([](const frame& req, session& s) -> std::optional<outgoing> {
        return outgoing(reply_to(req, 1, text(s.account)));
    }));
    ASSERT_TRUE(top.start());

    linked l(top.port(0));
    EXPECT_EQ(l.call(ask(900, 1)).msg.error(), err_auth_fail);
    EXPECT_EQ(l.call(ask(cmd_login, 2, login_body("alice", "wrong"))).msg.error(), err_auth_fail);
    EXPECT_EQ(l.call(ask(cmd_login, 3, bytes(20, 0))).msg.error(), err_auth_fail);
    EXPECT_EQ(l.call(ask(900, 4)).msg.error(), err_auth_fail);
    decoded ok = l.call(ask(cmd_login, 5, login_body("alice", "s3cret")));
    EXPECT_EQ(ok.msg.error(), 1);
    EXPECT_EQ(ok.msg.serial, 5u);
    EXPECT_EQ(ok.msg.seq, 5.25);
    EXPECT_TRUE(ok.msg.flags() & flag_response);
    EXPECT_EQ(l.call(ask(900, 6)).msg.data, text("alice"));

    linked t(top.port(0));
    EXPECT_EQ(t.call(ask(cmd_ticketlogin, 1, text("TICKET-2"))).msg.error(), err_session_ticket);
    EXPECT_EQ(t.call(ask(cmd_secureticketlogin, 2, text("TICKET-1"))).msg.error(), err_session_ticket);
    EXPECT_EQ(t.call(ask(cmd_ticketlogin, 3, text("TICKET-1"))).msg.error(), 1);
    EXPECT_EQ(t.call(ask(900, 4)).msg.error(), 1);
}

TEST(PeerTopology, FaultsPerNodeAndCommand) {
    topology::options o;
    o.nodes_per_datacenter = {2};
    topology top(o);
    ASSERT_TRUE(top.start());
    top.add_fault(node_fault::reply(0, 216, rule::reply(99), 2));
    node_fault renamed = node_fault::delay(0, 216, 0);
    renamed.reply_command = 217;
    top.add_fault(renamed);

    linked other(top.port(1));
    EXPECT_EQ(other.call(ask(216, 1, text("x"))).msg.error(), 1);  // node 1 has no fault

    linked l(top.port(0));
    EXPECT_EQ(l.call(ask(216, 1)).msg.error(), 99);
    EXPECT_EQ(l.call(ask(216, 2)).msg.error(), 99);
    decoded wrong = l.call(ask(216, 3, text("ping")));
    EXPECT_EQ(wrong.msg.command(), 217);
    EXPECT_EQ(wrong.msg.data, text("ping"));
    // Flag A: no reply; the next answer is the next request's.
    l.c.send_frame(ask(216, 4, {}, flag_noreply));
    EXPECT_EQ(l.call(ask(216, 5)).msg.serial, 5u);

    top.add_fault(node_fault::reply(0, 216, rule::echo().with(fault::kind::drop)));
    l.c.send_frame(ask(216, 6));
    EXPECT_TRUE(l.c.closed_by_peer());
    EXPECT_EQ(top.count(216), 7u);
}

}  // namespace
}  // namespace serverpeer
