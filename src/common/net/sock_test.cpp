#include "net/sock.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "flags/client_config_flags.h"
#include "net/sockaddr.h"
#include "platform/uclock.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"

namespace {

message request(int command, uint32_t serial, const std::string& data) {
    message m(command);
    m.prefix().serial = serial;
    m.prefix().seq = serial * 2.0;
    if (!data.empty()) m.data().newmem_copy(data.data(), static_cast<uint32_t>(data.size()));
    return m;
}

std::string text(const fileref& f) {
    return f.isnull() ? std::string() : std::string(reinterpret_cast<const char*>(f.getconstbuf()), f.size());
}

// A listening tcpsock of ours with the handshake on, accepting on its own thread.
struct own_server {
    tcpsockp listener;
    tcpsockp accepted;
    ipaddr peer;
    std::thread t;

    own_server(const char* bind, acceptfilter* filter = nullptr, bool handshake = true) {
        listener = new tcpsock(tsocktype::tcp, 0u, handshake, 0);
        EXPECT_TRUE(listener->open(ustring(bind)));
        EXPECT_EQ(listener->listen(8), 0);
        t = std::thread([this, filter] { listener->accept_into(accepted, peer, filter, false); });
    }
    ~own_server() {
        listener->close();
        if (t.joinable()) t.join();
    }
    void wait() {
        if (t.joinable()) t.join();
    }
    ipaddr address(const char* host) const {
        return ipaddr(ipaddr::from_numeric(host), listener->getlocalipaddr().port());
    }
};

TEST(SocketClasses, UnopenedSocketsAndTheByteArgumentChecks) {
    tcpsockp c(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric("127.0.0.1"), 9), false, 0, 0));
    EXPECT_STREQ(c->tostring().c_str(), "unopened tcp");
    EXPECT_TRUE(c->isclosed());
    EXPECT_STREQ(c->connectioninfo().c_str(), "Not open");
    EXPECT_EQ(c->getscramble(), 0);
    log_capture log;
    char b = 0;
    struct {
        const void* data;
        int32_t len;
        const char* line;
    } cases[] = {{nullptr, 1, "tcpsock::sendbytes(): Nul data pointer"},
                 {&b, -1, "tcpsock::sendbytes(): Negative len"},
                 {&b, 0, "tcpsock::sendbytes(): No data"},
                 {&b, 1, "tcpsock::sendbytes(): No impl"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        EXPECT_EQ(c->sendbytes(k.data, k.len), -1);
        EXPECT_EQ(log.count(k.line), 1);
    }
    EXPECT_EQ(c->recvbytes(&b, 1, -1), -1);
    EXPECT_EQ(log.count("tcpsock::recvbytes(): Negative timeoutsecs"), 1);
    // A closed socket hands back a made-up failure at once.
    message m = c->recv(0);
    EXPECT_EQ(m.flags() & (msgflag::E | msgflag::R), msgflag::E | msgflag::R);
    EXPECT_EQ(m.kind(), 5);
    EXPECT_EQ(m.error(), 89);
    EXPECT_FALSE(c->send(request(299, 1, "")));

    const int32_t before = c->refcount();
    tcpsockp& same = c;
    c = same;
    EXPECT_EQ(c->refcount(), before);
    EXPECT_EQ(log.count("SOCKSTATS"), 0);
}

class OwnEnds : public ::testing::TestWithParam<const char*> {};

TEST_P(OwnEnds, HandshakeThenMessagesBothWays) {
    const char* host = GetParam();
    sock::statistics_on = true;
    own_server srv(host);
    tcpsockp c(new tcpsock(tsocktype::tcp, srv.address(host), true, 0, 65536));
    c->setprivilege(3);
    ASSERT_TRUE(c->open_default());
    srv.wait();
    ASSERT_FALSE(srv.accepted.isnull());
    tcpsock& s = *srv.accepted;
    EXPECT_EQ(s.privilege(), 3u);
    // The buffer field asked for 4 x 16 KiB, which the accepting side set.
    EXPECT_EQ(s.getimpl()->bufsize(), 65536u);
    EXPECT_TRUE(s.compressionagreed());
    EXPECT_TRUE(c->compressionagreed());
    EXPECT_EQ(c->getscramble(), 1);
    EXPECT_TRUE(s.peeraddr().isloopback() || s.address().isloopback());

    ASSERT_TRUE(c->send(request(299, 7, "a")));
    message got = s.recv(0);
    EXPECT_FALSE(got.flags() & msgflag::E);
    EXPECT_EQ(got.requestcode(), 299);
    EXPECT_EQ(got.prefix().serial, 7u);
    EXPECT_EQ(text(got.data()), "a");  // one byte, three pad bytes dropped
    EXPECT_TRUE(s.scrambledetected());

    message reply = request(299, 7, std::string(1000, 'r'));
    reply.setresponse(1);
    ASSERT_TRUE(s.send(reply));
    message back = c->recv(0);
    EXPECT_TRUE(back.isresponse());
    EXPECT_EQ(text(back.data()), std::string(1000, 'r'));
    ASSERT_NE(c->stats(), nullptr);
    EXPECT_EQ(c->stats()->msgs_received.value(), 1.0);
    sock::statistics_on = false;
    log_capture log;
    c.release();
    EXPECT_EQ(log.count("SOCKSTATS from=(none) to="), 1);
}

INSTANTIATE_TEST_SUITE_P(Loopback, OwnEnds, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "IPv6" : "IPv4"); });

struct refuse_privilege : acceptfilter {
    bool allowprivilege(uint32_t p) override { return p != 2; }
    bool allowaddress(const ipaddr&) override { return true; }
    void handshaketimedout(const ipaddr&) override {}
};

TEST(OwnEndsRefusals, BadPrivilegesAreRefusedAndFilteredOnesBounced) {
    {
        own_server srv("127.0.0.1");
        tcpsockp c(new tcpsock(tsocktype::tcp, srv.address("127.0.0.1"), true, 0, 0));
        c->setprivilege(6);
        log_capture log;
        EXPECT_FALSE(c->open_default());
        EXPECT_EQ(log.count("tcpsock::recvversion socket is closed"), 1);
        srv.listener->close();
    }
    {
        uclock::use_stepped();
        refuse_privilege filter;
        own_server srv("127.0.0.1", &filter);
        tcpsockp c(new tcpsock(tsocktype::tcp, srv.address("127.0.0.1"), true, 0, 0));
        c->setprivilege(2);
        output_capture out;
        std::atomic<bool> done{false}, ok{true};
        std::thread t([&] {
            ok = c->open_default();
            done = true;
        });
        // The bounced client pauses 30 seconds on the process clock.
        while (out.count(output::INFO, "Connection bounced by server, pausing 30 seconds before retrying") == 0)
            std::this_thread::yield();
        const uint64_t looks = uclock::stepped_looks();
        while (uclock::stepped_looks() < looks + 2) std::this_thread::yield();
        uclock::step_ms(29999);
        EXPECT_FALSE(done.load());
        uclock::step_ms(1);
        t.join();
        EXPECT_FALSE(ok);
        uclock::reset();
        srv.listener->close();
    }
}

}  // namespace

namespace {

TEST(RawBytes, BytesReadAheadWithTheHandshakeReplyAreNotLost) {
    // A server of raw sockets answers the version word and sends raw bytes in the same write.
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread srv([l] {
        int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        uint8_t w[4];
        size_t got = 0;
        while (got < 4) {
            ssize_t n = ::recv(s, w + got, 4 - got, 0);
            if (n <= 0) break;
            got += size_t(n);
        }
        const uint8_t out[] = {0x0D, 0, 0, 0x30, 'h', 'e', 'l', 'l', 'o'};
        ::send(s, out, sizeof out, MSG_NOSIGNAL);
        uint8_t more[3];
        ::recv(s, more, 3, MSG_WAITALL);
        ::close(s);
    });
    tcpsockp c(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric("127.0.0.1"), ntohs(a.sin_port)), true, 0, 0));
    ASSERT_TRUE(c->open_default());
    char buf[5] = {};
    EXPECT_EQ(c->recvbytes(buf, 5, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(c->sendbytes("end", 3), 3);
    srv.join();
    ::close(l);
}

}  // namespace

namespace {

TEST(Concurrency, FramesOfSeveralSendersNeverInterleave) {
    own_server srv("127.0.0.1");
    tcpsockp c(new tcpsock(tsocktype::tcp, srv.address("127.0.0.1"), true, 0, 0));
    ASSERT_TRUE(c->open_default());
    srv.wait();
    ASSERT_FALSE(srv.accepted.isnull());
    constexpr int k_threads = 4, k_each = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < k_threads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                const uint32_t serial = uint32_t(t * 1000 + i);
                c->send(request(299, serial, std::string(100 + 37 * i, char('a' + t))));
            }
        });
    int good = 0;
    for (int n = 0; n < k_threads * k_each; ++n) {
        message m = srv.accepted->recv(10);
        if (m.flags() & msgflag::E) break;
        const uint32_t serial = m.prefix().serial;
        const int t = int(serial / 1000), i = int(serial % 1000);
        good += text(m.data()) == std::string(100 + 37 * i, char('a' + t)) ? 1 : 0;
    }
    for (std::thread& s : senders) s.join();
    EXPECT_EQ(good, k_threads * k_each);
}

}  // namespace

namespace {

struct timeout_counter : acceptfilter {
    std::atomic<int> timeouts{0};
    bool allowprivilege(uint32_t) override { return true; }
    bool allowaddress(const ipaddr&) override { return true; }
    void handshaketimedout(const ipaddr&) override { ++timeouts; }
};

TEST(AcceptLoop, AClientThatNeverSendsItsVersionTimesOutAndTheNextIsServed) {
    uclock::use_stepped();
    timeout_counter filter;
    own_server srv("127.0.0.1", &filter);
    // A raw client that connects and says nothing.
    tcpsockp silent(new tcpsock(tsocktype::tcp, srv.address("127.0.0.1"), false, 0, 0));
    ASSERT_TRUE(silent->open_default());
    const uint64_t looks = uclock::stepped_looks();
    while (uclock::stepped_looks() < looks + 2) std::this_thread::yield();
    log_capture log;
    uclock::step_ms(30000);
    while (filter.timeouts.load() == 0) std::this_thread::yield();
    EXPECT_EQ(log.count("tcpsock::accept tcpsock::timeout exception caught"), 1);
    // The accept loop goes on with the next connection.
    tcpsockp c(new tcpsock(tsocktype::tcp, srv.address("127.0.0.1"), true, 0, 0));
    EXPECT_TRUE(c->open_default());
    srv.wait();
    EXPECT_FALSE(srv.accepted.isnull());
    uclock::reset();
}

}  // namespace

namespace {

TEST(HandshakeOff, NothingIsExchangedAndNagleFollowsItsSetting) {
    socket_nagle = false;
    own_server srv("::1", nullptr, false);
    tcpsockp c(new tcpsock(tsocktype::tcp, srv.address("::1"), false, 0, 0));
    ASSERT_TRUE(c->open_default());
    socket_nagle = true;
    srv.wait();
    ASSERT_FALSE(srv.accepted.isnull());
    EXPECT_EQ(srv.accepted->privilege(), 0u);
    EXPECT_FALSE(srv.accepted->compressionagreed());
    int nodelay = 0;
    socklen_t l = sizeof nodelay;
    ASSERT_EQ(::getsockopt(c->getimpl()->getsocket(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &l), 0);
    EXPECT_EQ(nodelay, 1);
    // The first bytes on the connection are the message itself.
    ASSERT_EQ(c->sendbytes("raw!", 4), 4);
    char b[4];
    EXPECT_EQ(srv.accepted->recvbytes(b, 4, 5), 4);
    EXPECT_EQ(std::string(b, 4), "raw!");
}

}  // namespace
