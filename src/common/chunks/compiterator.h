// compiterator: walks the child hashes of a composite chunk (recipe2, recipe4, recipe8), or the
// hashes of the packed directory elements in a directory atomic chunk, held in a file.
//
// Each ++ moves to the next hash and answers true, or answers false at the end or on damaged
// data; the first ++ moves to the first hash. Damaged data (a last element cut short, a size
// that is not a multiple of the element size, a directory element that does not move the walk
// forward) ends the walk with the trace line "compiterator::operator++ bad elemsize=%u in chunk
// %s"; every later ++ answers false too. Nothing outside the data is ever read.
//
// Directory atomic chunks: their elements are read by the directory-element layer, which
// installs its reader once (set_direlem_reader); until one is installed such a walk ends at once
// with the trace line "compiterator::operator++ no reader of directory elements in chunk %s".
//
// The iterator shares the chunk's data through its reference count; one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "files/fileref.h"
#include "strings/ustring.h"
#include "util/chunktype.h"
#include "util/hashcode.h"

// What the iterator needs of packed directory elements. Both calls must read only inside data.
struct direlem_reader {
    // The element at off: its laid-out size and its number of extra hashes; false when no
    // element can be read there.
    bool (*layout)(const fileref& data, uint32_t off, uint32_t& size, uint32_t& extrahashes);
    // Hash number index of the element at off (0 its own hash, then the extra hashes); false
    // when there is none.
    bool (*hash)(const fileref& data, uint32_t off, uint32_t index, hashcode& out);
};

class compiterator {
public:
    // No data: the first ++ answers false.
    compiterator() = default;
    // kind must be a composite or a directory atomic (the assertion
    // "kind.isanycomposite() || kind.isdiratomic()"; another kind walks nothing).
    compiterator(tchunktype kind, const fileref& data);

    bool operator++() {
        // A composite's next whole element; everything else (the end, damage, directory
        // elements) takes the full step.
        if (width_ != 0 && !ended_) {
            const uint64_t next = static_cast<uint64_t>(nextoff_) + hashcode::size + static_cast<uint32_t>(width_);
            if (next <= size_) {
                off_ = nextoff_;
                nextoff_ = static_cast<uint32_t>(next);
                return true;
            }
        }
        return step();
    }
    // The current hash (never null): hashcode::null when there is none. Valid until the next
    // call on the iterator.
    const hashcode* hash() {
        if (buf_ != nullptr && width_ != 0 && nextoff_ <= size_ && static_cast<uint64_t>(off_) + hashcode::size <= size_) {
            std::memcpy(cur_.data(), buf_ + off_, hashcode::size);
            return &cur_;
        }
        return slowhash();
    }
    // The current element's offset field as stored (bit 63 of an 8-byte field included); for a
    // chunk that is not a composite, or an element not wholly inside the data, ~0 (-1).
    uint64_t offset() const;
    // Composites: bit 63 of an 8-byte field, true for 2- and 4-byte fields; other chunks false.
    bool childisatomic() const;
    // "[kind=%s size=%u off=%u nextoff=%u]".
    ustring image() const;

    tchunktype kind() const { return kind_; }
    // Whether the walk ended on damaged data.
    bool damaged() const { return damaged_; }

    // Installs the reader of packed directory elements (process-wide; null removes it).
    static void set_direlem_reader(const direlem_reader* r);

private:
    bool step();
    const hashcode* slowhash();
    bool fail(int64_t elemsize);
    uint64_t rawfield() const;

    tchunktype kind_;
    fileref data_;
    const unsigned char* buf_ = nullptr;  // the data's bytes when contiguous
    uint32_t size_ = 0;
    int32_t width_ = 0;      // offset width of a composite, 0 otherwise
    uint32_t off_ = 0;       // the current element
    uint32_t nextoff_ = 0;   // just past the current element
    uint8_t hashcount_ = 1;  // hashes of the current directory element
    uint8_t index_ = 0;      // the current hash within it
    bool ended_ = false;
    bool damaged_ = false;
    hashcode cur_;
};
