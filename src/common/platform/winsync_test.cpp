#include "platform/winsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/uclock.h"

namespace {

// Every test runs on the stepped clock: nothing here waits for real time to pass.
class WinSync : public ::testing::Test {
protected:
    void SetUp() override { uclock::use_stepped(int64_t(1000) * uclock::ns_per_sec); }
    void TearDown() override { uclock::reset(); }
};

// Runs f on a thread and reports when it has finished.
struct runner {
    std::atomic<bool> finished{false};
    std::thread t;
    template <class F>
    explicit runner(F f) : t([this, f] { f(); finished = true; }) {}
    ~runner() { t.join(); }
};

// Spins (yielding) until cond holds; the tests use it only for conditions that hold promptly.
template <class C>
void until(C cond) {
    while (!cond()) std::this_thread::yield();
}

TEST_F(WinSync, CriticalSectionIsRecursiveAndExcludesOthers) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));  // same thread enters again
    BOOL other = TRUE;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);  // still held once
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}

TEST_F(WinSync, ManualAndAutoResetEvents) {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE autoev = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(autoev, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);  // initially set
    EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_TIMEOUT);   // a satisfied wait reset it
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(autoev));
}

TEST_F(WinSync, SetEventWakesBlockedWaiter) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD result = 0;
    {
        runner r([&] { result = WaitForSingleObject(ev, INFINITE); });
        SetEvent(ev);
    }
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);  // the waiter consumed the signal
    CloseHandle(ev);
}

TEST_F(WinSync, TimedWaitEndsWhenSteppedTimePassesDeadline) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD result = 0;
    runner r([&] { result = WaitForSingleObject(ev, 5000); });
    until([&] { return platform::waiters(ev) == 1; });
    uclock::step_ms(4999);
    // Not yet: the waiter has 1 ms to go; give it a chance to (wrongly) return.
    for (int i = 0; i < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(r.finished);
    uclock::step_ms(1);
    until([&] { return r.finished.load(); });
    EXPECT_EQ(result, WAIT_TIMEOUT);
    CloseHandle(ev);
}

TEST_F(WinSync, PulseReleasesCurrentWaitersAndLeavesEventReset) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> released{0};
    {
        std::vector<std::unique_ptr<runner>> rs;
        for (int i = 0; i < 3; ++i)
            rs.push_back(std::make_unique<runner>([&] {
                if (WaitForSingleObject(ev, INFINITE) == WAIT_OBJECT_0) ++released;
            }));
        until([&] { return platform::waiters(ev) == 3; });
        EXPECT_TRUE(PulseEvent(ev));
    }
    EXPECT_EQ(released, 3);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(ev);
}

}  // namespace
