// fileoffset: the 64-bit byte offset and length of the file layer, and the range check that every
// in-memory file kind applies to the offsets and lengths it is given.
//
// A fileoffset is a plain signed 64-bit count of bytes that converts to and from int64_t, so
// offsets compare and add as integers. fileoffset::unknown (-1) stands for "no offset" or "size
// not known yet". The in-memory kinds address at most 32 bits; to32() is the one place where a
// 64-bit offset meets a 32-bit interface, and it reports a value that does not fit.
//
// file_error is what the file kinds throw when a caller's offset or length falls outside the file
// or a stream read or write does not move every byte: such a request is refused whole, before a
// byte is touched.
//
// iovector: vectored writes are not supported on this platform; every operation is an internal
// error (the file kinds never build one here).
#pragma once

#include <cstdint>

#include "diag/uexception.h"
#include "strings/ustring.h"

class fileoffset {
public:
    static constexpr int64_t unknown = -1;

    constexpr fileoffset(int64_t v = 0) noexcept : offset(v) {}  // NOLINT: an offset is an integer
    constexpr operator int64_t() const noexcept { return offset; }

    // The value as 32 bits. Above 0xFFFFFFFF (or negative): the assertion "offset <= 0xFFFFFFFF"
    // and the error line "fileoffset problem"; the result is then the low 32 bits, which callers
    // that must not go on with a cut-down offset avoid by asking fits32() first.
    uint32_t to32() const;
    bool fits32() const noexcept { return offset >= 0 && offset <= 0xFFFFFFFFLL; }
    // The value as 16 bits; above 0xFFFF the assertion "offset <= 0xFFFF" only.
    uint16_t to16() const;
    // Decimal text, with a minus sign when negative ("-1" for unknown).
    ustring str() const;
    // The truncated quotient; a divisor of 0 or less is the assertion "value > 0" (result 0).
    fileoffset divide(int64_t value) const;
    fileoffset divide(const fileoffset& other) const;

    // Refuses a range that does not lie inside [0, size): logs the error line
    // "<who> range offset=%I64d length=%I64d outside size %I64d" and throws file_error. All
    // arithmetic is 64-bit and cannot overflow for any argument values.
    static void check_range(const char* who, int64_t off, int64_t len, int64_t size);
    static bool in_range(int64_t off, int64_t len, int64_t size) noexcept {
        return off >= 0 && len >= 0 && off <= size && len <= size - off;
    }

    int64_t offset;
};

// A refused file operation (range outside the file, short stream read or write).
class file_error : public uexception {
public:
    explicit file_error(ustring text) : text_(std::move(text)) {}
    ustring message() const override { return text_; }

    // Logs the text as an error line, then throws it.
    [[noreturn]] static void raise(const char* fmt, ...);

private:
    ustring text_;
};

class iovector {
public:
    iovector() = default;
    // Internal error: vectored writes are not supported on this platform.
    void add(const void* buf, uint32_t len);
    // Internal error; returns -1.
    int32_t write(int fd);
};
