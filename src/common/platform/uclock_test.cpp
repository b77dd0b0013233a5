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
    std::thread t([&] {
        uclock::sleep_ms(200);
        woke = true;
    });
    uclock::step_ms(199);
    for (int i = 0; i < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The sleeper may not have started yet; it only must not have finished.
    EXPECT_FALSE(woke);
    // Keep stepping until the sleeper is done: a sleeper that only starts now takes its deadline
    // from the stepped time, so a single step could leave it waiting for ever.
    while (!woke) {
        uclock::step_ms(1000);
        std::this_thread::yield();
    }
    t.join();
    EXPECT_TRUE(woke);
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
