// Typed values to and from text: the attribute values of XML documents and other text-keyed
// records are held as text and read or written as scalars.
//
//   to_text(value)          the value's text: integers in base 10 (a sign only when negative),
//                           doubles "%.*f" with the caller's decimals, bool "true" / "false".
//   from_text(text, out)    strict: true and the value stored only when the whole text is a
//                           number of the asked type that fits it. Unsigned types take ASCII
//                           digits only; signed types an optional '+' or '-' before them; doubles
//                           an optional sign, digits and at most one '.' (a lone "." reads 0.0).
//                           Anything else ("12ab", "0x1F", " 5", 70000 for 16 bits) gives false
//                           and leaves out unchanged. Nothing wraps.
//   text_value<T>(text)     lenient: the decimal or floating scan below, 0 when nothing reads.
//
// The scans read numbers from the start of a text as the C library's scanf does:
//   decimal_scan<T>   blanks skipped, an optional sign, decimal digits up to the first other
//                     byte; digits accumulate modulo 2^width and '-' negates modulo 2^width
//                     (also for unsigned T). *end (when given) receives the first unread byte,
//                     or the start of the text when no digit was found (the value is then 0).
//   floating_scan     blanks skipped, the longest leading decimal floating-point number
//                     (sign, digits, point and fraction, exponent); 0.0 when there is none.
// Neither depends on the process locale. All functions are reentrant.
#pragma once

#include <cstdint>
#include <type_traits>

#include "strings/ustring.h"

ustring to_text(bool v);
ustring to_text(const char* v);
ustring to_text(double v, int decimals);
ustring to_text(uint64_t v);
ustring to_text(int64_t v);
ustring to_text(uint32_t v);
ustring to_text(int32_t v);
ustring to_text(uint16_t v);
ustring to_text(int16_t v);
ustring to_text(uint8_t v);
ustring to_text(int8_t v);

bool from_text(const ustring& text, double& out);
bool from_text(const ustring& text, uint64_t& out);
bool from_text(const ustring& text, int64_t& out);
bool from_text(const ustring& text, uint32_t& out);
bool from_text(const ustring& text, int32_t& out);
bool from_text(const ustring& text, uint16_t& out);
bool from_text(const ustring& text, int16_t& out);

// Defined for double, uint64_t, int64_t, uint32_t, int32_t, bool and ustring. bool is true when
// the text is "true", "1" or "yes" regardless of case; ustring gives the text itself.
template <class T>
T text_value(const ustring& text);

template <class T>
T decimal_scan(const char* s, const char** end = nullptr) {
    static_assert(std::is_integral_v<T>, "decimal_scan reads integers");
    using U = std::make_unsigned_t<T>;
    const char* p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (*p < '0' || *p > '9') {
        if (end != nullptr) *end = s;
        return 0;
    }
    U v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = static_cast<U>(v * 10u + static_cast<U>(*p - '0'));
    if (neg) v = static_cast<U>(U(0) - v);
    if (end != nullptr) *end = p;
    return static_cast<T>(v);
}

double floating_scan(const char* s, const char** end = nullptr);

// The text made into a server path passes ustring::is_valid_account_path.
bool valid_account_path(const char* text);
// False when a '/' occurs in the first 64 bytes; otherwise valid_account_path.
bool valid_account_name(const char* text);
