#include "strings/queue.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "platform/uclock.h"
#include "testing/log_capture.h"
#include "testing/testmsg.h"

namespace {

struct item : component {
    static inline int deleted = 0;
    explicit item(int64_t k = 0) : k(k) {}
    ~item() override { ++deleted; }
    int64_t key() override { return k; }
    int64_t k;
};

struct by_key : prell::queue::visitor {
    int64_t want;
    explicit by_key(int64_t w) : want(w) {}
    bool test(component* e) override { return static_cast<item*>(e)->k == want; }
};

std::vector<int64_t> keys_of(prell::queue& q) {
    struct collect : prell::queue::visitor {
        std::vector<int64_t> out;
        bool test(component* e) override {
            out.push_back(static_cast<item*>(e)->k);
            return true;
        }
    } c;
    q.walk(c);
    return c.out;
}

TEST(Queue, PushPopFrontAndRemoveIf) {
    for (bool locked : {true, false}) {
        prell::queue q(locked);
        EXPECT_EQ(q.pop(), nullptr);
        by_key none(1);
        EXPECT_EQ(q.remove_if(none), nullptr);
        item a(1), b(2), c(3), d(4);
        EXPECT_EQ(q.push(&a), 1u);
        q.push(&b);
        q.push(&c);
        EXPECT_EQ(q.push(&d), 4u);
        by_key middle(2), last(4);
        EXPECT_EQ(q.remove_if(middle), &b);
        EXPECT_EQ(b.qnext, nullptr);
        EXPECT_EQ(b.qprev, nullptr);
        EXPECT_EQ(q.remove_if(last), &d);
        EXPECT_EQ(q.size(), 2u);
        EXPECT_EQ(q.front(), &a);
        EXPECT_EQ(q.pop(), &a);
        EXPECT_EQ(q.front(), &c);
        q.push(&a);  // a popped element is free again
        EXPECT_EQ(keys_of(q), (std::vector<int64_t>{3, 1}));
        EXPECT_EQ(q.pop(), &c);
        EXPECT_EQ(q.pop(), &a);
        EXPECT_EQ(q.pop(), nullptr);
        EXPECT_EQ(q.size(), 0u);
    }
}

TEST(Queue, OrderedInsertsPlaceEqualKeysAheadOrBehind) {
    item k5(5), k3(3), k7(7), second5(5);
    {
        prell::fastqueue q;
        q.insert_ordered(&k5);
        q.insert_ordered(&k3);
        q.insert_ordered(&k7);
        q.insert_ordered(&second5);
        EXPECT_EQ(keys_of(q), (std::vector<int64_t>{3, 5, 5, 7}));
        EXPECT_EQ(q.pop(), &k3);
        EXPECT_EQ(q.pop(), &second5);  // ahead of the first 5
        while (q.pop() != nullptr) {
        }
    }
    {
        prell::queue q;
        q.insert_ordered_from_back(&k5);
        q.insert_ordered_from_back(&k3);
        q.insert_ordered_from_back(&k7);
        q.insert_ordered_from_back(&second5);
        EXPECT_EQ(q.pop(), &k3);
        EXPECT_EQ(q.pop(), &k5);  // the second 5 goes behind
        EXPECT_EQ(q.pop(), &second5);
        EXPECT_EQ(q.pop(), &k7);
    }
    {
        prell::queue q;
        item neg(-1), big(int64_t(1) << 40);
        q.insert_ordered(&big);
        q.insert_ordered(&neg);  // signed comparison
        EXPECT_EQ(q.pop(), &neg);
        EXPECT_EQ(q.pop(), &big);
    }
}

TEST(Queue, WalkStopsAtTheRefusingElement) {
    prell::queue q;
    item a(1), b(2), c(3);
    q.push(&a);
    q.push(&b);
    q.push(&c);
    struct refuse_second : prell::queue::visitor {
        int seen = 0;
        bool test(component*) override { return ++seen < 2; }
    } v;
    EXPECT_EQ(q.walk(v), 2u);
    while (q.pop() != nullptr) {
    }
}

TEST(Queue, PushingALinkedElementIsReportedAndRelinked) {
    log_capture log;
    prell::queue q;
    item a(1), b(2);
    q.push(&a);
    q.push(&b);
    q.pop();
    a.qnext = &b;  // stale link
    q.push(&a);
    EXPECT_EQ(log.count("e->backward == 0 && e->forward == 0"), 1);
    EXPECT_EQ(q.pop(), &b);
    EXPECT_EQ(q.pop(), &a);
}

class EmptySignal : public ::testing::Test {
protected:
    void SetUp() override { sem = CreateSemaphoreW(nullptr, 0, 100, nullptr); }
    void TearDown() override { CloseHandle(sem); }
    int signals() {
        int n = 0;
        while (WaitForSingleObject(sem, 0) == WAIT_OBJECT_0) ++n;
        return n;
    }
    HANDLE sem = nullptr;
};

TEST_F(EmptySignal, SignalsOnceWhenNothingOrOnlyTheExceptionIsLeft) {
    prell::queue q;
    q.signal_when_empty(&sem, nullptr);
    EXPECT_EQ(signals(), 1);  // empty: at once

    item a(1), b(2), c(3);
    q.push(&a);
    q.signal_when_empty(&sem, &a);
    EXPECT_EQ(signals(), 1);  // only the excepted element

    q.push(&b);
    q.push(&c);
    q.signal_when_empty(&sem, nullptr);
    EXPECT_EQ(signals(), 0);
    q.pop();
    q.pop();
    EXPECT_EQ(signals(), 0);
    q.pop();
    EXPECT_EQ(signals(), 1);
    q.push(&a);
    q.pop();
    EXPECT_EQ(signals(), 0);  // disarmed by its one signal

    q.push(&a);
    q.push(&b);
    q.signal_when_empty(&sem, &b);
    by_key first(1);
    q.remove_if(first);  // leaves only b
    EXPECT_EQ(signals(), 1);
    q.pop();
}

TEST_F(EmptySignal, DestroyingAQueueDeletesItsElementsAndReleasesTheSignal) {
    item::deleted = 0;
    {
        prell::queue q;
        q.push(new item(1));
        q.push(new item(2));
        q.push(new item(3));
        q.signal_when_empty(&sem, nullptr);
        EXPECT_EQ(signals(), 0);
    }
    EXPECT_EQ(item::deleted, 3);
    EXPECT_EQ(signals(), 1);
}

TEST(Queue, DumpTracesKeysBothWays) {
    log_capture log;
    prell::queue q;
    item a(1), b(-2);
    q.push(&a);
    q.push(&b);
    q.dump();
    EXPECT_EQ(log.count("1 => -2 => "), 1);
    EXPECT_EQ(log.count("-2 => 1 => "), 1);
    q.pop();
    q.pop();
}

testmsgp make(int producer, int index, unsigned prio = 0, int32_t order = 0) {
    return make_testmsg(producer, index, prio, order);
}

using testqueue = basic_msgqueue<testmsgp>;

TEST(MsgQueue, HigherPriorityLevelsLeaveFirst) {
    basic_dbmsgqueue<testmsgp> q;
    EXPECT_EQ(q.setting1(), 115);
    EXPECT_FALSE(q.pending());
    EXPECT_FALSE(q.haslevel(-1) || q.haslevel(3));
    q.enqueue(make(0, 1, 1));  // low
    q.enqueue(make(0, 2, 0));  // normal
    q.enqueue(make(0, 3, 2));  // normal
    q.enqueue(make(0, 4, 3));  // high
    EXPECT_TRUE(q.has_level(0) && q.has_level(1) && q.has_level(2));
    EXPECT_FALSE(q.has_level(-1) || q.has_level(3));
    EXPECT_EQ(q.size(), 4u);
    EXPECT_EQ(q.count(), 4u);
    EXPECT_TRUE(q.pending() && q.haslevel(2));
    std::vector<int> order;
    bool term = true;
    testmsgp m;
    while (q.nonempty()) order.push_back(q.dequeue(m, term)->index);
    EXPECT_EQ(order, (std::vector<int>{4, 2, 3, 1}));
    EXPECT_FALSE(term);
}

TEST(MsgQueue, OrderedEnqueueSortsWithinALevel) {
    testqueue q(0, 1, 0);
    q.enqueue_ordered(make(0, 1, 0, 30));
    q.enqueue_ordered(make(0, 2, 0, -5));
    q.enqueue_ordered(make(0, 3, 0, 10));
    testmsgp m;
    bool term;
    EXPECT_EQ(q.dequeue(m, term)->index, 2);
    EXPECT_EQ(q.dequeue(m, term)->index, 3);
    EXPECT_EQ(q.dequeue(m, term)->index, 1);
}

TEST(MsgQueue, OversizedMessagesAreRefusedUnlessExempt) {
    log_capture log;
    testqueue q(0, 1, 0);
    testmsgp big = make(0, 9);
    big->size = 1001;
    try {
        q.enqueue(big);
        FAIL() << "no exception";
    } catch (const server_exception& e) {
        EXPECT_EQ(e.code(), 19u);
    }
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(log.count("msgqueue::enqueue message data too large size=1001 max=1000 msg=msg 9"), 1);
    EXPECT_EQ(big->refcount(), 1);  // the refused message keeps no extra reference
    big->command = 346;
    q.enqueue(big);
    q.enqueue_ordered(make(0, 10));  // no size check
    EXPECT_EQ(q.size(), 2u);
}

TEST(MsgQueue, TimeOutAndTerminationYieldMarkedEmptyMessages) {
    testqueue q(0, 2, 0);
    uclock::use_autostep();
    int64_t t0 = uclock::now();
    testmsgp m;
    bool term = true;
    q.timed_dequeue(m, term, 100);
    EXPECT_GE(uclock::now() - t0, 100 * uclock::ns_per_ms);
    uclock::reset();
    ASSERT_TRUE(m);
    EXPECT_FALSE(term);
    EXPECT_EQ(m->kind, 3);
    EXPECT_EQ(m->seq, 8765u);
    EXPECT_EQ(m->flags & 0x100, 0x100u);

    q.enqueue(make(0, 1));
    q.terminate();
    EXPECT_EQ(q.dequeue(m, term)->index, 1);  // queued messages still come first
    EXPECT_FALSE(term);
    q.dequeue(m, term);
    EXPECT_TRUE(term);
    EXPECT_EQ(m->kind, 8);
    EXPECT_EQ(m->seq, 5678u);
    q.timed_dequeue(m, term, 0);
    EXPECT_TRUE(term);
    EXPECT_EQ(m->kind, 3);
}

TEST(MsgQueue, ProducersAndConsumersOnThreadsHandEachMessageOnceInOrder) {
    constexpr int producers = 4, consumers = 3, per_producer = 5000;
    testqueue q(0, consumers, 0);
    std::latch start(producers + consumers);
    std::vector<std::vector<testmsgp>> got(consumers);
    std::vector<std::thread> ts;
    for (int c = 0; c < consumers; ++c)
        ts.emplace_back([&, c] {
            start.arrive_and_wait();
            for (;;) {
                testmsgp m;
                bool term;
                q.dequeue(m, term);
                if (term) break;
                if (m->producer >= 0) got[c].push_back(m);
            }
        });
    std::vector<std::thread> ps;
    for (int p = 0; p < producers; ++p)
        ps.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < per_producer; ++i) q.enqueue(make(p, i));
        });
    for (auto& t : ps) t.join();
    q.terminate();
    for (auto& t : ts) t.join();

    std::vector<std::vector<int>> seen(producers, std::vector<int>(per_producer, 0));
    for (auto& list : got) {
        std::vector<int> last(producers, -1);
        for (auto& m : list) {
            // One consumer sees each producer's messages in the order they were queued.
            EXPECT_GT(m->index, last[m->producer]);
            last[m->producer] = m->index;
            ++seen[m->producer][m->index];
        }
    }
    for (auto& s : seen)
        for (int n : s) ASSERT_EQ(n, 1);
    EXPECT_EQ(q.size(), 0u);
}

TEST(MsgQueue, DestroyingTheQueueReleasesQueuedMessages) {
    testmsgp m = make(0, 1);
    {
        testqueue q(0, 1, 0);
        q.enqueue(m);
        EXPECT_EQ(m->refcount(), 2);
    }
    EXPECT_EQ(m->refcount(), 1);
}

}  // namespace
