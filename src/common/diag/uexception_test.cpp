#include "diag/uexception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "diag/debug.h"

namespace {

using testing::HasSubstr;

// A page no one may touch: the fault is certain and no sanitizer rewrites it.
struct forbidden_page {
    void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ~forbidden_page() { munmap(p, 4096); }
};

__attribute__((noinline)) void touch(volatile int* p) { *p = 1; }

__attribute__((noinline)) int recurse_then_fault(int depth, volatile int* p) {
    if (depth == 0) {
        touch(p);
        return 0;
    }
    volatile int keep = depth;  // keeps each level a real frame
    int r = recurse_then_fault(depth - 1, p);
    return r + keep;
}

TEST(Uexception, MessagesOfTheClassTree) {
    unix_exception ux(2);
    EXPECT_EQ(ux.error_number(), 2);
    EXPECT_THAT(ux.message().c_str(), testing::StartsWith("Unix exception "));
    EXPECT_THAT(ux.message().c_str(), testing::EndsWith("\n"));
    EXPECT_STREQ(named_exception("tcpsock::timeout").message().c_str(), "tcpsock::timeout exception\n");
    const auto names = server_exception::code_name;
    server_exception::code_name = nullptr;
    EXPECT_STREQ(server_exception(5).message().c_str(), "server_exception(error (5))");
    EXPECT_TRUE(server_exception(28).access_refused());
    EXPECT_FALSE(server_exception(1).access_refused());
    server_exception::code_name = [](uint32_t c) -> const char* { return c == 5 ? "MSG_ERR_AUTH_FAIL" : nullptr; };
    EXPECT_STREQ(server_exception(5).message().c_str(), "server_exception(MSG_ERR_AUTH_FAIL)");
    server_exception::code_name = names;
    const uexception& base = ux;
    EXPECT_STREQ(base.message().c_str(), ux.message().c_str());
}

TEST(Uexception, CodeNames) {
    EXPECT_STREQ(exception_code_name(0xC0000005), "ACCESS_VIOLATION");
    EXPECT_STREQ(exception_code_name(0xC00000FD), "STACK_OVERFLOW");
    EXPECT_STREQ(exception_code_name(0xC000FFFF), "QUENDEL_TRACE");
    EXPECT_STREQ(exception_code_name(0x12345678), "- unknown exception code -");
}

// A guarded fault ends the process with status 25 (EXIT_UNHANDLEDEXCEPTION) unless the
// application installs its own.
constexpr int unhandled_status = 0x19;

// The contents of a file ("" when missing).
std::string read_file(const std::string& path) {
    std::string s;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        fclose(f);
    }
    return s;
}

TEST(WinSexceptionDeathTest, GuardedFaultInAWorkerIsReportedToTheDebugLogAndEndsTheProcess) {
    char dir[] = "/tmp/faultlogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/dbg.log";
    EXPECT_EXIT(
        {
            auto* d = new debug("test", false, false, true);
            d->no_console_echo = true;
            debug::set_current(d);
            debug::set_logfile(d, log.c_str());
            forbidden_page page;
            std::thread([&] {
                win_sexception::run_guarded([&] { touch(static_cast<volatile int*>(page.p)); },
                                            "threadimpl::runthread()");
            }).join();
            _exit(0);  // never reached: the fault ends the process
        },
        ::testing::ExitedWithCode(unhandled_status),
        "threadimpl::runthread\\(\\) - Windows structured exception ACCESS_VIOLATION in threadID [0-9]+\n"
        "0: [^\n]+\n");
    // The same report went straight into the debug log.
    const std::string text = read_file(log);
    EXPECT_THAT(text, HasSubstr("threadimpl::runthread() - Windows structured exception ACCESS_VIOLATION"));
    EXPECT_THAT(text, HasSubstr("\n0: "));
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(WinSexceptionDeathTest, GuardedFaultUnderAHeldLockStillReportsAndEnds) {
    // The frames the fault skips hold a lock the ordinary log path takes: the report must not
    // need it. alarm() turns a hang into a death by signal, which the exit code check refuses.
    EXPECT_EXIT(
        {
            alarm(20);
            auto* d = new debug("test", false, false, true);
            debug::set_current(d);
            static std::mutex held;
            d->set_line_callback([](void*, unsigned, const char*, size_t) { std::lock_guard<std::mutex> g(held); },
                                 nullptr);
            forbidden_page page;
            win_sexception::run_guarded([&] {
                std::lock_guard<std::mutex> g(held);
                touch(static_cast<volatile int*>(page.p));
            });
            _exit(0);
        },
        ::testing::ExitedWithCode(unhandled_status), "Windows structured exception ACCESS_VIOLATION");
}

TEST(WinSexceptionDeathTest, ApplicationStatusDecidesTheEnd) {
    EXPECT_EXIT(
        {
            win_sexception::fault_status = [] { return 13; };
            win_sexception::run_guarded([] { raise(SIGSEGV); });
            _exit(0);
        },
        ::testing::ExitedWithCode(13), "");
}

TEST(WinSexceptionDeathTest, DeepStacksGiveAtMost101Frames) {
    EXPECT_EXIT(
        {
            forbidden_page page;
            win_sexception::run_guarded([&] { recurse_then_fault(200, static_cast<volatile int*>(page.p)); });
            _exit(0);
        },
        // Frame 100 is the last line: 101 frames of the 200 levels.
        ::testing::ExitedWithCode(unhandled_status), "\n100: [^\n]*\n$");
}

TEST(WinSexception, GuardsNestAndPassOrdinaryExceptionsThrough) {
    EXPECT_THROW(win_sexception::run_guarded([] {
        win_sexception::run_guarded([] { throw named_exception("x"); }, "inner");
    }), named_exception);
    EXPECT_FALSE(win_sexception::ubacktraceme().empty());
    win_sexception::pointers p;
    p.code = EXC_ACCESS_VIOLATION;
    try {
        win_sexception::translate(p.code, p);
    } catch (const win_sexception& e) {
        EXPECT_EQ(e.code(), 0xC0000005u);
    }
}

volatile int never = -1;

__attribute__((noinline)) int recurse_for_ever(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == never) return 0;
    return recurse_for_ever(depth + 1) + frame[0];
}

TEST(WinSexceptionDeathTest, StackOverflowInAGuardedThreadIsNamed) {
    // A small stack runs out quickly; the handler works on the guard's alternate stack.
    EXPECT_EXIT(
        {
            auto body = [](void*) -> void* {
                win_sexception::run_guarded([] { recurse_for_ever(0); });
                return nullptr;
            };
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 256 * 1024);
            pthread_t t;
            if (pthread_create(&t, &attr, body, nullptr) == 0) pthread_join(t, nullptr);
            _exit(0);
        },
        ::testing::ExitedWithCode(unhandled_status), "Windows structured exception STACK_OVERFLOW");
}

TEST(WinSexceptionDeathTest, ArithmeticFaultsAreNamed) {
    EXPECT_EXIT(
        {
            win_sexception::run_guarded([] { raise(SIGFPE); });
            _exit(0);
        },
        ::testing::ExitedWithCode(unhandled_status), "Windows structured exception (FLT|INT)_");
}

TEST(WinSexceptionDeathTest, UnguardedFaultIsReportedAndEndsTheProcess) {
    EXPECT_DEATH(
        {
            win_sexception::install_handlers();
            forbidden_page page;
            touch(static_cast<volatile int*>(page.p));
        },
        "Unhandled exception ACCESS_VIOLATION \\[0xc0000005\\], stack trace:\n0: ");
    EXPECT_DEATH(
        {
            win_sexception::install_handlers();
            std::thread([] { throw named_exception("lost"); }).join();
        },
        "Unhandled exception - unknown exception code - \\[0xe06d7363\\], stack trace:\n0: ");
}

}  // namespace
