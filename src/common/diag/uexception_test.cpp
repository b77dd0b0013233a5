#include "diag/uexception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <csignal>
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
    EXPECT_STREQ(server_exception(5).message().c_str(), "server_exception(5)");
    EXPECT_TRUE(server_exception(28).access_refused());
    EXPECT_FALSE(server_exception(1).access_refused());
    server_exception::code_name = [](uint32_t c) -> const char* { return c == 5 ? "MSG_ERR_AUTH_FAIL" : nullptr; };
    EXPECT_STREQ(server_exception(5).message().c_str(), "server_exception(MSG_ERR_AUTH_FAIL)");
    server_exception::code_name = nullptr;
    const uexception& base = ux;
    EXPECT_STREQ(base.message().c_str(), ux.message().c_str());
}

TEST(Uexception, CodeNames) {
    EXPECT_STREQ(exception_code_name(0xC0000005), "ACCESS_VIOLATION");
    EXPECT_STREQ(exception_code_name(0xC00000FD), "STACK_OVERFLOW");
    EXPECT_STREQ(exception_code_name(0xC000FFFF), "QUENDEL_TRACE");
    EXPECT_STREQ(exception_code_name(0x12345678), "- unknown exception code -");
}

TEST(WinSexception, FaultInWorkerThreadIsReportedAndTheProcessGoesOn) {
    debug d("test", false, false, true);
    d.no_console_echo = true;
    std::vector<std::string> lines;
    d.set_line_callback([](void* u, unsigned, const char* t, size_t n) {
        static_cast<std::vector<std::string>*>(u)->emplace_back(t, n);
    }, &lines);
    debug* old = debug::set_current(&d);
    forbidden_page page;
    uint32_t code = 0, tid = 0;
    std::thread([&] {
        try {
            win_sexception::run_guarded([&] { touch(static_cast<volatile int*>(page.p)); });
        } catch (const win_sexception& e) {
            code = e.code();
            tid = e.thread_id();
            EXPECT_FALSE(e.backtrace().empty());
            e.report("threadimpl::runthread()", 2);
        }
    }).join();
    debug::set_current(old);
    d.set_line_callback(nullptr, nullptr);
    EXPECT_EQ(code, 0xC0000005u);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("threadimpl::runthread() - Windows structured exception "
                                    "ACCESS_VIOLATION in threadID " + std::to_string(tid)));
    EXPECT_THAT(lines[1], HasSubstr(" 0: "));
}

TEST(WinSexception, DeepStacksGiveAtMost101Frames) {
    forbidden_page page;
    try {
        win_sexception::run_guarded([&] { recurse_then_fault(200, static_cast<volatile int*>(page.p)); });
        FAIL() << "no fault";
    } catch (const win_sexception& e) {
        EXPECT_EQ(e.backtrace().size(), 101);
    }
    // Guards nest and come off cleanly: an ordinary exception passes through.
    EXPECT_THROW(win_sexception::run_guarded([] { throw named_exception("x"); }), named_exception);
    EXPECT_FALSE(win_sexception::ubacktraceme().empty());
}

volatile int never = -1;

__attribute__((noinline)) int recurse_for_ever(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == never) return 0;
    return recurse_for_ever(depth + 1) + frame[0];
}

TEST(WinSexception, StackOverflowInAGuardedThreadIsNamed) {
    // A small stack runs out quickly; the handler works on the guard's alternate stack.
    uint32_t code = 0;
    auto body = [](void* out) -> void* {
        try {
            win_sexception::run_guarded([] { recurse_for_ever(0); });
        } catch (const win_sexception& e) {
            *static_cast<uint32_t*>(out) = e.code();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, body, &code), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_STREQ(exception_code_name(code), "STACK_OVERFLOW");
}

TEST(WinSexception, ArithmeticFaultsAreNamed) {
    try {
        win_sexception::run_guarded([] { raise(SIGFPE); });
        FAIL() << "no fault";
    } catch (const win_sexception& e) {
        EXPECT_THAT(exception_code_name(e.code()), testing::AnyOf(testing::StartsWith("FLT_"),
                                                                 testing::StartsWith("INT_")));
    }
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
