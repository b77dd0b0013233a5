#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "diag/xflag.h"
#include "flags/runstage.h"
#include "logs/output.h"
#include "net/sock.h"
#include "peer_services.h"
#include "platform/uclock.h"
#include "server_peer.h"
#include "srvconn/mergelock.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/socket_call.h"
#include "util/exitcodes.h"
#include "util/sha1.h"

namespace {

// A transport answering from a script; each call may run a hook first.
struct scripted : persistentobj::connection {
    std::deque<message> replies;
    message last;  // repeated once the script is used up
    std::atomic<int> calls{0};
    std::function<void(int)> hook;
    std::vector<uint8_t> kinds;
    message& call(message& response, message& request, const uint8_t*, int32_t) override {
        ++calls;
        kinds.push_back(request.kind());
        if (hook) hook(calls);
        if (!replies.empty()) {
            last = replies.front();
            replies.pop_front();
        }
        response = last;
        return response;
    }
};

message answer(uint8_t err, const char* data = nullptr) {
    message m(454);
    m.setresponse(err);
    if (data != nullptr) m.data().newmem_cstr(data);
    return m;
}

class MergeLock : public ::testing::Test {
protected:
    void SetUp() override {
        RunStage::reset();
        uclock::use_autostep();
    }
    void TearDown() override {
        uclock::reset();
        RunStage::reset();
        xflag[persistentlock::merge_trace_word] = 0;
    }
    scripted* script = new scripted;
    persistentobj::connectionp conn{script};
};

TEST_F(MergeLock, NameAndHash) {
    xflag[persistentlock::merge_trace_word] = persistentlock::merge_trace_bit;
    log_capture logs;
    persistentlock l(conn, "abc", 42);
    EXPECT_EQ(std::string(l.name().c_str()), "abc42");
    hashcode want;
    lowhash::hash_buffer(want, "abc42", 5);
    EXPECT_EQ(l.lockhash(), want);
    EXPECT_EQ(logs.count("persistentlock::persistentlock id abc42"), 1);
    EXPECT_EQ(logs.count("persistentlock::persistentlock: hash '" + std::string(want.short_image().c_str()) + "'"), 1);
}

TEST_F(MergeLock, BusyThreeTimesThenObtained) {
    const char* holder = "<lock client-id=\"peerclient\" client-addr=\"10.1.2.3\" session-id=\"s9\"/>";
    script->replies = {answer(118, holder), answer(34, holder), answer(118, holder), answer(1)};
    output_capture out;
    log_capture logs;
    const int64_t t0 = uclock::now();
    persistentlock l(conn, "acct/", 7);
    EXPECT_TRUE(l.lockit());
    EXPECT_EQ(uclock::now() - t0, 90 * uclock::ns_per_sec);
    EXPECT_EQ(out.count(output::INFO, "Waiting for client peerclient at IP 10.1.2.3 (sessionid s9) to finish before continuing merge."), 2);
    EXPECT_EQ(out.count(output::INFO, "Obtained lock. Proceeding with backup merge."), 1);
    EXPECT_EQ(script->calls, 4);
    EXPECT_EQ(script->kinds.front(), 1);

    // Held: a second lockit sends nothing; unlock sends kind 0 once.
    EXPECT_TRUE(l.lockit());
    EXPECT_EQ(logs.count("persistentlock::lockit: already locked; attempt #2"), 1);
    EXPECT_EQ(script->calls, 4);
    EXPECT_TRUE(l.unlock());
    EXPECT_EQ(script->kinds.back(), 0);
    EXPECT_FALSE(l.unlock());
    EXPECT_EQ(logs.count("persistentlock::unlock: attempt #4 to unlock but lock is not set."), 1);
}

TEST_F(MergeLock, EmptyResponseWaitsARoundInsteadOfSpinning) {
    script->replies = {message(), message(), answer(1)};
    log_capture logs;
    const int64_t t0 = uclock::now();
    persistentlock l(conn, "p", 1);
    EXPECT_TRUE(l.lockit());
    EXPECT_EQ(logs.count("persistentlock::lockit: empty message returned from the server"), 2);
    EXPECT_EQ(uclock::now() - t0, 60 * uclock::ns_per_sec);
}

TEST_F(MergeLock, TerminationEndsTheWaitAndFailsTheLockForGood) {
    script->last = answer(118, "<lock/>");
    script->hook = [](int n) {
        if (n == 2) RunStage::process().startTermination(EXIT_CANCELED, "test", false);
    };
    log_capture logs;
    persistentlock l(conn, "p", 1);
    EXPECT_FALSE(l.lockit());
    EXPECT_EQ(script->calls, 2);
    EXPECT_EQ(logs.count("persistentlock::lockit: terminated - exiting without the lock"), 1);
    EXPECT_TRUE(l.failed());
    EXPECT_FALSE(l.lockit());
    EXPECT_FALSE(l.unlock());
    EXPECT_EQ(logs.count("persistentlock::lockit: error previously encountered - action not permitted"), 1);
    EXPECT_EQ(logs.count("persistentlock::unlock: error previously encountered - action not permitted"), 1);
    EXPECT_EQ(script->calls, 2);
}

TEST_F(MergeLock, CancelWakesTheRoundAtOnce) {
    // On a stopped clock the round would never end by itself.
    uclock::use_stepped();
    script->last = answer(34, "<lock/>");
    persistentlock l(conn, "p", 1);
    log_capture logs;
    const int64_t t0 = uclock::now();
    std::atomic<int> result{-1};
    std::thread t([&] { result = l.lockit() ? 1 : 0; });
    while (script->calls.load() < 1) std::this_thread::yield();
    const uint64_t looks = uclock::stepped_looks();
    while (uclock::stepped_looks() < looks + 2) std::this_thread::yield();  // waiting in its round
    RunStage::process().startTermination(EXIT_CANCELED, "test", false);
    RunStage::cancel_event().set();
    t.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(uclock::now(), t0);
    EXPECT_EQ(script->calls.load(), 1);
    EXPECT_EQ(logs.count("persistentlock::lockit: terminated - exiting without the lock"), 1);
}

TEST_F(MergeLock, RefusalsAndFailedUnlocks) {
    output_capture out;
    log_capture logs;
    {
        persistentlock none(persistentobj::connectionp(), "p", 5);
        EXPECT_FALSE(none.lockit());
        EXPECT_EQ(logs.count("persistentlock::lockit: error previously encountered"), 1);
    }
    {
        script->replies = {answer(5)};
        persistentlock l(conn, "p", 1);
        EXPECT_FALSE(l.lockit());
        EXPECT_EQ(out.count(output::FATAL, "persistentlock::lockit: Error on lock '"), 1);
        EXPECT_EQ(out.count(output::FATAL, "': 'MSG_ERR_AUTH_FAIL'"), 1);
    }
    {
        persistentlock l(conn, "p", 2);
        EXPECT_FALSE(l.unlock());
        EXPECT_EQ(logs.count("persistentlock::unlock: attempt #1 to unlock but lock is not set."), 1);
    }
    for (bool empty : {true, false}) {
        script->replies = {answer(1), empty ? message() : answer(18)};
        persistentlock l(conn, "p", 3);
        ASSERT_TRUE(l.lockit());
        EXPECT_FALSE(l.unlock());
        EXPECT_TRUE(l.failed());
    }
    EXPECT_EQ(out.count(output::ERROR, "Empty unlock response message returned from the server"), 1);
    EXPECT_EQ(out.count(output::ERROR, "persistentlock::unlock: Error on unlock '"), 1);
}

TEST_F(MergeLock, TwoClientsContendOverThePeer) {
    // Connections are made on the real clock; the waits of the rounds then pass at once.
    uclock::reset();
    serverpeer::server_peer peer;
    serverpeer::lock_service locks(peer);
    ASSERT_TRUE(peer.start());
    auto connect = [&] {
        tcpsockp s(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric(peer.address().c_str()), peer.port()), true, 0, 0));
        EXPECT_TRUE(s->open(ustring()));
        return s;
    };
    socket_call first(connect(), true, 0), second(connect(), true, 0);
    persistentlock a(persistentobj::connectionp(new persistentlockconnection(&first)), "acct/", 9);
    persistentlock b(persistentobj::connectionp(new persistentlockconnection(&second)), "acct/", 9);
    serverpeer::hash20 h;
    std::memcpy(h.data(), a.lockhash().data(), 20);
    output_capture out;
    ASSERT_TRUE(a.lockit());
    EXPECT_TRUE(locks.held(h));

    // b waits (its rounds pass at once on the stepping clock) until a lets go.
    uclock::use_autostep();
    bool got = false;
    std::thread waiter([&] { got = b.lockit(); });
    ASSERT_TRUE(peer.wait_requests(4));
    EXPECT_TRUE(a.unlock());
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(b.unlock());
    EXPECT_FALSE(locks.held(h));
    EXPECT_GE(out.count(output::INFO, "Waiting for client client-1 at IP 127.0.0.1 (sessionid 1)"), 1);
}

}  // namespace
