// ustring: the text string of the whole system.
//
// A ustring is a small handle on a shared, counted, immutable body of bytes (stringbase), as a
// rule UTF-8 text, at times text in a code page or arbitrary bytes. Copying, assigning and
// destroying a handle only moves the body's atomic reference count; the empty string has no body
// and allocates nothing. Every operation that produces different text builds a new body first and
// only then hands it on, so shared text is never changed (exceptions: wipe, and the in-place
// slash rewriting of the path code).
//
// Lengths and positions are signed 32-bit byte counts unless an operation says characters.
// c_str never returns null and never copies.
//
// Thread safety: handles that share a body may be copied, assigned and destroyed on different
// threads at once, and shared text is read without a lock. One handle object is not synchronised:
// two threads must not assign to, or assign from and destroy, the same handle at once.
//
// The equality and ordering that containers use are the virtual equal_nocase / less_nocase (case
// is ignored for ustring itself); a subclass (csustring) overrides them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "strings/stringbase.h"

class ustring {
public:
    // ---- Construction, copy, byte access, concatenation (ustring.cpp) ----

    ustring() noexcept : body_(nullptr) {}
    // Null or "" gives the empty string; else the bytes of s up to its terminating zero.
    ustring(const char* s);
    // Exactly n bytes filled as strncpy does (bytes of s up to its first zero, then zeros).
    // Null or "" or n <= 0 gives the empty string.
    ustring(const char* s, int n);
    // n copies of the byte c; n <= 0 gives the empty string.
    ustring(char c, int n);
    // The characters of s up to its first zero byte.
    ustring(const std::string& s);
    ustring(const ustring& o) noexcept : body_(o.body_) {
        if (body_ != nullptr) body_->addref();
    }
    ustring(ustring&& o) noexcept : body_(o.body_) { o.body_ = nullptr; }
    virtual ~ustring() { release(); }

    // Assignment from a handle that shares the same body changes nothing.
    ustring& operator=(const ustring& o) noexcept {
        if (body_ != o.body_) {
            if (o.body_ != nullptr) o.body_->addref();
            stringbase* old = body_;
            body_ = o.body_;
            if (old != nullptr) old->delref();
        }
        return *this;
    }
    ustring& operator=(ustring&& o) noexcept {
        if (this != &o) {
            stringbase* old = body_;
            body_ = o.body_;
            o.body_ = nullptr;
            if (old != nullptr) old->delref();
        }
        return *this;
    }
    ustring& operator=(const char* s);
    void clear() { release(); }

    int32_t bytelength() const noexcept { return body_ != nullptr ? body_->len : 0; }
    bool empty() const noexcept { return bytelength() == 0; }
    // Size of the length-prefixed serial form: byte length + 4.
    int32_t serialsize() const noexcept { return bytelength() + 4; }
    const char* c_str() const noexcept { return body_ != nullptr ? body_->str : ""; }
    const unsigned char* data() const noexcept {
        return reinterpret_cast<const unsigned char*>(c_str());
    }
    // Byte i (unsigned); an index outside the text is an internal error and gives 0.
    unsigned at(int i) const;
    unsigned first_char() const noexcept { return empty() ? 0u : data()[0]; }
    unsigned last_char() const noexcept { return empty() ? 0u : data()[bytelength() - 1]; }
    // Gives this string a new body of n bytes (only the terminating zero at index n set) and
    // returns the n writable bytes; fill them before the string is shared. Null (and the string
    // empty) when no memory is left or n is out of range.
    char* getbuffer(int n);
    // Overwrites the bytes of the current body with '*' in place (holders sharing the body see
    // them), then makes this string empty. For secrets that must not linger in memory.
    void wipe();
    // The bytes up to the first zero byte.
    std::string to_std_string() const { return std::string(c_str()); }
    // The body, for code of this library that must look at it (null for the empty string).
    const stringbase* body() const noexcept { return body_; }

    // The process-wide empty string, for accessors that must return a reference.
    static const ustring& empty_string();

    // a and b joined; sep (when not 0) goes between them unless a ends or b starts with it.
    // An empty operand gives the other one (sharing its body) without separator.
    static ustring concat_sep(const ustring& a, const ustring& b, char sep);
    // This followed by c; c == 0 gives this unchanged.
    ustring plus_char(char c) const;
    ustring& operator+=(const ustring& o);
    ustring& operator+=(const char* s);
    ustring& operator+=(char c);
    // n bytes from pos; n == 0 or a count past the end means "to the end"; pos at or past the end
    // gives the empty string.
    ustring substr(unsigned pos, unsigned n = 0) const;

    // ---- Classification, comparison, hashing (ustring_compare.cpp) ----

    // 0: plain (empty, all bytes below 0x80, or classification switched off by xflag[21] 0x400);
    // 1: valid UTF-8 with multi-byte characters; 2: not valid UTF-8. Computed once per body.
    int utfkind() const;
    bool is_utf8() const { return utfkind() != 2; }
    // Byte-wise order: the first differing byte (unsigned) of this minus other's; -1 / 1 when one
    // text is a prefix of the other. stricmp lower-cases each byte first.
    int strcmp(const ustring& o) const;
    int stricmp(const ustring& o) const;
    // Case-sensitive equality and order. Plain text compares by bytes, multi-byte UTF-8 by its
    // UTF-16 form; texts of different kinds are never equal.
    bool operator==(const ustring& o) const;
    bool operator<(const ustring& o) const;
    // The same, ignoring case; the virtual equality and ordering of containers.
    virtual bool equal_nocase(const ustring& o) const;
    virtual bool less_nocase(const ustring& o) const;
    bool differs_nocase(const ustring& o) const { return !equal_nocase(o); }
    // Case-sensitive hash of the bytes; reads at most the first and last twelve bytes.
    uint32_t hash() const;

    // ---- Formatting and number text (ustring_format.cpp) ----
    // Formats take the system's printf dialect (see strings/ufmt.h). Output longer than 524287
    // bytes is cut to that length and a warning is logged.

    static ustring sprintfva(const char* fmt, va_list ap);
    // A UTF-16 format (where %s and %c take UTF-16 text, %hs / %S narrow text); the result is
    // UTF-8, cut at 262143 UTF-16 units.
    static ustring sprintfva(const char16_t* fmt, va_list ap);
    static ustring format(const char* fmt, ...);
    static ustring format(const char16_t* fmt, ...);

    static ustring from_int(int32_t v, int base = 10);      // base 10 or 16
    static ustring from_uint(uint32_t v);
    static ustring from_ulong(uint32_t v);
    static ustring from_long(int32_t v);
    static ustring from_int64(int64_t v, int base = 10);    // base 10 or 16
    static ustring from_uint64(uint64_t v, int base = 10);  // base 10 or 16
    // Digits "0123456789ABCDEF" of v in base 2..16, left-padded with '0' to width (at most 32).
    static ustring from_int_padded(uint32_t v, int width, int base);
    static ustring from_double_fixed(double v, int decimals);
    // "%.*f" with thousands separators (none when xflag[10] has 0x4000).
    static ustring from_double(double v, int decimals);
    // "1.50 KB" etc.: bytes scaled by 1024 up to unit index maxunit (0 bytes .. 5 PB) with
    // digits significant digits.
    static ustring human_size(double bytes, int digits, int maxunit);
    // Each byte as two lower-case hexadecimal digits.
    ustring to_hex() const;

    // Text to number with the C run-time's scanf rules (leading blanks skipped, reading stops at
    // the first byte that does not fit, "%x" accepts "0x"); unread text and unsupported bases
    // (an internal error) give 0.
    int32_t to_int(int base = 10) const;        // 10, 16
    uint32_t to_uint(int base = 10) const;      // 10, 16
    int64_t to_int64(int base = 10) const;      // 10, 16
    uint64_t to_uint64(int base = 10) const;    // 10, 8, 16
    double to_double() const;

private:
    void release() noexcept {
        if (body_ != nullptr) {
            stringbase* b = body_;
            body_ = nullptr;
            b->delref();
        }
    }
    // Holds b (count raised); the previous body is released.
    void adopt(stringbase* b) noexcept;

    stringbase* body_;  // null for the empty string; one reference owned
};

// a followed by b (no separator).
ustring operator+(const ustring& a, const ustring& b);
