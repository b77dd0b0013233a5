#include "strings/typedtext.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The whole text as an integer of type T: an optional sign (signed T only), then one or more
// ASCII digits, and a value inside T's range. The text is read by its byte length, so a zero
// byte inside it is a byte that is not a digit.
template <class T>
bool strict_integer(const ustring& text, T& out) {
    const char* p = text.c_str();
    const char* e = p + text.bytelength();
    bool neg = false;
    if constexpr (std::is_signed_v<T>) {
        if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
    }
    if (p == e) return false;
    // Magnitude limit: |min| for a negative signed value, max otherwise.
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (neg ? 1u : 0u);
    uint64_t v = 0;
    for (; p < e; ++p) {
        if (!is_digit(*p)) return false;
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    out = neg ? static_cast<T>(0 - v) : static_cast<T>(v);
    return true;
}

}  // namespace

// ---- to_text ------------------------------------------------------------------------------------

ustring to_text(bool v) { return ustring(v ? "true" : "false"); }
ustring to_text(const char* v) { return ustring(v); }
ustring to_text(double v, int decimals) { return ustring::from_double_fixed(v, decimals); }
ustring to_text(uint64_t v) { return ustring::from_uint64(v); }
ustring to_text(int64_t v) { return ustring::from_int64(v); }
ustring to_text(uint32_t v) { return ustring::from_uint64(v); }
ustring to_text(int32_t v) { return ustring::from_int(v); }
ustring to_text(uint16_t v) { return ustring::from_uint(v); }
ustring to_text(int16_t v) { return ustring::from_int(v); }
ustring to_text(uint8_t v) { return ustring::from_uint(v); }
ustring to_text(int8_t v) { return ustring::from_int(v); }

// ---- from_text ----------------------------------------------------------------------------------

bool from_text(const ustring& text, double& out) {
    const char* p = text.c_str();
    const char* e = p + text.bytelength();
    if (p < e && (*p == '+' || *p == '-')) ++p;
    if (p == e) return false;  // empty, or a lone sign
    int points = 0;
    for (const char* q = p; q < e; ++q) {
        if (*q == '.') {
            if (++points > 1) return false;
        } else if (!is_digit(*q)) {
            return false;
        }
    }
    if (e - p == 1 && *p == '.') {  // "." reads as zero
        out = 0.0;
        return true;
    }
    // from_chars takes '-' but not '+'; the sign is applied here.
    double v = 0.0;
    auto r = std::from_chars(p, e, v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != e) return false;  // out of range
    out = text.first_char() == '-' ? -v : v;
    return true;
}

bool from_text(const ustring& text, uint64_t& out) { return strict_integer(text, out); }
bool from_text(const ustring& text, int64_t& out) { return strict_integer(text, out); }
bool from_text(const ustring& text, uint32_t& out) { return strict_integer(text, out); }
bool from_text(const ustring& text, int32_t& out) { return strict_integer(text, out); }
bool from_text(const ustring& text, uint16_t& out) { return strict_integer(text, out); }
bool from_text(const ustring& text, int16_t& out) { return strict_integer(text, out); }

// ---- scans and text_value -----------------------------------------------------------------------

double floating_scan(const char* s, const char** end) {
    const char* p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    // A number starts with a digit or a point followed by a digit; this also keeps from_chars
    // away from "inf" and "nan", which are not decimal numbers.
    if (!is_digit(*p) && !(*p == '.' && is_digit(p[1]))) {
        if (end != nullptr) *end = s;
        return 0.0;
    }
    const char* e = p;
    while (*e != 0) ++e;
    double v = 0.0;
    auto r = std::from_chars(p, e, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) {
        if (end != nullptr) *end = s;
        return 0.0;
    }
    // Out of range: from_chars leaves v alone; the C library gives +-HUGE_VAL or 0.
    if (r.ec == std::errc::result_out_of_range) {
        v = std::numeric_limits<double>::infinity();
        const char* x = p;
        while (is_digit(*x) || *x == '.') ++x;
        if (*x == 'e' || *x == 'E') {
            ++x;
            if (*x == '-') v = 0.0;
        }
    }
    if (end != nullptr) *end = r.ptr;
    return neg ? -v : v;
}

template <>
double text_value<double>(const ustring& text) {
    return floating_scan(text.c_str());
}
template <>
uint64_t text_value<uint64_t>(const ustring& text) {
    return decimal_scan<uint64_t>(text.c_str());
}
template <>
int64_t text_value<int64_t>(const ustring& text) {
    return decimal_scan<int64_t>(text.c_str());
}
template <>
uint32_t text_value<uint32_t>(const ustring& text) {
    return decimal_scan<uint32_t>(text.c_str());
}
template <>
int32_t text_value<int32_t>(const ustring& text) {
    return decimal_scan<int32_t>(text.c_str());
}
template <>
bool text_value<bool>(const ustring& text) {
    static const ustring yes[] = {ustring("true"), ustring("1"), ustring("yes")};
    for (const ustring& y : yes)
        if (text.equal_nocase(y)) return true;
    return false;
}
template <>
ustring text_value<ustring>(const ustring& text) {
    return text;
}

// ---- account names ------------------------------------------------------------------------------

bool valid_account_path(const char* text) {
    return ustring::from_server_path(text).is_valid_account_path();
}

bool valid_account_name(const char* text) {
    if (text != nullptr && memchr(text, '/', strnlen(text, 64)) != nullptr) return false;
    return valid_account_path(text);
}

// ---- ustring readers ----------------------------------------------------------------------------

bool ustring::has_colon_prefix() const {
    unsigned c = first_char();
    return c == ':' || c == ';';
}

bool ustring::reference_number(int32_t& out) const {
    if (first_char() != '&') return false;
    // strtol reads the prefix-selected base; only the low 32 bits are kept, as in a 32-bit long.
    out = static_cast<int32_t>(std::strtol(c_str() + 1, nullptr, 0));
    return true;
}

uint32_t ustring::strtoul(int32_t* end, int base) const {
    const char* s = c_str();
    const char* p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    // The sign is taken here so that the magnitude is clamped to 32 bits before it is negated,
    // as a 32-bit unsigned long scan does.
    if (*p == '+' || *p == '-' || *p == ' ' || (*p >= '\t' && *p <= '\r')) {
        if (end != nullptr) *end = 0;
        return 0;
    }
    char* stop = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(p, &stop, base);
    if (stop == p) {
        if (end != nullptr) *end = 0;
        return 0;
    }
    if (end != nullptr) *end = static_cast<int32_t>(stop - s);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    uint32_t r = static_cast<uint32_t>(v);
    return neg ? 0u - r : r;
}
