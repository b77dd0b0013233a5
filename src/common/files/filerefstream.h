// filerefstream: a cursor that reads and writes values one after the other in a file, and the
// big-endian field helpers of the archive-stream parsers.
//
// The cursor holds a window on its file (a 32-bit slice over the whole target, or a new filelist
// for an output stream) and a 64-bit position that only grows. It is the files layer's
// serial_writer and serial_reader (strings/serialio.h), so texts are written and read through it
// in their length-prefixed form. Every access uses the position as a 32-bit offset and then
// advances it. A position or run beyond 2147483647 bytes is the assertion "offset <= 2147483647"
// or "size <= 2147483647" and is refused. Reading or writing past the end of a window over a
// target is refused (false, nothing read, written or advanced); an output stream over a list
// grows instead. A stream without a file counts: put only advances the position, get finds
// nothing. Values are stored in the host's little-endian order.
//
// Stored 32-bit lists: a count (unsigned 32-bit) then that many 32-bit values; a list of n values
// takes 4 + 4n bytes.
//
// Threads: one thread at a time per cursor.
#pragma once

#include <cstdint>
#include <vector>

#include "files/fileref.h"
#include "strings/serialio.h"

class filerefstream final : public serial_writer, public serial_reader {
public:
    // An input (or in-place) stream over the whole target (tells the target the whole range is
    // about to be used). An empty handle gives a stream without a file.
    explicit filerefstream(const fileref& target);
    // An output stream over a new filelist of that block size (0: 32768).
    explicit filerefstream(int32_t blocksize);

    bool put(const void* src, size_t n) override;
    bool get(void* dst, size_t n) override;
    // Bytes between the position and the end of the window (0 without a file or past the end).
    uint64_t remaining() const override;

    bool put_int32(uint32_t v) { return put(&v, 4); }
    bool get_int32(uint32_t& v) { return get(&v, 4); }
    bool put16(const void* src) { return put(src, 2); }
    bool put32(const void* src) { return put(src, 4); }
    bool put64(const void* src) { return put(src, 8); }
    bool put18(const void* src) { return put(src, 18); }
    bool get16(void* dst) { return get(dst, 2); }
    bool get32(void* dst) { return get(dst, 4); }
    bool get64(void* dst) { return get(dst, 8); }
    bool get18(void* dst) { return get(dst, 18); }

    uint64_t offset() const { return cursor; }
    const fileref& file() const { return window; }

    // A new filemem holding the stored list.
    static fileref write_list(const std::vector<uint32_t>& values);
    // Reads a stored list into out (cleared first). A count that announces more values than the
    // file holds reads what is there and answers false; a file too short for the count gives
    // an empty list and false.
    static bool read_list(const fileref& f, std::vector<uint32_t>& out);
    static bool read_list(const fileref& f, std::vector<int32_t>& out);

private:
    // The position and run fit the 32-bit interfaces (else the assertion, and false).
    bool fits(size_t n) const;

    fileref window;
    bool growable = false;  // the window is a list that extends when written past its end
    uint64_t cursor = 0;
};

// ---- Big-endian fields ----
void put_be32(unsigned char* p, uint32_t v);
void put_be64(unsigned char* p, uint64_t v);
uint32_t take_be32(const unsigned char* p);
uint64_t take_be64(const unsigned char* p);
// The last of 4 big-endian bytes: a byte value stored in a 32-bit big-endian field.
inline uint8_t low_byte_be32(const unsigned char* p) { return p[3]; }
// Append 4 or 8 big-endian bytes (an empty handle: the assertion "false", nothing appended).
void append_be32(fileref& f, uint32_t v);
void append_be64(fileref& f, uint64_t v);
// readfilenext of 4 or 8 bytes converted from big-endian; count grows by the bytes read (-1 for
// an empty handle); true when all of them came.
bool read_be32(const fileref& f, uint32_t& v, int64_t& count);
bool read_be64(const fileref& f, uint64_t& v, int64_t& count);
// readfilenext of a 4-byte big-endian field, keeping its last byte.
bool read_be_byte(const fileref& f, uint8_t& v, int64_t& count);
// The two files differ (not fileref::isequal).
inline bool files_differ(const fileref& a, const fileref& b) { return !a.isequal(b); }
