#include "diag/threadbase.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diag/uexception.h"
#include "diag/xflag.h"
#include "flags/runstage.h"
#include "platform/uclock.h"
#include "testing/log_capture.h"
#include "util/exitcodes.h"

namespace {

// A thread whose body is a function; the test keeps the object.
class fnthread : public threadbase {
public:
    explicit fnthread(std::function<void()> fn, const char* name = nullptr)
        : threadbase(name ? ustring(name) : ustring("(none)")), fn_(std::move(fn)) {}
    ~fnthread() override { wait(); }  // fn_ is this class's: join before it goes
    void body() override { fn_(); }

private:
    std::function<void()> fn_;
};

class ThreadbaseTest : public ::testing::Test {
protected:
    ThreadbaseTest() { debug::current()->thread_lines = true; }
    // log_capture's lines are gone before its context ends the main thread's record, which
    // writes a line when thread lines are on.
    ~ThreadbaseTest() override { debug::current()->thread_lines = false; }
    log_capture log;
};

bool task_alive(int tid) {
    struct stat st;
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

TEST_F(ThreadbaseTest, NamesTheThreadForDebuggersAndTheLog) {
    char shortname[32] = {};
    std::string debugname;
    int seen_tid = 0;
    fnthread t(
        [&] {
            pthread_getname_np(pthread_self(), shortname, sizeof shortname);
            debugname = debug::thread_record(debug::current())->name.c_str();
            seen_tid = static_cast<int>(gettid());
        },
        "abcdefghijk");
    EXPECT_EQ(t.threadnum(), -1);
    t.start();
    t.wait();
    EXPECT_STREQ(shortname, "abcdefgh");
    EXPECT_EQ(debugname, "test.abcdefghijk");  // the creator's name, '.', its own name
    EXPECT_EQ(t.os_tid(), seen_tid);
    EXPECT_EQ(t.tid(), seen_tid);
    EXPECT_GE(t.threadnum(), 32);
    EXPECT_STREQ(t.getname().c_str(), "abcdefghijk");
    EXPECT_EQ(log.count("Startup, pid="), 1);
    // Log lines name the thread by its object's name; the record keeps the joined one.
    EXPECT_EQ(log.count("Thread finished abcdefghijk"), 1);
    EXPECT_EQ(log.count("test.abcdefghijk"), 0);
}

TEST_F(ThreadbaseTest, ChildInheritsItsCreatorsThreadName) {
    std::string inner;
    fnthread outer([&] {
        fnthread child([&] { inner = debug::thread_record(debug::current())->name.c_str(); }, "child");
        child.start();
    }, "outer");
    outer.start();
    outer.wait();
    EXPECT_EQ(inner, "outer.child");
}

TEST_F(ThreadbaseTest, ThreadNumbersAreReusedLastInFirstOut) {
    int nums[3];
    for (int& n : nums) {
        fnthread t([] {});
        t.start();
        t.wait();
        n = t.threadnum();
    }
    EXPECT_EQ(nums[1], nums[0]);
    EXPECT_EQ(nums[2], nums[0]);

    // Threads alive at the same time never share a number.
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    fnthread a([gate] { gate.wait(); });
    fnthread b([gate] { gate.wait(); });
    a.start();
    b.start();
    EXPECT_NE(a.threadnum(), b.threadnum());
    go.set_value();
}

// Fault mended: a body that throws used to keep its thread number and its debug record for
// good; both must be released like on a normal return, whatever the body failed with.
TEST_F(ThreadbaseTest, FailingBodyIsLoggedAndReleasesNumberAndRecord) {
    struct kase {
        std::function<void()> body;
        const char* line;
    };
    struct myexc : uexception {
        ustring message() const override { return ustring("from uexception"); }
    };
    const kase cases[] = {
        {[] { throw 42; }, "threadimpl::runthread Unknown exception"},
        {[] { throw std::runtime_error("boom"); }, "threadimpl::runthread Exception boom"},
        {[] { throw myexc(); }, "threadimpl::runthread Exception from uexception"},
    };
    for (const kase& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        fnthread bad(c.body, "bad");
        bad.start();
        bad.wait();
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_EQ(log.count("Thread finished bad"), 1);

        fnthread next([] {});
        next.start();
        next.wait();
        EXPECT_EQ(next.threadnum(), bad.threadnum());
    }
}

// A hardware fault in a body cannot be survived (the frames it skips may hold locks and leave
// data half-changed): it is reported under the thread's label and ends the process.
TEST_F(ThreadbaseTest, HardwareFaultInABodyEndsTheProcessAfterItsReport) {
    EXPECT_EXIT(
        {
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            fnthread bad([page] { *static_cast<volatile int*>(page) = 1; }, "bad");
            bad.start();
            bad.wait();
            _exit(0);
        },
        ::testing::ExitedWithCode(exitcode_to_status(EXIT_UNHANDLEDEXCEPTION)),
        "threadimpl::runthread\\(\\) - Windows structured exception ACCESS_VIOLATION in threadID [0-9]+\n0: ");
}

TEST_F(ThreadbaseTest, WaitReturnsAtOnceWhenNotRunning) {
    fnthread never([] {});
    never.wait();  // never started
    fnthread t([] {});
    t.start();
    t.wait();
    t.wait();  // second join
    SUCCEED();
}

TEST_F(ThreadbaseTest, DestructorJoinsAThreadTheOwnerDidNotWaitFor) {
    std::atomic<bool> done{false};
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    {
        auto* t = new fnthread([&, gate] {
            gate.wait();
            done = true;
        });
        t->start();
        go.set_value();
        delete t;
    }
    EXPECT_TRUE(done);
}

// A detached thread deletes its own object on its own thread when its body returns.
class selfdeleting : public threadbase {
public:
    selfdeleting(std::promise<int>* destroyed_on, std::shared_future<void> gate)
        : destroyed_on_(destroyed_on), gate_(std::move(gate)) {}
    ~selfdeleting() override { destroyed_on_->set_value(static_cast<int>(gettid())); }
    void body() override {
        body_tid = static_cast<int>(gettid());
        gate_.wait();
    }
    std::atomic<int> body_tid{0};

private:
    std::promise<int>* destroyed_on_;
    std::shared_future<void> gate_;
};

TEST_F(ThreadbaseTest, DetachedThreadDestroysItselfOnItsOwnThread) {
    std::promise<int> destroyed;
    std::promise<void> go;
    auto* t = new selfdeleting(&destroyed, go.get_future().share());
    t->start();
    const int tid = t->os_tid();
    t->detach();
    go.set_value();
    EXPECT_EQ(destroyed.get_future().get(), tid);
}

TEST_F(ThreadbaseTest, DetachAfterTheBodyReturnedDestroysTheObjectAtOnce) {
    std::promise<int> destroyed;
    std::promise<void> go;
    go.set_value();
    auto* t = new selfdeleting(&destroyed, go.get_future().share());
    t->start();
    const int tid = t->os_tid();
    while (task_alive(tid)) std::this_thread::yield();
    std::future<int> f = destroyed.get_future();
    t->detach();  // the thread is gone: nobody else would delete it
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(f.get(), static_cast<int>(gettid()));
}

TEST_F(ThreadbaseTest, LowPriorityIsBelowTheProcess) {
    const int base = getpriority(PRIO_PROCESS, 0);
    int seen = 0;
    fnthread* self = nullptr;
    fnthread t([&] {
        self->setlowpriority();
        seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    self = &t;
    t.start();
    t.wait();
    EXPECT_EQ(seen, base >= 19 ? base : base + 1);
}

TEST(Threadvar, EachThreadSeesItsOwnValue) {
    threadvar v;
    int a = 1, b = 2;
    EXPECT_EQ(v.get(), nullptr);
    v.set(&a);
    void* seen_before = &a;
    void* seen_after = nullptr;
    std::thread other([&] {
        seen_before = v.get();
        v.set(&b);
        seen_after = v.get();
    });
    other.join();
    EXPECT_EQ(seen_before, nullptr);
    EXPECT_EQ(seen_after, &b);
    EXPECT_EQ(v.get(), &a);
}

TEST(Threadvar, RefusedSlotNeverTouchesAnother) {
    log_capture log;
    threadvar first;
    int a = 1, b = 2;
    first.set(&a);
    std::vector<std::unique_ptr<threadvar>> many;  // more than the system has slots
    for (int i = 0; i < PTHREAD_KEYS_MAX + 8; ++i) many.push_back(std::make_unique<threadvar>());
    for (auto& v : many) v->set(&b);
    EXPECT_EQ(first.get(), &a);
    EXPECT_EQ(many.back()->get(), nullptr);
    EXPECT_GE(log.count("Unable to allocate a thread-local slot"), 1);
}

// ---- cancellable sleep, on the autostepping clock: every sleep completes at once and moves
// the clock by its length, so the clock shows exactly how long was slept.

class SleepTest : public ::testing::Test {
protected:
    SleepTest() {
        RunStage::reset();
        uclock::use_autostep();
        start_ = uclock::now();
        xflag[19] |= 0x80;
    }
    ~SleepTest() override {
        xflag[19] &= ~0x80u;
        uclock::reset();
        RunStage::reset();
    }
    int64_t slept_ms() const { return (uclock::now() - start_) / uclock::ns_per_ms; }

    static int64_t start_;
    log_capture log;
};
int64_t SleepTest::start_ = 0;

TEST_F(SleepTest, SleepsTheWholeTimeWhileRunning) {
    const struct {
        unsigned ms;
    } cases[] = {{0}, {999}, {1000}, {2500}};
    for (const auto& c : cases) {
        start_ = uclock::now();
        EXPECT_TRUE(threadbase::threadsleep_with_cancel_check(c.ms));
        EXPECT_EQ(slept_ms(), c.ms);
    }
    EXPECT_EQ(log.count("threadbase::threadsleep_with_cancel_check - Total slept 2500 msec"), 1);
    EXPECT_EQ(log.count("threadbase::threadsleep_with_cancel_check - Request to sleep 999 msec."), 1);
}

TEST_F(SleepTest, StopSeenBeforeTheNextSlice) {
    // The stop comes 1.2 s in: slices of 500 and 1000 ms are slept, the third is not.
    auto stop_after_1200 = [] { return (uclock::now() - start_) >= 1200 * uclock::ns_per_ms; };
    EXPECT_FALSE(threadbase::sleep_with_stop_check(2500, +stop_after_1200));
    EXPECT_EQ(slept_ms(), 1500);
    EXPECT_EQ(log.count("threadbase::threadsleep_with_cancel_check - Slept 1500 msec., then [excode:"), 1);
}

TEST_F(SleepTest, NoSleepOnceTheRunStageLeftRunning) {
    RunStage::process().startTermination(EXIT_SIGINT, "test", false);
    EXPECT_FALSE(threadbase::threadsleep_with_cancel_check(2500));
    EXPECT_EQ(slept_ms(), 0);
    EXPECT_EQ(log.count("Slept"), 0);
}

}  // namespace
