// Wide-character services for UTF-16 text (char16_t) in place of the C run-time's wide functions.
//
// Case mapping, character classes and case-insensitive comparison follow Unicode's simple
// (one-to-one) mappings and do not depend on the process locale (they use one C.UTF-8 locale
// object of their own, made on first use; without it only ASCII letters fold). Any thread may call.
//
// The comparisons order text by UTF-16 code units compared as unsigned values (a prefix sorts
// first); the case-insensitive forms compare the lower-case mapping of each character, as the
// run-time's wide case-insensitive comparison does. The utf8_* forms compare UTF-8 text as if it
// had been converted to UTF-16 first, without converting it (no allocation): malformed sequences
// count as U+FFFD, as the converter makes them.
//
// The UTF-8 wrappers of the wide file functions (uopen, ustat, ...) are declared further down.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wchar16 {

// Character classes of the run-time's wide class tests.
enum class wclass { alpha, digit, alnum, space, upper, lower, punct, print, graph, cntrl, xdigit, blank };

uint32_t to_lower(uint32_t cp);
uint32_t to_upper(uint32_t cp);
inline char16_t to_lower(char16_t u) { return static_cast<char16_t>(to_lower(static_cast<uint32_t>(u))); }
inline char16_t to_upper(char16_t u) { return static_cast<char16_t>(to_upper(static_cast<uint32_t>(u))); }
bool is_class(wclass c, uint32_t cp);

size_t length(const char16_t* w);  // units before the first zero; null gives 0

// Negative, zero or positive. Null reads as the empty text.
int compare(const char16_t* a, const char16_t* b);
int compare_nocase(const char16_t* a, const char16_t* b);
int compare(const char16_t* a, size_t na, const char16_t* b, size_t nb);
int compare_nocase(const char16_t* a, size_t na, const char16_t* b, size_t nb);

// UTF-8 text compared in the order of its UTF-16 form (see above).
int utf8_compare(const char* a, size_t na, const char* b, size_t nb);
int utf8_compare_nocase(const char* a, size_t na, const char* b, size_t nb);

}  // namespace wchar16
