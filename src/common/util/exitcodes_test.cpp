#include "util/exitcodes.h"

#include "flags/runstage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <set>
#include <string>

namespace {

TEST(ExitCodes, TableHoldsEveryCodeOnceWithItsNameAndText) {
    EXPECT_EQ(EXIT_MISC, 536870919u);
    EXPECT_EQ(EXIT_BAD_FLAGS, 0x20000002u);
    EXPECT_EQ(EXIT_LIMIT_EXCEEDED, 0x20000020u);
    EXPECT_EQ(EXIT_PLUGIN_ERROR_00, 0x20000032u);
    EXPECT_EQ(EXIT_PLUGIN_ERROR_14, 0x20000040u);

    std::set<uint32_t> codes;
    for (const auto& e : exitcode_table) EXPECT_TRUE(codes.insert(e.code).second) << e.name;
    EXPECT_EQ(codes.size(), 48u);
    for (uint32_t n = 0x21; n <= 0x31; ++n) EXPECT_EQ(find_exitcode(0x20000000 + n), nullptr);

    const exitcode_entry* e = find_exitcode(EXIT_PLUGIN_ERROR_07);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "EXIT_PLUGIN_ERROR_07");
    EXPECT_STREQ(e->text, "plugin error 07");
    EXPECT_STREQ(find_exitcode(EXIT_OK)->text, "success");
    EXPECT_STREQ(find_exitcode(EXIT_ABORT)->text, "externally aborted by INT or TERM signals");
}

TEST(ExitCodes, NameImageAndTextOfKnownAndUnknownCodes) {
    RunStage::reset();
    EXPECT_STREQ(exitcode_name().c_str(), "EXIT_OK/0");
    EXPECT_STREQ(exitcode_name(EXIT_MISC).c_str(), "EXIT_MISC/536870919");
    EXPECT_STREQ(exitcode_text(0).c_str(), "success");
    EXPECT_STREQ(exitcode_text(0x20000040).c_str(), "plugin error 14");
    EXPECT_STREQ(exitcode_text(0x20000041).c_str(), "other exit (536870977)");
    EXPECT_STREQ(exitcode_text(0x20000021).c_str(), "other exit (536870945)");
    EXPECT_EQ(exitcode_name(0x20000021).to_std_string().rfind("(other exit)/", 0), 0u);

    RunStage::process().startTermination(EXIT_ABORT, "test", false);
    EXPECT_STREQ(exitcode_name().c_str(), "EXIT_ABORT/536870933");
    RunStage::reset();
}

TEST(ExitCodes, StatusMappingRoundTripsEveryTableCode) {
    for (const auto& e : exitcode_table) {
        int status = exitcode_to_status(e.code);
        EXPECT_GE(status, 0);
        EXPECT_LE(status, 255);
        EXPECT_EQ(exitcode_from_status(status), e.code) << e.name;
    }
    EXPECT_EQ(exitcode_to_status(EXIT_BAD_FLAGS), 2);
    EXPECT_EQ(exitcode_to_status(EXIT_PLUGIN_ERROR_14), 0x40);
}

TEST(ExitCodes, StatusMappingNeverTurnsAFailureIntoSuccess) {
    struct { uint32_t code; int status; } cases[] = {
        {1, 1},                   // a plain status (the debug context's fatal exit)
        {0x20000100, 7},          // would be 0 when masked
        {0x30000000, 7},
        {0xFFFFFFFF, 7},
        {0x20000000, 7},
    };
    for (const auto& c : cases) EXPECT_EQ(exitcode_to_status(c.code), c.status) << std::hex << c.code;
    // Statuses outside the table come back unchanged.
    EXPECT_EQ(exitcode_from_status(0), 0u);
    EXPECT_EQ(exitcode_from_status(0x21), 0x21u);
    EXPECT_EQ(exitcode_from_status(127), 127u);
}

TEST(ExitCodes, ChildStatusIsMappedBackFromWaitpid) {
    struct { uint32_t code; } cases[] = {{EXIT_OK}, {EXIT_OK_WITH_ERRORS}, {EXIT_PLUGIN_ERROR_03}};
    for (const auto& c : cases) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) exit_with_code_now(c.code);
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_EQ(exitcode_from_wait_status(ws), c.code);
    }
    int signals[][2] = {{SIGINT, static_cast<int>(EXIT_SIGINT)},
                        {SIGTERM, static_cast<int>(EXIT_SIGTERM)},
                        {SIGKILL, static_cast<int>(EXIT_FATALSIGNAL)}};
    for (auto& s : signals) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(s[0], SIG_DFL);
            raise(s[0]);
            _exit(0);
        }
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_EQ(exitcode_from_wait_status(ws), static_cast<uint32_t>(s[1]));
    }
}

TEST(ExitCodesDeathTest, ExitWithCodeLeavesTheLowNumber) {
    EXPECT_EXIT(exit_with_code(EXIT_BAD_FLAGS), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(exit_with_code(0x20000100), ::testing::ExitedWithCode(7), "");
}

TEST(ExitCodes, SystemProfileToolCodes) {
    EXPECT_STREQ(kwz_exit_name(4), "UNKNOWN_ERROR");
    EXPECT_STREQ(kwz_exit_text(4), "An unknown error has occured.");
    EXPECT_STREQ(kwz_exit_text(64), kwz_exit_text(2));
    EXPECT_STREQ(kwz_exit_name(64), "EXIT_INVALID");
    EXPECT_STREQ(kwz_exit_name(2), "EXIT_PROCESSED_WITH_ERRORS");
    EXPECT_STREQ(kwz_exit_name(71), "EXIT_INVALID_DATETIME");
}

}  // namespace
