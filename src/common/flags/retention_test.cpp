#include "flags/retention.h"

#include <gtest/gtest.h>

#include "strings/datetime.h"
#include "testing/log_capture.h"
#include "testing/tz_scope.h"

namespace {

uint64_t at(int y, int m, int d, int hh = 10, int mm = 20, int ss = 30) {
    datetime_fields f;
    f.year = static_cast<uint16_t>(y);
    f.month = static_cast<int8_t>(m - 1);
    f.day = static_cast<int8_t>(d - 1);
    f.hour = static_cast<int8_t>(hh);
    f.minute = static_cast<int8_t>(mm);
    f.second = static_cast<int8_t>(ss);
    uint64_t v = 0;
    EXPECT_TRUE(f.to_value(v));
    return v;
}

class Retention : public ::testing::Test {
protected:
    tz_scope utc_{"UTC0"};
    log_capture log_;
};

TEST_F(Retention, ParsePeriod) {
    struct {
        const char* text;
        bool ok;
        int32_t unit, count;
    } cases[] = {
        {"Weeks=0x10", true, expireperiod::weeks, 16},
        {"days=-3", true, expireperiod::days, -3},
        {"MONTHS=010", true, expireperiod::months, 8},
        {"years=2abc", true, expireperiod::years, 2},
        {"days=", false, 0, 0},
        {"=5", false, 0, 0},
        {"fortnight=2", false, 0, 0},
        {"days", false, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t u = -1, n = -1;
        EXPECT_EQ(expireperiod::parse_period(c.text, u, n), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(u, c.unit) << c.text;
            EXPECT_EQ(n, c.count) << c.text;
        }
    }
}

TEST_F(Retention, ValidatePolicyList) {
    EXPECT_TRUE(expireperiod::validate_policy_list(stringlist()));
    stringlist good(std::vector<ustring>{"Dailies=Days=7", "none=years=1", "weeklies=weeks=4"});
    EXPECT_TRUE(expireperiod::validate_policy_list(good));
    for (const char* bad : {"hourlies=days=1", "dailies=", "=days=1", "dailies=days", "dailies"}) {
        stringlist l(std::vector<ustring>{"dailies=days=7", bad});
        EXPECT_FALSE(expireperiod::validate_policy_list(l)) << bad;
    }
}

TEST_F(Retention, MonthsAndYearsKeepTheDayOrTheLastDay) {
    struct {
        uint64_t start;
        int32_t unit, count;
        uint64_t expected;
    } cases[] = {
        {at(2019, 1, 31), expireperiod::months, 1, at(2019, 2, 28)},
        {at(2020, 1, 31), expireperiod::months, 1, at(2020, 2, 29)},
        {at(2019, 4, 30), expireperiod::months, 1, at(2019, 5, 31)},
        {at(2019, 3, 30), expireperiod::months, -1, at(2019, 2, 28)},
        {at(2020, 3, 30), expireperiod::months, -1, at(2020, 2, 29)},
        {at(2019, 3, 15), expireperiod::months, -3, at(2018, 12, 15)},
        {at(2019, 3, 15), expireperiod::months, -15, at(2017, 12, 15)},
        {at(2019, 1, 15), expireperiod::months, 11, at(2019, 12, 15)},
        {at(2019, 1, 15), expireperiod::months, 12, at(2020, 1, 15)},
        {at(2019, 2, 28), expireperiod::years, 1, at(2020, 2, 29)},
        {at(2020, 2, 29), expireperiod::years, 1, at(2021, 2, 28)},
        {at(2020, 6, 10), expireperiod::weeks, 2, at(2020, 6, 24)},
        {at(2020, 6, 10), expireperiod::days, -10, at(2020, 5, 31)},
    };
    for (const auto& c : cases) {
        uint64_t out = 0;
        int32_t days = 0;
        ASSERT_TRUE(expireperiod::calculate_period(c.start, c.unit, c.count, out, days, true));
        EXPECT_EQ(datetime(out).to_string(true).to_std_string(),
                  datetime(c.expected).to_string(true).to_std_string())
            << datetime(c.start).to_string(true).c_str() << " unit " << c.unit << " n " << c.count;
    }
}

TEST_F(Retention, DayCountsAndBounds) {
    uint64_t s = at(2021, 5, 5), out = 0;
    int32_t days = 0;
    EXPECT_FALSE(expireperiod::calculate_period(s, expireperiod::days, 0, out, days, true));
    EXPECT_FALSE(expireperiod::calculate_period(s, expireperiod::weeks, 0, out, days, true));
    EXPECT_FALSE(expireperiod::calculate_period(s, expireperiod::days, 100000, out, days, true));
    EXPECT_FALSE(expireperiod::calculate_period(s, expireperiod::weeks, 14286, out, days, true));
    EXPECT_FALSE(expireperiod::calculate_period(s, 4, 1, out, days, true));
    EXPECT_EQ(log_.count("Invalid period type '4'."), 1);
    ASSERT_TRUE(expireperiod::calculate_period(s, expireperiod::days, 365, out, days, true));
    EXPECT_EQ(out, s + 365 * datetime::units_per_day);
    EXPECT_EQ(days, 365);
    ASSERT_TRUE(expireperiod::calculate_period(s, expireperiod::days, 99999, out, days, true));
    EXPECT_EQ(days, 99999);
}

TEST_F(Retention, InexactMomentsCarryTheZoneBias) {
    tz_scope est("EST5");
    uint64_t s = at(2021, 5, 5), exact = 0, inexact = 0;
    int32_t days = 0;
    ASSERT_TRUE(expireperiod::calculate_period(s, expireperiod::days, 3, exact, days, true));
    ASSERT_TRUE(expireperiod::calculate_period(s, expireperiod::days, 3, inexact, days, false));
    EXPECT_EQ(exact, s + 3 * datetime::units_per_day);
    EXPECT_EQ(inexact - exact, 5ull * 3600 * datetime::units_per_second);
}

TEST_F(Retention, PolicyChoice) {
    uint64_t s = at(2022, 3, 1);
    stringlist l(std::vector<ustring>{"dailies=days=7", "weeklies=weeks=4"});
    EXPECT_EQ(expireperiod::get_policy_expire(l, s, expireperiod::daily | expireperiod::weekly),
              s + 28 * datetime::units_per_day);
    EXPECT_EQ(log_.count("using 'weekly' retention type"), 1);

    stringlist d(std::vector<ustring>{"dailies=days=7"});
    EXPECT_EQ(expireperiod::get_policy_expire(d, s, expireperiod::monthly), 0u);
    EXPECT_EQ(log_.count("No match rtypes='monthly' policy_type='dailies'"), 1);
    d.append("none=days=1");
    EXPECT_EQ(expireperiod::get_policy_expire(d, s, expireperiod::monthly), s + datetime::units_per_day);

    stringlist zero(std::vector<ustring>{"dailies=days=0"});
    EXPECT_EQ(expireperiod::get_policy_expire(zero, s, expireperiod::daily), 0u);
    EXPECT_EQ(log_.count("Unable to calculate_period"), 0);

    EXPECT_EQ(expireperiod::get_policy_expire(stringlist(), s, expireperiod::daily), s);

    stringlist later(std::vector<ustring>{"Yearlies=years=1", "yearlies=months=2", "bogus=days=1"});
    EXPECT_EQ(expireperiod::get_policy_expire(later, s, expireperiod::yearly), at(2022, 5, 1));
    EXPECT_EQ(log_.count("Invalid policy type='bogus'"), 1);

    stringlist empty_side(std::vector<ustring>{"dailies="});
    EXPECT_EQ(expireperiod::get_policy_expire(empty_side, s, expireperiod::daily), 0u);
}

TEST_F(Retention, DaysInMonth) {
    EXPECT_EQ(expireperiod::days_in_month(1900, 2), 28);
    EXPECT_EQ(expireperiod::days_in_month(2000, 2), 29);
    EXPECT_EQ(expireperiod::days_in_month(2024, 2), 29);
    EXPECT_EQ(expireperiod::days_in_month(2023, 4), 30);
    EXPECT_EQ(expireperiod::days_in_month(2023, 0), -1);
    EXPECT_EQ(expireperiod::days_in_month(2023, 13), -1);
}

}  // namespace

TEST(Retentiontype, ParseCollectsInvalidNamesAndKeepsTheValidOnes) {
    stringlist names;
    names.append("daily");
    names.append("Weekly");
    names.append("yearly");
    retentiontype r(names);
    EXPECT_EQ(r.mask(), 0x09);
    EXPECT_EQ(r.error().to_std_string(), "Invalid retention type(s) specified: \"Weekly\" ");
    EXPECT_FALSE(r.valid());

    stringlist more;
    more.append("none");
    more.append("x");
    more.append("monthly");
    more.append("NONE");
    retentiontype m;
    EXPECT_EQ(m.parse(more), 0x14);
    EXPECT_EQ(m.error().to_std_string(), "Invalid retention type(s) specified: \"x\" \"NONE\" ");

    EXPECT_TRUE(retentiontype(stringlist()).valid());
    EXPECT_EQ(retentiontype(stringlist()).mask(), 0);
}

TEST(Retentiontype, TextOfAMask) {
    struct {
        int32_t mask;
        const char* text;
    } rows[] = {{0x10, "none"}, {0, "none"}, {0x05, "daily,monthly"},
                {0x1F, "daily,weekly,monthly,yearly"}, {0x0A, "weekly,yearly"}};
    for (const auto& r : rows) {
        EXPECT_EQ(retentiontype::image(r.mask).to_std_string(), r.text) << r.mask;
        EXPECT_EQ(expireperiod::rtypes_text(static_cast<uint32_t>(r.mask)).to_std_string(), r.text);
    }
    // The record's own text uses the mask's low 8 bits.
    EXPECT_EQ(retentiontype(0x105).image().to_std_string(), "daily,monthly");
    EXPECT_EQ(retentiontype(0x100).image().to_std_string(), "none");
    stringlist all = retentiontype::all_names();
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all.join(',').to_std_string(), "none,daily,weekly,monthly,yearly");
}
