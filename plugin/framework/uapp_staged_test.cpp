#include "framework/uapp_staged.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/uclock.h"
#include "testing/log_capture.h"
#include "util/exitcodes.h"

namespace {

using RSM = uapp_staged::RunStageMultiple;

class StagedTermination : public testing::Test {
protected:
    StagedTermination() {
        RunStage::reset();
        uclock::use_stepped();
    }
    ~StagedTermination() override {
        RunStage::reset();
        uclock::reset();
    }
    // Spins (no sleep) until cond holds; false after a generous real-time bound.
    template <class C>
    static bool eventually(C cond) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!cond())
            if (std::chrono::steady_clock::now() > end) return false;
            else std::this_thread::yield();
        return true;
    }
    // Steps the clock and returns once the exit timer has looked at the new time and waits again.
    static void step_seen(int64_t seconds) {
        uint64_t looks = uclock::stepped_looks();
        uclock::step(seconds * uclock::ns_per_sec);
        ASSERT_TRUE(eventually([&] { return uclock::stepped_looks() >= looks + 2 || RunStage::stage() == RSTAGE_FINAL; }));
    }
    log_capture log;
};

TEST_F(StagedTermination, FirstRequestWinsAndTheStageNeverGoesBack) {
    RSM rs;
    EXPECT_FALSE(rs.setStageFinal("early", true));
    EXPECT_FALSE(rs.setStageDone(RSTAGE_WRAPUP, "early", true));
    EXPECT_EQ(RunStage::stage(), RSTAGE_RUNNING);
    EXPECT_EQ(log.count("setStageFinal: not yet in exit staging"), 1);

    EXPECT_TRUE(rs.startTermination(EXIT_CANCELED, "first", true));
    EXPECT_EQ(RunStage::stage(), RSTAGE_WRAPUP);
    EXPECT_FALSE(rs.startTermination(EXIT_ABORT, "second", true));
    EXPECT_EQ(RunStage::exit_code(), EXIT_CANCELED);
    EXPECT_EQ(log.count("already terminating (request by TID"), 1);

    // Settings after the start change nothing.
    rs.setTimeout(5, true);
    rs.skipWrapup(true, true);
    EXPECT_EQ(RunStage::timeout_secs(), 270u);
    EXPECT_FALSE(RunStage::wrapup_skipped());

    EXPECT_TRUE(rs.setStageFinal("done", true));
    EXPECT_EQ(RunStage::stage(), RSTAGE_FINAL);
    EXPECT_FALSE(rs.setStageFinal("again", true));
    EXPECT_FALSE(rs.setStageDone(RSTAGE_WRAPUP, "late", true));
    EXPECT_EQ(RunStage::stage(), RSTAGE_FINAL);
    EXPECT_EQ(RunStage::exit_code(), EXIT_CANCELED);
    EXPECT_EQ(rs.describe().to_std_string(), "[stage:RSTAGE_FINAL/2 excode:EXIT_CANCELED/536870925 skipwrap:f]");
}

TEST_F(StagedTermination, CodesOutsideTheTableBecomeExitMisc) {
    struct code_case {
        uint32_t given, recorded;
    } cases[] = {{5, EXIT_MISC}, {0, EXIT_OK}, {EXIT_PLUGIN_ERROR_14, EXIT_PLUGIN_ERROR_14}, {0x20000041, EXIT_MISC},
                 {EXIT_AUTH_FAIL, EXIT_AUTH_FAIL}};
    for (const code_case& c : cases) {
        RunStage::reset();
        RSM rs;
        rs.skipWrapup(true, false);
        EXPECT_TRUE(rs.startTermination(c.given, "test", false));
        EXPECT_EQ(RunStage::exit_code(), c.recorded) << c.given;
        EXPECT_EQ(RunStage::stage(), RSTAGE_FINAL) << "skip wrap-up goes to final at once";
    }
}

TEST_F(StagedTermination, ExitTimerEndsAnOverrunningWrapUp) {
    RSM rs;
    ASSERT_TRUE(rs.startTermination(EXIT_MISC, "test", true));
    ASSERT_EQ(RunStage::stage(), RSTAGE_WRAPUP);
    step_seen(260);
    EXPECT_EQ(RunStage::stage(), RSTAGE_WRAPUP);
    step_seen(9);
    EXPECT_EQ(RunStage::stage(), RSTAGE_WRAPUP);
    uclock::step(11 * uclock::ns_per_sec);
    EXPECT_TRUE(eventually([] { return RunStage::stage() == RSTAGE_FINAL; }));
    EXPECT_TRUE(eventually([&] { return log.count("reason: timer trigger") > 0; }));
    EXPECT_EQ(RunStage::exit_code(), EXIT_MISC);
}

TEST_F(StagedTermination, ShorterTimeoutSetBeforeTheStart) {
    RSM rs;
    rs.setTimeout(30, false);
    ASSERT_TRUE(rs.startTermination(EXIT_CANCELED, "test", false));
    step_seen(20);
    EXPECT_EQ(RunStage::stage(), RSTAGE_WRAPUP);
    uclock::step(20 * uclock::ns_per_sec);
    EXPECT_TRUE(eventually([] { return RunStage::stage() == RSTAGE_FINAL; }));
}

TEST_F(StagedTermination, EndingTheRunStageWakesAndJoinsTheTimer) {
    // Stepped time never moves here: the timer ends only because it is woken.
    {
        RSM rs;
        ASSERT_TRUE(rs.startTermination(EXIT_CANCELED, "test", false));
    }
    EXPECT_EQ(RunStage::stage(), RSTAGE_WRAPUP);
}

TEST_F(StagedTermination, ConstructionDuringTerminationOnlyLogs) {
    {
        RSM first;
        first.startTermination(EXIT_SIGTERM, "first", false);
    }
    log.clear();
    RSM second;
    EXPECT_EQ(log.count("already terminating (request by TID"), 1);
    EXPECT_EQ(log.count("reason: construction"), 1);
    EXPECT_EQ(RunStage::stage(), RSTAGE_WRAPUP);
    EXPECT_EQ(RunStage::exit_code(), EXIT_SIGTERM);
}

}  // namespace
