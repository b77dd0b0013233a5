#include "util/signposts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/uclock.h"
#include "testing/log_capture.h"

namespace {

TEST(Signposts, BaseDoesNothingAndKeepsItsContext) {
    signposts_base b(7, 9);
    b.after_login(1);
    b.cycles_started();
    EXPECT_EQ(b.context1(), 7);
    EXPECT_EQ(b.context2(), 9);
}

TEST(Signposts, EachMilestoneTracesAndStaysReached) {
    log_capture log;
    signposts_uevent s(0, 0);
    signposts_base& base = s;
    for (int m = 0; m < signposts_uevent::milestones; ++m)
        EXPECT_FALSE(s.wait(static_cast<signposts_uevent::milestone>(m), 0));
    base.after_login(3);
    base.caches_setup(4);
    base.cycles_started();
    base.work_done(5);
    base.report_done(6);
    base.report_done(6);
    EXPECT_EQ(log.count("signposts_uevent::after_login(3)"), 1);
    EXPECT_EQ(log.count("signposts_uevent::caches_setup(4)"), 1);
    EXPECT_EQ(log.count("signposts_uevent::cycles_started()"), 1);
    EXPECT_EQ(log.count("signposts_uevent::work_done(5)"), 1);
    EXPECT_EQ(log.count("signposts_uevent::report_done(6)"), 2);
    // A waiter that comes after the milestone returns at once, every time.
    for (int m = 0; m < signposts_uevent::milestones; ++m) {
        EXPECT_TRUE(s.wait(static_cast<signposts_uevent::milestone>(m), 0));
        EXPECT_TRUE(s.wait(static_cast<signposts_uevent::milestone>(m), INFINITE));
    }
}

TEST(Signposts, WaiterTimesOutOnTheProcessClockAndWakesOnTheMilestone) {
    uclock::use_stepped();
    signposts_uevent s(0, 0);
    std::atomic<int> result{-1};
    int64_t start = uclock::now();
    std::thread waiter([&] { result = s.wait(signposts_uevent::work, 5000) ? 1 : 0; });
    // Time moves only when the test steps it: the waiter gives up once 5 s of the clock went by.
    while (result.load() == -1) {
        uclock::step_ms(250);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_GE(uclock::now() - start, 5000 * uclock::ns_per_ms);

    std::thread late([&] { result = s.wait(signposts_uevent::work, INFINITE) ? 1 : 0; });
    s.work_done(1);
    late.join();
    EXPECT_EQ(result.load(), 1);
    uclock::reset();
}

}  // namespace
