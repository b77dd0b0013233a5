#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "net/sock.h"
#include "peer_services.h"
#include "server_peer.h"
#include "srvconn/servercall.h"
#include "testing/log_capture.h"
#include "testing/socket_call.h"

namespace {

class PeerCalls : public ::testing::Test {
protected:
    void SetUp() override {
        peer = std::make_unique<serverpeer::server_peer>();
        syslog = std::make_unique<serverpeer::syslog_service>(*peer);
        ASSERT_TRUE(peer->start());
    }
    tcpsockp connect() {
        tcpsockp c(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric(peer->address().c_str()), peer->port()), true, 0, 0));
        EXPECT_TRUE(c->open(ustring()));
        return c;
    }
    std::unique_ptr<serverpeer::server_peer> peer;
    std::unique_ptr<serverpeer::syslog_service> syslog;
};

TEST_F(PeerCalls, LogLineTravelsAsOneSyslogEntry) {
    socket_call call(connect());
    log_capture logs;
    call.log("backup of <vm> started & done", true);
    ASSERT_EQ(syslog->entries().size(), 1u);
    const std::string entry = syslog->entries()[0];
    EXPECT_EQ(entry.rfind("<syslogentry", 0), 0u) << entry;
    EXPECT_NE(entry.find("logmsg=\"backup of &lt;vm&gt; started &amp; done\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("loghost=\""), std::string::npos);
    EXPECT_NE(entry.find("logtime=\""), std::string::npos);
    EXPECT_NE(entry.find("<build"), std::string::npos) << entry;
    const serverpeer::frame req = peer->requests().back().msg();
    EXPECT_EQ(req.command(), 238);
    EXPECT_EQ(req.flags() & (serverpeer::flag_response | serverpeer::flag_noreply), 0u);
    EXPECT_EQ(logs.count("uplinkcallbase::log failed"), 0);
    EXPECT_FALSE(call.busy());

    // Without wait the request carries flag A and nothing is read back.
    call.log("no answer wanted", false);
    ASSERT_TRUE(peer->wait_requests(2));
    EXPECT_EQ(peer->requests().back().msg().flags() & serverpeer::flag_noreply, serverpeer::flag_noreply);
}

TEST_F(PeerCalls, NothingIsSentWhenLoggingIsOffRefusedOrAlreadyUnderWay) {
    socket_call off(connect(), false);
    off.log("quiet", true);
    socket_call refused(connect());
    refused.allow_log = false;
    refused.log("not here", true);
    EXPECT_EQ(off.calls + refused.calls, 0);

    // A line logged from inside the send is dropped, not sent (no recursion).
    socket_call call(connect());
    int inner = 0;
    call.during_send = [&] {
        ++inner;
        EXPECT_TRUE(call.busy());
        call.log("from inside the send", true);
    };
    call.log("outer", true);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(call.calls, 1);
    ASSERT_EQ(syslog->entries().size(), 1u);
    EXPECT_NE(syslog->entries()[0].find("logmsg=\"outer\""), std::string::npos);
    EXPECT_FALSE(call.busy());
}

// A call whose transport hands back a fixed reply.
class fixed_call : public sendcallbase {
public:
    explicit fixed_call(message r) : sendcallbase(true), reply(std::move(r)) {}
    message sendcall(const message&, int32_t) override { return reply; }
    bool log_allowed(const ustring&, bool) override { return true; }
    message reply;
};

TEST(ServerCallLog, FailedEntriesAreOnlyATraceLine) {
    message good(238);
    good.setresponse(msgerr::none);
    message madeup(238);
    madeup.setresponse(msgerr::none);
    madeup.setflags(msgflag::E);
    message refused(238);
    refused.setresponse(28);
    struct row {
        const char* name;
        message reply;
        int failures;
    } rows[] = {{"good", good, 0}, {"E flag with MSG_ERR_NONE", madeup, 1}, {"error 28", refused, 1}, {"no reply", message(), 1}};
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        log_capture logs;
        fixed_call call(r.reply);
        EXPECT_NO_THROW(call.log("line", true));
        EXPECT_EQ(logs.count("uplinkcallbase::log failed"), r.failures);
        if (r.failures != 0) {
            EXPECT_EQ(logs.count("msg=[line] host=["), 1);
        }
    }
}

TEST_F(PeerCalls, PeerErrorAnswerIsTraced) {
    serverpeer::syslog_service::faults f;
    f.answer = 28;
    syslog->set_faults(f);
    socket_call call(connect());
    log_capture logs;
    call.log("line", true);
    EXPECT_EQ(logs.count("uplinkcallbase::log failed MSG_ERR_NOTAVAILABLE"), 1);
}

TEST_F(PeerCalls, ReceiverReadsItsConnectionAndClosesIt) {
    kmoconnect::connection none;
    nsKroLib::serverreceiver empty(&none);
    const message m = empty.receive(0);
    EXPECT_EQ(m.error(), msgerr::recvfailed);
    EXPECT_EQ(m.kind(), 5);
    EXPECT_EQ(m.flags() & (msgflag::R | msgflag::E), msgflag::R | msgflag::E);

    tcpsockp s = connect();
    kmoconnect::connection c(nullptr, connref(), s);
    nsKroLib::serverreceiver r(&c);
    ASSERT_TRUE(peer->wait_connections(1));
    serverpeer::frame pushed;
    pushed.serial = 77;
    pushed.set_command(30);
    pushed.set_flags(serverpeer::flag_response);
    pushed.data = {1, 2, 3};
    ASSERT_TRUE(peer->push(peer->connections().back().id, serverpeer::outgoing(pushed)));
    const message got = r.receive(30);
    EXPECT_EQ(got.prefix().serial, 77u);
    EXPECT_EQ(got.requestcode(), 30);
    EXPECT_EQ(got.datasize(), 3u);
    r.close();
    EXPECT_TRUE(c.isclosed());
}

TEST(HashDirectedGuard, BitIsSetForTheGuardsLifeAndSeenFromAnotherThread) {
    boolvect owner(8, "boolvect", "boolvect[]", 4096);
    log_capture logs;
    std::atomic<int> seen{-1};
    {
        hashdirectguard g(owner, 3);
        std::thread reader([&] { seen = owner.get(3) ? 1 : 0; });
        reader.join();
        EXPECT_FALSE(owner.get(2));
    }
    EXPECT_EQ(seen.load(), 1);
    EXPECT_FALSE(owner.get(3));
    EXPECT_EQ(logs.count("Disabling hash-directed messages on connection 3"), 1);
    EXPECT_EQ(logs.count("Enabling hash-directed messages on connection 3"), 1);
}

}  // namespace
