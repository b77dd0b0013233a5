// Calls on node sockets and list connections against the backup-server peer: resends after
// "try again later", the run stage ending a pause, and receive threads woken by a closing list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "flags/client_config_flags.h"
#include "flags/runstage.h"
#include "net/msgframe.h"
#include "net/sock.h"
#include "platform/uclock.h"
#include "server/message.h"
#include "server_peer.h"
#include "srvconn/kmoconnect.h"
#include "util/exitcodes.h"

namespace {

constexpr uint16_t cmd_kmoping = 216;
constexpr int64_t minute = 60 * uclock::ns_per_sec;

class KmoCalls : public ::testing::Test {
protected:
    void SetUp() override {
        flags.tryagain = true;
        flags.conntimeout = 5;
        serverpeer::server_peer::options o;
        o.clk = &clk;
        peer = std::make_unique<serverpeer::server_peer>(o);
        ASSERT_TRUE(peer->start());
    }
    void TearDown() override {
        peer.reset();
        uclock::reset();
        RunStage::reset();
    }
    tcpsockp connect() {
        tcpsockp c(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric(peer->address().c_str()), peer->port()),
                               true, 0, 0));
        EXPECT_TRUE(c->open(ustring()));
        return c;
    }
    // The peer waits on the process clock, as the client does.
    struct process_clock : serverpeer::clock {
        int64_t now() override { return uclock::now(); }
    } clk;
    client_config_flags flags;
    std::unique_ptr<serverpeer::server_peer> peer;
};

TEST_F(KmoCalls, TryAgainOffHandsErrorNinetyNineOverAtOnce) {
    flags.tryagain = false;
    peer->on_command(cmd_kmoping, serverpeer::rule::reply(99));
    kmoconnect k(&flags);
    message req(cmd_kmoping);
    message reply;
    ASSERT_TRUE(k.call(connect(), req, reply, 30, 0));
    EXPECT_EQ(reply.error(), 99);
    EXPECT_EQ(peer->requests().size(), 1u);
}

// Two answers of 99, then a good one: two pauses of a minute each, three sends, the last reply.
TEST_F(KmoCalls, TryAgainPausesAMinuteOnTheProcessClockAndSendsAgain) {
    uclock::use_stepped();
    peer->script_once(serverpeer::rule::reply(99), cmd_kmoping);
    peer->script_once(serverpeer::rule::reply(99), cmd_kmoping);
    peer->on_command(cmd_kmoping, serverpeer::rule::reply(1, {7, 7}));
    kmoconnect k(&flags);
    tcpsockp s = connect();
    message m(cmd_kmoping);
    m.clearflags(msgflag::R);
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread caller([&] {
        ok = k.call(s, m, m, 30, 0);
        done = true;
    });
    const int64_t t0 = uclock::now();
    ASSERT_TRUE(peer->wait_requests(1));
    for (size_t n = 2; n <= 3; ++n) {
        // The clock stands still: no resend comes before it moves a minute past the answer.
        EXPECT_EQ(peer->requests().size(), n - 1);
        while (!peer->wait_requests(n, std::chrono::milliseconds(10))) uclock::step(minute);
    }
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_GE(uclock::now() - t0, 2 * minute);
    EXPECT_EQ(m.error(), 1);
    EXPECT_EQ(m.datasize(), 2u);
    EXPECT_EQ(peer->requests().size(), 3u);
}

// A pause ended by the run stage gives a made-up failure, never the request back as "reply".
TEST_F(KmoCalls, RunStageEndsThePauseWithAMadeUpCancelFailure) {
    uclock::use_stepped();
    peer->on_command(cmd_kmoping, serverpeer::rule::reply(99));
    for (const bool on_connection : {false, true}) {
        SCOPED_TRACE(on_connection ? "connection::call" : "kmoconnect::call");
        RunStage::reset();
        kmoconnect k(&flags);
        const size_t before = peer->requests().size();
        kmoconnect::connection c(&k, connref(), connect());
        message m(cmd_kmoping);
        m.clearflags(msgflag::R);
        bool ok = false;
        std::thread caller([&] { ok = on_connection ? c.call(m, m, 30) : k.call(c.socket(), m, m, 30, 0); });
        ASSERT_TRUE(peer->wait_requests(before + 1));
        RunStage::process().startTermination(EXIT_CANCELED, "test", false);
        caller.join();  // without any step of the clock
        EXPECT_TRUE(ok);
        EXPECT_EQ(m.error(), kmoconnect::err_cancel);
        EXPECT_TRUE(m.flags() & msgflag::E);
        EXPECT_TRUE(m.flags() & msgflag::R);
        EXPECT_EQ(peer->requests().size(), before + 1);
    }
}

// The session's statistics record set on a list reaches each connection's socket, which adds
// what it receives.
TEST_F(KmoCalls, ListStatisticsCountWhatTheSocketsReceive) {
    peer->on_command(cmd_kmoping, serverpeer::rule::reply(1, serverpeer::bytes(100, 1)));
    kmoconnect k(&flags);
    kmoconnect::list l;
    l.add(kmoconnect::connection(&k, connref(), connect()));
    l.add(kmoconnect::connection(&k, connref(), connect()));
    sock::statistics rec;
    l.setstats(&rec);
    message req(cmd_kmoping), reply;
    for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(l[i].call(req, reply, 30));
    EXPECT_EQ(rec.msgs_received.value(), 2.0);
    EXPECT_GE(rec.bytes_received.value(), 2 * 100.0);
    EXPECT_EQ(l[1].stats(), &rec);
}

TEST_F(KmoCalls, ConnectionWithoutSocketFailsItsCallsAndReceivesAMadeUpFailure) {
    kmoconnect k(&flags);
    kmoconnect::connection c(&k, connref(), tcpsockp());
    message req(cmd_kmoping), reply;
    EXPECT_FALSE(c.call(req, reply, 1));
    EXPECT_FALSE(c.send(req));
    EXPECT_TRUE(c.isclosed());
    const message r = c.recv(1);
    EXPECT_EQ(r.error(), 89);
    EXPECT_EQ(r.kind(), msgframe::kind_closed);
    EXPECT_TRUE(r.flags() & msgflag::E);
    EXPECT_TRUE(r.flags() & msgflag::R);
}

// Receive threads block in connection::recv; closing the list from another thread wakes each
// with the made-up failure, and the peer sees every connection close.
TEST_F(KmoCalls, DisconnectWakesEveryReceiveThreadWithAFailure) {
    kmoconnect k(&flags);
    kmoconnect::list l;
    for (uint32_t i = 0; i < 3; ++i) {
        connref r;
        r.targetnodeid = tnodeid::make(static_cast<uint16_t>(i), 1);
        l.add(kmoconnect::connection(&k, r, connect()));
    }
    ASSERT_TRUE(peer->wait_connections(3));
    std::vector<message> got(3);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < 3; ++i) readers.emplace_back([&, i] { got[i] = l[i].recv(0); });
    l.disconnect();
    for (std::thread& t : readers) t.join();
    for (const message& m : got) {
        ASSERT_FALSE(m.isnull());
        EXPECT_EQ(m.error(), 89);
        EXPECT_TRUE(m.flags() & msgflag::E);
    }
    EXPECT_TRUE(peer->wait_closed(3));
    EXPECT_EQ(l.size(), 3u);  // closing keeps the entries
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(l[i].isclosed());
}

}  // namespace
