// The account tree's block records: the 708-byte block header `blkhdr`, the 36-byte block number
// `blknumber`, the 64-byte block name `blkname` and the slash-separated block paths.
//
// All three are plain values copied between threads. Fields travel little-endian and are read and
// written one at a time (util/lebytes.h). A block is 61440 bytes: the header, then the areas the
// area table places (offsets from the start of the block), then the spare bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "strings/ustring.h"
#include "util/hashcode.h"

// A block's number: the hash of its parent's number text, its index there, its branch kind and
// the time it was made.
class blknumber {
public:
    QV_TAGGED_NEW("blknumber")
    static constexpr size_t size = 36;

    hashcode hash;
    uint64_t dirIndex = 0;
    uint32_t branchType = 0;  // 0 child, 1 backup split, 2 directory split, 3 access split
    uint32_t timestamp = 0;   // seconds since 1970

    void write(unsigned char* out) const noexcept;
    static blknumber read(const unsigned char* in) noexcept;

    bool valid() const noexcept { return !hash.is_null() && branchType < 4; }
    // "hash,type,dirIndex[,timestamp]". Fewer than three items: an assertion failure, and false
    // with the number zeroed. An item that cannot be read gives 0.
    bool parse(const ustring& text);
    // "%s,%#x,%#I64x" then ",%u" when the timestamp is not 0.
    ustring text() const;
    // "ParentId: %s  branchType: %s  dirIndex: %I64x  timestamp: %u".
    ustring parentIdText() const;
    // SHA-1 of text().
    hashcode hashOfText() const;
    // A number below this one made now.
    blknumber child(uint32_t kind = 0, uint64_t index = 1) const;
    static const char* branchName(uint32_t kind);  // nullptr above 3
};

class blkname {
public:
    QV_TAGGED_NEW("blkname")
    static constexpr size_t size = 64;

    unsigned char b[size] = {};

    friend bool operator==(const blkname& x, const blkname& y) noexcept;
    friend bool operator!=(const blkname& x, const blkname& y) noexcept { return !(x == y); }
    friend bool operator<(const blkname& x, const blkname& y) noexcept;
    friend bool operator<=(const blkname& x, const blkname& y) noexcept { return !(y < x); }
    friend bool operator>=(const blkname& x, const blkname& y) noexcept { return !(x < y); }
    bool isNull() const noexcept;

    void clear() noexcept;
    void setMax() noexcept;
    // Zero-fills, then copies len bytes; more than 64 bytes or no data: error, false, zeroed.
    bool setbin(const void* data, size_t len);
    // Zero-fills, then copies at most 63 characters; true when the text is shorter than 64.
    bool setText(const char* text);
    // "%#63I64x": right-aligned in 63 characters, so byte order is numeric order.
    void setNumber(uint64_t v);
    // The value read as hexadecimal after leading spaces, with or without "0x"; only the 64
    // bytes are read.
    uint64_t number() const noexcept;
    void prev() { setNumber(number() - 1); }
    void next() { setNumber(number() + 1); }
    // Bytes 0-62 as one big-endian number; byte 63 is not touched.
    void increment() noexcept;
    void decrement() noexcept;
    // Length of the text up to the first zero byte, at most 64.
    size_t length() const noexcept;
    bool hasSlash() const noexcept;
    // The text form for logs: at most 63 characters, ending inside the field.
    ustring text() const;
    // Printable characters of the first 8 bytes, " (", each of them as " %02x", ")".
    ustring image() const;
};

// The 80-byte location of a block: its hash code and its owner's account record.
struct blklocation {
    static constexpr size_t size = 80;
    unsigned char b[size] = {};
    hashcode hash() const noexcept { return hashcode::from_bytes(b); }
    // "location: %s,  %s": 40 hex digits and the owner's text (credentials never shown).
    ustring text() const;
};

class blkhdr {
public:
    QV_TAGGED_NEW("blkhdr")
    static constexpr size_t size = 708;
    static constexpr uint32_t sob_mark = 0x12ABCDEFu;
    static constexpr uint32_t fixed_block_size = 61440;
    static constexpr uint32_t current_version = 4;

    enum : uint32_t {
        off_sob = 0, off_version = 4, off_hdrsize = 8, off_totalsize = 12, off_type = 16, off_flags = 20,
        off_id = 24, off_blkidhash = 60, off_blkname = 80, off_namestamp = 144, off_uniqueid = 152,
        off_parent = 172, off_treetop = 252, off_createtime = 332, off_childcntr = 340,
        off_ulblk = 348, off_user = 356, off_stat = 364, off_nlblk = 372, off_name = 380, off_rhlblk = 388,
        off_hash = 396, off_text = 404, off_reserved = 412, off_spareoffset = 444, off_sparesize = 448,
        off_tail = 452
    };
    // Area numbers of areaSize/areaOffset.
    enum : int { area_name = 1, area_hash = 2, area_user = 3, area_stat = 4, area_text = 5, area_ulblk = 6,
                 area_nlblk = 7, area_rhlblk = 8, area_header = 9 };

    blkhdr() = default;

    // A header for a new block. The used size (708 plus the sizes, in 64 bits) must stay below
    // 61440: otherwise an assertion failure, the header is cleared and the answer is false.
    bool build(uint32_t ulblk, uint32_t nlblk, uint32_t rhlblk, uint32_t user, uint32_t stat, uint32_t text,
               uint32_t name, uint32_t hash);
    bool valid() const noexcept;
    // Copies `size` bytes in (avail bytes there; fewer is refused) and answers valid(); an invalid
    // image leaves 708 zero bytes.
    bool load(const void* image, size_t avail);
    void clear() noexcept;
    bool copyOut(void* out) const noexcept;

    uint32_t areaSize(int area) const noexcept;
    uint32_t areaOffset(int area) const noexcept;
    void setName(const blkname& name, const blklocation& parent);
    void newUniqueId();

    uint32_t field32(uint32_t off) const noexcept;
    uint64_t field64(uint32_t off) const noexcept;
    void setfield32(uint32_t off, uint32_t v) noexcept;
    void setfield64(uint32_t off, uint64_t v) noexcept;
    blknumber id() const noexcept { return blknumber::read(b_ + off_id); }
    void setId(const blknumber& n) noexcept { n.write(b_ + off_id); }
    blkname name() const noexcept;
    const unsigned char* bytes() const noexcept { return b_; }

    void print(std::ostream& os) const;
    void print() const;  // trace lines

private:
    void lines(bool stream, void (*sink)(void*, const char*), void* user) const;
    unsigned char b_[size] = {};
};

// The first `count` components of a slash-separated path ("/a/b/c", 2: "/a/b"); the empty path
// when the path has fewer separators than count. A path that runs out of '/' early (one without
// a leading '/') is an assertion failure and gives the empty path.
ustring blkpath_prefix(const ustring& path, int count);
// The path without its last component; empty when the only '/' is the first character.
ustring blkpath_parent(const ustring& path);
// Empties path and appends text in server-path form; a lone "/" gives the empty path.
void blkpath_set(ustring& path, const ustring& text);
