#include "flags/retention.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "strings/datetime.h"

namespace {

constexpr const char* unit_words[] = {"days", "weeks", "months", "years"};
constexpr const char* policy_words[] = {"dailies", "weeklies", "monthlies", "yearlies", "none"};
enum policy { p_dailies, p_weeklies, p_monthlies, p_yearlies, p_none, p_count };

int word_index(const ustring& word, const char* const* words, int n) {
    for (int i = 0; i < n; ++i)
        if (strcasecmp(word.c_str(), words[i]) == 0) return i;
    return -1;
}

// Policy and period of an entry, split at its first '='.
void split_entry(const ustring& entry, ustring& policy_text, ustring& period_text) {
    const char* s = entry.c_str();
    const char* eq = std::strchr(s, '=');
    if (eq == nullptr) {
        policy_text = entry;
        period_text.clear();
        return;
    }
    policy_text = ustring(s, static_cast<int>(eq - s));
    period_text = ustring(eq + 1);
}

// Calendar fields of a moment in UTC; moments before 1970 read as 1970-01-01 00:00:00.
void utc_fields(uint64_t moment, datetime_fields& f) {
    datetime::from_filetime(moment < datetime::unix_epoch ? datetime::unix_epoch : moment, f);
}

// The moment of calendar fields (month 1-12) taken as local time: the UTC value plus the bias.
uint64_t build_local(int32_t year, int32_t month, int32_t day, const datetime_fields& tod) {
    datetime_fields f;
    if (year < 1601 || year > 60000) throw datetimeerror::invalid_time;
    f.year = static_cast<uint16_t>(year);
    f.month = static_cast<int8_t>(month - 1);
    f.day = static_cast<int8_t>(day - 1);
    f.hour = tod.hour;
    f.minute = tod.minute;
    f.second = tod.second;
    uint64_t v = 0;
    if (!f.to_value(v)) throw datetimeerror::invalid_time;
    return v + tod.nanoseconds / 100 + static_cast<uint64_t>(datetime::timezone_bias());
}

ustring moment_text(uint64_t v) { return datetime(v).to_string(true); }

}  // namespace

int32_t expireperiod::days_in_month(int32_t year, int32_t month) {
    static constexpr int32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return -1;
    if (month == 2) {
        bool leap = year % 4 == 0 && !(year % 100 == 0 && year % 400 != 0);
        return leap ? 29 : 28;
    }
    return lengths[month - 1];
}

uint64_t expireperiod::now() {
    int64_t ms = uclock::wall_ms();
    return static_cast<uint64_t>(ms / 1000) * datetime::units_per_second +
           static_cast<uint64_t>(ms % 1000) * 10000 + datetime::unix_epoch;
}

ustring expireperiod::rtypes_text(uint32_t rtypes) { return retentiontype::image(static_cast<int32_t>(rtypes)); }

namespace {
// Bits 0-3 in bit order.
constexpr const char* rtype_names[] = {"daily", "weekly", "monthly", "yearly"};
}  // namespace

ustring retentiontype::image(int32_t mask) {
    ustring out;
    for (int i = 0; i < 4; ++i) {
        if ((static_cast<uint32_t>(mask) & (1u << i)) == 0) continue;
        if (!out.empty()) out += ',';
        out += rtype_names[i];
    }
    return out.empty() ? ustring("none") : out;
}

int32_t retentiontype::parse(const stringlist& names) {
    int32_t m = 0;
    for (const ustring& n : names) {
        if (n == "none") {
            m |= none;
            continue;
        }
        bool found = false;
        for (int i = 0; i < 4 && !found; ++i) {
            if (n == rtype_names[i]) {
                m |= 1 << i;
                found = true;
            }
        }
        if (found) continue;
        if (error_.empty()) error_ = "Invalid retention type(s) specified: ";
        error_ += ustring::format("\"%s\" ", n.c_str());
    }
    return m;
}

stringlist retentiontype::all_names() { return ustring("none,daily,weekly,monthly,yearly").split(','); }

bool expireperiod::parse_period(const ustring& text, int32_t& unit_out, int32_t& count_out) {
    ustring word, number;
    split_entry(text, word, number);
    if (word.empty() || number.empty()) return false;
    int u = word_index(word, unit_words, 4);
    if (u < 0) return false;
    unit_out = u;
    count_out = static_cast<int32_t>(std::strtol(number.c_str(), nullptr, 0));
    return true;
}

bool expireperiod::validate_policy_list(const stringlist& list) {
    for (const ustring& entry : list) {
        ustring policy_text, period_text;
        split_entry(entry, policy_text, period_text);
        if (policy_text.empty() || period_text.empty()) return false;
        if (word_index(policy_text, policy_words, p_count) < 0) return false;
        int32_t u = 0, n = 0;
        if (!parse_period(period_text, u, n)) return false;
    }
    return true;
}

bool expireperiod::calculate_period(uint64_t start, int32_t unit, int32_t count, uint64_t& out,
                                    int32_t& days_out, bool exact) {
    debug* d = debug::current();
    datetime_fields s;
    utc_fields(start, s);
    debug::log(d, "expireperiod::calculate_period cur_datetime'%s' ptype=%d nval=%ld",
               moment_text(start).c_str(), unit, count);
    out = 0;
    days_out = 0;
    const bool backwards = count < 0;
    const int64_t magnitude = backwards ? -static_cast<int64_t>(count) : count;
    if (unit < days || unit > years) {
        debug::log(d, "expireperiod::calculate_period Invalid period type '%d'.", unit);
        return false;
    }

    uint64_t moved = 0;
    if (unit == days || unit == weeks) {
        int64_t k = unit == weeks ? magnitude * 7 : magnitude;
        if (k < 1 || k > 99999) return false;
        uint64_t delta = static_cast<uint64_t>(k) * datetime::units_per_day;
        uint64_t base = start < datetime::unix_epoch ? datetime::unix_epoch : start;
        if (backwards && delta > base) throw datetimeerror::invalid_time;
        datetime_fields m;
        datetime::from_filetime(backwards ? base - delta : base + delta, m);
        moved = build_local(m.year, m.month + 1, m.day + 1, s);
    } else {
        const int32_t cur_year = s.year, cur_month = s.month + 1;
        int64_t new_year = cur_year, new_month = cur_month;
        if (unit == months) {
            int64_t total = static_cast<int64_t>(cur_year) * 12 + (cur_month - 1) + count;
            new_year = total >= 0 ? total / 12 : -((-total + 11) / 12);
            new_month = total - new_year * 12 + 1;
        } else {
            new_year = static_cast<int64_t>(cur_year) + count;
            if (backwards && new_year < 0) return false;
        }
        debug::log(d, "expireperiod::calculate_period new_year=%d cur_year=%d new_month=%d cur_month=%d",
                   static_cast<int32_t>(new_year), cur_year, static_cast<int32_t>(new_month), cur_month);
        int32_t new_len = days_in_month(static_cast<int32_t>(new_year), static_cast<int32_t>(new_month));
        int32_t cur_len = days_in_month(cur_year, cur_month);
        debug::log(d, "expireperiod::calculate_period days_in_new_month=%d", new_len);
        if (new_len < 0 || cur_len < 0) return false;
        int32_t day = s.day + 1;
        int32_t new_day = (day == cur_len || new_len < day) ? new_len : day;
        debug::log(d, "expireperiod::calculate_period new_year=%d new_month=%d new_day=%d",
                   static_cast<int32_t>(new_year), static_cast<int32_t>(new_month), new_day);
        if (new_year > 60000) throw datetimeerror::invalid_time;
        moved = build_local(static_cast<int32_t>(new_year), static_cast<int32_t>(new_month), new_day, s);
        debug::log(d, "expireperiod::calculate_period newdatetime=%s", moment_text(moved).c_str());
    }

    out = moved;
    if (exact) {
        int64_t z = datetime::timezone_bias();
        if (z > 0 && moved < static_cast<uint64_t>(z)) throw datetimeerror::time_out_of_range;
        out = moved - static_cast<uint64_t>(z);
    }
    const uint64_t from = (unit == days || unit == weeks) ? start : now();
    int64_t diff = static_cast<int64_t>(moved - from);
    days_out = static_cast<int32_t>(diff / static_cast<int64_t>(datetime::units_per_day));
    if (unit == months || unit == years)
        debug::log(d, "expireperiod::calculate_period now='%s' new='%s' days=%d",
                   moment_text(from).c_str(), moment_text(moved).c_str(), days_out);
    return true;
}

uint64_t expireperiod::get_policy_expire(const stringlist& list, uint64_t start, uint32_t rtypes) {
    debug* d = debug::current();
    debug::log(d, "expireperiod::get_policy_expire Given retention types='%s', expirepolicy_lst='%s'",
               rtypes_text(rtypes).c_str(), list.join(' ').c_str());
    if (list.empty()) return start;

    ustring periods[p_count];
    ustring last_policy;
    for (const ustring& entry : list) {
        ustring policy_text, period_text;
        split_entry(entry, policy_text, period_text);
        last_policy = policy_text;
        if (policy_text.empty() || period_text.empty()) {
            debug::log(d, "expireperiod::get_policy_expire policy type or period type are empty.");
            return 0;
        }
        int p = word_index(policy_text, policy_words, p_count);
        if (p < 0) {
            debug::log(d, "expireperiod::get_policy_expire Invalid policy type='%s'", policy_text.c_str());
            continue;
        }
        periods[p] = period_text;
    }

    struct choice {
        uint32_t bit;
        int policy;
        const char* trace;
    };
    static constexpr choice order[] = {
        {yearly, p_yearlies, "expireperiod::get_policy_expire using 'yearly' retention type"},
        {monthly, p_monthlies, "expireperiod::get_policy_expire using 'monthly' retention type"},
        {weekly, p_weeklies, "expireperiod::get_policy_expire using 'weekly' retention type"},
        {daily, p_dailies, "expireperiod::get_policy_expire using 'daily' retention type"},
    };
    const ustring* chosen = nullptr;
    for (const choice& c : order) {
        if ((rtypes & c.bit) != 0 && !periods[c.policy].empty()) {
            debug::log(d, "%s", c.trace);
            chosen = &periods[c.policy];
            break;
        }
    }
    if (chosen == nullptr && !periods[p_none].empty()) chosen = &periods[p_none];
    if (chosen == nullptr) {
        debug::log(d, "expireperiod::get_policy_expire No match rtypes='%s' policy_type='%s'",
                   rtypes_text(rtypes).c_str(), last_policy.c_str());
        return 0;
    }
    int32_t u = 0, n = 0;
    if (!parse_period(*chosen, u, n)) {
        debug::log(d, "expireperiod::get_policy_expire Unable to parse_period.");
        return 0;
    }
    if (n == 0) return 0;
    uint64_t out = 0;
    int32_t days_count = 0;
    if (!calculate_period(start, u, n, out, days_count, true)) {
        debug::log(d, "expireperiod::get_policy_expire Unable to calculate_period.");
        return 0;
    }
    return out;
}

bool expireperiod::period_before_now(int32_t unit, int32_t count, uint64_t& out) {
    int32_t days_count = 0;
    return calculate_period(now(), unit, -count, out, days_count, false);
}

bool expireperiod::days_until(int32_t unit, int32_t count, int32_t& days_out) {
    uint64_t out = 0;
    return calculate_period(now(), unit, count, out, days_out, false);
}
