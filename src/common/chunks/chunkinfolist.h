// tchunkinfolist: a composite chunk and its children as one unit for the server (the backup
// tree's consolidation of small children): each chunk described by a five-byte tchunkinfo entry,
// all their data in one buffer.
//
// Entry 0 is the composite; entries 1 .. count-1 are its children in the composite's element
// order. Serialized form (sent to the server): capacity x 5 bytes of entries (unused entries
// zero), then the data of every chunk in entry order. The number of entries is not part of the
// buffer: the receiver passes it to the constructor.
//
// Chunk data is never copied: appended parts and received slices are shared. Errors are logged
// and answered with a neutral value (entry 0, an empty reference, hashcode::null, false); nothing
// throws. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "files/fileref.h"
#include "strings/ustring.h"
#include "util/chunktype.h"
#include "util/hashcode.h"

class tchunkinfolist {
public:
    // An empty list of room for capacity entries (above 0: the assertion "capacity > 0").
    explicit tchunkinfolist(int32_t capacity);
    // Rebuilds a received list of `entries` entries from its serialized form: the entries are
    // copied, the data is a shared slice of the rest. A buffer shorter than entries x 5 bytes (or
    // a negative count) is refused with the error "tchunkinfolist::tchunkinfolist buffer of %u
    // bytes is short of %I64d entries": the list is then empty and valid() false.
    tchunkinfolist(int32_t entries, const fileref& buffer);

    bool valid() const { return valid_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t size() const { return count_; }

    // Appends an entry; a full list logs "tchunkinfolist::push_back no more space %s" and changes
    // nothing (false).
    bool push_back(const tchunkinfo& e);
    // Appends a chunk: its entry (the type converted from the older form) and its data. A full
    // list refuses both before anything is appended. The caller's data reference is released.
    bool push_back(uint32_t size, chunktype type, fileref& data);

    // The entry at i; i at or beyond the count: the error "tchunkinfolist::operator[] bad
    // index=%u %s" and entry 0.
    tchunkinfo operator[](uint32_t i) const;
    // Sets entry i's type to empty, keeping its size (a bad index: a warning, no change).
    void setempty(uint32_t i);

    // The composite's data (entry 0's bytes); an empty reference, with errors logged, when entry
    // 0 is missing, empty or longer than the data.
    fileref data() const;
    // The hash of child n (from 1) as the composite names it; hashcode::null on any error.
    hashcode hash(uint32_t n) const;
    // Marks every child that repeats an earlier child (the first occurrence stays unmarked; null
    // hashes never count); true when there is at least one.
    bool hasduplicates();
    // Whether child n (from 1) repeats an earlier child (false until hasduplicates found one).
    bool isduplicate(uint32_t n) const;

    // The serialized form: the entries' buffer then the data (shared).
    fileref serialize() const;
    // "[capacity=%u size=%u databytes=%u chunkbytes=%u currbytes=%u]".
    ustring image() const;
    uint64_t databytes() const { return static_cast<uint64_t>(capacity_) * tchunkinfo::wiresize; }
    uint64_t chunkbytes() const;
    uint64_t currbytes() const { return databytes() + chunkbytes(); }

private:
    tchunkinfo entry(uint32_t i) const;
    void putentry(uint32_t i, const tchunkinfo& e);

    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    bool valid_ = true;
    fileref sizes_;  // capacity x 5 bytes, contiguous
    fileref data_;   // the chunks' data in entry order
    std::vector<bool> dups_;
};
