// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding, on raw byte ranges.
//
// The text form is strict: its length is a multiple of 4, every byte is an alphabet byte or '=',
// and once a '=' appears only '=' follows. No line breaks or blanks are accepted. The decoder
// returns every data byte, zero bytes included; padding never shows in the result.
//
// All functions are reentrant, allocate nothing and never write beyond the sizes stated here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base64 {

// Bytes of text for n data bytes.
constexpr size_t encoded_size(size_t n) { return (n + 2) / 3 * 4; }

// Writes exactly encoded_size(n) bytes of text to out (no terminator).
void encode(const uint8_t* src, size_t n, char* out);

// True when the n bytes at text are Base64 text by the rule above (the empty text qualifies).
bool is_valid(const char* text, size_t n);

// Data bytes that valid text decodes to: 3 per group of four, less what the padding takes away
// (k text bytes before the first '=' carry k*6/8 whole bytes). Meaningless for invalid text.
size_t decoded_size(const char* text, size_t n);

// Decodes valid text into out, which has room for decoded_size(text, n) bytes. Returns the
// number of bytes written, or -1 when the text is not valid (out may then hold a partial
// result, never more than decoded_size bytes).
ptrdiff_t decode(const char* text, size_t n, uint8_t* out);

}  // namespace base64
