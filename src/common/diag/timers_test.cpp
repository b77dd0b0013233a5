#include "diag/timers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "diag/xflag.h"
#include "platform/uclock.h"
#include "testing/log_capture.h"

namespace {

std::string str(const ustring& u) { return u.c_str(); }

// Sets TZ for the life of the object.
class zone_as {
public:
    explicit zone_as(const char* tz) {
        if (const char* old = getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~zone_as() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST(TimerText, FormatHms) {
    const struct {
        double secs;
        const char* text;
    } cases[] = {
        {3661.9, "0001h:01m:01s"}, {0, "0000h:00m:00s"}, {59.99, "0000h:00m:59s"}, {360000, "0100h:00m:00s"},
    };
    for (const auto& c : cases) EXPECT_EQ(str(timer::format_hms(c.secs)), c.text) << c.secs;
}

TEST(TimerText, FormatLogTime) {
    const double t = 1700000000.123456;  // 2023-11-14 22:13:20 UTC
    const struct {
        const char* tz;
        int style, zone;
        const char* text;
    } cases[] = {
        {"UTC", 1, 0, "2023-11-14T22:13:20.123Z"},
        {"UTC-1", 1, 0, "2023-11-14T22:13:20.123Z"},       // zone 0 is UTC whatever the local zone
        {"UTC-1", 1, 1, "2023-11-14T23:13:20.123+01:00"},  // one hour east, no daylight saving
        {"XYZ+3:30", 1, 1, "2023-11-14T18:43:20.123-03:30"},
        {"UTC", 1, 1, "2023-11-14T22:13:20.123Z"},  // local time without offset
        {"UTC", 0, 0, "2023/11/14-22:13:20.12345"},
        {"UTC-1", 2, 1, "2023/11/14-23:13:20.12345"},
    };
    for (const auto& c : cases) {
        zone_as z(c.tz);
        char buf[64];
        EXPECT_STREQ(timer::format_log_time(t, buf, sizeof buf, c.style, c.zone), c.text)
            << c.tz << " style " << c.style << " zone " << c.zone;
    }
    EXPECT_EQ(str(timer::format_time(t)), "2023/11/14-22:13:20.12345");

    char small[11];
    EXPECT_STREQ(timer::format_log_time(t, small, sizeof small, 1, 0), "2023-11-14");
    char buf[64];
    EXPECT_STREQ(timer::format_log_time(1e300, buf, sizeof buf, 0, 0), "1970/01/01-00:00:00.00000");
}

class ClockTest : public ::testing::Test {
protected:
    ClockTest() { uclock::use_stepped(); }
    ~ClockTest() override {
        uclock::reset();
        xflag[10] &= ~0x20000u;
    }
};

TEST_F(ClockTest, NowAndSinceStartFollowTheProcessClock) {
    const double s0 = timer::since_start();
    uclock::set_wall(1700000000125956789LL);  // setting the wall clock does not move it
    EXPECT_DOUBLE_EQ(timer::now(), 1700000000.125);  // milliseconds, cut
    EXPECT_EQ(str(timer::format_now()), "2023/11/14-22:13:20.12500");
    EXPECT_EQ(timer::since_start(), s0);
    uclock::step_ms(1500);
    EXPECT_NEAR(timer::since_start() - s0, 1.5, 1e-9);
}

TEST_F(ClockTest, CpuPercentSinceCreationThenSincePreviousReading) {
    log_capture log;
    timer t;
    // Use some processor time, then let one second of the (stepped) clock pass.
    const double c0 = t.cpu_seconds();
    timer probe;
    volatile double sink = 0;
    while (probe.cpu_seconds() <= c0)
        for (int i = 0; i < 100000; ++i) sink = sink + i;
    uclock::step_ms(1000);
    EXPECT_GT(t.cpu_percent(), 0);
    EXPECT_EQ(log.count("Getting Windows CPU time, deltatime=1.00, deltaCpu="), 1);
    EXPECT_EQ(t.cpu_percent(), 0);  // no wall time passed since

    xflag[10] |= 0x20000;
    uclock::step_ms(1000);
    EXPECT_EQ(t.cpu_seconds(), 0);
    EXPECT_EQ(t.cpu_percent(), 0);
}

// The processor time the kernel has charged to the calling thread (a reading independent of
// the timer's own).
double kernel_thread_seconds() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// Burns processor time on the calling thread until the kernel has charged it `seconds` more
// (bounded: false when that never happens).
bool burn(double seconds) {
    const double k0 = kernel_thread_seconds();
    volatile double sink = 0;
    for (long round = 0; round < 100000; ++round) {
        for (int i = 0; i < 100000; ++i) sink = sink + i;
        if (kernel_thread_seconds() - k0 >= seconds) return true;
    }
    return false;
}

TEST(TimerCpu, ThreadCpuSecondsCountTheCallingThreadOnly) {
    const double c0 = timer::thread_cpu_seconds();
    ASSERT_TRUE(burn(0.05));
    const double mine = timer::thread_cpu_seconds() - c0;
    EXPECT_GE(mine, 0.04);
    EXPECT_LT(mine, 10.0);

    // Another thread's work is not charged to this one, which only waits for it.
    const double c1 = timer::thread_cpu_seconds();
    double other = 0;
    std::thread([&] {
        const double t0 = timer::thread_cpu_seconds();
        EXPECT_TRUE(burn(0.05));
        other = timer::thread_cpu_seconds() - t0;
    }).join();
    EXPECT_GE(other, 0.04);
    EXPECT_LT(timer::thread_cpu_seconds() - c1, 0.02);
}

// ---- category profiler on the stepped clock

class ProfilerTest : public ClockTest {
protected:
    log_capture log;
};

TEST_F(ProfilerTest, NestedCategoriesCountAndTime) {
    timer t(nullptr, true);
    t.switch_to("backup");
    uclock::step_ms(100);
    t.enter("dir");  // backup.dir
    uclock::step_ms(30);
    {
        timer::scope s(&t, "file");  // backup.dir.file
        uclock::step_ms(5);
    }
    uclock::step_ms(10);  // back in backup.dir, not counted again
    t.leave();
    uclock::step_ms(50);  // back in backup

    EXPECT_EQ(t.count("backup"), 1);
    EXPECT_NEAR(t.total("backup"), 0.100, 1e-9);
    EXPECT_EQ(t.count("backup.dir"), 1);
    EXPECT_NEAR(t.total("backup.dir"), 0.040, 1e-9);
    EXPECT_NEAR(t.average("backup.dir.file"), 0.005, 1e-9);
    EXPECT_EQ(t.count("never"), 0);  // a query adds the name

    // The report closes the current category (+50 ms, one more count).
    EXPECT_EQ(str(t.report("Totals")),
              "Totals\ntimer name   calls   ms/self\n-------- ---------- --------"
              " backup:2=75.000ms backup.dir:1=40.000ms backup.dir.file:1=5.000ms never:0=---");
    EXPECT_EQ(log.count("assert error"), 0);
}

TEST_F(ProfilerTest, DisabledTimerDoesNothing) {
    timer t;
    EXPECT_FALSE(t.enabled());
    t.enter("a");
    t.switch_to("b");
    t.leave();
    EXPECT_EQ(t.count("a"), 1);
    EXPECT_EQ(t.total("a"), 1);
    EXPECT_EQ(t.average("a"), 1);
    EXPECT_TRUE(t.report("prefix").empty());
    EXPECT_EQ(log.count("assert error"), 0);
}

TEST_F(ProfilerTest, OverflowsAreReportedAndHarmless) {
    timer t(nullptr, true);
    t.leave();
    EXPECT_EQ(log.count("assert error (reportinx > 0)"), 1);
    for (int i = 0; i < 11; ++i) t.enter("n");
    EXPECT_EQ(log.count("assert error (reportinx < 10)"), 1);
    for (int i = 0; i < 11; ++i) t.leave();
    EXPECT_EQ(log.count("assert error (reportinx > 0)"), 2);

    timer wide(nullptr, true);
    for (int i = 0; i < 205; ++i) wide.switch_to(ustring::format("c%d", i));
    EXPECT_GE(log.count("assert error (numseen < 200)"), 1);
    const std::string rep = str(wide.report(""));
    EXPECT_NE(rep.find(" c198:1="), std::string::npos);
    EXPECT_EQ(rep.find(" c199:"), std::string::npos);

    timer::scope none(nullptr, "x");
    EXPECT_EQ(log.count("assert error (tim != 0)"), 1);

    timer named(nullptr, true);
    named.switch_to(ustring('n', 101));
    named.report("");
    EXPECT_EQ(log.count("assert error (names[i].bytelength() <= 100)"), 1);
}

TEST_F(ProfilerTest, GivenNameMapAndSums) {
    tassoc<ustring, int> names(32, true);
    names.set("alpha", 1);
    names.set("beta", 5);
    timer a(&names, true);
    a.switch_to("beta");
    uclock::step_ms(20);
    a.switch_to("gamma");  // new: index 6, after the highest given
    uclock::step_ms(10);
    a.switch_to("beta");
    EXPECT_EQ(names.get("gamma"), 6);

    timer b(nullptr, true);
    b.switch_to("gamma");
    uclock::step_ms(4);
    b.switch_to("delta");

    sum_timer sum(nullptr, true);
    sum.add(a);
    sum.add(b);
    EXPECT_EQ(sum.count("beta"), 2);
    EXPECT_NEAR(sum.total("beta"), 0.020, 1e-9);
    EXPECT_EQ(sum.count("gamma"), 2);
    EXPECT_NEAR(sum.total("gamma"), 0.014, 1e-9);
    EXPECT_EQ(sum.count("delta"), 1);
    EXPECT_EQ(sum.count("alpha"), 0);
}

}  // namespace
