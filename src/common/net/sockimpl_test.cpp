#include "net/sockimpl.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "diag/xflag.h"
#include "net/sockaddr.h"
#include "net/sockwait.h"
#include "platform/uclock.h"
#include "server/message.h"
#include "testing/log_capture.h"

namespace {

struct family_case {
    const char* name;
    int family;       // the process-wide family to run with
    const char* bind;  // the listener's netbind
    const char* connect;
};

const family_case k_families[] = {
        {"dual-stack IPv4 peer", AF_INET6, "127.0.0.1", "127.0.0.1"},
        {"dual-stack IPv6 peer", AF_INET6, "::1", "::1"},
        {"IPv4 mode", AF_INET, "127.0.0.1", "127.0.0.1"},
};

// A listener on an ephemeral loopback port, a client connected to it and the accepted end.
struct loopback_pair {
    std::unique_ptr<tcpsockimpl> listener;
    std::unique_ptr<tcpsockimpl> client;
    std::unique_ptr<sockimpl> server;
    ipaddr peer;

    explicit loopback_pair(const family_case& c, bool connect_now = true) {
        sockaddr_type::override_family(c.family);
        listener = std::make_unique<tcpsockimpl>(0, 0);
        EXPECT_TRUE(listener->open(ustring(c.bind)));
        EXPECT_EQ(listener->listen(16), 0);
        if (connect_now) connect(c);
    }
    ~loopback_pair() { sockaddr_type::override_family(AF_INET6); }
    uint16_t port() const { return listener->getlocalipaddr().port(); }
    void connect(const family_case& c, double timeout = 0) {
        client = std::make_unique<tcpsockimpl>(ipaddr(ipaddr::from_numeric(c.connect), port()), 0);
        client->setconnecttimeout(timeout);
        ASSERT_TRUE(client->open(ustring()));
        server.reset(listener->accept(peer));
        ASSERT_NE(server, nullptr);
    }
    tcpsockimpl& srv() { return *static_cast<tcpsockimpl*>(server.get()); }
};

// A frame buffer: 4 free bytes, then the payload.
std::vector<uint8_t> framed(const std::string& payload) {
    std::vector<uint8_t> b(4 + payload.size());
    std::memcpy(b.data() + 4, payload.data(), payload.size());
    return b;
}

std::string text(const fileref& f) { return std::string(reinterpret_cast<const char*>(f.getconstbuf()), f.size()); }

class StreamTransfer : public ::testing::TestWithParam<family_case> {};

TEST_P(StreamTransfer, FramesTravelBothWaysWithTheirLengthWord) {
    loopback_pair p(GetParam());
    EXPECT_FALSE(p.srv().isclosed());
    EXPECT_TRUE(p.peer.isloopback());
    std::vector<uint8_t> a = framed("hello server");
    ASSERT_EQ(p.client->send(a.data() + 4, 12, 0), 12);
    // The length word went out in front of the message, little-endian.
    EXPECT_EQ(a[0], 12);
    EXPECT_EQ(a[1] | a[2] | a[3], 0);
    fileref got;
    ipaddr from;
    ASSERT_EQ(p.srv().recvfrom(got, 0, from), 12);
    EXPECT_EQ(text(got), "hello server");
    EXPECT_EQ(from, p.peer);
    std::vector<uint8_t> b = framed("and back");
    ASSERT_EQ(p.srv().send(b.data() + 4, 8, 0), 8);
    ASSERT_EQ(p.client->recvfrom(got, 0, from), 8);
    EXPECT_EQ(text(got), "and back");
    // Every descriptor is close-on-exec.
    for (int fd : {p.listener->getsocket(), p.client->getsocket(), p.srv().getsocket()})
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

INSTANTIATE_TEST_SUITE_P(Loopback, StreamTransfer, ::testing::ValuesIn(k_families),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(StreamTransferEdges, TwoFramesInOneWriteAreTwoSlicesOfOneBuffer) {
    loopback_pair p(k_families[0]);
    const uint8_t two[] = {3, 0, 0, 0, 'o', 'n', 'e', 3, 0, 0, 0, 't', 'w', 'o'};
    ASSERT_EQ(p.client->sendall(two, sizeof two, 0), int32_t(sizeof two));
    fileref f1, f2;
    ipaddr from;
    ASSERT_EQ(p.srv().recvfrom(f1, 0, from), 3);
    ASSERT_EQ(p.srv().recvfrom(f2, 0, from), 3);
    EXPECT_EQ(text(f1), "one");
    EXPECT_EQ(text(f2), "two");
    // Both are views into the connection's receive buffer, not copies.
    EXPECT_EQ(f2.getconstbuf(), f1.getconstbuf() + 7);
}

TEST(StreamTransferEdges, AFrameArrivingByteByByteIsHandedOutWhole) {
    loopback_pair p(k_families[1]);
    std::string payload(300, 'x');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::vector<uint8_t> f = framed(payload);
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::memcpy(f.data(), &n, 4);
    std::thread writer([&] {
        for (uint8_t b : f) p.client->sendall(&b, 1, 0);
    });
    fileref got;
    ipaddr from;
    EXPECT_EQ(p.srv().recvfrom(got, 0, from), 300);
    writer.join();
    EXPECT_EQ(text(got), payload);
}

TEST(StreamTransferEdges, BadLengthWordsCloseTheConnection) {
    struct {
        const char* what;
        uint32_t word;
    } cases[] = {{"negative", 0xFFFFFFF0u}, {"beyond the largest message", 65412 + 94 + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loopback_pair p(k_families[0]);
        uint8_t w[4];
        std::memcpy(w, &c.word, 4);
        ASSERT_EQ(p.client->sendall(w, 4, 0), 4);
        log_capture log;
        fileref got;
        ipaddr from;
        EXPECT_EQ(p.srv().recvfrom(got, 0, from), -1);
        EXPECT_EQ(log.count("tcpsockimpl::recvfrom bad length len="), 1);
        EXPECT_EQ(log.count("maxmessagesize=65506"), 1);
        EXPECT_TRUE(p.srv().isclosed());
    }
}

TEST(StreamTransferEdges, TheReceiveBufferGrowsToTheFramesNeverPastTheLimit) {
    const uint32_t old = message::maxmessagedatasize();
    message::setmaxmessagedatasize(1u << 30);  // a server-negotiated limit of 1 GiB
    {
        loopback_pair p(k_families[0]);
        std::vector<uint8_t> small = framed("tiny");
        ASSERT_EQ(p.client->send(small.data() + 4, 4, 0), 4);
        fileref got;
        ipaddr from;
        ASSERT_EQ(p.srv().recvfrom(got, 0, from), 4);
        const tcpsockimpl& s = static_cast<const tcpsockimpl&>(p.srv());
        EXPECT_EQ(s.recvbuffersize(), 65536u);  // not 1 GiB
        std::string big(300000, 'b');
        std::vector<uint8_t> bf = framed(big);
        std::thread writer([&] { p.client->send(bf.data() + 4, static_cast<uint32_t>(big.size()), 0); });
        ASSERT_EQ(p.srv().recvfrom(got, 0, from), 300000);
        writer.join();
        EXPECT_EQ(text(got), big);
        EXPECT_GE(s.recvbuffersize(), 300000u);
        EXPECT_LE(s.recvbuffersize(), 1u << 20);
    }
    message::setmaxmessagedatasize(70000);
    {
        loopback_pair p(k_families[0]);
        std::string big(69000, 'c');
        std::vector<uint8_t> bf = framed(big);
        std::thread writer([&] { p.client->send(bf.data() + 4, static_cast<uint32_t>(big.size()), 0); });
        fileref got;
        ipaddr from;
        ASSERT_EQ(p.srv().recvfrom(got, 0, from), 69000);
        writer.join();
        EXPECT_LE(static_cast<tcpsockimpl&>(p.srv()).recvbuffersize(), 70000u + 124u);
    }
    message::setmaxmessagedatasize(old);
}

class SteppedClock : public ::testing::Test {
protected:
    void SetUp() override { uclock::use_stepped(); }
    void TearDown() override { uclock::reset(); }
    // Steps the clock once a waiter has looked at it (it is then inside its wait).
    static void step_when_waiting(int64_t ms) {
        const uint64_t looks = uclock::stepped_looks();
        while (uclock::stepped_looks() < looks + 2) std::this_thread::yield();
        uclock::step_ms(ms);
    }
};

TEST_F(SteppedClock, AReadTimeOutRaisesOnTheProcessClockAndKeepsTheConnection) {
    loopback_pair p(k_families[0]);
    std::atomic<bool> raised{false};
    std::thread reader([&] {
        fileref got;
        ipaddr from;
        try {
            p.srv().recvfrom(got, 2, from);
        } catch (const tcpsock_timeout& e) {
            raised = e.message() == ustring("tcp timeout");
        }
    });
    step_when_waiting(1999);
    step_when_waiting(1);
    reader.join();
    EXPECT_TRUE(raised);
    EXPECT_FALSE(p.srv().isclosed());
    std::vector<uint8_t> a = framed("late");
    ASSERT_EQ(p.client->send(a.data() + 4, 4, 0), 4);
    fileref got;
    ipaddr from;
    EXPECT_EQ(p.srv().recvfrom(got, 2, from), 4);
}

TEST_F(SteppedClock, ATimeOutBelowOneSecondNeverRaises) {
    loopback_pair p(k_families[0]);
    std::atomic<int32_t> r{-2};
    std::thread reader([&] {
        fileref got;
        ipaddr from;
        r = p.srv().recvfrom(got, 0.5, from);
    });
    uclock::step_ms(1000000);
    std::vector<uint8_t> a = framed("data");
    ASSERT_EQ(p.client->send(a.data() + 4, 4, 0), 4);
    reader.join();
    EXPECT_EQ(r.load(), 4);
}

TEST_F(SteppedClock, AConnectTimeOutEndsAConnectNobodyAnswers) {
    EXPECT_EQ(sockwait::connect_timeout_ms(2.5), 2500);
    EXPECT_EQ(sockwait::connect_timeout_ms(0.0004), 1);
    EXPECT_EQ(sockwait::connect_timeout_ms(0), 0);
    // A listener whose accept queue is full drops further handshakes: the next connect hangs.
    sockaddr_type::override_family(AF_INET6);
    tcpsockimpl listener(0, 0);
    ASSERT_TRUE(listener.open(ustring("127.0.0.1")));
    ASSERT_EQ(listener.listen(0), 0);
    const ipaddr to(ipaddr::from_numeric("127.0.0.1"), listener.getlocalipaddr().port());
    tcpsockimpl filler(to, 0);
    ASSERT_TRUE(filler.open(ustring()));
    log_capture log;
    tcpsockimpl c(to, 0);
    c.setconnecttimeout(2.5);
    std::atomic<bool> done{false}, ok{true};
    std::thread t([&] {
        ok = c.open(ustring());
        done = true;
    });
    step_when_waiting(2499);
    EXPECT_FALSE(done.load());
    step_when_waiting(1);
    t.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(c.isclosed());
    EXPECT_EQ(log.count("res = -1, expired = 1"), 1);
}

TEST(SocketClose, CloseFromAnotherThreadWakesABlockedReader) {
    loopback_pair p(k_families[1]);
    std::atomic<int32_t> r{-2};
    std::thread reader([&] {
        fileref got;
        ipaddr from;
        r = p.client->recvfrom(got, 0, from);
    });
    p.client->close();
    reader.join();
    EXPECT_EQ(r.load(), 0);
    EXPECT_TRUE(p.client->isclosed());
    // The peer sees an orderly close.
    char b;
    EXPECT_EQ(::recv(p.srv().getsocket(), &b, 1, 0), 0);
    log_capture log;
    p.client->close();
    EXPECT_EQ(log.count("close(socket) error"), 0);
}

TEST(SocketClose, ResetMakesThePeerSeeAnAbortEvenWithAReaderBlocked) {
    loopback_pair p(k_families[0]);
    std::atomic<int32_t> r{-2};
    std::thread reader([&] {
        fileref got;
        ipaddr from;
        r = p.client->recvfrom(got, 0, from);
    });
    p.client->reset();
    reader.join();
    EXPECT_EQ(r.load(), 0);
    EXPECT_TRUE(p.client->isclosed());
    const int fd = p.srv().getsocket();
    ASSERT_EQ(sockwait::poll_until(fd, POLLIN, sockwait::forever) > 0, true);
    char b;
    errno = 0;
    EXPECT_EQ(::recv(fd, &b, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(SocketOpen, RefusedConnectsReportTheWinsockCodeAndOpenTwiceFails) {
    sockaddr_type::override_family(AF_INET6);
    tcpsockimpl probe(0, 0);
    ASSERT_TRUE(probe.open(ustring("127.0.0.1")));
    const uint16_t port = probe.getlocalipaddr().port();
    probe.close();  // bound, never listening: nobody answers on the port
    log_capture log;
    tcpsockimpl c(ipaddr(ipaddr::from_numeric("127.0.0.1"), port), 0);
    EXPECT_FALSE(c.open(ustring()));
    EXPECT_TRUE(c.isclosed());
    EXPECT_EQ(log.count("errno=10061 No connection could be made because the target machine actively refused it."), 1);

    tcpsockimpl l(0, 0);
    ASSERT_TRUE(l.open(ustring("::1")));
    EXPECT_FALSE(l.open(ustring("::1")));
    EXPECT_EQ(log.count("tcpsockimpl::open socket already open"), 1);
}

TEST(SocketOpen, PureIpv6ModeReachesTheIpv4LoopbackAsIpv6) {
    sockaddr_type::override_family(AF_INET6, false);
    log_capture log;
    tcpsockimpl l(0, 0);
    ASSERT_TRUE(l.open(ustring("127.0.0.1")));
    EXPECT_EQ(log.count("netbind:127.0.0.1, modified_netbind:::1"), 1);
    ASSERT_EQ(l.listen(4), 0);
    tcpsockimpl c(ipaddr(ipaddr::from_numeric("127.0.0.1"), l.getlocalipaddr().port()), 0);
    EXPECT_TRUE(c.open(ustring()));
    ipaddr peer;
    std::unique_ptr<sockimpl> s(l.accept(peer));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(peer.to_string(false).c_str(), "::1");
    sockaddr_type::override_family(AF_INET6);
}

TEST(SocketOpen, ErrorInjectionFailsTheOperationThatReachesOne) {
    xflag[7] = 1;
    xflag[8] = 0;
    loopback_pair p(k_families[0]);
    EXPECT_EQ(p.client->errorcountdown(), 100);
    int sent = 0;
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> a = framed("x");
        if (p.client->send(a.data() + 4, 1, 0) == 1) ++sent;
    }
    xflag[7] = 0;
    // Each frame costs one raw write and one frame write: the 50th frame's raw write is the 99th.
    EXPECT_EQ(sent, 49);
    EXPECT_EQ(p.client->errorcountdown(), 1);
}

}  // namespace

namespace {

void ignore_signal(int) {}

TEST(SocketSignals, AnInterruptedWaitIsRetriedNotAFailure) {
    struct sigaction sa {};
    sa.sa_handler = ignore_signal;  // no SA_RESTART: blocked calls return EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    loopback_pair p(k_families[0]);
    std::atomic<bool> waiting{false};
    std::atomic<int32_t> r{-2};
    std::thread reader([&] {
        fileref got;
        ipaddr from;
        waiting = true;
        r = p.srv().recvfrom(got, 0, from);
    });
    while (!waiting) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) pthread_kill(reader.native_handle(), SIGUSR1);
    std::vector<uint8_t> a = framed("after signals");
    ASSERT_EQ(p.client->send(a.data() + 4, 13, 0), 13);
    reader.join();
    EXPECT_EQ(r.load(), 13);
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
