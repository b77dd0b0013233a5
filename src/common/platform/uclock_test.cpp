#include "platform/uclock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class Clock : public ::testing::Test {
protected:
    void TearDown() override { uclock::reset(); }
};

constexpr int64_t sec = uclock::ns_per_sec;

TEST_F(Clock, SteppedTimeMovesOnlyWhenStepped) {
    uclock::use_stepped(100 * sec);
    uclock::set_wall(1700000000 * sec);
    EXPECT_EQ(uclock::now(), 100 * sec);
    EXPECT_EQ(uclock::now(), 100 * sec);
    uclock::step_ms(1500);
    EXPECT_EQ(uclock::now(), 101500 * uclock::ns_per_ms);
    EXPECT_EQ(uclock::wall(), 1700000001500 * uclock::ns_per_ms);  // wall time moves along
    uclock::step(-5);
    uclock::advance_to(50 * sec);  // never backwards
    EXPECT_EQ(uclock::now_ms(), 101500);
}

TEST_F(Clock, SteppedSleepReturnsOncePastItsDeadline) {
    uclock::use_stepped(0);
    std::atomic<bool> woke{false};
    const uint64_t before = uclock::stepped_looks();
    std::thread t([&] {
        uclock::sleep_ms(200);
        woke = true;
    });
    // Once the sleeper is waiting, 199 ms is not enough: it sees the step and sleeps on.
    while (uclock::stepped_looks() == before) std::this_thread::yield();
    uclock::step_ms(199);
    const uint64_t looks = uclock::stepped_looks();
    while (uclock::stepped_looks() < looks + 2 && !woke) std::this_thread::yield();
    EXPECT_FALSE(woke);
    uclock::step_ms(1);
    t.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(uclock::now(), 200 * uclock::ns_per_ms);
}

TEST_F(Clock, WaitEndsByNotifyOrByDeadline) {
    uclock::use_stepped(0);
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::thread t([&] {
        std::lock_guard<std::mutex> g(mu);
        ready = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lk(mu);
        EXPECT_TRUE(uclock::wait_for(lk, cv, uclock::forever, [&] { return ready; }));
    }
    t.join();
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_FALSE(uclock::wait_until(lk, cv, 0, [] { return false; }));  // deadline already due
}

TEST_F(Clock, AutostepCompletesTimeoutsAtOnce) {
    uclock::use_autostep();
    const int64_t t0 = uclock::now();
    uclock::sleep(3600 * sec);  // an hour, instantly
    EXPECT_EQ(uclock::now(), t0 + 3600 * sec);
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_FALSE(uclock::wait_for(lk, cv, 30 * sec, [] { return false; }));
    EXPECT_EQ(uclock::now(), t0 + 3630 * sec);
}

TEST_F(Clock, ScaleSpeedsUpSleepsAndTime) {
    uclock::set_scale(1000);
    const int64_t t0 = uclock::now();
    const auto r0 = std::chrono::steady_clock::now();
    uclock::sleep(2 * sec);  // about 2 ms of real time
    const auto real = std::chrono::steady_clock::now() - r0;
    EXPECT_GE(uclock::now() - t0, 2 * sec);
    EXPECT_LT(real, std::chrono::seconds(1));
}

TEST_F(Clock, ResetRestoresMachineTime) {
    uclock::use_stepped(5);
    uclock::reset();
    EXPECT_EQ(uclock::current_mode(), uclock::mode::real);
    const int64_t a = uclock::now();
    const int64_t b = uclock::now();
    EXPECT_LE(a, b);
    EXPECT_GT(a, 5);
}

}  // namespace
