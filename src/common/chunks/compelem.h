// compelem: one element of a composite chunk (recipe), the child's hash and an offset.
//
// Layout (stored on the backup server and the appliance, little-endian, no padding): bytes 0-19
// the child's hash code, then the offset in 2 (recipe2), 4 (recipe4) or 8 (recipe8) bytes: 22,
// 24 or 28 bytes. A composite chunk's data is its elements back to back. The offset is the end of
// the child's data within the data the composite covers (the running total of the children's
// sizes). In an 8-byte offset bit 63 marks an atomic child and the offset proper is the low 63
// bits; 2- and 4-byte offsets always name atomic children.
//
// An element holds its bytes in a file: a fresh in-memory file of 20 + width bytes, or (after
// read) a slice of the chunk's data, shared, not copied. One thread at a time.
#pragma once

#include <cstdint>

#include "files/fileref.h"
#include "util/chunktype.h"
#include "util/hashcode.h"

class compelem {
public:
    // An element of the composite kind ct (its width by offset_width) in a fresh zero buffer.
    explicit compelem(chunktype ct);

    // 2 recipe2, 4 recipe4, 8 recipe8 (by the low three bits); another type: the error
    // "ctype is not a recognized composite type: %s", the assertion "false", and 0.
    static int32_t offset_width(chunktype ct);
    // The composite kind whose offsets hold maxoffset (signed): up to 0xFFFF recipe2, up to
    // 0xFFFFFFFF recipe4, otherwise recipe8.
    static chunktype composite_type_for(int64_t maxoffset);

    int32_t width() const { return width_; }
    hashcode gethash() const;
    void sethash(const hashcode& h);
    // The offset field: 2 or 4 bytes as they are, 8 bytes without bit 63; another width: the
    // assertion "false" and 0.
    uint64_t getoffset() const;
    // Stores the offset (8 bytes: with bit 63 when the child is atomic). An offset too wide for
    // the field (above 0xFFFF, 0xFFFFFFFF or 2^63 - 1) stores nothing: the error
    // "compelem::setoffset offset %I64u does not fit %d bytes" and false. Width 0: false.
    bool setoffset(uint64_t offset, bool childatomic);
    // Width 8: bit 63 of the field; other widths false.
    bool childisatomic() const;
    // The element at pos in a composite's data becomes this element's buffer (a shared slice) and
    // pos moves past it; an element that does not lie wholly inside the data is refused (false,
    // nothing changed).
    bool read(const fileref& data, uint32_t& pos);

    // The element's bytes.
    const fileref& buffer() const { return buf_; }

private:
    uint64_t rawoffset() const;

    int32_t width_;
    fileref buf_;
};
