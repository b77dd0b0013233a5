// The connection manager against a backup server of several nodes (the peer's topology): start-up
// through a forced address or the server list, node attempts, the dispatch table and its file, the
// connect modes with and without the server's connection balancing, and rebuilding.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <memory>
#include <string>
#include <thread>

#include "diag/uexception.h"
#include "flags/client_config_flags.h"
#include "flags/runstage.h"
#include "host/winpath.h"
#include "net/sock.h"
#include "peer_topology.h"
#include "platform/uclock.h"
#include "server/message.h"
#include "srvconn/dispatchtab.h"
#include "srvconn/kmoconnect.h"
#include "srvconn/noderandom.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"

namespace {

using serverpeer::node_fault;
using serverpeer::rule;
using serverpeer::topology;

constexpr uint16_t cmd_getkmoinfo = 299;
constexpr uint16_t cmd_getdispatcherlist = 115;
constexpr uint16_t cmd_getserverconnection = 294;
constexpr uint16_t cmd_requestconnection = 287;
constexpr uint16_t cmd_openconnection = 288;
constexpr uint16_t cmd_rebuildconnection = 289;
constexpr uint16_t cmd_kmoping = 216;

const auto rcgolden = golden_hex_file(__FILE__, "golden/requestconnection.txt");

// Header bytes 8-11 and 32-39 of the first REQUESTCONNECTION a node received.
std::string request_words(serverpeer::topology& top, size_t node, uint8_t mode) {
    for (const auto& r : top.node(node).requests()) {
        const serverpeer::frame& f = r.msg();
        if ((f.command() == 287 || f.command() == 429) && f.kind() == mode) {
            std::vector<unsigned char> b(f.header.begin() + 8, f.header.begin() + 12);
            b.insert(b.end(), f.header.begin() + 32, f.header.begin() + 40);
            return hex_of(b.data(), b.size());
        }
    }
    return "(none)";
}

TEST(RequestConnectionWords, GoldenBytesAreWhatTheScriptWrites) {
    expect_script_output(__FILE__, "golden/requestconnection.py", "golden/requestconnection.txt");
}

struct process_clock : serverpeer::clock {
    int64_t now() override { return uclock::now(); }
};

class KmoPeer : public ::testing::Test {
protected:
    void SetUp() override {
        winpath::set_drive_c(dir.path());
        std::filesystem::create_directories(dir.file("var"));
        flags.server = "127.0.0.1";
        flags.vardir = "C:\\var";
        flags.conntimeout = 5;
        flags.tryagain = true;
        flags.balance_connections = false;
        flags.program_name = "qvtest";
        saved_max = message::maxmessagedatasize();
    }
    void TearDown() override {
        top.reset();
        winpath::set_drive_c("");
        message::setmaxmessagedatasize(saved_max);
        uclock::reset();
        RunStage::reset();
    }
    // A server of the given datacenters; hfsport names its first node.
    topology& serve(std::vector<uint16_t> per_dc, bool consecutive = false,
                    serverpeer::family fam = serverpeer::family::v4) {
        topology::options o;
        o.fam = fam;
        o.clk = &clk;
        o.nodes_per_datacenter = std::move(per_dc);
        o.consecutive = consecutive;
        top = std::make_unique<topology>(o);
        return *top;
    }
    void start() {
        EXPECT_TRUE(top->start());
        flags.hfsport = top->table_port(0);
        if (top->address() == "::1") flags.server = "::1";
    }
    size_t node_of(const tcpsockp& s) const {
        const auto n = top->node_at(s->peeraddr().port());
        EXPECT_TRUE(n.has_value());
        return n.value_or(99);
    }
    size_t requests_on(size_t node, uint16_t command) const {
        size_t n = 0;
        for (const auto& r : top->node(node).requests()) n += r.msg().command() == command ? 1 : 0;
        return n;
    }
    std::string tablefile() const { return dir.file("var/127.0.0.1-" + std::to_string(flags.hfsport) + ".dtb"); }

    temp_dir dir;
    process_clock clk;
    client_config_flags flags;
    std::unique_ptr<topology> top;
    noderandom rng{7};
    uint32_t saved_max = 0;
};

TEST_F(KmoPeer, ForcedAddressIsOneAttemptWithoutTable) {
    serve({2});
    start();
    flags.forceaddr = true;
    kmoconnect k(&flags, &rng);
    tcpsockp s = k.create(ipaddr(), false);
    ASSERT_FALSE(s.isnull());
    EXPECT_EQ(node_of(s), 0u);
    EXPECT_EQ(top->count(cmd_getkmoinfo), 1u);
    EXPECT_EQ(top->count(cmd_getdispatcherlist), 0u);
    EXPECT_EQ(top->count(cmd_getserverconnection), 0u);
    EXPECT_EQ(k.gethfscreatetime(), 1234567);
    EXPECT_EQ(k.maxmessage(), 477);
    EXPECT_EQ(k.numnodes(), 0);
    EXPECT_FALSE(std::filesystem::exists(tablefile()));
}

// A node whose answer to GETKMOINFO is damaged or refused is never used: the forced attempt
// ends without a socket and the manager keeps nothing of the answer.
TEST_F(KmoPeer, DamagedOrRefusedNodeInformationFailsTheAttempt) {
    struct damage {
        const char* name;
        rule r;
    };
    const damage cases[] = {
        {"dropped", rule::echo().with(serverpeer::fault::kind::drop)},
        {"bad check word", rule::echo().with(serverpeer::fault::kind::bad_check)},
        {"length word past the maximum", rule::echo().with(serverpeer::fault::kind::length_word, 0x80000000u)},
        {"oversized length word", rule::echo().with(serverpeer::fault::kind::length_word, 70000)},
        {"truncated", rule::echo().with(serverpeer::fault::kind::truncate, 20)},
        {"cut", rule::echo().with(serverpeer::fault::kind::cut, 30)},
        {"error 28", rule::reply(28)},
        {"error 99 without tryagain", rule::reply(99)},
    };
    serve({1});
    start();
    flags.forceaddr = true;
    flags.tryagain = false;
    for (const damage& d : cases) {
        SCOPED_TRACE(d.name);
        top->add_fault(node_fault::reply(0, cmd_getkmoinfo, d.r));
        output_capture out;
        kmoconnect k(&flags, &rng);
        EXPECT_TRUE(k.create(ipaddr(), false).isnull());
        EXPECT_EQ(out.count(output::INFO, "Failed initial handshake"), 1);
        EXPECT_EQ(k.gethfscreatetime(), 0);
    }
    // A node that never answers: the wait is 4 x conntimeout on the process clock.
    uclock::use_stepped();
    top->add_fault(node_fault::reply(0, cmd_getkmoinfo, rule::none()));
    output_capture out;
    kmoconnect k(&flags, &rng);
    tcpsockp s;
    std::thread t([&] { s = k.create(ipaddr(), false); });
    const size_t closed = top->node(0).connections().size();  // every earlier one is closed
    // The socket is dropped once the wait is over; until then each step moves the clock by the
    // whole time-out.
    while (!top->node(0).wait_closed(closed + 1, std::chrono::milliseconds(10))) uclock::step(4 * 5 * uclock::ns_per_sec);
    t.join();
    EXPECT_TRUE(s.isnull());
    EXPECT_EQ(out.count(output::INFO, "Timed-out (20 secs) waiting on GETKMOINFO response from Server"), 1);
}

// A node that bounces the version word, or answers another version, gives no socket; the bounce
// pause runs on the process clock.
TEST_F(KmoPeer, BouncedOrMismatchedHandshakeFailsTheAttempt) {
    using plan = serverpeer::handshake_plan;
    uclock::use_stepped();
    serve({1});
    start();
    flags.forceaddr = true;
    for (const plan::action a : {plan::action::bounce, plan::action::mismatch}) {
        SCOPED_TRACE(a == plan::action::bounce ? "bounce" : "mismatch");
        plan p;
        p.act = a;
        top->node(0).script_handshake(p);
        kmoconnect k(&flags, &rng);
        std::atomic<bool> done{false};
        tcpsockp s;
        const int64_t t0 = uclock::now();
        std::thread t([&] {
            s = k.create(ipaddr(), false);
            done = true;
        });
        while (!done) {
            uclock::step(uclock::ns_per_sec);
            std::this_thread::yield();
        }
        t.join();
        EXPECT_TRUE(s.isnull());
        if (a == plan::action::bounce) {
            EXPECT_GE(uclock::now() - t0, 30 * uclock::ns_per_sec);
        }
        EXPECT_EQ(top->count(cmd_getkmoinfo), 0u);
    }
}

TEST_F(KmoPeer, FirstRunFetchesAndWritesTheTableAndTheNextRunUsesIt) {
    serve({2, 1});
    start();
    {
        output_capture out;
        kmoconnect k(&flags, &rng);
        tcpsockp s = k.create(ipaddr(), false);
        ASSERT_FALSE(s.isnull());
        // GETSERVERCONNECTION named the node asked: its socket serves, no second connect.
        EXPECT_EQ(node_of(s), 0u);
        EXPECT_EQ(top->node(0).connections().size(), 1u);
        EXPECT_EQ(out.count(output::INFO, "Connect: Using"), 1);
        EXPECT_TRUE(k.tableverified());
        EXPECT_EQ(k.numnodes(), 3);
        EXPECT_EQ(k.numdatacenters(), 2);
        EXPECT_EQ(k.tabfilename(), ustring("C:\\var\\127.0.0.1-" + std::to_string(flags.hfsport) + ".dtb"));
    }
    ASSERT_TRUE(std::filesystem::exists(tablefile()));
    const auto written = std::filesystem::last_write_time(tablefile());

    output_capture out;
    kmoconnect again(&flags, &rng);
    tcpsockp s = again.create(ipaddr(), false);
    ASSERT_FALSE(s.isnull());
    EXPECT_EQ(out.count(output::INFO, "Loaded dispatcher table"), 1);
    EXPECT_EQ(out.count(output::INFO, "Dispatcher table is up-to-date"), 1);
    EXPECT_EQ(top->count(cmd_getserverconnection), 1u);  // only the first run asked
    EXPECT_EQ(std::filesystem::last_write_time(tablefile()), written);
}

TEST_F(KmoPeer, RedirectLeadsToTheNodeTheServerNames) {
    serve({3});
    top->describe(0).redirect = 2;
    start();
    kmoconnect k(&flags, &rng);
    tcpsockp s = k.create(ipaddr(), false);
    ASSERT_FALSE(s.isnull());
    EXPECT_EQ(node_of(s), 2u);
    EXPECT_EQ(requests_on(2, cmd_getkmoinfo), 1u);
    EXPECT_EQ(requests_on(0, cmd_getkmoinfo), 0u);
}

// nat and hunt-connections without a table: the first attempt goes nowhere, the next ones to the
// given address at hfsport + 0, + 1 ...; a failed handshake moves on to the next port.
TEST_F(KmoPeer, NatHuntWalksConsecutivePorts) {
    serve({5}, true);
    start();
    flags.nat = true;
    flags.hunt_connections = true;
    for (size_t n = 0; n < 3; ++n) top->add_fault(node_fault::reply(n, cmd_getkmoinfo, rule::reply(3)));
    output_capture out;
    kmoconnect k(&flags, &rng);
    tcpsockp s = k.create(ipaddr(), false);
    ASSERT_FALSE(s.isnull());
    EXPECT_EQ(top->count(cmd_getserverconnection), 0u);
    for (size_t n = 0; n < 4; ++n) EXPECT_GE(requests_on(n, cmd_getkmoinfo), 1u) << n;
    EXPECT_EQ(out.count(output::INFO, "Failed initial handshake, trying again"), 3);
    EXPECT_EQ(out.count(output::INFO, "Acquired dispatcher table, reconnecting"), 1);
    EXPECT_EQ(k.numnodes(), 5);
}

TEST_F(KmoPeer, AnUnreachableFirstEntryMovesOnToTheNext) {
    serve({2});
    start();
    flags.server = "127.0.0.2,127.0.0.1";
    kmoconnect k(&flags, &rng);
    tcpsockp s = k.create(ipaddr(), false);
    ASSERT_FALSE(s.isnull());
    EXPECT_EQ(k.currententry(), ustring("127.0.0.1"));
    EXPECT_TRUE(std::filesystem::exists(tablefile()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("var/127.0.0.2-" + std::to_string(flags.hfsport) + ".dtb")));
}

TEST_F(KmoPeer, SingleNodeServerWritesNoTable) {
    serve({1});
    start();
    output_capture out;
    kmoconnect k(&flags, &rng);
    ASSERT_FALSE(k.create(ipaddr(), false).isnull());
    EXPECT_EQ(out.count(output::INFO, "Not writing dispatcher table for single node server"), 1);
    EXPECT_FALSE(std::filesystem::exists(tablefile()));
}

// A node reached through a port delta that turns out to be a single-node server is the wrong
// server: rejected, its table file removed, and the entry ends without a socket.
TEST_F(KmoPeer, APortDeltaToASingleNodeServerIsRejected) {
    serve({1}, true);
    start();
    flags.nat = true;
    flags.hunt_connections = true;
    output_capture out;
    kmoconnect k(&flags, &rng);
    EXPECT_TRUE(k.create(ipaddr(), false).isnull());
    EXPECT_GE(out.count(output::INFO, "Rejecting connection to incorrect single-node server"), 1);
    EXPECT_FALSE(std::filesystem::exists(tablefile()));
}

// A table file naming another server address is dropped and rewritten.
TEST_F(KmoPeer, TableFileOfAnotherServerIsIgnoredAndRewritten) {
    serve({2});
    start();
    std::vector<dispatchtab::noderecord> recs(2);
    recs[0].addr = ipaddr(ipaddr::from_numeric("10.9.9.9"), 1);
    recs[1].addr = ipaddr(ipaddr::from_numeric("10.9.9.9"), 2);
    dispatchtab other(recs, rng);
    other.hfsdnsaddress = ipaddr(ipaddr::from_numeric("10.9.9.9"), flags.hfsport);
    other.hfscreatetime = 1234567;
    ASSERT_TRUE(other.writefile(ustring("C:\\var\\127.0.0.1-" + std::to_string(flags.hfsport) + ".dtb")));
    kmoconnect k(&flags, &rng);
    tcpsockp s = k.create(ipaddr(), false);
    ASSERT_FALSE(s.isnull());
    EXPECT_LT(node_of(s), 2u);
    const std::string text = dir.read("var/127.0.0.1-" + std::to_string(flags.hfsport) + ".dtb");
    EXPECT_EQ(text.find("10.9.9.9"), std::string::npos);
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos);
}

TEST_F(KmoPeer, ConnectAllWithoutBalancingDrawsDistinctNodes) {
    serve({2, 1});
    start();
    for (const uint32_t maxconn : {2u, 5u}) {
        kmoconnect k(&flags, &rng);
        kmoconnect::list l;
        k.connectall(maxconn, l);
        ASSERT_EQ(l.size(), std::min<size_t>(maxconn, 3)) << maxconn;
        std::set<size_t> nodes;
        for (size_t i = 0; i < l.size(); ++i) nodes.insert(node_of(l[i].socket()));
        EXPECT_EQ(nodes.size(), l.size());
        l.disconnect();
    }
    EXPECT_EQ(top->count(cmd_requestconnection), 0u);
}

// should_request_connections: maxmessage 286 knows no REQUESTCONNECTION, 287 does.
TEST_F(KmoPeer, ConnectionRequestsNeedTheServersMaxMessage) {
    for (const int maxmessage : {286, 287}) {
        serve({2});
        top->describe(0).info.maxmessage = maxmessage;
        top->describe(1).info.maxmessage = maxmessage;
        start();
        flags.balance_connections = true;
        kmoconnect k(&flags, &rng);
        kmoconnect::list l;
        k.connectsingle(l);
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(k.should_request_connections(), maxmessage == 287);
        EXPECT_EQ(top->count(cmd_requestconnection), maxmessage == 287 ? 1u : 0u);
        l.disconnect();
        top.reset();
        std::filesystem::remove(tablefile());
    }
}

// REQUESTCONNECTION: the entry at the control socket's own address reuses it; the others get their
// own sockets; every one is bound with OPENCONNECTION.
TEST_F(KmoPeer, RequestedConnectionsAreOpenedOnTheirNodes) {
    serve({3});
    start();
    flags.balance_connections = true;
    kmoconnect k(&flags, &rng);
    kmoconnect::list l;
    k.connectall(3, l);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(top->count(cmd_requestconnection), 1u);
    EXPECT_EQ(top->opened().size(), 3u);
    std::set<size_t> nodes;
    for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_TRUE(l[i].isusable());
        EXPECT_TRUE(l[i].available());
        nodes.insert(node_of(l[i].socket()));
        EXPECT_EQ(l[i].ref().targetnodeid.value(), top->nodeid(node_of(l[i].socket())));
    }
    EXPECT_EQ(nodes.size(), 3u);
    EXPECT_EQ(l.find(tnodeid(top->nodeid(2))), 2);
    EXPECT_EQ(request_words(*top, 0, 0), rcgolden.at("all_3"));
}

// More entries than asked for are ignored; a control socket the server refuses to bind is built
// like any other entry.
TEST_F(KmoPeer, ExtraEntriesAreIgnoredAndARefusedControlSocketIsRebuilt) {
    serve({3});
    start();
    flags.forceaddr = false;
    flags.balance_connections = true;
    // The control socket is node 0's (the server names it for itself).
    top->script_connrefs({top->make_connref(0), top->make_connref(1), top->make_connref(2)});
    top->add_fault(node_fault::reply(0, cmd_openconnection, rule::reply(28)));
    kmoconnect k(&flags, &rng);
    kmoconnect::list l;
    ASSERT_TRUE(k.requestconnectionsany(0, 2, l));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(node_of(l[0].socket()), 0u);
    EXPECT_EQ(node_of(l[1].socket()), 1u);
    EXPECT_EQ(top->opened().size(), 2u);
    EXPECT_EQ(requests_on(2, cmd_openconnection), 0u);
}

TEST_F(KmoPeer, RebuildMovesAConnectionOrReportsItGone) {
    serve({2});
    start();
    flags.balance_connections = true;
    kmoconnect k(&flags, &rng);
    kmoconnect::list l;
    k.connectsingle(l);
    ASSERT_EQ(l.size(), 1u);
    const uint32_t id = l[0].ref().conn.id;
    l[0].close();

    top->move_connection(id, 1);
    ASSERT_TRUE(l[0].rebuild());
    EXPECT_EQ(node_of(l[0].socket()), 1u);
    EXPECT_TRUE(l[0].available());

    l[0].close();
    top->drop_connection(id);
    EXPECT_THROW(l[0].rebuild(), server_exception);
    EXPECT_FALSE(l[0].available());
    EXPECT_TRUE(l[0].socket().isnull());
}

// A rebuilt connection's record from the server must be exactly one record in either form; a
// longer or shorter answer is refused before anything of it is used.
TEST_F(KmoPeer, RebuildRefusesARecordOfTheWrongSize) {
    struct form {
        serverpeer::family fam;
        uint16_t command;
        size_t size;
    };
    for (const form f : {form{serverpeer::family::v4, cmd_rebuildconnection, 17},
                         form{serverpeer::family::v4, cmd_rebuildconnection, 30},
                         form{serverpeer::family::v6, 431, 29}, form{serverpeer::family::v6, 431, 18}}) {
        SCOPED_TRACE(testing::Message() << f.command << " with " << f.size << " bytes");
        serve({2}, false, f.fam);
        start();
        flags.balance_connections = true;
        kmoconnect k(&flags, &rng);
        kmoconnect::list l;
        k.connectsingle(l);
        ASSERT_EQ(l.size(), 1u);
        if (f.fam == serverpeer::family::v6) {
            EXPECT_EQ(request_words(*top, 0, 3), rcgolden.at("single_v6"));
        }
        const connref before = l[0].ref();
        l[0].close();
        for (size_t n = 0; n < 2; ++n)
            top->add_fault(node_fault::reply(n, f.command, rule::reply(1, serverpeer::bytes(f.size, 0x41)), 0));
        try {
            l[0].rebuild();
            ADD_FAILURE() << "no exception";
        } catch (const server_exception& e) {
            EXPECT_EQ(e.code(), 3u);
        }
        EXPECT_EQ(l[0].ref(), before);
        l.disconnect();
        top.reset();
        std::filesystem::remove_all(dir.file("var"));
        std::filesystem::create_directories(dir.file("var"));
    }
}

// REBUILDCONNECTION keeps naming a node nobody can reach: nine rounds, then no socket.
TEST_F(KmoPeer, RebuildGivesUpAfterNineRoundsOfUnreachableTargets) {
    serve({2});
    start();
    flags.balance_connections = true;
    kmoconnect k(&flags, &rng);
    kmoconnect::list l;
    k.connectsingle(l);
    ASSERT_EQ(l.size(), 1u);
    ASSERT_EQ(node_of(l[0].socket()), 0u);
    l[0].close();
    top->node(1).stop();
    top->move_connection(l[0].ref().conn.id, 1);
    output_capture out;
    EXPECT_FALSE(l[0].rebuild());
    EXPECT_EQ(top->count(cmd_rebuildconnection), 9u);
    EXPECT_EQ(out.count(output::INFO, "Communication error: unable to rebuild connection"), 1);
    EXPECT_TRUE(l[0].available());  // the server still has it
}

// Without a GETSERVERCONNECTION answer (an older server) one attempt goes to the given address.
TEST_F(KmoPeer, AServerWithoutRedirectsIsAskedAtTheGivenAddress) {
    serve({2});
    start();
    top->add_fault(node_fault::reply(0, cmd_getserverconnection, rule::reply(46), 0));
    output_capture out;
    kmoconnect k(&flags, &rng);
    tcpsockp s = k.create(ipaddr(), false);
    ASSERT_FALSE(s.isnull());
    EXPECT_EQ(out.count(output::INFO, "Request failed, looks like this is a pre-v3.0 server"), 1);
    // One attempt in the first round (the given address), then the fresh table's round.
    const std::vector<std::string> info = out.texts(output::INFO);
    std::vector<std::string> tried;
    for (const std::string& t : info)
        if (t.find("Connect: Trying") != std::string::npos) tried.push_back(t);
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_NE(tried[0].find("127.0.0.1:" + std::to_string(flags.hfsport)), std::string::npos) << tried[0];
    EXPECT_EQ(out.count(output::INFO, "Acquired dispatcher table, reconnecting"), 1);
    EXPECT_EQ(k.numnodes(), 2);
}

TEST_F(KmoPeer, NearestOfOneDatacenterSendsNoPing) {
    serve({2});
    start();
    flags.balance_connections = true;
    kmoconnect k(&flags, &rng);
    kmoconnect::list l;
    k.connectnearest(2, l);
    EXPECT_EQ(l.size(), 2u);
    EXPECT_EQ(top->count(cmd_kmoping), 0u);
}

// The nearest datacenter answers KMOPING first; the session's connections go through it.
TEST_F(KmoPeer, NearestDatacenterIsTheFastestPing) {
    uclock::use_stepped();
    serve({1, 1});
    start();
    flags.balance_connections = true;
    top->add_fault(node_fault::delay(0, cmd_kmoping, 50 * uclock::ns_per_ms));
    kmoconnect k(&flags, &rng);
    kmoconnect::list l;
    std::thread t([&] { k.connectnearest(2, l); });
    ASSERT_TRUE(top->node(0).wait_stalled(1));
    uclock::step(50 * uclock::ns_per_ms);
    t.join();
    ASSERT_FALSE(l.empty());
    const auto mode2 = [&](size_t node) {
        bool seen = false;
        for (const auto& r : top->node(node).requests())
            seen |= r.msg().command() == cmd_requestconnection && r.msg().kind() == 2;
        return seen;
    };
    EXPECT_TRUE(mode2(1));
    EXPECT_FALSE(mode2(0));
    EXPECT_EQ(request_words(*top, 0, 1), rcgolden.at("each_dc_1"));
    EXPECT_EQ(request_words(*top, 1, 2), rcgolden.at("nearest_2"));
    EXPECT_EQ(requests_on(0, cmd_kmoping) + requests_on(1, cmd_kmoping), 2u);
}

}  // namespace
