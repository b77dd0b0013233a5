// The listener on real loopback sockets: its port, the retry of a busy port on the process clock,
// who may connect, and that a silent peer holds up no one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ctl/ctl_table.h"
#include "diag/xflag.h"
#include "platform/uclock.h"
#include "testing/loopback_listener.h"
#include "testing/output_capture.h"

namespace {

// A plain client socket of the test, with a receive guard against a hang (never reached when the
// code under test works).
int raw_connect(int family, uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval guard{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    int rc;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The other side closed the connection (end of stream, or reset).
bool sees_close(int fd) {
    char b;
    return ::recv(fd, &b, 1, 0) <= 0;
}

TEST(CtlListen, ChosenPortIsAnsweredOnlyWhileListening) {
    output_capture out;
    ctl_table table;
    EXPECT_EQ(table.listen_port(0), -1);  // no listener
    ctl_listenp listener = new ctl_listen(&table);
    table.set_listen(listener);
    EXPECT_EQ(table.listen_port(0), -1);  // not started: not ready
    listener->start();
    const int port = table.listen_port(1000);
    ASSERT_GT(port, 0);
    EXPECT_EQ(out.count(output::DETAIL, "Dynamically allocated CTL listen port (" + std::to_string(port) + ")"), 1);
    EXPECT_EQ(out.count(output::INFO, "<6673>CTL listening on port " + std::to_string(port)), 1);

    // Bound to the loopback address only: IPv6 loopback cannot even connect.
    const int v6 = raw_connect(AF_INET6, static_cast<uint16_t>(port));
    if (v6 >= 0) {
        EXPECT_TRUE(sees_close(v6));
        ::close(v6);
    }

    listener->terminate();
    // The ready event stays set, but a listener that stopped has no port to call.
    EXPECT_EQ(table.listen_port(1000), -1);
    EXPECT_EQ(raw_connect(AF_INET, static_cast<uint16_t>(port)), -1);
    ctl_listenp second = new ctl_listen(&table);
    table.set_listen(second);
    EXPECT_EQ(out.count(output::WARNING, "<6692>CTL: LISTEN is being overwritten!"), 1);
    second->start();
}

TEST(CtlListen, BusyPortIsRetriedAfterThirtyMinutesOfTheProcessClock) {
    output_capture out;
    const uint32_t old21 = xflag[21];
    xflag[21] |= 0x10000u;  // start does not wait for ready (the clock stands still)
    uclock::use_stepped();
    {
        loopback_listener busy;  // a port the listener cannot have
        ctl_table table;
        ctl_listenp listener = new ctl_listen(&table, busy.port, false);
        table.set_listen(listener);
        const uint64_t looks = uclock::stepped_looks();
        listener->start();
        // The first attempt failed once the listener waits on the clock.
        while (uclock::stepped_looks() <= looks) std::this_thread::yield();
        busy.release();
        uclock::step_ms(29 * 60 * 1000);
        const uint64_t seen = uclock::stepped_looks();
        while (uclock::stepped_looks() < seen + 2) std::this_thread::yield();
        EXPECT_FALSE(listener->wait_ready(0));  // still waiting to retry
        uclock::step_ms(60 * 1000);
        EXPECT_EQ(table.listen_port(1), busy.port);  // the wait ends when ready is set
        listener->terminate();
    }
    uclock::reset();
    xflag[21] = old21;
    EXPECT_EQ(out.count(output::ERROR, "<6671>Cannot create CTL listen port"), 1);
    EXPECT_EQ(out.count(output::INFO, "<6672>Retrying create of CTL listen port"), 1);
}

TEST(CtlListen, DestroyingAListenerThatWaitsToRetryEndsItsWait) {
    output_capture out;
    const uint32_t old21 = xflag[21];
    xflag[21] |= 0x10000u;
    uclock::use_stepped();
    {
        loopback_listener busy;  // a port the listener cannot have
        ctl_listenp listener = new ctl_listen(nullptr, busy.port, false);
        const uint64_t looks = uclock::stepped_looks();
        listener->start();
        while (uclock::stepped_looks() <= looks) std::this_thread::yield();
        EXPECT_EQ(listener->wait_ready_port(0), -1);
    }  // the listener's end stops its wait without 30 minutes passing
    uclock::reset();
    xflag[21] = old21;
}

TEST(CtlListen, SilentPeerIsDroppedAfterThreeHundredSecondsOfTheProcessClock) {
    output_capture out;
    uclock::use_stepped();
    {
        ctl_table table;
        ctl_listenp listener = new ctl_listen(&table);
        table.set_listen(listener);
        listener->start();
        const int port = table.listen_port(1000);
        ASSERT_GT(port, 0);
        const uint64_t looks = uclock::stepped_looks();
        const int silent = raw_connect(AF_INET, static_cast<uint16_t>(port));
        ASSERT_GE(silent, 0);
        while (uclock::stepped_looks() <= looks) std::this_thread::yield();  // its greeting is awaited

        uclock::step(299 * uclock::ns_per_sec);
        const uint64_t seen = uclock::stepped_looks();
        while (uclock::stepped_looks() < seen + 2) std::this_thread::yield();
        char b;
        EXPECT_EQ(::recv(silent, &b, 1, MSG_DONTWAIT), -1);  // still open
        uclock::step(2 * uclock::ns_per_sec);
        EXPECT_TRUE(sees_close(silent));
        ::close(silent);
        listener->terminate();
    }
    uclock::reset();
    EXPECT_EQ(out.count(output::WARNING, "<6661>TCP timeout on greeting CTL receive (seconds 300)"), 1);
}

TEST(CtlListen, TerminateClosesAPendingGreeting) {
    output_capture out;
    ctl_table table;
    ctl_listenp listener = new ctl_listen(&table);
    table.set_listen(listener);
    listener->start();
    const int port = table.listen_port(1000);
    ASSERT_GT(port, 0);
    const int silent = raw_connect(AF_INET, static_cast<uint16_t>(port));
    ASSERT_GE(silent, 0);
    listener->terminate();  // does not wait the greeting's 300 seconds
    EXPECT_TRUE(sees_close(silent));
    ::close(silent);
}

}  // namespace
