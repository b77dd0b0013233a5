#include "util/waitqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/uclock.h"

namespace {

struct item : component {
    explicit item(int v) : value(v) {}
    int64_t key() override { return value; }
    int value;
};

int value_of(component* c) { return static_cast<item*>(c)->value; }

struct clock_reset {
    ~clock_reset() { uclock::reset(); }
};

TEST(WaitQueue, TimedWaitOnAnEmptyQueueEndsOnTheClock) {
    clock_reset r;
    uclock::use_autostep();
    waitqueue q;
    const int64_t before = uclock::now();
    bool closed = true;
    EXPECT_EQ(q.waitpop_for(closed, 250), nullptr);
    EXPECT_FALSE(closed);
    EXPECT_GE(uclock::now() - before, 250 * uclock::ns_per_ms);
    closed = true;
    EXPECT_EQ(q.waitfront_for(closed, 10), nullptr);
    EXPECT_FALSE(closed);
}

TEST(WaitQueue, ElementsComeOutInOrderAndFrontLeavesThemQueued) {
    waitqueue q;
    q.push(new item(1));
    q.push(new item(2));
    bool closed = true;
    component* f = q.waitfront(closed);
    EXPECT_EQ(value_of(f), 1);
    EXPECT_EQ(q.waitfront(closed), f);
    EXPECT_FALSE(closed);
    component* a = q.waitpop(closed);
    component* b = q.waitpop_for(closed, 5);
    EXPECT_EQ(value_of(a), 1);
    EXPECT_EQ(value_of(b), 2);
    delete a;
    delete b;
    q.insert_ordered(new item(9));
    q.insert_ordered(new item(3));
    q.insert_ordered_from_back(new item(5));
    for (int want : {3, 5}) {
        component* c = q.waitpop_for(closed, 5);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(value_of(c), want);
        delete c;
    }
    // The element left in the queue is deleted with it.
}

TEST(WaitQueue, CloseWakesEveryWaitingConsumer) {
    waitqueue q;
    std::atomic<int> woke{0}, closed_seen{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 5; ++i)
        consumers.emplace_back([&] {
            bool closed = false;
            component* e = q.waitpop(closed);
            ++woke;
            if (e == nullptr && closed) ++closed_seen;
            delete e;
        });
    q.close();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(woke, 5);
    EXPECT_EQ(closed_seen, 5);
    EXPECT_TRUE(q.isclosed());
}

TEST(WaitQueue, ClosedQueueStillHandsOutItsElements) {
    waitqueue q;
    q.push(new item(7));
    q.close();
    bool closed = true;
    component* e = q.waitpop(closed);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(closed);
    delete e;
    EXPECT_EQ(q.waitpop(closed), nullptr);
    EXPECT_TRUE(closed);
    EXPECT_EQ(q.waitfront(closed), nullptr);
    EXPECT_TRUE(closed);
    q.push(new item(8));  // producers may still push
    EXPECT_EQ(value_of(q.waitfront(closed)), 8);
}

TEST(WaitQueue, RemovedElementLeavesAnEmptyWakeUp) {
    struct match : prell::queue::visitor {
        bool test(component* e) override { return value_of(e) == 4; }
    } m;
    waitqueue q;
    q.push(new item(4));
    component* e = q.remove_if(m);
    ASSERT_NE(e, nullptr);
    delete e;
    bool closed = true;
    EXPECT_EQ(q.waitpop(closed), nullptr);  // the unit is still counted
    EXPECT_FALSE(closed);
}

TEST(WaitQueue, BoundedQueueBlocksTheProducerUntilThereIsRoom) {
    waitqueue q(2);
    q.push(new item(1));
    q.push(new item(2));
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        q.push(new item(3));
        pushed = true;
    });
    EXPECT_FALSE(pushed);
    EXPECT_LE(q.size(), 2u);
    bool closed;
    delete q.waitpop(closed);
    producer.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(q.size(), 2u);
}

TEST(WaitQueue, HoldsMoreThanAMillionElements) {
    waitqueue q;
    std::vector<item> items;
    items.reserve(1000005);
    for (int i = 0; i < 1000005; ++i) items.emplace_back(i);
    for (auto& it : items) q.push(&it);
    bool closed;
    for (int i = 0; i < 1000005; ++i) ASSERT_EQ(q.waitpop_for(closed, 1), &items[i]);
    EXPECT_EQ(q.size(), 0u);
}

TEST(WaitQueue, ManyProducersAndConsumersLoseNothing) {
    waitqueue q(64);
    constexpr int producers = 4, per = 5000;
    std::atomic<long> sum{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> t;
    for (int p = 0; p < producers; ++p)
        t.emplace_back([&, p] {
            for (int i = 1; i <= per; ++i) q.push(new item(p * per + i));
        });
    for (int c = 0; c < 4; ++c)
        t.emplace_back([&] {
            for (;;) {
                bool closed = false;
                component* e = q.waitpop(closed);
                if (e == nullptr) {
                    if (closed) return;
                    continue;
                }
                sum += value_of(e);
                delete e;
                if (++taken == producers * per) q.close();
            }
        });
    for (auto& th : t) th.join();
    const long n = producers * per;
    EXPECT_EQ(sum, n * (n + 1) / 2);
}

}  // namespace
