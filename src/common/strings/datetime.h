// datetime: the system's point in time, and datetime_interval: an elapsed time.
//
// A datetime is one unsigned 64-bit count of 100-ns units since 1601-01-01 00:00:00 UTC (the
// Windows file-time scale). 0 is the null value ("NullValue"), all ones the illegal value
// ("IllegalValue"); values compare as unsigned numbers, so null sorts first and illegal last.
// Values are always UTC; local time exists only for display and parsing.
//
// Calendar: the Gregorian rules with one more: a year divisible by 4000 is not a leap year.
// Valid years run from 1601 to 60000; in fields and texts a year below 40 means 2000 + year and
// a year below 100 means 1900 + year.
//
// Local time is UTC minus the bias (in 100-ns units, positive west of Greenwich). The bias used
// for a value is the one in force at that instant in the host's zone (the C library's zone, TZ),
// so a summer date converts with the summer offset even when the process runs in winter. A local
// time that falls into the hour skipped by a daylight-saving change is read with the offset
// before the change; one that occurs twice is read as the first. datetime::timezone_bias and
// datetime::timezone_name describe the zone at start-up (or at the last init_timezone).
//
// Failures are thrown as datetimeerror: invalid_time for fields or texts that form no valid time,
// time_out_of_range for a value that has no local time (it lies before a positive bias) and for
// a formatting buffer shorter than datetime::format_size. The text readers named below catch it.
//
// Threads: every member is reentrant. Local conversions read the zone through localtime_r and
// never change process-wide state; locale formatting uses its own locale object, never the
// process-wide locale. init_timezone is meant for start-up and for tests that change TZ.
#pragma once

#include <compare>
#include <cstdint>

#include "strings/ustring.h"

enum class datetimeerror : int32_t {
    invalid_time = 0,
    time_out_of_range = 1,
};

// A broken-down time. month and day count from 0; nanoseconds (a multiple of 100) is filled when
// a value is split and ignored when fields are turned into a value.
struct datetime_fields {
    uint16_t year = 1601;
    uint8_t leap = 0;
    int8_t month = 0;
    int8_t day = 0;
    int8_t hour = 0;
    int8_t minute = 0;
    int8_t second = 0;
    uint32_t nanoseconds = 0;

    // The value of the fields at whole seconds (the two-digit year rule applied); false when the
    // time of day, the year, the month or the day is out of range.
    bool to_value(uint64_t& out) const;
};

class datetime {
public:
    static constexpr uint64_t null_value = 0;
    static constexpr uint64_t illegal_value = ~uint64_t{0};
    static constexpr uint64_t units_per_second = 10000000;
    static constexpr uint64_t units_per_day = 864000000000;
    static constexpr uint64_t unix_epoch = 116444736000000000;  // 1970-01-01 as a value
    static constexpr int32_t format_size = 224;  // the least buffer format() writes into

    datetime() noexcept = default;
    explicit datetime(uint64_t v) noexcept : value_(v) {}
    // Reads a text: "NullValue" and "IllegalValue" (any case) give the reserved values; other
    // text is parsed in UTC against the null value; any failure gives the illegal value.
    explicit datetime(const ustring& text);

    // The current UTC time at whole seconds, from the process clock.
    static datetime now();
    static datetime from_time_t(int64_t unix_seconds);
    // Local midnight of year-month-day (month 1-12, day 1-31); throws invalid_time.
    static datetime from_date(int32_t year, int32_t month, int32_t day);
    // That local time of day on 2000-01-01; throws invalid_time.
    static datetime from_time_of_day(int32_t hour, int32_t minute, int32_t second,
                                     uint32_t nanoseconds);
    // The local date of `date` at the local time of day of `time`; throws.
    static datetime combine(datetime date, datetime time);

    void set_value(uint64_t v) noexcept { value_ = v; }
    uint64_t value() const noexcept { return value_; }
    // The value in local time; throws time_out_of_range.
    uint64_t local_value() const;
    // Whole days since 1601-01-01; false (and 0) for the illegal value.
    bool days(uint64_t& out) const;
    // 0 = Sunday ... 6 = Saturday, in UTC or local time; throws time_out_of_range.
    int32_t weekday(bool utc) const;

    // Splits a value into fields (always succeeds).
    static void from_filetime(uint64_t v, datetime_fields& f);
    // The length of month 0-11; -1 for a month outside that range.
    static int32_t days_in_month(int32_t month, bool leap);
    static bool is_leap_year(uint32_t year);

    // "YYYY-MM-DD hh:mm:ss"; _with_zone adds " " and the zone ("UTC" or the local zone's name at
    // that date); compact "YYYYMMDD_hhmmss" and "-" before the zone. The reserved values print
    // as "NullValue" / "IllegalValue" in every form.
    ustring to_string(bool utc) const;
    ustring to_string_with_zone(bool utc) const;
    ustring to_string_compact(bool utc) const;
    ustring to_string_compact_with_zone(bool utc) const;
    // The named locale's full date and time ("%c"); an unknown name writes the trace line
    // "Invalid locale setting selected: %s" and uses the calling thread's locale.
    ustring to_string_locale(bool utc, const char* locale_name) const;
    // The time of day ("%X") / the local date ("%x") in the calling thread's locale.
    ustring time_text(bool utc) const;
    ustring date_text() const;
    // The core formatter: writes into buf (len >= format_size, else time_out_of_range), always
    // ending it with a zero byte. locale: "%c" of the calling thread's locale.
    void format(char* buf, int32_t len, bool utc, bool compact, bool zone, bool locale) const;

    // Parses date and time groups ("2015-12-20 10:30:00", "2015-12-20T10:30", "12-20",
    // "2015-12", "10:30", "15-12-20") against this value as the base and stores the result.
    // A date sets the day at midnight; a time sets the time of day and keeps the date and the
    // fraction of a second. Returns false for a malformed text and leaves the value unchanged;
    // an empty text changes nothing. Throws time_out_of_range for a base without local time.
    bool parse(const ustring& text, bool utc);
    // parse in local time.
    bool from_string(const char* text);
    // "%u-%u-%u" year, month, day: "" gives null; else the local date or the illegal value.
    static datetime from_date_text(const ustring& text);
    // "%u:%u:%u%u" hour, minute, second [nanoseconds]: "" gives null; three or four fields give
    // that local time on 2000-01-01 (throws invalid_time for bad fields); else illegal.
    static datetime from_time_text(const ustring& text);

    // ---- The host's zone ----
    // Reads the C library's zone (tzset) and records the bias and name in force now.
    static void init_timezone();
    static int64_t timezone_bias();
    static ustring timezone_name();
    // The bias in force at a UTC value.
    static int64_t bias_at(uint64_t utc);
    // UTC to local and back, with the bias in force at that instant (see above); throws
    // time_out_of_range when the result does not fit the scale.
    static uint64_t utc_to_local(uint64_t utc);
    static uint64_t local_to_utc(uint64_t local);
    // Computes the daylight adjustment of local 32-bit file times (strings/filetime.h).
    static void init_timezone_bias();

    // Unsigned order of the values: null first, illegal last.
    friend bool operator==(const datetime&, const datetime&) = default;
    friend auto operator<=>(const datetime&, const datetime&) = default;

private:
    ustring to_text(bool utc, bool compact, bool zone) const;

    uint64_t value_ = 0;
};

// An elapsed time in 100-ns units; all ones is illegal ("IllegalValue"), 0 a zero interval.
class datetime_interval {
public:
    static constexpr uint64_t illegal_value = ~uint64_t{0};

    datetime_interval() noexcept = default;
    explicit datetime_interval(uint64_t v) noexcept : value_(v) {}
    datetime_interval(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t nanoseconds);

    // "%u:%u:%u%u": one field hours, two hours and minutes, three hours, minutes and seconds
    // (not range-checked: "0:90" is 90 minutes); "", no field or a fourth number give illegal.
    static datetime_interval from_string(const ustring& text);
    // "hh:mm:ss" with the total hours (not reduced modulo 24); the fraction is dropped.
    ustring to_string() const;

    uint64_t value() const noexcept { return value_; }

    friend bool operator==(const datetime_interval&, const datetime_interval&) = default;
    friend auto operator<=>(const datetime_interval&, const datetime_interval&) = default;

private:
    uint64_t value_ = 0;
};
