#include "strings/datetime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "testing/log_capture.h"
#include "testing/tz_scope.h"

namespace {

constexpr uint64_t S = datetime::units_per_second;
constexpr uint64_t epoch = datetime::unix_epoch;

uint64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    datetime_fields f;
    f.year = static_cast<uint16_t>(y);
    f.month = static_cast<int8_t>(mo - 1);
    f.day = static_cast<int8_t>(d - 1);
    f.hour = static_cast<int8_t>(h);
    f.minute = static_cast<int8_t>(mi);
    f.second = static_cast<int8_t>(s);
    uint64_t v = 0;
    EXPECT_TRUE(f.to_value(v));
    return v;
}

TEST(DatetimeCalendar, ReservedValuesInEveryForm) {
    for (uint64_t v : {datetime::null_value, datetime::illegal_value}) {
        const char* word = v == 0 ? "NullValue" : "IllegalValue";
        datetime d(v);
        for (bool u : {true, false}) {
            EXPECT_STREQ(d.to_string(u).c_str(), word);
            EXPECT_STREQ(d.to_string_with_zone(u).c_str(), word);
            EXPECT_STREQ(d.to_string_compact(u).c_str(), word);
            EXPECT_STREQ(d.to_string_compact_with_zone(u).c_str(), word);
            EXPECT_STREQ(d.to_string_locale(u, "C").c_str(), word);
        }
    }
    EXPECT_EQ(datetime(ustring("nullVALUE")).value(), datetime::null_value);
    EXPECT_EQ(datetime(ustring("ILLEGALvalue")).value(), datetime::illegal_value);
    EXPECT_LT(datetime(datetime::null_value), datetime(1));
    EXPECT_GT(datetime(datetime::illegal_value), datetime(utc(9999, 1, 1)));
}

// The split and the build of a value against glibc's gmtime_r / timegm, which share the rules
// up to the year 4000 (after that this calendar drops the leap day of years divisible by 4000).
TEST(DatetimeCalendar, SplitAndBuildAgreeWithGmtime) {
    for (int64_t t = -11644473600LL; t < 64060588800LL; t += 86400LL * 97 + 3671) {
        uint64_t v = static_cast<uint64_t>(t + 11644473600LL) * S + 1234500;
        datetime_fields f;
        datetime::from_filetime(v, f);
        time_t tt = static_cast<time_t>(t);
        struct tm tm {};
        ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
        ASSERT_EQ(f.year, tm.tm_year + 1900) << t;
        ASSERT_EQ(f.month, tm.tm_mon) << t;
        ASSERT_EQ(f.day + 1, tm.tm_mday) << t;
        ASSERT_EQ(f.hour, tm.tm_hour);
        ASSERT_EQ(f.minute, tm.tm_min);
        ASSERT_EQ(f.second, tm.tm_sec);
        ASSERT_EQ(f.nanoseconds, 123450000u);
        ASSERT_EQ(f.leap != 0, datetime::days_in_month(1, f.leap != 0) == 29);
        uint64_t back = 0;
        ASSERT_TRUE(f.to_value(back));
        ASSERT_EQ(back, v - 1234500);
        ASSERT_EQ(datetime(v).weekday(true), tm.tm_wday) << t;
    }
}

TEST(DatetimeCalendar, LeapRulesYearsAndWeekdays) {
    tz_scope tz("UTC0");
    EXPECT_STREQ(datetime(epoch).to_string(true).c_str(), "1970-01-01 00:00:00");
    EXPECT_EQ(datetime(epoch).weekday(true), 4);
    EXPECT_EQ(datetime(1).weekday(true), 1);  // 1601-01-01 was a Monday
    struct {
        int y, m, d;
        const char* text;  // null: rejected
    } cases[] = {
        {2000, 2, 29, "2000-02-29 00:00:00"}, {1900, 2, 29, nullptr}, {4000, 2, 29, nullptr},
        {3996, 2, 29, "3996-02-29 00:00:00"}, {15, 6, 1, "2015-06-01 00:00:00"},
        {99, 6, 1, "1999-06-01 00:00:00"},     {39, 1, 1, "2039-01-01 00:00:00"},
        {40, 1, 1, "1940-01-01 00:00:00"},     {1600, 12, 31, nullptr}, {1601, 1, 1, "NullValue"},
        {60000, 12, 31, "60000-12-31 00:00:00"}, {60001, 1, 1, nullptr}, {2015, 0, 1, nullptr},
        {2015, 13, 1, nullptr},                {2015, 4, 31, nullptr}, {2015, 1, 0, nullptr},
        {70000, 1, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        if (c.text == nullptr) {
            EXPECT_THROW(datetime::from_date(c.y, c.m, c.d), datetimeerror);
        } else {
            EXPECT_STREQ(datetime::from_date(c.y, c.m, c.d).to_string(true).c_str(), c.text);
        }
    }
    EXPECT_EQ(datetime::days_in_month(1, false), 28);
    EXPECT_EQ(datetime::days_in_month(1, true), 29);
    EXPECT_EQ(datetime::days_in_month(12, true), -1);
    uint64_t days = 7;
    EXPECT_FALSE(datetime(datetime::illegal_value).days(days));
    EXPECT_EQ(days, 0u);
    EXPECT_TRUE(datetime(epoch).days(days));
    EXPECT_EQ(days, 134774u);
}

TEST(DatetimeText, FixedFormsAndZoneSuffix) {
    tz_scope tz("EST5");  // a fixed zone five hours west of Greenwich
    datetime d(utc(2015, 12, 20, 3, 0, 0));
    EXPECT_STREQ(d.to_string(true).c_str(), "2015-12-20 03:00:00");
    EXPECT_STREQ(d.to_string(false).c_str(), "2015-12-19 22:00:00");
    EXPECT_STREQ(d.to_string_with_zone(true).c_str(), "2015-12-20 03:00:00 UTC");
    EXPECT_STREQ(d.to_string_with_zone(false).c_str(), "2015-12-19 22:00:00 EST");
    EXPECT_STREQ(d.to_string_compact(true).c_str(), "20151220_030000");
    EXPECT_STREQ(d.to_string_compact_with_zone(true).c_str(), "20151220_030000-UTC");
    EXPECT_STREQ(d.to_string_compact_with_zone(false).c_str(), "20151219_220000-EST");
    EXPECT_EQ(datetime::timezone_bias(), int64_t{5 * 3600} * static_cast<int64_t>(S));
    EXPECT_STREQ(datetime::timezone_name().c_str(), "EST");
    EXPECT_EQ(d.local_value(), d.value() - 5 * 3600 * S);

    // Before the bias there is no local time.
    datetime early(3600 * S);
    EXPECT_THROW(early.to_string(false), datetimeerror);
    EXPECT_THROW(early.weekday(false), datetimeerror);
    EXPECT_STREQ(early.to_string(true).c_str(), "1601-01-01 01:00:00");

    char small[100];
    EXPECT_THROW(d.format(small, sizeof small, true, false, false, false), datetimeerror);
    datetime(datetime::null_value).format(small, sizeof small, true, false, false, false);
    EXPECT_STREQ(small, "NullValue");
}

TEST(DatetimeText, LocaleFormsUseTheirOwnLocaleObject) {
    tz_scope tz("UTC0");
    datetime d(utc(2015, 12, 20, 3, 4, 5));
    const std::string before = setlocale(LC_ALL, nullptr);
    locale_t thread_before = uselocale(static_cast<locale_t>(nullptr));
    EXPECT_STREQ(d.to_string_locale(true, "C").c_str(), "Sun Dec 20 03:04:05 2015");
    log_capture log;
    EXPECT_STREQ(d.to_string_locale(true, "no_such_locale.UTF-8").c_str(), "Sun Dec 20 03:04:05 2015");
    EXPECT_EQ(log.count("Invalid locale setting selected: no_such_locale.UTF-8"), 1);
    EXPECT_EQ(before, setlocale(LC_ALL, nullptr));
    EXPECT_EQ(thread_before, uselocale(static_cast<locale_t>(nullptr)));
    EXPECT_STREQ(d.time_text(true).c_str(), "03:04:05");
    EXPECT_STREQ(d.date_text().c_str(), "12/20/15");
}

// Goldens from python3's zoneinfo: local wall time in a zone and the UTC instant it stands for.
// The bias applied is the one in force at that date, whatever the season of the running process.
TEST(DatetimeZone, BiasInForceAtTheDateConverted) {
    struct {
        const char* zone;
        const char* local;
        const char* utc_text;
        const char* abbrev;
    } cases[] = {
        {"America/New_York", "2015-07-01 08:00:00", "2015-07-01 12:00:00", "EDT"},
        {"America/New_York", "2015-12-20 07:00:00", "2015-12-20 12:00:00", "EST"},
        {"America/New_York", "2100-07-01 12:00:00", "2100-07-01 16:00:00", "EDT"},
        {"America/New_York", "1960-07-01 12:00:00", "1960-07-01 16:00:00", "EDT"},
        {"Europe/Berlin", "2015-07-01 00:00:00", "2015-06-30 22:00:00", "CEST"},
        {"Australia/Lord_Howe", "2015-01-01 00:00:00", "2014-12-31 13:00:00", "+11"},
        {"Australia/Lord_Howe", "2015-07-01 00:00:00", "2015-06-30 13:30:00", "+1030"},
        {"Asia/Kolkata", "2015-12-20 10:30:00", "2015-12-20 05:00:00", "IST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.local);
        tz_scope tz(c.zone);
        datetime u(ustring(c.utc_text));
        ASSERT_NE(u.value(), datetime::illegal_value);
        EXPECT_STREQ(u.to_string(false).c_str(), c.local);
        EXPECT_EQ(std::string(u.to_string_with_zone(false).c_str()), std::string(c.local) + " " + c.abbrev);
        // Parsed as local time against a base in the other season.
        datetime p(utc(2015, 2, 1, 12));
        ASSERT_TRUE(p.from_string(c.local));
        EXPECT_STREQ(p.to_string(true).c_str(), c.utc_text);
        datetime q(utc(2015, 8, 1, 12));
        ASSERT_TRUE(q.from_string(c.local));
        EXPECT_EQ(q, p);
    }
}

TEST(DatetimeZone, SkippedAndRepeatedHours) {
    tz_scope tz("America/New_York");
    // python3 zoneinfo, fold 0: the skipped 02:30 reads with the offset before the change, the
    // repeated 01:30 as its first occurrence.
    datetime gap(utc(2015, 3, 1));
    ASSERT_TRUE(gap.from_string("2015-03-08 02:30:00"));
    EXPECT_STREQ(gap.to_string(true).c_str(), "2015-03-08 07:30:00");
    datetime twice(utc(2015, 3, 1));
    ASSERT_TRUE(twice.from_string("2015-11-01 01:30:00"));
    EXPECT_STREQ(twice.to_string(true).c_str(), "2015-11-01 05:30:00");
    EXPECT_STREQ(datetime::from_date(2015, 7, 4).to_string(true).c_str(), "2015-07-04 04:00:00");
    EXPECT_STREQ(datetime::from_date(2015, 12, 4).to_string(true).c_str(), "2015-12-04 05:00:00");
    EXPECT_EQ(datetime::bias_at(utc(2015, 7, 4)), int64_t{4 * 3600} * static_cast<int64_t>(S));
    EXPECT_EQ(datetime::bias_at(utc(2015, 12, 4)), int64_t{5 * 3600} * static_cast<int64_t>(S));
    // East of Greenwich the reading taken as UTC lies after the change: the skipped hour must
    // still read with the offset before it, the repeated hour as its first occurrence (python3
    // zoneinfo, fold 0, gives the same instants).
    struct {
        const char* zone;
        const char* local;
        const char* utc;
    } cases[] = {
        {"Europe/Berlin", "2015-03-29 02:30:00", "2015-03-29 01:30:00"},
        {"Europe/Berlin", "2015-10-25 02:30:00", "2015-10-25 00:30:00"},
        {"Australia/Lord_Howe", "2015-10-04 02:15:00", "2015-10-03 15:45:00"},  // a half-hour change
        {"Australia/Lord_Howe", "2015-04-05 01:45:00", "2015-04-04 14:45:00"},
        {"Pacific/Apia", "2011-12-30 12:00:00", "2011-12-30 22:00:00"},  // a whole day skipped
        {"America/New_York", "2015-03-08 02:30:00", "2015-03-08 07:30:00"},
    };
    for (const auto& k : cases) {
        tz_scope zone(k.zone);
        datetime d(utc(2015, 3, 1));
        ASSERT_TRUE(d.from_string(k.local)) << k.zone;
        EXPECT_STREQ(d.to_string(true).c_str(), k.utc) << k.zone << " " << k.local;
    }
    // Local time of day joined to a date in the other season.
    datetime c = datetime::combine(datetime::from_date(2015, 7, 4), datetime::from_time_of_day(9, 15, 0, 0));
    EXPECT_STREQ(c.to_string(true).c_str(), "2015-07-04 13:15:00");
}

// GNU date, when the machine has it, prints the same local times as to_string(false).
TEST(DatetimeZone, LocalTextAgreesWithGnuDate) {
    if (access("/bin/date", X_OK) != 0 && access("/usr/bin/date", X_OK) != 0)
        GTEST_SKIP() << "no date program";
    const int64_t instants[] = {0, 1426402800, 1446355800, 1435708800, 4102444800LL, -315619200};
    for (const char* zone : {"America/New_York", "Europe/Berlin", "Australia/Lord_Howe"}) {
        tz_scope tz(zone);
        for (int64_t t : instants) {
            std::string cmd = "TZ=" + std::string(zone) + " date -d @" + std::to_string(t) +
                              " '+%Y-%m-%d %H:%M:%S %Z'";
            FILE* f = popen(cmd.c_str(), "r");
            ASSERT_NE(f, nullptr);
            char line[128] = {};
            ASSERT_NE(fgets(line, sizeof line, f), nullptr);
            pclose(f);
            line[strcspn(line, "\n")] = 0;
            EXPECT_STREQ(datetime::from_time_t(t).to_string_with_zone(false).c_str(), line)
                << zone << " @" << t;
        }
    }
}

TEST(DatetimeParse, GroupsAgainstTheBase) {
    // UTC mode on the base 2015-12-20 08:15:42.5.
    const uint64_t base = utc(2015, 12, 20, 8, 15, 42) + S / 2;
    struct {
        const char* text;
        const char* result;  // null: the parse fails and the value stays
    } cases[] = {
        {"10:30", "2015-12-20 10:30:00"},
        {"2015-12-20 10:30:00", "2015-12-20 10:30:00"},
        {"2015-12-20T10:30", "2015-12-20 10:30:00"},
        {"  2016-02-29 23:59:59", "2016-02-29 23:59:59"},
        {"12-24", "2015-12-24 00:00:00"},
        {"2015-03", "2015-03-01 00:00:00"},
        {"15-12-20", "2015-12-20 00:00:00"},
        {"1999-01-02-03", "1999-01-02 00:00:00"},
        {"50000-06-01 23:00", "50000-06-01 23:00:00"},
        {"", "2015-12-20 08:15:42"},
        {"2015/12/20", nullptr},
        {"10", nullptr},
        {"10 30", nullptr},
        {"10:30 5", nullptr},
        {"25:00", nullptr},
        {"10:60", nullptr},
        {"2015-12-20 10:", nullptr},
        {"2015-02-29", nullptr},
        {"2015-13-01", nullptr},
        {"13-01", nullptr},
        {"67551-12-20", nullptr},  // 65536 + 2015 is not 2015
        {"20151220_103000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        datetime d(base);
        EXPECT_EQ(d.parse(ustring(c.text), true), c.result != nullptr);
        EXPECT_STREQ(d.to_string(true).c_str(), c.result != nullptr ? c.result : "2015-12-20 08:15:42");
    }
    datetime d(base);
    ASSERT_TRUE(d.parse(ustring("10:30"), true));
    EXPECT_EQ(d.value(), utc(2015, 12, 20, 10, 30, 0) + S / 2);  // the fraction stays

    tz_scope tz("EST5");
    datetime l(base);
    ASSERT_TRUE(l.from_string("10:30"));
    EXPECT_STREQ(l.to_string(true).c_str(), "2015-12-20 15:30:00");
    EXPECT_STREQ(datetime(ustring("2015-12-20 10:30")).to_string(true).c_str(), "2015-12-20 10:30:00");
    EXPECT_EQ(datetime(ustring("10 30")).value(), datetime::illegal_value);
}

TEST(DatetimeParse, DateAndTimeTexts) {
    tz_scope tz("EST5");
    EXPECT_EQ(datetime::from_date_text(ustring("")).value(), datetime::null_value);
    EXPECT_STREQ(datetime::from_date_text(ustring("2015-12-20")).to_string(true).c_str(), "2015-12-20 05:00:00");
    for (const char* bad : {"2015-0-20", "2015-12", "x", "2015-02-30", "2015/12/20", "1600-01-01"})
        EXPECT_EQ(datetime::from_date_text(ustring(bad)).value(), datetime::illegal_value) << bad;
    EXPECT_EQ(datetime::from_time_text(ustring("")).value(), datetime::null_value);
    EXPECT_STREQ(datetime::from_time_text(ustring("10:30:15")).to_string(true).c_str(), "2000-01-01 15:30:15");
    EXPECT_STREQ(datetime::from_time_text(ustring("10:30:15 500")).to_string(true).c_str(), "2000-01-01 15:30:15");
    EXPECT_EQ(datetime::from_time_text(ustring("10:30")).value(), datetime::illegal_value);
    EXPECT_THROW(datetime::from_time_text(ustring("24:00:00")), datetimeerror);
    EXPECT_THROW(datetime::from_time_of_day(300, 0, 0, 0), datetimeerror);
}

TEST(DatetimeInterval, TextBothWays) {
    EXPECT_STREQ(datetime_interval(26, 3, 4, 999999900).to_string().c_str(), "26:03:04");
    EXPECT_STREQ(datetime_interval(datetime_interval::illegal_value).to_string().c_str(), "IllegalValue");
    EXPECT_EQ(datetime_interval(0, 0, 1, 500).value(), S + 5);
    struct {
        const char* text;
        uint64_t seconds;  // ~0: illegal
    } cases[] = {
        {"2", 7200}, {"1:2", 3720}, {"1:2:3", 3723}, {"0:90", 5400}, {"1:2:3 4", ~0ull},
        {"", ~0ull}, {"x", ~0ull},
    };
    for (const auto& c : cases) {
        datetime_interval i = datetime_interval::from_string(ustring(c.text));
        EXPECT_EQ(i.value(), c.seconds == ~0ull ? datetime_interval::illegal_value : c.seconds * S) << c.text;
    }
    EXPECT_LT(datetime_interval(1), datetime_interval(datetime_interval::illegal_value));
}

}  // namespace
