#include "strings/filetime.h"

#include <atomic>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "strings/datetime.h"
#include "strings/typedtext.h"

namespace {

constexpr uint64_t S = datetime::units_per_second;
constexpr uint64_t epoch = datetime::unix_epoch;
constexpr uint64_t all_ones = ~uint64_t{0};
constexpr int64_t unix_offset_seconds = 11644473600;

// Seconds; 2147483647 until computed.
constexpr int32_t adjustment_unset = 2147483647;
std::atomic<int32_t> daylight_adjustment{adjustment_unset};

void log_bad_expiry(uint64_t e) {
    debug::error(debug::current(), "<7922>Invalid expires input value (expires=%I64u)", e);
}

}  // namespace

uint64_t filetime_now() {
    int64_t ms = uclock::wall_ms();
    return static_cast<uint64_t>(ms / 1000 + unix_offset_seconds) * S + static_cast<uint64_t>(ms % 1000) * 10000;
}

uint64_t filetime_from_time32(int32_t t) { return static_cast<uint64_t>(int64_t{t} + unix_offset_seconds) * S; }

uint32_t filetime_to_time32(uint64_t v) {
    // value / 10^7 - 11644473600 modulo 2^32, i.e. + 1240428288.
    return static_cast<uint32_t>(v / S + 1240428288u);
}

uint32_t filetime_to_time32_kept(uint64_t v) {
    if (v == 0) return 0;
    if (v == all_ones) return 0xFFFFFFFFu;
    return filetime_to_time32(v);
}

uint64_t filetime_to_unix_seconds(uint64_t v) {
    if (v == 0 || v == all_ones) return v;
    return v / S - static_cast<uint64_t>(unix_offset_seconds);
}

uint64_t filetime_to_unix_ms(uint64_t v) {
    if (v == 0 || v == all_ones) return v;
    return (v - epoch) / 10000;
}

bool filetime_is_absolute(uint64_t v) { return v >= filetime_absolute_threshold; }
bool filetime_on_second(uint64_t v) { return v % S == 0; }

int32_t filetime_utc_month(uint64_t v) {
    datetime_fields f;
    datetime::from_filetime(v, f);
    return f.month;
}

uint64_t filetime_from_seconds_or_filetime(uint64_t a) {
    if (a > 0 && a < 910000000000ULL) return a * S + epoch;
    return a;
}

uint64_t filetime_from_text(const ustring& text) {
    return filetime_from_seconds_or_filetime(text_value<uint64_t>(text));
}

ustring format_hex64(uint64_t v) { return ustring::format("%#I64x", v); }

ustring filetime_to_string(uint64_t v) { return datetime(v).to_string(false); }

ustring filetime_text(uint64_t v, bool ms) {
    if (v > 0x7FFFFFFFFFFFFFFFULL) return ustring("error");  // beyond FileTimeToSystemTime
    datetime_fields f;
    datetime::from_filetime(v, f);
    ustring t = ustring::format("%02d/%02d/%02d at %02d:%02d:%02d", f.month + 1, f.day + 1, int{f.year},
                                int{f.hour}, int{f.minute}, int{f.second});
    if (!ms) return t;
    return ustring::format("%s:%04d", t.c_str(), static_cast<int>(f.nanoseconds / 1000000));
}

uint64_t expires_normalize(uint64_t e, bool& valid) {
    valid = false;
    if (e < 100000) {
        valid = true;
        return e * datetime::units_per_day;
    }
    if (e < 536870912) return 0;
    if (e < 910000000000ULL) {
        valid = true;
        return filetime_from_seconds_or_filetime(e);
    }
    if (e < 121813500000000000ULL) return 0;
    if (e < 0x8000000000000000ULL) {
        valid = true;
        return e;
    }
    return 0;
}

std::optional<uint64_t> expires_to_filetime(uint64_t e) {
    bool valid = false;
    uint64_t r = expires_normalize(e, valid);
    if (!valid) {
        log_bad_expiry(e);
        return std::nullopt;
    }
    if (r == 0) return 0;
    uint64_t now = filetime_now();
    if (r < filetime_absolute_threshold) return r + now;
    // Compared as whole seconds of 64-bit file times: a point after 2038 or 2106 stays in the
    // future instead of wrapping into the past as a 32-bit Unix time would.
    if (r / S < now / S) {
        log_bad_expiry(e);
        return std::nullopt;
    }
    return r;
}

void datetime::init_timezone_bias() {
    // Only the older Windows platform family (not NT) keeps file times in local time with a
    // daylight shift; the hosts this system runs on are NT-family, so the adjustment is 0.
    daylight_adjustment.store(0, std::memory_order_relaxed);
}

int32_t datetime_daylight_adjustment() {
    int32_t a = daylight_adjustment.load(std::memory_order_relaxed);
    if (a == adjustment_unset) {
        datetime::init_timezone_bias();
        a = daylight_adjustment.load(std::memory_order_relaxed);
    }
    return a;
}

uint64_t filetime_from_local_time32(int32_t t) {
    return static_cast<uint64_t>(int64_t{datetime_daylight_adjustment()} + t + unix_offset_seconds) * S;
}

uint32_t filetime_to_local_time32(uint64_t v) {
    return static_cast<uint32_t>(v / S - static_cast<uint64_t>(int64_t{datetime_daylight_adjustment()}) -
                                 static_cast<uint64_t>(unix_offset_seconds));
}
