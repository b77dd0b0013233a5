// File times, 32-bit Unix times, printable forms and the expiry input of a backup.
//
// A file time is an unsigned 64-bit count of 100-ns units since 1601-01-01 00:00:00 UTC (the
// scale of datetime and of Windows FILETIME). A 32-bit Unix time counts seconds since 1970; the
// offset between the scales is 11644473600 s (datetime::unix_epoch units). Where a function says
// so, 0 and all ones pass through unchanged.
//
// Values below filetime_absolute_threshold (1987-01-05 18:48:32 UTC, 2^29 s after 1970) are read
// as amounts of time, values from it on as points in time.
//
// The expiry input of a backup is one number that may hold days, Unix seconds or a file time
// (expires_normalize). expires_to_filetime turns it into an absolute file time: 0 means "no
// expiry", and an input that is rejected (out of every range, or a point already past) is an
// error, reported as no value and logged with code 7922; it never becomes "no expiry". All
// comparisons are made on 64-bit file times, so dates after 2038 and 2106 do not wrap.
//
// All functions are reentrant; "now" is the process clock (platform/uclock.h).
#pragma once

#include <cstdint>
#include <optional>

#include "strings/ustring.h"

inline constexpr uint64_t filetime_absolute_threshold = 121813445120000000ULL;

// The current UTC time at millisecond resolution.
uint64_t filetime_now();
uint64_t filetime_from_time32(int32_t t);
// The low 32 bits of the Unix seconds of v.
uint32_t filetime_to_time32(uint64_t v);
// As filetime_to_time32, but 0 gives 0 and all ones gives 0xFFFFFFFF.
uint32_t filetime_to_time32_kept(uint64_t v);
// Unix seconds / milliseconds of v; 0 and all ones unchanged.
uint64_t filetime_to_unix_seconds(uint64_t v);
uint64_t filetime_to_unix_ms(uint64_t v);
bool filetime_is_absolute(uint64_t v);
bool filetime_on_second(uint64_t v);
// The month (0-11) of v in UTC.
int32_t filetime_utc_month(uint64_t v);
// 0 < a < 910000000000: a is Unix seconds and is converted; anything else is a file time.
uint64_t filetime_from_seconds_or_filetime(uint64_t a);
// The text's leading unsigned decimal number, then filetime_from_seconds_or_filetime.
uint64_t filetime_from_text(const ustring& text);
// The value of a FILETIME record's two halves, and back.
inline uint64_t filetime_from_halves(uint32_t low, uint32_t high) {
    return (uint64_t{high} << 32) | low;
}
inline void filetime_to_halves(uint64_t v, uint32_t& low, uint32_t& high) {
    low = static_cast<uint32_t>(v);
    high = static_cast<uint32_t>(v >> 32);
}

// "%#I64x".
ustring format_hex64(uint64_t v);
// datetime::to_string of v in local time (throws datetimeerror as that does).
ustring filetime_to_string(uint64_t v);
// "MM/DD/YYYY at hh:mm:ss" in UTC, with ":mmmm" (milliseconds, four digits) when ms is set;
// "error" for a value beyond the system's range (above 0x7FFFFFFFFFFFFFFF).
ustring filetime_text(uint64_t v, bool ms);

// What an expiry input stands for: below 100000 days (an amount), below 536870912 rejected,
// below 910000000000 Unix seconds (a point), below 1987-01-05 20:20:00 as a file time rejected,
// below 2^63 a file time, else rejected. valid tells which; a rejected input gives 0.
uint64_t expires_normalize(uint64_t e, bool& valid);
// The absolute expiry file time: 0 for no expiry, the input's point in time, or now plus its
// amount. No value (after logging "<7922>Invalid expires input value (expires=%I64u)") for a
// rejected input and for a point in time already past.
std::optional<uint64_t> expires_to_filetime(uint64_t e);

// Local 32-bit Unix times of the older Windows platform family, shifted by the daylight
// adjustment (datetime_daylight_adjustment); the simulated hosts are NT-family, where it is 0.
uint64_t filetime_from_local_time32(int32_t t);
uint32_t filetime_to_local_time32(uint64_t v);
// The daylight adjustment in seconds, computed once on first use.
int32_t datetime_daylight_adjustment();
