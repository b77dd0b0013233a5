// expireperiod: the retention arithmetic of backups.
//
// A period text is a unit word, '=' and a count ("days=7", "Weeks=0x10", "months=-3"); a policy
// list holds entries of a policy word, '=' and a period text ("weeklies=weeks=4"), keyed by the
// retention types of a backup. Moments are datetime values (100-ns units since 1601, UTC).
//
// Moving a moment by months or years keeps the day of the month, except that the last day of a
// month stays the last day and a day the new month lacks becomes its last day. Without `exact`
// the new moment carries the local zone's bias (the calendar fields are taken as local time);
// with it the bias is taken off again.
//
// All members are static and reentrant; traces go to the debug context.
#pragma once

#include <cstdint>

#include "strings/stringlist.h"
#include "strings/ustring.h"

class expireperiod {
public:
    enum unit : int32_t { days = 0, weeks = 1, months = 2, years = 3 };
    // Retention type bits of a backup.
    enum : uint32_t { daily = 1, weekly = 2, monthly = 4, yearly = 8 };

    // Unit word (without regard to case) and count (automatic base, trailing text ignored);
    // false without '=', with an empty side or an unknown unit.
    static bool parse_period(const ustring& text, int32_t& unit_out, int32_t& count_out);
    // True for an empty list or one whose every entry has a known policy word and a period text
    // that parse_period accepts.
    static bool validate_policy_list(const stringlist& list);
    // Moves `start` by count units (negative: backwards) into out; days_out is the whole days
    // between the new moment and start (days, weeks) or now (months, years). False for an
    // unknown unit, a day count outside 1 to 99,999, a year below 0 or a month without length.
    // Throws datetimeerror when the new moment cannot be built.
    static bool calculate_period(uint64_t start, int32_t unit, int32_t count, uint64_t& out,
                                 int32_t& days_out, bool exact);
    // The moment at which a backup with the given retention types expires under the list; the
    // start itself for an empty list; 0 when no entry applies or the chosen one gives nothing.
    static uint64_t get_policy_expire(const stringlist& list, uint64_t start, uint32_t rtypes);
    // calculate_period backwards from now (not exact).
    static bool period_before_now(int32_t unit, int32_t count, uint64_t& out);
    // The days until count units from now.
    static bool days_until(int32_t unit, int32_t count, int32_t& days_out);
    // Length of month 1-12 of a year; -1 for another month.
    static int32_t days_in_month(int32_t year, int32_t month);

    // The current time with millisecond resolution, from the process clock.
    static uint64_t now();
    // "daily,weekly,..." for a set of retention type bits ("none" when empty): retentiontype::image.
    static ustring rtypes_text(uint32_t rtypes);
};

// retentiontype: the retention types of a backup as a bit mask (daily 0x01, weekly 0x02, monthly
// 0x04, yearly 0x08, none 0x10) with an error text, empty while every name given was valid.
// Names are exact ("Weekly" is not a retention type); invalid names never throw and never stop a
// parse: they are collected in the error text. A plain value; no lock.
class retentiontype {
public:
    enum : int32_t { none = 0x10 };

    retentiontype() noexcept = default;
    explicit retentiontype(int32_t mask) noexcept : mask_(mask) {}
    explicit retentiontype(const stringlist& names) { mask_ = parse(names); }

    // The mask of the valid names of the list. An invalid name starts the error text with
    // "Invalid retention type(s) specified: " (once) and appends "\"%s\" ".
    int32_t parse(const stringlist& names);

    // The names of bits 0-3 that are set, in bit order, joined by ','; "none" when none of the
    // four is set (bit 4 itself is never written).
    static ustring image(int32_t mask);
    ustring image() const { return image(mask_ & 0xFF); }

    // "none", "daily", "weekly", "monthly", "yearly".
    static stringlist all_names();

    int32_t mask() const noexcept { return mask_; }
    bool valid() const noexcept { return error_.empty(); }
    const ustring& error() const noexcept { return error_; }

private:
    ustring error_;
    int32_t mask_ = 0;
};
