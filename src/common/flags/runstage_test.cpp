#include "flags/runstage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "diag/ulock.h"
#include "util/exitcodes.h"

namespace {

class RunStageTest : public testing::Test {
protected:
    RunStageTest() { RunStage::reset(); }
    ~RunStageTest() override { RunStage::reset(); }
    RunStage& rs = RunStage::process();
};

TEST_F(RunStageTest, StartsRunningWithExitOk) {
    EXPECT_EQ(RunStage::stage(), RSTAGE_RUNNING);
    EXPECT_TRUE(RunStage::exit_ok());
    EXPECT_TRUE(RunStage::succeeded());
    EXPECT_FALSE(RunStage::abort_now());
    EXPECT_FALSE(RunStage::failed());
    EXPECT_STREQ(rs.describe().c_str(), "[excode:EXIT_OK/0]");
}

struct termination_case {
    uint32_t code;
    bool skip_wrapup;
    int stage;
    bool cancelled, succeeded, failed, abort_now;
};

TEST_F(RunStageTest, TerminationRequestsSetStageAndQueries) {
    const termination_case cases[] = {
        {EXIT_SIGINT, false, RSTAGE_WRAPUP, true, false, false, false},
        {EXIT_SIGINT, true, RSTAGE_WRAPUP, true, false, false, true},
        {EXIT_LIMIT_EXCEEDED, false, RSTAGE_WRAPUP, true, false, false, false},
        {EXIT_ABORT, false, RSTAGE_FINAL, false, false, true, true},
        {EXIT_OK_WITH_ERRORS, false, RSTAGE_FINAL, false, true, false, false},
        {EXIT_MISC, false, RSTAGE_FINAL, false, false, true, true},
    };
    for (const auto& c : cases) {
        RunStage::reset();
        rs.skipWrapup(c.skip_wrapup, false);
        EXPECT_TRUE(rs.startTermination(c.code, "test", false));
        EXPECT_EQ(RunStage::exit_code(), c.code);
        EXPECT_EQ(RunStage::stage(), c.stage) << c.code;
        EXPECT_EQ(RunStage::cancelled(), c.cancelled) << c.code;
        EXPECT_EQ(RunStage::succeeded(), c.succeeded) << c.code;
        EXPECT_EQ(RunStage::failed(), c.failed) << c.code;
        EXPECT_EQ(RunStage::abort_now(), c.abort_now) << c.code;
    }
}

TEST_F(RunStageTest, LaterRequestsNeverLowerTheCodeOrTheStage) {
    // A failure after a cancellation moves on to final and replaces the code.
    rs.startTermination(EXIT_CANCELED, "cancel", false);
    rs.startTermination(EXIT_ABORT, "corrupt stream", true);
    EXPECT_EQ(RunStage::stage(), RSTAGE_FINAL);
    EXPECT_EQ(RunStage::exit_code(), EXIT_ABORT);
    // A cancellation or a success afterwards changes neither.
    rs.startTermination(EXIT_SIGTERM, "signal", false);
    rs.startTermination(EXIT_OK_WITH_ERRORS, "done", false);
    rs.startTermination(EXIT_OK, "done", false);
    EXPECT_EQ(RunStage::stage(), RSTAGE_FINAL);
    EXPECT_EQ(RunStage::exit_code(), EXIT_ABORT);
    EXPECT_STREQ(rs.describe().c_str(), "[excode:EXIT_ABORT/536870933]");
    // Another failure replaces a failure.
    rs.startTermination(EXIT_MISC, "misc", false);
    EXPECT_EQ(RunStage::exit_code(), EXIT_MISC);

    RunStage::reset();
    rs.setStageFinal("stop", false);
    rs.startTermination(EXIT_SIGINT, "late cancel", false);
    EXPECT_EQ(RunStage::stage(), RSTAGE_FINAL);
    EXPECT_EQ(RunStage::exit_code(), EXIT_SIGINT);
}

TEST_F(RunStageTest, ConcurrentRequestsKeepTheMostSevere) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([this, i] {
            for (int k = 0; k < 200; ++k)
                rs.startTermination(i == 3 && k == 100 ? EXIT_ABORT : EXIT_SIGINT, "t", false);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(RunStage::exit_code(), EXIT_ABORT);
    EXPECT_EQ(RunStage::stage(), RSTAGE_FINAL);
}

TEST_F(RunStageTest, CancelEventWakesWaiters) {
    EXPECT_FALSE(RunStage::wait_cancel(1));
    std::thread waiter([] { EXPECT_TRUE(RunStage::wait_cancel(0)); });
    rs.startTermination(EXIT_CANCELED, "uapp cancel", false);
    RunStage::cancel_event().set();
    RunStage::cancel_event().set();  // setting twice is harmless
    waiter.join();
    EXPECT_TRUE(RunStage::wait_cancel(1));
}

TEST_F(RunStageTest, Names) {
    EXPECT_STREQ(rs.stagename(RSTAGE_RUNNING).c_str(), "running");
    EXPECT_STREQ(rs.stagename(RSTAGE_WRAPUP).c_str(), "wrap-up");
    EXPECT_STREQ(rs.stagename(RSTAGE_FINAL).c_str(), "final");
    EXPECT_STREQ(rs.stagename(7).c_str(), "other stage (7)");
    EXPECT_STREQ(RunStage::stage_id(RSTAGE_WRAPUP).c_str(), "RSTAGE_WRAPUP/1");
    EXPECT_STREQ(RunStage::stage_id(7).c_str(), "(unknown stage)/7");
    rs.startTermination(0x20000021, "odd", false);
    EXPECT_STREQ(rs.describe().c_str(), "[excode:(other exit)/536870945]");
}

}  // namespace
