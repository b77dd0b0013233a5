// Byte-level UTF-8 and UTF-16 routines: sequence lengths, encoding and decoding of single
// characters, stepping by character, the validity check behind the cached classification of a
// string body, and the built-in converter between UTF-8 and UTF-16.
//
// Decoding follows RFC 3629 with one exception: an encoded surrogate (ED A0 80 - ED BF BF) is
// legal and decodes to its surrogate value, and an unpaired surrogate of UTF-16 text encodes to
// that three-byte form. So every UTF-16 name, also one with an unpaired surrogate, survives
// UTF-16 -> UTF-8 -> UTF-16 unchanged and two Windows names never become one. The other way too:
// an encoded high surrogate directly followed by an encoded low one (the six-byte spelling of a
// character that has a four-byte form) is not legal, its high half a bad sequence (so the
// character decoders, which look ahead, agree with the whole-text check). Stray continuation
// bytes, overlong forms (C0 AF, E0 80 AF, ...), values above U+10FFFF, five- and six-byte forms,
// FE/FF and sequences cut short all decode to `bad_char` (U+FFFD) and set the caller's
// bad-sequence flag. The counted converters take a `strict` switch that treats surrogates as bad
// too (the Windows UTF-8 code page behaves so).
// An invalid sequence never yields an ASCII character, so a '/', '\\' or '.' can not be smuggled
// through a conversion. A bad sequence is the longest prefix of a well-formed sequence (at least one
// byte); the byte after it starts the next character, so no ASCII byte is ever swallowed.
//
// The bad-sequence flag is owned by the caller and sticky: routines set it, never clear it.
//
// Zero-terminated forms never read past the terminating zero; counted forms never read past the
// count. Output buffers are never overrun: storing stops at the capacity while counting goes on,
// so the result tells how much room the whole text needs.
//
// All routines are reentrant, keep no state, allocate nothing and take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utfhelp {

// What every undecodable sequence becomes.
inline constexpr uint32_t bad_char = 0xFFFD;

// Classification of a byte range (the string body caches it in its flags word).
inline constexpr unsigned flags_plain = 1;       // only bytes below 0x80
inline constexpr unsigned flags_utf8 = 2;        // valid UTF-8 with at least one byte >= 0x80
inline constexpr unsigned flags_not_utf8 = 8;    // not valid UTF-8
inline constexpr unsigned flags_check_performed_mask = 0x0F;  // all zero: not checked yet

// Sequence length announced by a first byte, 1-6 (continuation bytes give 1). This is the lead
// byte's claim only; the stepping and decoding routines below measure what is really there.
int bytes_in_char(const char* s);

// Bytes a code point needs by the historical thresholds (1-6; above 0x10FFFF gives 4-6).
int utf8_length_of(uint32_t cp);

// Writes one to four bytes into buf (room for four) and their count into len. A surrogate is
// written as its three-byte form; a value above 0x10FFFF as bad_char.
void encode_utf8_char(uint32_t cp, int& len, char* buf);

// The UTF-8 bytes of cp packed first byte lowest (invalid values as for encode_utf8_char).
uint64_t pack_utf8_char(uint32_t cp);

// Decodes the character at s (zero-terminated text). A zero byte gives 0.
uint32_t decode_utf8_char(const char* s, bool& bad);

// Decodes the character at s, reading at most `avail` bytes (avail >= 1), and moves s past it.
uint32_t decode_utf8_step(const char*& s, size_t avail, bool& bad);

// Pointer to the next character; stays at the terminating zero; null gives null.
const char* next_char(const char* s);

// Pointer to the start of the character before s, never before strbegin (which may be null: then
// at most four bytes are looked at). s before strbegin is reported and returned unchanged.
const char* prev_char(const char* strbegin, const char* s);

// True when the len bytes at s are exactly one well-formed character.
bool is_legal_utf8_char(const char* s, int len);

// True when the whole range is well-formed UTF-8 (null or empty is legal; zero bytes are ordinary).
bool is_legal_utf8(const char* s, int64_t count);

bool has_high_bytes(const char* s, int64_t count);

// flags_plain, flags_utf8 or flags_not_utf8; count -1 means up to the terminating zero.
unsigned check_flags(const char* s, int64_t count);

// Counting. Unpaired surrogates count 3 bytes (their encoded form).
int64_t utf8_length_of_utf16(const char16_t* w);
int64_t utf8_length_of_utf16(const char16_t* w, size_t units);
int64_t utf8_length_of_ucs4(const char32_t* u);
int64_t utf16_length_of_utf8(const char* s, bool& bad);
int64_t utf16_length_of_utf8(const char* s, size_t bytes, bool& bad);

// UTF-8 to UTF-16 without terminator. Returns the units the whole text needs, or -1 when the
// output is null, cap <= 0, or the bad flag is set at the end (also when it came in set); bad
// sequences are stored as bad_char either way.
int utf8_to_utf16(const char* s, char16_t* out, int cap, bool& bad);

// UTF-16 to UTF-8 without terminator. Returns the bytes the whole text needs, or -1 for a null
// input or output or cap <= 0. Unpaired surrogates become their three-byte form (D800: ED A0 80).
int utf16_to_utf8(const char16_t* w, char* out, int cap);
int utf16_to_utf8(const char16_t* w, char* out, int cap, bool& bad);

// Counted forms for callers that know their lengths (string bodies, the wide string). They
// return the size the whole input needs; at most cap units/bytes are stored. strict: encoded and
// unpaired surrogates are bad sequences (bad_char, bad set) as in RFC 3629.
size_t utf8_to_utf16(const char* s, size_t bytes, char16_t* out, size_t cap, bool& bad, bool strict = false);
size_t utf16_to_utf8(const char16_t* w, size_t units, char* out, size_t cap, bool& bad, bool strict = false);

// Whole-text forms of the two above (the built-in rules: unpaired surrogates travel both ways,
// other bad sequences become U+FFFD). w is zero-terminated.
std::string utf8_of(const char16_t* w);
std::u16string utf16_of(std::string_view s);

}  // namespace utfhelp
