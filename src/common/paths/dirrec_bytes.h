// Little-endian fields of the packed record forms, written and read one byte at a time (never a
// struct copied to bytes), and a bounded reader over a record payload.
#pragma once

#include <cstdint>
#include <cstring>

#include "files/fileref.h"
#include "util/lebytes.h"

namespace dirrec_bytes {

using lebytes::get16;
using lebytes::get32;
using lebytes::get64;
using lebytes::put16;
using lebytes::put32;
using lebytes::put64;

// Reads fields in order from a file; every read is checked against the bytes left in 64-bit
// arithmetic and a short one fails without touching its output (and leaves the position).
class reader {
public:
    explicit reader(const fileref& f) : file(f), total(f.isnull() ? 0 : uint64_t(f.size())) {}
    // Reads [start, end) of the file only (a start past the end reads nothing).
    reader(const fileref& f, uint64_t start, uint64_t end) : file(f), total(end), pos(start < end ? start : end) {}

    uint64_t left() const noexcept { return total - pos; }
    uint64_t position() const noexcept { return pos; }
    bool skip(uint64_t n) {
        if (n > left()) return false;
        pos += n;
        return true;
    }
    // Moves to p (at most the end of the range).
    void seek(uint64_t p) noexcept { pos = p < total ? p : total; }
    bool at_end() const noexcept { return pos >= total; }

    bool bytes(void* dst, uint64_t n) {
        if (n > left()) return false;
        if (n != 0) file->getslice(static_cast<uint32_t>(pos), static_cast<uint32_t>(n), dst);
        pos += n;
        return true;
    }
    bool u8(uint8_t& v) { return bytes(&v, 1); }
    bool u16(uint32_t& v) {
        unsigned char b[2];
        if (!bytes(b, 2)) return false;
        v = get16(b);
        return true;
    }
    bool u32(uint32_t& v) {
        unsigned char b[4];
        if (!bytes(b, 4)) return false;
        v = get32(b);
        return true;
    }
    bool u64(uint64_t& v) {
        unsigned char b[8];
        if (!bytes(b, 8)) return false;
        v = get64(b);
        return true;
    }
    // A slice of the next n bytes (a view, no copy; an empty handle for n = 0).
    bool view(uint64_t n, fileref& out) {
        if (n > left()) return false;
        fileref v;
        if (n != 0) v.newslice32(file, static_cast<uint32_t>(pos), static_cast<uint32_t>(n));
        out = std::move(v);
        pos += n;
        return true;
    }

private:
    const fileref& file;
    uint64_t total;
    uint64_t pos = 0;
};

}  // namespace dirrec_bytes
