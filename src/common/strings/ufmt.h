// The one formatter of the system: printf formats in the Windows dialect the system's texts use.
//
// Every conversion is translated to the C library's dialect before it reaches vsnprintf:
//   %I64d %I64u %I64x %I64o   64-bit integers          (-> %lld ...)
//   %I32d ...                 32-bit integers          (-> %d ...)
//   %Iu %Id %Ix, %Zu, %zu     size_t / ptrdiff_t       (-> %zu ...)
//   %ld %lu %lx %li %lo       32-bit integers: long is 32 bits on Windows (-> %d ...)
//   %lld, %hd, %hhd, %jd, %td as in C
//   %Lf, %lf                  double (long double is double on Windows)
//   %ws %ls %S                UTF-16 text (const char16_t*), written as UTF-8; precision counts
//                             UTF-16 units read, width counts bytes written
//   %wc %lc %C                one UTF-16 unit (passed as int)
//   %hs %hS %hc %hC           narrow text and characters
//   %p                        pointer
//   %n                        consumes its pointer and writes nothing (never stores to memory)
// In a wide format (format_mode::wide, the formats of the UTF-16 formatting functions) %s and %c
// take UTF-16 text and %S / %C narrow text, as the Windows run-time has it.
// A conversion the dialect does not know (or a format cut inside a conversion) is written out as
// text and consumes no argument. Positional arguments ("%1$d") are not part of the dialect.
//
// Formats without UTF-16 arguments or %n go to one vsnprintf call; the others are walked
// conversion by conversion. Each thread keeps its last few translations (keyed by the format's
// address, checked against its text). No heap use except for UTF-16 arguments longer than a few
// hundred units. Reentrant; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace ufmt {

enum class format_mode { narrow, wide };

// Formats into buf as vsnprintf does: at most cap bytes are written, the last of them a zero byte
// (nothing when cap is 0). Returns the length of the whole text (without its zero byte), or -1 for
// a null format. The text is UTF-8 wherever the arguments are.
int vformat(char* buf, size_t cap, const char* fmt, va_list ap,
            format_mode mode = format_mode::narrow);
int format(char* buf, size_t cap, const char* fmt, ...);

// The format in the C library's dialect. False when the format takes UTF-16 arguments, which no
// C-library format can express, or holds %n (the formatter then walks it); out is then
// unspecified.
bool translate(const char* fmt, std::string& out, format_mode mode = format_mode::narrow);

}  // namespace ufmt
