#include "flags/uapp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <unistd.h>
#include <functional>
#include <stdexcept>

#include "diag/debug.h"
#include "util/exitcodes.h"

namespace {

TEST(Uapp, ToolTables) {
    EXPECT_EQ(uapp::toolid("C:\\Program Files\\Q\\bin\\QVTAR.EXE"), 2);
    EXPECT_EQ(uapp::toolid("qvhypervvss"), 38);
    EXPECT_EQ(uapp::toolid("qvhypervglr.exe"), 39);
    EXPECT_EQ(uapp::toolid("qvmsgprint"), 0);
    EXPECT_STREQ(uapp::toolname(35).c_str(), "qvmsgprint");
    EXPECT_STREQ(uapp::toolname(1).c_str(), "");
    EXPECT_STREQ(uapp::toolname(50).c_str(), "");
    EXPECT_STREQ(uapp::toolname(49).c_str(), "hkspod");
    EXPECT_EQ(uapp::toolid("nothing"), 0);
    EXPECT_STREQ(uapp::version_text(5), "VERSION_NOT_SET");
    EXPECT_STREQ(uapp::version_text(1), "7.2.1-32");
    EXPECT_STREQ(uapp::version_text(0), "NO_VERSION");
}

TEST(Uapp, MalformedTriggerIsRefused) {
    testing::internal::CaptureStderr();
    uapp::set_memman_trigger("name,T");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("uapp::set_memman_trigger(trigger:'name,T') not a valid trigger"), std::string::npos);
}

// A program whose run is the given function. Every test that builds one runs in a child process:
// the application object owns the process's diagnostics.
class test_app : public uapp {
public:
    explicit test_app(std::function<uint32_t()> body, const char* name = "qvhypervvss")
        : uapp(name, 1), body_(std::move(body)) {}
    uint32_t run() override { return body_(); }

private:
    std::function<uint32_t()> body_;
};

[[noreturn]] void run_program(std::function<uint32_t()> body) {
    uint32_t code = 0;
    {
        test_app app(std::move(body));
        code = app.saferun(false);
    }
    uapp::exit_process(code);
}

using UappDeathTest = ::testing::Test;

TEST_F(UappDeathTest, ExitCodesLeaveTheProcessAsTheirNumber) {
    EXPECT_EXIT(run_program([] { return EXIT_OK; }), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run_program([] { return EXIT_OK_WITH_ERRORS; }), ::testing::ExitedWithCode(0x14), "");
    EXPECT_EXIT(run_program([]() -> uint32_t {
                    if (uapp::current() == nullptr || uapp::current()->program_name() != "qvhypervvss")
                        return EXIT_MISC;
                    return uapp::current()->version().appversion() == ustring("7.2.1-32") ? EXIT_OK : EXIT_MISC;
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(UappDeathTest, SetUpInstallsTheMessageCatalogue) {
    EXPECT_EXIT(run_program([]() -> uint32_t {
                    const char* text = debug::error_text(debug::current(), 5008);
                    return std::strcmp(text, "Logging to %s") == 0 ? EXIT_OK : EXIT_MISC;
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(UappDeathTest, EscapedExceptionsGiveTheUnhandledExitCode) {
    EXPECT_EXIT(run_program([]() -> uint32_t { throw std::runtime_error("boom"); }),
                ::testing::ExitedWithCode(0x19), "Unhandled Std Exception in boom");
    EXPECT_EXIT(run_program([]() -> uint32_t { throw 42; }), ::testing::ExitedWithCode(0x19),
                "Unhandled Exception");
}

TEST_F(UappDeathTest, FaultAfterCancellationKeepsTheCancelCode) {
    EXPECT_EXIT(run_program([]() -> uint32_t {
                    uapp::cancel(EXIT_CANCELED);
                    std::raise(SIGSEGV);
                    return EXIT_OK;
                }),
                ::testing::ExitedWithCode(0x0D), "Windows structured exception");
    EXPECT_EXIT(run_program([]() -> uint32_t {
                    std::raise(SIGSEGV);
                    return EXIT_OK;
                }),
                ::testing::ExitedWithCode(0x19), "Windows structured exception");
}

TEST_F(UappDeathTest, FatalErrorEndsWithTheRecordedCode) {
    EXPECT_EXIT(run_program([]() -> uint32_t { uapp::fatal("cannot go on: %s", "disk"); }),
                ::testing::ExitedWithCode(0x15), "cannot go on: disk");
    // A cancellation in progress does not soften a fatal error.
    EXPECT_EXIT(run_program([]() -> uint32_t {
                    uapp::cancel(EXIT_CANCELED);
                    uapp::fatal("after the cancel");
                }),
                ::testing::ExitedWithCode(0x15), "after the cancel");
}

TEST_F(UappDeathTest, MissingStaticSetUpCancelsButStillRuns) {
    EXPECT_EXIT(run_program([]() -> uint32_t { return RunStage::exit_code(); }),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            uapp::static_setup_marker = 0;
            run_program([]() -> uint32_t { return RunStage::exit_code(); });
        },
        ::testing::ExitedWithCode(0x15), "C\\+\\+ global constructors have not been called!");
}

char arg0[] = "qvhypervvss";
char arg1[] = "--memman=CHECK";
char* memman_argv[] = {arg0, arg1, nullptr};

class memman_app : public uapp {
public:
    memman_app() : uapp(uapp::tool_qvhypervvss, 1, 2, memman_argv) { setup_from(nullptr, 1); }
    uint32_t run() override { return program_name() == "qvhypervvss" ? EXIT_OK : EXIT_MISC; }
};

[[noreturn]] void run_memman_app() {
    // The memory report is written into the current directory: keep it out of the tree.
    char dir[] = "/tmp/qvmemXXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
    setenv("MEMMAN", "stats", 1);
    uint32_t code;
    {
        memman_app a;
        code = a.saferun(false);
    }
    uapp::exit_process(code);
}

TEST_F(UappDeathTest, MemoryModeFromTheCommandLineWinsOverTheEnvironment) {
    EXPECT_EXIT(run_memman_app(), ::testing::ExitedWithCode(0), "Found MEMMAN=CHECK");
}

TEST_F(UappDeathTest, NoSignalHandlersForListedPrograms) {
    EXPECT_EXIT(
        {
            setenv("NOSIGHANDLERS", "qvtar,QVHYPERVVSS", 1);
            run_program([]() -> uint32_t { return uapp::current()->nosighandlers() ? EXIT_OK : EXIT_MISC; });
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("NOSIGHANDLERS", "qvtar", 1);
            run_program([]() -> uint32_t { return uapp::current()->nosighandlers() ? EXIT_MISC : EXIT_OK; });
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Uapp, InterruptStartsTerminationWithAbortAndSetsTheCancelEvent) {
    RunStage::reset();
    uapp::install_cancel_handler();
    uapp::install_cancel_handler();  // once is enough
    for (int sig : {SIGTERM, SIGINT}) {
        RunStage::reset();
        ASSERT_EQ(raise(sig), 0);
        // The watcher thread makes the request; the wait reads the process clock.
        EXPECT_TRUE(RunStage::wait_cancel(60000)) << sig;
        EXPECT_EQ(RunStage::exit_code(), EXIT_ABORT) << sig;
        EXPECT_NE(RunStage::stage(), RSTAGE_RUNNING) << sig;
    }
    uapp::remove_cancel_handler();
    RunStage::reset();
}

}  // namespace
