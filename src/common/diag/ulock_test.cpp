#include "diag/ulock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "host/kobject.h"
#include "platform/uclock.h"

namespace {

template <class C>
void until(C cond) {
    while (!cond()) std::this_thread::yield();
}

class Locks : public ::testing::Test {
protected:
    void SetUp() override { uclock::use_stepped(0); }
    void TearDown() override { uclock::reset(); }
};

TEST_F(Locks, GuardReleasesOnException) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    try {
        critsec_guard g(&cs);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    BOOL free_for_others = FALSE;
    std::thread([&] {
        free_for_others = TryEnterCriticalSection(&cs);
        if (free_for_others) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(free_for_others);
    DeleteCriticalSection(&cs);
}

TEST_F(Locks, EventStaysSetUntilReset) {
    uevent e;
    EXPECT_FALSE(e.wait(0));  // never created: fails at once
    e.set();                  // and does nothing
    e.create();
    ASSERT_NE(e.handle(), nullptr);
    EXPECT_FALSE(e.wait(0));
    e.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(INFINITE));
    e.reset();
    EXPECT_FALSE(e.wait(0));
    e.close();
    EXPECT_EQ(e.handle(), nullptr);
    EXPECT_FALSE(e.wait(INFINITE));
}

TEST_F(Locks, EventWaitTimesOutOnTheClockAndPulseReleasesWaiters) {
    uevent e;
    e.create();
    std::atomic<int> results{0};  // bit 0: timed-out wait false; bit 1: pulsed wait true
    std::thread timed([&] {
        if (!e.wait(250)) results |= 1;
    });
    until([&] { return platform::waiters(e.handle()) == 1; });
    uclock::step_ms(250);
    timed.join();
    std::thread pulsed([&] {
        if (e.wait(INFINITE)) results |= 2;
    });
    until([&] { return platform::waiters(e.handle()) == 1; });
    e.pulse();
    pulsed.join();
    EXPECT_EQ(results, 3);
    EXPECT_FALSE(e.wait(0));  // a pulse leaves the event not set
}

template <class M>
class RwMutex : public Locks {};
using mutex_types = ::testing::Types<rwmutex, rwmutex_blocknewreaders>;
TYPED_TEST_SUITE(RwMutex, mutex_types);

// Readers share the lock; a waiting writer gets in only when the last reader has left.
TYPED_TEST(RwMutex, WriterWaitsForEveryReader) {
    TypeParam m;
    m.readlock();
    std::atomic<bool> second_in{false}, second_go{false}, wrote{false};
    std::thread reader([&] {
        m.readlock();  // does not wait: the readers hold the permit already
        second_in = true;
        until([&] { return second_go.load(); });
        m.readunlock();
    });
    until([&] { return second_in.load(); });
    std::thread writer([&] {
        m.writelock();
        wrote = true;
        m.writeunlock();
    });
    until([&] { return platform::waiters(m.permit()) == 1; });
    m.readunlock();
    EXPECT_EQ(platform::waiters(m.permit()), 1);  // one reader left: the permit is still out
    EXPECT_FALSE(wrote);
    second_go = true;
    reader.join();
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(WaitForSingleObject(m.permit(), 0), WAIT_OBJECT_0);  // one unit, back home
    ReleaseSemaphore(m.permit(), 1, nullptr);
}

TYPED_TEST(RwMutex, ReadersWaitForTheWriter) {
    TypeParam m;
    m.writelock();
    std::atomic<int> reads{0};
    std::thread first([&] {
        m.readlock();
        ++reads;
        m.readunlock();
    });
    until([&] { return platform::waiters(m.permit()) == 1; });
    std::thread second([&] {
        m.readlock();
        ++reads;
        m.readunlock();
    });
    EXPECT_EQ(reads, 0);
    m.writeunlock();
    first.join();
    second.join();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(platform::waiters(m.permit()), 0);
}

// A shared guard and its copy hold the readers' permit between them; an exclusive guard holds it
// alone, and a guard without a lock does nothing.
TYPED_TEST(RwMutex, ScopeGuardsTakeAndReleaseTheirKindOfLock) {
    TypeParam m;
    {
        rscope shared(&m, false);
        {
            rscope again(shared);  // a second reader: the permit stays out once
            EXPECT_FALSE(again.exclusive());
            EXPECT_EQ(WaitForSingleObject(m.permit(), 0), WAIT_TIMEOUT);
        }
        EXPECT_EQ(WaitForSingleObject(m.permit(), 0), WAIT_TIMEOUT);  // the first reader holds on
    }
    EXPECT_EQ(WaitForSingleObject(m.permit(), 0), WAIT_OBJECT_0);
    ReleaseSemaphore(m.permit(), 1, nullptr);
    std::optional<rscope> writer;
    writer.emplace(&m, true);
    EXPECT_TRUE(writer->exclusive());
    std::atomic<bool> read{false};
    std::thread reader([&] {
        rscope r(&m, false);
        read = true;
    });
    until([&] { return platform::waiters(m.permit()) == 1; });
    EXPECT_FALSE(read);
    writer.reset();
    reader.join();
    EXPECT_TRUE(read);
    { rscope none(nullptr, true); }
    EXPECT_EQ(WaitForSingleObject(m.permit(), 0), WAIT_OBJECT_0);
    ReleaseSemaphore(m.permit(), 1, nullptr);
}

}  // namespace
