// boolvect: a vector of single bits over a paged vector whose pages are allocated on first write,
// for very long and sparse bit sets.
//
// Bit i lives in word i / 32 at bit position i % 32 (from the least significant). A word whose
// page was never allocated reads as 0; a page is allocated (zero-filled) by the first set or clear
// in it. Indexes outside [0, length) are reported and never touch memory outside the words.
//
// Threads: set and clear change a word (and allocate its page) under the vector's lock, so several
// threads may set bits at once. Reads take no lock. Growing (resize) must not run beside any
// other operation.
#pragma once

#include <cstdint>

#include "diag/pagedvec.h"
#include "platform/winsync.h"

class fileref;

class boolvect {
public:
    // len bits over pages of pagesize bytes, allocated lazily under the given tags.
    boolvect(int32_t len, const char* pagetag, const char* arraytag, uint32_t pagesize);
    ~boolvect();
    boolvect(const boolvect&) = delete;
    boolvect& operator=(const boolvect&) = delete;

    // The bit (assertion "index < len" and false outside the vector).
    bool get(int32_t index) const;
    // Sets the bit; answers its previous value. Outside the vector: "index=%d len=%d" on standard
    // output, the trace line "boolvect::set Exception index into vector=%d length of vector=%d",
    // the assertion "index < len"; nothing is written and the answer is false. A page that cannot
    // be allocated leaves the bit clear and the answer false (storage().failed() tells).
    bool set(int32_t index);
    // Clears the bit; answers its previous value (assertion "index < len" outside).
    bool clear(int32_t index);
    // First index in [start, start + n) (n -1: to the end) whose bit equals value; -1 when none.
    int32_t findnext(bool value, int32_t start, int32_t n) const;
    // Last index from start down to 0 whose bit equals value; -1 when none.
    int32_t findprev(bool value, int32_t start) const;
    // Sets the length; the storage grows to (length + 31) / 32 words and never shrinks.
    void resize(int32_t length);
    // Replaces the bits by a file's words (4 little-endian bytes each; the storage's pages, so
    // the size must be a multiple of the page size); the length becomes 32 bits a word. A file
    // of another size, or of more than 2147483647 bits, is refused with an error and leaves the
    // vector unchanged.
    bool load(const fileref& file);

    int32_t length() const { return len; }
    const pagevect& storage() const { return words; }

private:
    uint32_t word(int64_t w) const { return words.get(static_cast<uint64_t>(w)); }

    pagevect words;
    mutable CRITICAL_SECTION section;
    int32_t len;
};
