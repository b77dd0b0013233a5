// dumpinodemap: a set of inode numbers kept as a bit vector (util/boolvect.h), for the dump-stream
// code.
//
// Inode n (1 or more) is bit n - 1, in pages of 1024 bytes (256 words, 8192 inodes). A page takes
// memory only once a bit in it is marked ("dumpinodemap-bvdata", zero-filled); the page table
// ("dumpinodemap-bvtab") grows as higher inodes are marked. The length is the highest inode marked
// so far and only grows. Numbers below 1 lie outside the map: marking one changes nothing and
// answers false; testing one answers false. A failed allocation sets alloc_failed() and leaves the
// inode unmarked.
//
// Threads: marks and tests run under the map's own lock, growth included, so any thread may use
// it.
#pragma once

#include <cstdint>

#include "diag/safemalloc.h"
#include "util/boolvect.h"

class dumpinodemap {
public:
    QV_TAGGED_NEW("dumpinodemap")

    static constexpr uint32_t page_bytes = 1024;

    dumpinodemap();
    ~dumpinodemap();
    dumpinodemap(const dumpinodemap&) = delete;
    dumpinodemap& operator=(const dumpinodemap&) = delete;

    // Marks the inode; answers whether it was marked already.
    bool set(int64_t inode);
    bool get(int64_t inode) const;
    // The highest inode marked, 0 for an empty map.
    int32_t len() const;
    static int32_t pagesize() { return static_cast<int32_t>(page_bytes); }

    const pagevect& storage() const { return bits.storage(); }
    bool alloc_failed() const { return bits.storage().failed(); }

private:
    mutable CRITICAL_SECTION section;
    boolvect bits;
};
