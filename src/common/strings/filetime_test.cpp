#include "strings/filetime.h"

#include <gtest/gtest.h>

#include "platform/uclock.h"
#include "strings/datetime.h"
#include "testing/log_capture.h"
#include "testing/tz_scope.h"

namespace {

constexpr uint64_t S = datetime::units_per_second;
constexpr uint64_t epoch = datetime::unix_epoch;
constexpr uint64_t all_ones = ~uint64_t{0};

TEST(Filetime, ConversionsBetweenScales) {
    EXPECT_EQ(filetime_to_unix_seconds(epoch), 0u);
    EXPECT_EQ(filetime_to_unix_seconds(0), 0u);
    EXPECT_EQ(filetime_to_unix_seconds(all_ones), all_ones);
    EXPECT_EQ(filetime_to_unix_seconds(epoch + 5 * S + 9), 5u);
    EXPECT_EQ(filetime_to_unix_ms(epoch + 1234 * 10000 + 7), 1234u);
    EXPECT_EQ(filetime_to_unix_ms(all_ones), all_ones);
    EXPECT_EQ(filetime_to_time32(epoch), 0u);
    EXPECT_EQ(filetime_to_time32(epoch - S), 0xFFFFFFFFu);
    EXPECT_EQ(filetime_to_time32_kept(0), 0u);
    EXPECT_EQ(filetime_to_time32_kept(all_ones), 0xFFFFFFFFu);
    EXPECT_EQ(filetime_to_time32_kept(epoch + 7 * S), 7u);
    EXPECT_EQ(filetime_from_time32(-1), epoch - S);
    EXPECT_EQ(filetime_from_time32(2000000000), 136444736000000000u);  // python3 datetime
    EXPECT_FALSE(filetime_is_absolute(121813445119999999u));
    EXPECT_TRUE(filetime_is_absolute(121813445120000000u));
    EXPECT_TRUE(filetime_on_second(epoch));
    EXPECT_FALSE(filetime_on_second(epoch + 1));
    EXPECT_EQ(filetime_utc_month(130950542451230000u), 11);
    EXPECT_EQ(filetime_from_seconds_or_filetime(909999999999u), 909999999999u * S + epoch);
    EXPECT_EQ(filetime_from_seconds_or_filetime(910000000000u), 910000000000u);
    EXPECT_EQ(filetime_from_seconds_or_filetime(0), 0u);
    EXPECT_EQ(filetime_from_text(ustring("2000000000")), 136444736000000000u);
    EXPECT_EQ(filetime_from_text(ustring("")), 0u);
    EXPECT_EQ(filetime_from_text(ustring("136444736000000000")), 136444736000000000u);
    uint32_t lo = 0, hi = 0;
    filetime_to_halves(0x0123456789ABCDEFu, lo, hi);
    EXPECT_EQ(lo, 0x89ABCDEFu);
    EXPECT_EQ(hi, 0x01234567u);
    EXPECT_EQ(filetime_from_halves(lo, hi), 0x0123456789ABCDEFu);
    EXPECT_EQ(datetime_daylight_adjustment(), 0);
    EXPECT_EQ(filetime_from_local_time32(0), epoch);
    EXPECT_EQ(filetime_to_local_time32(epoch + 42 * S), 42u);
}

TEST(Filetime, PrintableForms) {
    EXPECT_STREQ(filetime_text(epoch, false).c_str(), "01/01/1970 at 00:00:00");
    EXPECT_STREQ(filetime_text(epoch, true).c_str(), "01/01/1970 at 00:00:00:0000");
    EXPECT_STREQ(filetime_text(130950542451230000u, true).c_str(), "12/20/2015 at 03:04:05:0123");
    EXPECT_STREQ(filetime_text(0x8000000000000000u, false).c_str(), "error");
    EXPECT_STREQ(format_hex64(0x1B0C4AED53E8000u).c_str(), "0x1b0c4aed53e8000");
    tz_scope tz("EST5");
    EXPECT_STREQ(filetime_to_string(130950542451230000u).c_str(), "2015-12-19 22:04:05");
}

// Now is fixed at 2026-12-17 00:00:00 UTC (134419392000000000, python3 datetime).
class Expiry : public ::testing::Test {
protected:
    static constexpr uint64_t now = 134419392000000000u;
    void SetUp() override {
        uclock::use_stepped();
        uclock::set_wall(static_cast<int64_t>((now - epoch) * 100));
    }
    void TearDown() override { uclock::reset(); }
};

TEST_F(Expiry, NormalizeRanges) {
    struct {
        uint64_t in;
        bool valid;
        uint64_t out;
    } cases[] = {
        {0, true, 0},
        {30, true, 30 * datetime::units_per_day},
        {99999, true, 99999 * datetime::units_per_day},
        {100000, false, 0},
        {536870911, false, 0},
        {536870912, true, 536870912u * S + epoch},
        {909999999999u, true, 909999999999u * S + epoch},
        {910000000000u, false, 0},
        {121813499999999999u, false, 0},
        {121813500000000000u, true, 121813500000000000u},
        {0x7FFFFFFFFFFFFFFFu, true, 0x7FFFFFFFFFFFFFFFu},
        {0x8000000000000000u, false, 0},
    };
    for (const auto& c : cases) {
        bool valid = !c.valid;
        EXPECT_EQ(expires_normalize(c.in, valid), c.out) << c.in;
        EXPECT_EQ(valid, c.valid) << c.in;
    }
}

TEST_F(Expiry, AbsoluteTimesAndRejections) {
    EXPECT_EQ(filetime_now(), now);
    log_capture log;
    EXPECT_EQ(expires_to_filetime(0), std::optional<uint64_t>(0));
    EXPECT_EQ(expires_to_filetime(30), std::optional<uint64_t>(now + 30 * datetime::units_per_day));
    EXPECT_EQ(expires_to_filetime(2000000000), std::optional<uint64_t>(136444736000000000u));
    EXPECT_EQ(log.count("7922"), 0);

    // Rejected inputs are errors, never "no expiry".
    for (uint64_t bad : {uint64_t{100000}, uint64_t{910000000000u}, uint64_t{1500000000},
                         uint64_t{130950542451230000u}, uint64_t{0x8000000000000000u}}) {
        log.clear();
        EXPECT_EQ(expires_to_filetime(bad), std::nullopt) << bad;
        EXPECT_EQ(log.count("Invalid expires input value (expires=" + std::to_string(bad) + ")"), 1) << bad;
    }

    // Points after 2038 and 2106 stay in the future (a 32-bit Unix time would wrap into the past).
    log.clear();
    EXPECT_EQ(expires_to_filetime(2200000000u), std::optional<uint64_t>(2200000000u * S + epoch));
    EXPECT_EQ(expires_to_filetime(4300000000u), std::optional<uint64_t>(4300000000u * S + epoch));
    EXPECT_EQ(expires_to_filetime(159677568000000000u), std::optional<uint64_t>(159677568000000000u));  // 2107
    EXPECT_EQ(log.count("7922"), 0);
}

}  // namespace
