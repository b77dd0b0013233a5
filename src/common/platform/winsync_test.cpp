#include "platform/winsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "host/kobject.h"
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
    // Not yet: the waiter has 1 ms to go. Once it has looked at the stepped time it must still
    // be waiting.
    const uint64_t looks = uclock::stepped_looks();
    until([&] { return uclock::stepped_looks() >= looks + 2 || r.finished; });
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

TEST_F(WinSync, AutoResetPulseReleasesOneWaiter) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> released{0};
    runner a([&] { if (WaitForSingleObject(ev, 1000) == WAIT_OBJECT_0) ++released; });
    runner b([&] { if (WaitForSingleObject(ev, 1000) == WAIT_OBJECT_0) ++released; });
    until([&] { return platform::waiters(ev) == 2; });
    PulseEvent(ev);
    until([&] { return released.load() == 1; });
    EXPECT_EQ(platform::waiters(ev), 1);
    uclock::step_ms(1000);  // the other one times out
    until([&] { return a.finished && b.finished; });
    EXPECT_EQ(released, 1);
    CloseHandle(ev);
}

TEST_F(WinSync, SemaphoreCountsAndRefusesOverflow) {
    EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    ASSERT_NE(s, nullptr);
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(prev, 1);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(prev, 2);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(s);
}

TEST_F(WinSync, WaitForAnyTakesLowestSignalledIndex) {
    HANDLE h[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                   CreateSemaphoreW(nullptr, 1, 5, nullptr),
                   CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);  // semaphore used up
    ResetEvent(h[2]);
    DWORD result = 0;
    {
        runner r([&] { result = WaitForMultipleObjects(3, h, FALSE, INFINITE); });
        until([&] { return platform::waiters(h[0]) == 1; });
        SetEvent(h[0]);
    }
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(platform::waiters(h[1]), 0);  // a completed wait leaves no trace on the others
    for (HANDLE x : h) CloseHandle(x);
}

TEST_F(WinSync, WaitForAllNeedsEveryObjectAtOnce) {
    HANDLE h[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                   CreateSemaphoreW(nullptr, 0, 5, nullptr)};
    DWORD result = 0;
    {
        runner r([&] { result = WaitForMultipleObjects(2, h, TRUE, INFINITE); });
        until([&] { return platform::waiters(h[1]) == 1; });
        SetEvent(h[0]);
        // One of two is not enough, and the event stays set for the waiter.
        EXPECT_EQ(platform::waiters(h[0]), 1);
        ReleaseSemaphore(h[1], 1, nullptr);
    }
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_TIMEOUT);  // both were consumed
    EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_TIMEOUT);
    HANDLE twice[2] = {h[0], h[0]};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (HANDLE x : h) CloseHandle(x);
}

TEST_F(WinSync, BadHandlesFailCleanly) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(ev));
    HANDLE again = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // may reuse the slot
    const struct {
        HANDLE h;
    } bad[] = {{ev}, {nullptr}, {INVALID_HANDLE_VALUE}, {reinterpret_cast<HANDLE>(0x12345670)}};
    for (const auto& b : bad) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(b.h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(b.h, 0), WAIT_FAILED);
        EXPECT_FALSE(CloseHandle(b.h));
    }
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    EXPECT_FALSE(SetEvent(sem));  // not an event
    CloseHandle(sem);
    CloseHandle(again);
}

TEST_F(WinSync, ClosingAHandleWhileAnotherThreadWaitsIsSafe) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD result = 0;
    runner r([&] { result = WaitForSingleObject(ev, 100); });
    until([&] { return platform::waiters(ev) == 1; });
    EXPECT_TRUE(CloseHandle(ev));
    uclock::step_ms(100);
    until([&] { return r.finished.load(); });
    EXPECT_EQ(result, WAIT_TIMEOUT);
}

TEST_F(WinSync, TicksAndSleepFollowTheClock) {
    uclock::use_stepped(int64_t(0xFFFFFFFFu) * uclock::ns_per_ms);  // the 32-bit count wraps next
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
    uclock::step_ms(2);
    EXPECT_EQ(GetTickCount(), 1u);
    EXPECT_EQ(GetTickCount64(), 0x100000001ull);
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    EXPECT_EQ(c.QuadPart / f.QuadPart, 0x100000001ll / 1000);
    uclock::use_autostep();
    Sleep(60000);
    EXPECT_EQ(GetTickCount64(), 0x100000001ull + 60000);
    EXPECT_NE(GetCurrentThreadId(), 0u);
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, GetCurrentThreadId());
}

}  // namespace
