#include "diag/priqueue.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "diag/graphable.h"
#include "platform/uclock.h"
#include "testing/log_capture.h"

namespace {

struct elem : component {
    static inline int deleted = 0;
    explicit elem(int64_t k = 0) : k(k) {}
    ~elem() override { ++deleted; }
    int64_t key() override { return k; }
    int64_t k;
};

TEST(PriQueue, HigherLevelsFirstAndArrivalOrderWithinALevel) {
    priqueue q(3, 1);
    EXPECT_EQ(q.size(), 0u);
    elem a, b, c, d;
    q.push(0, &a);
    q.push(2, &b);
    q.push(1, &c);
    q.push(2, &d);
    EXPECT_EQ(q.size(), 4u);
    EXPECT_EQ(q.levelcount(2), 2u);
    EXPECT_EQ(q.levelcount(-1), 0u);
    EXPECT_EQ(q.levelcount(3), 0u);
    bool closed = true;
    EXPECT_EQ(q.front(closed), &b);
    EXPECT_FALSE(closed);
    EXPECT_EQ(q.pop(), &b);
    EXPECT_EQ(q.pop(), &d);
    EXPECT_EQ(q.pop(), &c);
    EXPECT_EQ(q.pop(), &a);
    EXPECT_EQ(q.pop(), nullptr);
}

TEST(PriQueue, OrderedPutsSortWithinTheirLevel) {
    priqueue q(2, 1);
    elem a(9), b(1), c(5);
    q.push_ordered(1, &a);
    q.push_ordered(1, &b);
    q.push_ordered(1, &c);
    EXPECT_EQ(q.pop(), &b);
    EXPECT_EQ(q.pop(), &c);
    EXPECT_EQ(q.pop(), &a);
}

TEST(PriQueue, ALevelOutOfRangeIsReportedAndTheElementKept) {
    log_capture log;
    priqueue q(3, 1);
    elem a, b;
    q.push(7, &a);
    q.push(-1, &b);
    EXPECT_EQ(log.count("0 <= index && index < nqueues"), 2);
    EXPECT_EQ(q.levelcount(2), 1u);
    EXPECT_EQ(q.levelcount(0), 1u);
    q.pop();
    q.pop();
}

TEST(PriQueue, TimedWaitOnAnEmptyOpenQueueTimesOutOnTheClock) {
    priqueue q(3, 1);
    uclock::use_autostep();
    int64_t t0 = uclock::now();
    bool closed = true;
    EXPECT_EQ(q.wait_pop(closed, 100), nullptr);
    EXPECT_GE(uclock::now() - t0, 100 * uclock::ns_per_ms);
    uclock::reset();
    EXPECT_FALSE(closed);
}

TEST(PriQueue, TerminateDeliversWhatIsQueuedThenReportsClosed) {
    priqueue q(3, 1);
    elem a, b;
    q.push(1, &a);
    q.push(1, &b);
    q.terminate();
    bool closed = true;
    EXPECT_EQ(q.wait_pop(closed, 0), &a);
    EXPECT_FALSE(closed);
    EXPECT_EQ(q.wait_pop(closed, 0), &b);
    EXPECT_FALSE(closed);
    EXPECT_EQ(q.wait_pop(closed, 0), nullptr);
    EXPECT_TRUE(closed);
}

TEST(PriQueue, TerminateWakesEveryBlockedWaiter) {
    constexpr int waiters = 3;
    priqueue q(3, waiters);
    std::latch started(waiters);
    std::vector<int> closed_seen(waiters, 0);
    std::vector<std::thread> ts;
    for (int i = 0; i < waiters; ++i)
        ts.emplace_back([&, i] {
            started.count_down();
            bool closed = false;
            component* e = q.wait_pop(closed, 0);
            closed_seen[i] = e == nullptr && closed;
        });
    started.wait();
    q.terminate();
    for (auto& t : ts) t.join();
    EXPECT_EQ(closed_seen, std::vector<int>(waiters, 1));
}

TEST(PriQueue, TerminateWithoutWaitersLeavesABlockedWaitToThePut) {
    priqueue q(1, 0);
    q.terminate();
    elem a;
    std::thread t([&] {
        bool closed = false;
        EXPECT_EQ(q.wait_pop(closed, 0), &a);
        EXPECT_FALSE(closed);
    });
    q.push(0, &a);
    t.join();
}

TEST(PriQueue, PopWithoutWaitLeavesASurplusWakeThatFindsNothing) {
    priqueue q(1, 1);
    elem a;
    q.push(0, &a);
    EXPECT_EQ(q.pop(), &a);
    bool closed = true;
    EXPECT_EQ(q.wait_pop(closed, 0), nullptr);
    EXPECT_FALSE(closed);
}

TEST(PriQueue, DestructionDeletesQueuedElements) {
    elem::deleted = 0;
    {
        priqueue q(3, 1);
        q.push(0, new elem);
        q.push(2, new elem);
    }
    EXPECT_EQ(elem::deleted, 2);
}

}  // namespace
