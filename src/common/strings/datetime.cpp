#include "strings/datetime.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "strings/typedtext.h"

namespace {

constexpr uint64_t U = datetime::units_per_second;
constexpr int64_t unix_offset_seconds = 11644473600;
constexpr uint64_t max_value = ~uint64_t{0};

const int8_t month_length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int16_t days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Leap years in 1..n under the calendar's rules (n >= 0).
int64_t leaps_through(int64_t n) { return n / 4 - n / 100 + n / 400 - n / 4000; }

// Days from 1601-01-01 to January 1 of year y (y >= 1601). Closed form, so splitting a value
// costs the same for every year instead of a walk from 1601.
int64_t days_before_year(int64_t y) {
    return 365 * (y - 1601) + leaps_through(y - 1) - leaps_through(1600);
}

void throw_error(datetimeerror e) { throw e; }

// The zone in force at a UTC value: bias in 100-ns units (UTC minus local) and abbreviation.
struct zone_at {
    int64_t bias = 0;
    char name[16] = {};
};

zone_at zone_for(uint64_t utc) {
    zone_at z;
    time_t t = static_cast<time_t>(static_cast<int64_t>(utc / U) - unix_offset_seconds);
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return z;  // outside the C library's range: UTC
    z.bias = -static_cast<int64_t>(tm.tm_gmtoff) * static_cast<int64_t>(U);
    if (tm.tm_zone != nullptr) {
        std::strncpy(z.name, tm.tm_zone, sizeof z.name - 1);
    }
    return z;
}

// utc - bias, checked against the ends of the scale.
uint64_t apply_bias(uint64_t utc, int64_t bias) {
    if (bias > 0 && static_cast<uint64_t>(bias) > utc) throw_error(datetimeerror::time_out_of_range);
    if (bias < 0 && utc > max_value - static_cast<uint64_t>(-bias))
        throw_error(datetimeerror::time_out_of_range);
    return utc - static_cast<uint64_t>(bias);
}

uint64_t add_bias(uint64_t local, int64_t bias) {
    if (bias < 0 && static_cast<uint64_t>(-bias) > local) throw_error(datetimeerror::time_out_of_range);
    if (bias > 0 && local > max_value - static_cast<uint64_t>(bias))
        throw_error(datetimeerror::time_out_of_range);
    return local + static_cast<uint64_t>(bias);
}

// The zone recorded at start-up. Made on first use so that no static initialisation order
// matters; init_timezone replaces it (start-up, tests that change TZ).
struct startup_zone {
    int64_t bias = 0;
    ustring name;
};

startup_zone read_startup_zone() {
    tzset();
    uint64_t now = datetime::unix_epoch + static_cast<uint64_t>(uclock::wall() / 100);
    zone_at z = zone_for(now);
    startup_zone s;
    s.bias = z.bias;
    s.name = ustring(z.name);
    return s;
}

startup_zone& startup() {
    static startup_zone s = read_startup_zone();
    return s;
}

// Writes v in decimal with at least `width` digits; returns the end.
char* put_number(char* p, uint32_t v, int width) {
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < width; ++i) *p++ = '0';
    while (n > 0) *p++ = tmp[--n];
    return p;
}

// Numbers of a scanf-shaped text: "%u<sep>%u<sep>%u..." where seps[i] is the literal between
// field i and i+1 (0: none, the next %u skips blanks). Returns the count read, as sscanf does.
int scan_fields(const char* p, const char* seps, int max, uint32_t* out) {
    int n = 0;
    for (; n < max; ++n) {
        if (n > 0 && seps[n - 1] != 0) {
            if (*p != seps[n - 1]) break;
            ++p;
        }
        const char* end = nullptr;
        uint32_t v = decimal_scan<uint32_t>(p, &end);
        if (end == p) break;
        out[n] = v;
        p = end;
    }
    return n;
}

struct tm to_tm(const datetime_fields& f) {
    struct tm tm {};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month;
    tm.tm_mday = f.day + 1;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // strftime's %c and %x name the weekday.
    tm.tm_wday = 0;
    return tm;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Text of a time for the locale forms: "NullValue" / "IllegalValue" or strftime of the fields.
ustring locale_text(uint64_t value, bool utc, const char* fmt) {
    if (value == datetime::null_value) return ustring("NullValue");
    if (value == datetime::illegal_value) return ustring("IllegalValue");
    uint64_t v = utc ? value : datetime::utc_to_local(value);
    datetime_fields f;
    datetime::from_filetime(v, f);
    struct tm tm = to_tm(f);
    tm.tm_wday = static_cast<int>((v / datetime::units_per_day + 1) % 7);
    char buf[datetime::format_size];
    if (strftime(buf, sizeof buf, fmt, &tm) == 0) buf[0] = 0;
    return ustring(buf);
}

}  // namespace

// ---- calendar ---------------------------------------------------------------------------------

bool datetime::is_leap_year(uint32_t y) {
    return y % 4000 != 0 && (y % 400 == 0 || (y % 4 == 0 && y % 100 != 0));
}

int32_t datetime::days_in_month(int32_t month, bool leap) {
    if (month < 0 || month > 11) return -1;
    return month_length[month] + (month == 1 && leap ? 1 : 0);
}

void datetime::from_filetime(uint64_t v, datetime_fields& f) {
    f.nanoseconds = static_cast<uint32_t>(v % U) * 100;
    int64_t days = static_cast<int64_t>(v / units_per_day);
    // An estimate from the mean year length, corrected by at most a step or two.
    int64_t y = 1601 + days * 400 / 146097;
    while (days_before_year(y) > days) --y;
    while (days_before_year(y + 1) <= days) ++y;
    int64_t rem = days - days_before_year(y);
    bool leap = is_leap_year(static_cast<uint32_t>(y));
    int m = 0;
    while (rem >= days_in_month(m, leap)) rem -= days_in_month(m++, leap);
    f.year = static_cast<uint16_t>(y);
    f.leap = leap ? 1 : 0;
    f.month = static_cast<int8_t>(m);
    f.day = static_cast<int8_t>(rem);
    uint32_t secs = static_cast<uint32_t>((v / U) % 86400);
    f.hour = static_cast<int8_t>(secs / 3600);
    f.minute = static_cast<int8_t>(secs % 3600 / 60);
    f.second = static_cast<int8_t>(secs % 60);
}

bool datetime_fields::to_value(uint64_t& out) const {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    uint32_t y = year;
    if (y < 40) y += 2000;
    else if (y < 100) y += 1900;
    if (y < 1601 || y > 60000 || month < 0 || month > 11 || day < 0) return false;
    bool leap = datetime::is_leap_year(y);
    if (day >= datetime::days_in_month(month, leap)) return false;
    int64_t days = days_before_year(y) + days_before_month[month] + (leap && month > 1 ? 1 : 0) + day;
    out = (static_cast<uint64_t>(days) * 86400 + static_cast<uint64_t>(hour) * 3600 +
           static_cast<uint64_t>(minute) * 60 + static_cast<uint64_t>(second)) *
          U;
    return true;
}

// ---- zone -------------------------------------------------------------------------------------

void datetime::init_timezone() { startup() = read_startup_zone(); }
int64_t datetime::timezone_bias() { return startup().bias; }
ustring datetime::timezone_name() { return startup().name; }
int64_t datetime::bias_at(uint64_t utc) { return zone_for(utc).bias; }

uint64_t datetime::utc_to_local(uint64_t utc) { return apply_bias(utc, bias_at(utc)); }

uint64_t datetime::local_to_utc(uint64_t local) {
    // The offsets that may apply: those in force two days either side of the reading (taken as
    // UTC; no zone is further than a day from UTC) and the first guess. An offset b fits when the
    // instant local + b has that offset; of several fitting (a repeated hour) the earliest instant
    // is the first occurrence. None fits in a skipped hour: then the offset in force before the
    // change applies, which is the one at the earlier of the candidate instants.
    constexpr uint64_t window = 2ull * 86400 * U;
    const int64_t tried[] = {bias_at(local > window ? local - window : 0),
                             bias_at(local < max_value - window ? local + window : max_value), bias_at(local)};
    bool found = false, any = false;
    uint64_t best = 0, earliest = 0;
    for (int64_t b : tried) {
        // local + b within the scale
        if ((b < 0 && static_cast<uint64_t>(-b) > local) || (b > 0 && local > max_value - static_cast<uint64_t>(b)))
            continue;
        const uint64_t u = local + static_cast<uint64_t>(b);
        if (!any || u < earliest) earliest = u;
        any = true;
        if (bias_at(u) == b && (!found || u < best)) {
            best = u;
            found = true;
        }
    }
    if (found) return best;
    if (!any) return add_bias(local, tried[2]);  // throws time_out_of_range
    return add_bias(local, bias_at(earliest));
}

// ---- construction and access -------------------------------------------------------------------

datetime::datetime(const ustring& text) {
    if (text.equal_nocase(ustring("IllegalValue"))) {
        value_ = illegal_value;
        return;
    }
    if (text.equal_nocase(ustring("NullValue"))) return;
    try {
        if (!parse(text, true)) value_ = illegal_value;
    } catch (datetimeerror) {
        value_ = illegal_value;
    }
}

datetime datetime::now() {
    return from_time_t(uclock::wall() / uclock::ns_per_sec);
}

datetime datetime::from_time_t(int64_t t) {
    return datetime(static_cast<uint64_t>(t + unix_offset_seconds) * U);
}

datetime datetime::from_date(int32_t year, int32_t month, int32_t day) {
    if (year < 0 || year > 0xFFFF || month < 1 || month > 12 || day < 1 || day > 31)
        throw_error(datetimeerror::invalid_time);
    datetime_fields f;
    f.year = static_cast<uint16_t>(year);
    f.month = static_cast<int8_t>(month - 1);
    f.day = static_cast<int8_t>(day - 1);
    uint64_t v = 0;
    if (!f.to_value(v)) throw_error(datetimeerror::invalid_time);
    return datetime(local_to_utc(v));
}

datetime datetime::from_time_of_day(int32_t hour, int32_t minute, int32_t second, uint32_t) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        throw_error(datetimeerror::invalid_time);
    datetime_fields f;
    f.year = 0;  // 2000 by the two-digit rule
    f.hour = static_cast<int8_t>(hour);
    f.minute = static_cast<int8_t>(minute);
    f.second = static_cast<int8_t>(second);
    uint64_t v = 0;
    if (!f.to_value(v)) throw_error(datetimeerror::invalid_time);
    return datetime(local_to_utc(v));
}

datetime datetime::combine(datetime date, datetime time) {
    datetime_fields d, t;
    from_filetime(utc_to_local(date.value_), d);
    from_filetime(utc_to_local(time.value_), t);
    d.hour = t.hour;
    d.minute = t.minute;
    d.second = t.second;
    uint64_t v = 0;
    if (!d.to_value(v)) throw_error(datetimeerror::invalid_time);
    return datetime(local_to_utc(v));
}

uint64_t datetime::local_value() const { return utc_to_local(value_); }

bool datetime::days(uint64_t& out) const {
    if (value_ == illegal_value) {
        out = 0;
        return false;
    }
    out = value_ / units_per_day;
    return true;
}

int32_t datetime::weekday(bool utc) const {
    uint64_t v = utc ? value_ : utc_to_local(value_);
    return static_cast<int32_t>((v / units_per_day + 1) % 7);
}

// ---- text ---------------------------------------------------------------------------------------

void datetime::format(char* buf, int32_t len, bool utc, bool compact, bool zone, bool locale) const {
    if (len < 0) {
        debug::assert_check(debug::current(), false, "len >= 0", __FILE__, __LINE__);
        return;
    }
    if (buf == nullptr || len == 0) return;
    std::memset(buf, 0, static_cast<size_t>(len));
    const char* word = value_ == null_value ? "NullValue" : value_ == illegal_value ? "IllegalValue" : nullptr;
    if (word != nullptr) {
        if (static_cast<int32_t>(std::strlen(word)) < len) std::strcpy(buf, word);
        return;
    }
    if (len < format_size) throw_error(datetimeerror::time_out_of_range);

    uint64_t v = value_;
    zone_at z;
    if (utc) {
        std::strcpy(z.name, "UTC");
    } else {
        z = zone_for(value_);
        v = apply_bias(value_, z.bias);
    }
    datetime_fields f;
    from_filetime(v, f);
    char* p = buf;
    if (locale) {
        struct tm tm = to_tm(f);
        tm.tm_wday = static_cast<int>((v / units_per_day + 1) % 7);
        p += strftime(buf, static_cast<size_t>(len), "%c", &tm);
    } else {
        p = put_number(p, f.year, 4);
        if (!compact) *p++ = '-';
        p = put_number(p, static_cast<uint32_t>(f.month + 1), 2);
        if (!compact) *p++ = '-';
        p = put_number(p, static_cast<uint32_t>(f.day + 1), 2);
        *p++ = compact ? '_' : ' ';
        p = put_number(p, static_cast<uint32_t>(f.hour), 2);
        if (!compact) *p++ = ':';
        p = put_number(p, static_cast<uint32_t>(f.minute), 2);
        if (!compact) *p++ = ':';
        p = put_number(p, static_cast<uint32_t>(f.second), 2);
        *p = 0;
    }
    size_t room = static_cast<size_t>(buf + len - p);
    if (zone && room >= 2) {
        *p++ = compact ? '-' : ' ';
        --room;
        std::strncpy(p, z.name, room - 1);
        buf[len - 1] = 0;
    }
}

ustring datetime::to_text(bool utc, bool compact, bool zone) const {
    char buf[format_size];
    format(buf, format_size, utc, compact, zone, false);
    return ustring(buf);
}

ustring datetime::to_string(bool utc) const { return to_text(utc, false, false); }
ustring datetime::to_string_with_zone(bool utc) const { return to_text(utc, false, true); }
ustring datetime::to_string_compact(bool utc) const { return to_text(utc, true, false); }
ustring datetime::to_string_compact_with_zone(bool utc) const { return to_text(utc, true, true); }

ustring datetime::to_string_locale(bool utc, const char* locale_name) const {
    // A locale object of its own, made current for this thread only: the process-wide locale
    // and other threads' formatting stay as they are.
    locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, locale_name != nullptr ? locale_name : "",
                             static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        debug::log(debug::current(), "Invalid locale setting selected: %s",
                   locale_name != nullptr ? locale_name : "(null)");
    locale_t old = loc != static_cast<locale_t>(nullptr) ? uselocale(loc) : static_cast<locale_t>(nullptr);
    ustring out;
    try {
        char buf[format_size];
        format(buf, format_size, utc, false, false, true);
        out = ustring(buf);
    } catch (...) {
        if (loc != static_cast<locale_t>(nullptr)) {
            uselocale(old);
            freelocale(loc);
        }
        throw;
    }
    if (loc != static_cast<locale_t>(nullptr)) {
        uselocale(old);
        freelocale(loc);
    }
    return out;
}

ustring datetime::time_text(bool utc) const { return locale_text(value_, utc, "%X"); }
ustring datetime::date_text() const { return locale_text(value_, false, "%x"); }

// ---- parsing ------------------------------------------------------------------------------------

bool datetime::parse(const ustring& text, bool utc) {
    // The whole parse works on the local reading and converts back once at the end, so a time
    // of day lands on the offset in force at the resulting date, not at the base's.
    uint64_t local = utc ? value_ : utc_to_local(value_);
    datetime_fields base;
    from_filetime(local, base);

    int32_t num[8];
    char sep[8];
    int n = 0;
    const char* p = text.c_str();
    while (is_blank(*p)) ++p;
    while (*p != 0 && n < 8) {
        const char* end = nullptr;
        num[n] = decimal_scan<int32_t>(p, &end);
        p = end;
        while (is_blank(*p)) ++p;
        char s = 0;
        for (; *p != 0 && !is_digit(*p) && *p != '+' && *p != '_'; ++p)
            if (!is_blank(*p)) s = *p;
        sep[n++] = s;
    }

    for (int i = 0; i < n;) {
        char kind = sep[i];
        int j = i;
        while (j + 1 < n && sep[j] == kind) ++j;
        int count = j - i + 1;
        if (count == 1) return false;
        const int32_t a = num[i], b = num[i + 1], c = count >= 3 ? num[i + 2] : 0;
        if (kind == '-') {
            datetime_fields f;
            if (count >= 3) {
                if (a < 0 || a > 0xFFFF || b < 1 || b > 12 || c < 1 || c > 31) return false;
                f.year = static_cast<uint16_t>(a);
                f.month = static_cast<int8_t>(b - 1);
                f.day = static_cast<int8_t>(c - 1);
            } else if (a >= 1601) {
                if (a > 0xFFFF || b < 1 || b > 12) return false;
                f.year = static_cast<uint16_t>(a);
                f.month = static_cast<int8_t>(b - 1);
            } else {
                if (a < 1 || a > 12 || b < 1 || b > 31) return false;
                f.year = base.year;
                f.month = static_cast<int8_t>(a - 1);
                f.day = static_cast<int8_t>(b - 1);
            }
            if (!f.to_value(local)) return false;
        } else if (kind == ':') {
            if (a < 0 || a > 23 || b < 0 || b > 59 || c < 0 || c > 59) return false;
            int64_t delta = (int64_t{a} - base.hour) * 3600 + (int64_t{b} - base.minute) * 60 +
                            (int64_t{c} - base.second);
            local += static_cast<uint64_t>(delta * static_cast<int64_t>(U));  // modulo 2^64: adds a negative delta
        } else {
            return false;
        }
        from_filetime(local, base);
        i = j + 1;
    }
    if (n > 0) value_ = utc ? local : local_to_utc(local);
    return true;
}

bool datetime::from_string(const char* text) { return parse(ustring(text), false); }

datetime datetime::from_date_text(const ustring& text) {
    if (text.empty()) return datetime(null_value);
    uint32_t f[3] = {};
    if (scan_fields(text.c_str(), "--", 3, f) != 3 || f[1] == 0 || f[2] == 0)
        return datetime(illegal_value);
    if (f[0] > 0xFFFF || f[1] > 12 || f[2] > 31) return datetime(illegal_value);
    try {
        return from_date(static_cast<int32_t>(f[0]), static_cast<int32_t>(f[1]),
                         static_cast<int32_t>(f[2]));
    } catch (datetimeerror) {
        return datetime(illegal_value);
    }
}

datetime datetime::from_time_text(const ustring& text) {
    if (text.empty()) return datetime(null_value);
    uint32_t f[4] = {};
    int n = scan_fields(text.c_str(), "::", 4, f);
    if (n != 3 && n != 4) return datetime(illegal_value);
    return from_time_of_day(static_cast<int32_t>(f[0]), static_cast<int32_t>(f[1]),
                            static_cast<int32_t>(f[2]), f[3]);
}

// ---- datetime_interval --------------------------------------------------------------------------

datetime_interval::datetime_interval(uint32_t hours, uint32_t minutes, uint32_t seconds,
                                     uint32_t nanoseconds)
    : value_((uint64_t{hours} * 3600 + uint64_t{minutes} * 60 + seconds) * U + nanoseconds / 100) {}

datetime_interval datetime_interval::from_string(const ustring& text) {
    if (text.empty()) return datetime_interval(illegal_value);
    uint32_t f[4] = {};
    int n = scan_fields(text.c_str(), "::", 4, f);
    if (n < 1 || n > 3) return datetime_interval(illegal_value);
    return datetime_interval(f[0], n >= 2 ? f[1] : 0, n >= 3 ? f[2] : 0, 0);
}

ustring datetime_interval::to_string() const {
    if (value_ == illegal_value) return ustring("IllegalValue");
    uint64_t secs = value_ / U;
    return ustring::format("%02I64u:%02u:%02u", secs / 3600, static_cast<uint32_t>(secs % 3600 / 60),
                           static_cast<uint32_t>(secs % 60));
}
