// Formatting and number text of ustring.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "diag/xflag.h"
#include "strings/ufmt.h"
#include "strings/ustring.h"
#include "strings/utfhelp.h"

namespace {

// The longest formatted text, in bytes (and in UTF-16 units for the wide form).
constexpr int32_t max_format_bytes = 0x80000 - 1;
constexpr int32_t max_format_units = 0x40000 - 1;

constexpr uint32_t no_separators = 0x4000;  // xflag[10]

const char* const overflow_text = "Maximum buffer size exceeded in ustring::sprintfva()";

// Formats with ufmt in the given mode. Most texts fit the stack buffer; a longer one is formatted
// a second time straight into a body of its exact size, cut at max_format_bytes. The result is
// the text up to its first zero byte.
ustring format_into(const char* fmt, va_list ap, ufmt::format_mode mode) {
    char local[2048];
    va_list a;
    va_copy(a, ap);
    int n = ufmt::vformat(local, sizeof local, fmt, a, mode);
    va_end(a);
    if (n <= 0) return ustring();
    if (static_cast<size_t>(n) < sizeof local)
        return ustring(local, static_cast<int>(strnlen(local, static_cast<size_t>(n))));

    int32_t m = n > max_format_bytes ? max_format_bytes : n;
    ustring r;
    char* p = r.getbuffer(m);
    if (p == nullptr) return r;
    va_copy(a, ap);
    ufmt::vformat(p, static_cast<size_t>(m) + 1, fmt, a, mode);
    va_end(a);
    if (n > max_format_bytes) {
        if (mode == ufmt::format_mode::narrow) debug::warning(debug::current(), "%s", overflow_text);
        else debug::error(debug::current(), "%s", overflow_text);
    }
    size_t z = strnlen(p, static_cast<size_t>(m));
    return z < static_cast<size_t>(m) ? ustring(p, static_cast<int>(z)) : r;
}

// Byte length of the longest prefix of s that holds at most maxunits UTF-16 units, never cutting
// a character.
int32_t prefix_of_units(const char* s, int32_t len, int32_t maxunits) {
    const char* p = s;
    const char* end = s + len;
    int64_t units = 0;
    while (p < end) {
        const char* start = p;
        bool bad = false;
        uint32_t cp = utfhelp::decode_utf8_step(p, static_cast<size_t>(end - p), bad);
        units += cp >= 0x10000 ? 2 : 1;
        if (units > maxunits) return static_cast<int32_t>(start - s);
    }
    return len;
}

ustring bad_base() {
    debug::assert_fail("false", __FILE__, __LINE__);
    return ustring("0");
}

template <typename T>
T bad_base_number() {
    debug::assert_fail("false", __FILE__, __LINE__);
    return 0;
}

}  // namespace

ustring ustring::sprintfva(const char* fmt, va_list ap) {
    if (fmt == nullptr) return ustring();
    return format_into(fmt, ap, ufmt::format_mode::narrow);
}

ustring ustring::sprintfva(const char16_t* fmt, va_list ap) {
    if (fmt == nullptr) return ustring();
    // The format as UTF-8, then the wide dialect (%s takes UTF-16 text) on the UTF-8 form.
    size_t units = 0;
    while (fmt[units] != 0) ++units;
    bool bad = false;
    std::string f8(utfhelp::utf16_to_utf8(fmt, units, nullptr, 0, bad), '\0');
    utfhelp::utf16_to_utf8(fmt, units, f8.data(), f8.size(), bad);
    ustring r = format_into(f8.c_str(), ap, ufmt::format_mode::wide);
    if (r.bytelength() > max_format_units) {
        int32_t cut = prefix_of_units(r.c_str(), r.bytelength(), max_format_units);
        if (cut < r.bytelength()) {
            debug::error(debug::current(), "%s", overflow_text);
            r = r.substr(0, static_cast<unsigned>(cut));
        }
    }
    return r;
}

ustring ustring::format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ustring r = sprintfva(fmt, ap);
    va_end(ap);
    return r;
}

ustring ustring::format(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ustring r = sprintfva(fmt, ap);
    va_end(ap);
    return r;
}

ustring ustring::from_int(int32_t v, int base) {
    if (base == 10) return format("%d", v);
    if (base == 16) return format("%x", v);
    return bad_base();
}

ustring ustring::from_uint(uint32_t v) { return format("%u", v); }

ustring ustring::from_ulong(uint32_t v) { return format("%lu", v); }

ustring ustring::from_long(int32_t v) { return format("%ld", v); }

ustring ustring::from_int64(int64_t v, int base) {
    if (base == 10) return format("%I64d", v);
    if (base == 16) return format("%I64x", v);
    return bad_base();
}

ustring ustring::from_uint64(uint64_t v, int base) {
    if (base == 10) return format("%I64u", v);
    if (base == 16) return format("%I64x", v);
    return bad_base();
}

ustring ustring::from_int_padded(uint32_t v, int width, int base) {
    if (base < 2 || base > 16) return bad_base();
    if (width > 32) width = 32;
    char work[33];
    int i = 32;
    work[i] = 0;
    for (; v != 0; v /= static_cast<uint32_t>(base)) work[--i] = "0123456789ABCDEF"[v % static_cast<uint32_t>(base)];
    while (32 - i < width) work[--i] = '0';
    return ustring(work + i);
}

ustring ustring::from_double_fixed(double v, int decimals) { return format("%.*f", decimals, v); }

ustring ustring::from_double(double v, int decimals) {
    ustring plain = format("%.*f", decimals, v);
    if ((xflag[10] & no_separators) != 0) return plain;
    const char* t = plain.c_str();
    int32_t len = plain.bytelength();
    const char* dot = std::strrchr(t, '.');
    int32_t d = dot != nullptr ? static_cast<int32_t>(dot - t) : len;
    for (int32_t i = 0; i < len; ++i)
        if (!(t[i] >= '0' && t[i] <= '9') && t[i] != '-' && t[i] != '.') return plain;  // inf, nan
    int32_t s = v < 0 ? 1 : 0;
    int32_t seps = d - s - 1 > 0 ? (d - s - 1) / 3 : 0;
    if (seps == 0) return plain;
    ustring r;
    char* out = r.getbuffer(len + seps);
    if (out == nullptr) return plain;
    int32_t j = 0;
    for (int32_t p = 0; p < len; ++p) {
        if (p > 0 && p < d && (d - p) % 3 == 0 && t[p - 1] != '-') out[j++] = ',';
        out[j++] = t[p];
    }
    QV_ASSERT(j == len + seps);
    return r;
}

ustring ustring::human_size(double bytes, int digits, int maxunit) {
    static const char* const units[] = {" bytes", " KB", " MB", " GB", " TB", " PB"};
    if (maxunit > 5) maxunit = 5;
    int i = 0;
    double b = 1;
    while (bytes >= 1024 * b && i < maxunit) {
        b *= 1024;
        ++i;
    }
    double x = bytes / b;
    int d = digits - 1;
    if (x >= 10) --d;
    if (x >= 100) --d;
    if (x >= 1000) --d;
    if (d < 0) d = 0;
    if (d > 3 * i) d = 3 * i;
    return from_double(x, d) + units[i];
}

ustring ustring::to_hex() const {
    int32_t n = bytelength();
    if (n == 0) return ustring();
    if (n > stringbase::max_length / 2) {
        debug::assert_fail("bytelength() <= 1073741823", __FILE__, __LINE__);
        return ustring();
    }
    ustring r;
    char* out = r.getbuffer(2 * n);
    if (out == nullptr) return r;
    const unsigned char* b = data();
    for (int32_t i = 0; i < n; ++i) {
        out[2 * i] = "0123456789abcdef"[b[i] >> 4];
        out[2 * i + 1] = "0123456789abcdef"[b[i] & 15];
    }
    return r;
}

// The scanf readers: the C run-time's rules, 0 when nothing is converted.
int32_t ustring::to_int(int base) const {
    if (base != 10 && base != 16) return bad_base_number<int32_t>();
    if (empty()) return 0;
    int v = 0;
    unsigned u = 0;
    if (base == 10) std::sscanf(c_str(), "%d", &v);
    else if (std::sscanf(c_str(), "%x", &u) == 1) v = static_cast<int>(u);
    return v;
}

uint32_t ustring::to_uint(int base) const {
    if (base != 10 && base != 16) return bad_base_number<uint32_t>();
    if (empty()) return 0;
    unsigned u = 0;
    std::sscanf(c_str(), base == 10 ? "%u" : "%x", &u);
    return u;
}

int64_t ustring::to_int64(int base) const {
    if (base != 10 && base != 16) return bad_base_number<int64_t>();
    if (empty()) return 0;
    long long v = 0;
    unsigned long long u = 0;
    if (base == 10) std::sscanf(c_str(), "%lld", &v);
    else if (std::sscanf(c_str(), "%llx", &u) == 1) v = static_cast<long long>(u);
    return v;
}

uint64_t ustring::to_uint64(int base) const {
    if (base != 10 && base != 16 && base != 8) return bad_base_number<uint64_t>();
    if (empty()) return 0;
    unsigned long long u = 0;
    std::sscanf(c_str(), base == 10 ? "%llu" : base == 16 ? "%llx" : "%llo", &u);
    return u;
}

double ustring::to_double() const { return empty() ? 0.0 : std::strtod(c_str(), nullptr); }
