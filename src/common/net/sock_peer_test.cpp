// The client's message sockets against the backup-server peer (peers/server, a codec of its own).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/sock.h"
#include "net/udpsock.h"
#include "platform/uclock.h"
#include "server_peer.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"

namespace {

using serverpeer::handshake_plan;
using serverpeer::rule;
using fk = serverpeer::fault::kind;

message request(int command, uint32_t serial, const std::string& data) {
    message m(command);
    m.prefix().serial = serial;
    m.prefix().seq = 40.0 + serial;
    if (!data.empty()) m.data().newmem_copy(data.data(), static_cast<uint32_t>(data.size()));
    return m;
}

std::string text(const fileref& f) {
    return f.isnull() ? std::string() : std::string(reinterpret_cast<const char*>(f.getconstbuf()), f.size());
}

struct peer_case {
    const char* name;
    serverpeer::family fam;
};
const peer_case k_peers[] = {{"IPv4", serverpeer::family::v4}, {"IPv6", serverpeer::family::v6}};

class AgainstPeer : public ::testing::TestWithParam<peer_case> {
protected:
    void SetUp() override {
        serverpeer::server_peer::options o;
        o.fam = GetParam().fam;
        o.clk = &clk;
        peer = std::make_unique<serverpeer::server_peer>(o);
        ASSERT_TRUE(peer->start());
    }
    void TearDown() override {
        peer.reset();
        uclock::reset();
    }
    tcpsockp client(uint32_t privilege = 1) {
        tcpsockp c(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric(peer->address().c_str()), peer->port()),
                               true, 0, 0));
        c->setprivilege(privilege);
        return c;
    }
    // Steps the process clock once a waiter of it is inside its wait.
    static void step_when_waiting(int64_t ms) {
        const uint64_t looks = uclock::stepped_looks();
        while (uclock::stepped_looks() < looks + 2) std::this_thread::yield();
        uclock::step_ms(ms);
    }

    serverpeer::manual_clock clk;
    std::unique_ptr<serverpeer::server_peer> peer;
};

TEST_P(AgainstPeer, AcceptedHandshakesSettleScramblingAndEchoesComeBack) {
    struct {
        handshake_plan::action act;
        uint8_t scramble;
    } cases[] = {{handshake_plan::action::accept, 1}, {handshake_plan::action::accept_unscrambled, 0}};
    uint64_t n = 0;
    for (const auto& k : cases) {
        handshake_plan p;
        p.act = k.act;
        peer->script_handshake(p);
        tcpsockp c = client(3);
        ASSERT_TRUE(c->open_default());
        ++n;
        EXPECT_EQ(c->getscramble(), k.scramble);
        EXPECT_TRUE(c->compressionagreed());
        ASSERT_TRUE(c->send(request(299, 9, "ping")));
        message r = c->recv(0);
        EXPECT_FALSE(r.flags() & msgflag::E) << r.image().c_str();
        EXPECT_TRUE(r.isresponse());
        EXPECT_EQ(r.prefix().serial, 9u);
        EXPECT_EQ(text(r.data()), "ping");
        ASSERT_TRUE(peer->wait_requests(n));
        const serverpeer::received& got = peer->requests().back();
        EXPECT_TRUE(got.ok());
        EXPECT_EQ(got.d.scrambled, k.scramble == 1);
        EXPECT_EQ(got.length_word, 56u + 4u);
        ASSERT_TRUE(peer->connections().back().version_word.has_value());
        // Privilege 3 and the compression bit; no buffer request.
        EXPECT_EQ(*peer->connections().back().version_word, 0x00800003u);
    }
}

TEST_P(AgainstPeer, MismatchBounceAndSilentCloseFailTheOpen) {
    uclock::use_stepped();
    {
        handshake_plan p;
        p.act = handshake_plan::action::mismatch;
        p.word = 12;
        peer->script_handshake(p);
        output_capture out;
        EXPECT_FALSE(client()->open_default());
        EXPECT_EQ(out.count(output::ERROR, "Message version mismatch, srv=12, cli=13"), 1);
    }
    {
        handshake_plan p;
        p.act = handshake_plan::action::silent_close;
        peer->script_handshake(p);
        log_capture log;
        EXPECT_FALSE(client()->open_default());
        EXPECT_EQ(log.count("tcpsock::recvversion socket is closed"), 1);
    }
    {
        handshake_plan p;
        p.act = handshake_plan::action::bounce;
        peer->script_handshake(p);
        output_capture out;
        tcpsockp c = client();
        std::atomic<bool> done{false}, ok{true};
        std::thread t([&] {
            ok = c->open_default();
            done = true;
        });
        while (out.count(output::INFO, "Connection bounced by server, pausing 30 seconds") == 0) std::this_thread::yield();
        step_when_waiting(29999);
        EXPECT_FALSE(done.load());
        step_when_waiting(1);
        t.join();
        EXPECT_FALSE(ok);
    }
}

TEST_P(AgainstPeer, ASilentServerIsGivenUpAfter120SecondsOnTheProcessClock) {
    uclock::use_stepped();
    handshake_plan p;
    p.act = handshake_plan::action::hold;
    peer->script_handshake(p);
    tcpsockp c = client();
    log_capture log;
    std::atomic<bool> done{false}, ok{true};
    std::thread t([&] {
        ok = c->open_default();
        done = true;
    });
    step_when_waiting(119999);
    EXPECT_FALSE(done.load());
    step_when_waiting(1);
    t.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(c->isclosed());
    EXPECT_EQ(log.count("tcpsock::chkver timed-out reading message version number (waited 120 secs)"), 1);
}

TEST_P(AgainstPeer, FaultyRepliesBecomeMadeUpFailures) {
    struct {
        const char* what;
        rule r;
        uint8_t kind;
        const char* line;
        bool closed_after;
    } cases[] = {
            {"bad check word", rule::echo().with(fk::bad_check), 2, "sock::recv RECV_CRC_ERROR", false},
            {"short packet", rule::echo().with(fk::short_packet), 2, "sock::recv, RECVERROR: Short packet", false},
            {"oversized length word", rule::echo().with(fk::length_word, 0x7FFFFFF0), 4,
             "tcpsockimpl::recvfrom bad length len=2147483632", true},
            {"negative length word", rule::echo().with(fk::length_word, 0xFFFFFFFF), 4,
             "tcpsockimpl::recvfrom bad length len=-1", true},
            {"cut frame", rule::echo().with(fk::cut, 30), 5, "", true},
            {"dropped", rule::echo().with(fk::drop), 5, "", true},
            {"reset", rule::echo().with(fk::reset), 5, "", true},
            {"too short for a header", rule::echo().with(fk::truncate, 20), 4, "sock::recv body too short nbytes=20",
             false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        tcpsockp c = client();
        ASSERT_TRUE(c->open_default());
        // A good first reply settles the scramble detection.
        ASSERT_TRUE(c->send(request(299, 4, "good")));
        ASSERT_FALSE(c->recv(0).flags() & msgflag::E);
        peer->script_once(k.r);
        ASSERT_TRUE(c->send(request(299, 5, "data")));
        log_capture log;
        message m = c->recv(0);
        EXPECT_EQ(m.flags() & (msgflag::E | msgflag::R), msgflag::E | msgflag::R);
        EXPECT_EQ(m.error(), 89);
        EXPECT_EQ(m.kind(), k.kind);
        if (k.kind == 2) {
            EXPECT_EQ(m.prefix().seq, 3.456);
        }
        if (*k.line != 0) {
            EXPECT_EQ(log.count(k.line), 1);
        }
        EXPECT_EQ(c->isclosed(), k.closed_after);
    }
}

TEST_P(AgainstPeer, CompressedDataTravelsBothWaysAndCrcChecksHold) {
    tcpsockp c = client();
    ASSERT_TRUE(c->open_default());
    const std::string big(20000, 'z');
    // Above the threshold our side compresses; the peer reads the buffer format back.
    c->setcompressionthreshold(1000);
    ASSERT_TRUE(c->send(request(299, 11, big)));
    message r = c->recv(0);
    EXPECT_EQ(text(r.data()), big);
    EXPECT_EQ(r.flags() & msgflag::P, 0u);
    ASSERT_TRUE(peer->wait_requests(1));
    EXPECT_TRUE(peer->requests().back().d.was_compressed);
    EXPECT_EQ(peer->requests().back().msg().data.size(), big.size());

    // The peer's compressed reply comes back uncompressed, 0x10 cleared.
    peer->script_once(rule::reply(1, serverpeer::bytes(big.begin(), big.end())).compressed(serverpeer::compression::zlib));
    ASSERT_TRUE(c->send(request(299, 12, "x")));
    message z = c->recv(0);
    EXPECT_FALSE(z.flags() & msgflag::E) << z.image().c_str();
    EXPECT_EQ(text(z.data()), big);
    EXPECT_EQ(z.flags() & msgflag::P, 0u);
}

TEST_P(AgainstPeer, AStalledReplyRaisesTheReadTimeOutOnTheProcessClock) {
    uclock::use_stepped();
    tcpsockp c = client();
    ASSERT_TRUE(c->open_default());
    peer->script_once(rule::echo().stall(1000000000000LL));
    ASSERT_TRUE(c->send(request(299, 5, "data")));
    ASSERT_TRUE(peer->wait_stalled(1));
    std::atomic<bool> raised{false};
    std::thread t([&] {
        try {
            c->recv(5);
        } catch (const tcpsock::timeout& e) {
            raised = e.message() == ustring("tcp timeout");
        }
    });
    step_when_waiting(5000);
    t.join();
    EXPECT_TRUE(raised);
    // The connection stays open: the stalled reply still arrives once the peer's clock moves.
    clk.step(1000000000000LL);
    message m = c->recv(0);
    EXPECT_EQ(text(m.data()), "data");
}

TEST(AgainstPeerDatagrams, AMessageDatagramIsEchoedFromThePeersPort) {
    for (const peer_case& k : k_peers) {
        SCOPED_TRACE(k.name);
        serverpeer::server_peer::options o;
        o.fam = k.fam;
        o.udp = true;
        serverpeer::server_peer peer(o);
        ASSERT_TRUE(peer.start());
        udpsock u(0, 0, 0);
        ASSERT_TRUE(u.open(ustring(peer.address().c_str())));
        message m = request(299, 21, "over udp");
        m.info().peer = ipaddr(ipaddr::from_numeric(peer.address().c_str()), peer.udp_port());
        ASSERT_TRUE(u.send(m));
        message r = u.recv(5);
        EXPECT_FALSE(r.flags() & msgflag::E) << r.image().c_str();
        EXPECT_TRUE(r.isresponse());
        EXPECT_EQ(r.prefix().serial, 21u);
        EXPECT_EQ(text(r.data()), "over udp");
        EXPECT_EQ(r.info().peer.port(), peer.udp_port());
        ASSERT_TRUE(peer.wait_requests(1));
        EXPECT_EQ(peer.requests().back().connection, 0u);
        // No length word in front: the datagram is the message.
        EXPECT_EQ(peer.requests().back().raw.size(), 56u + 8u);
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, AgainstPeer, ::testing::ValuesIn(k_peers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
