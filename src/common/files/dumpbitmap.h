// dumpinodemap: a set of inode numbers kept as a paged bit vector, for the dump-stream code.
//
// Inode n (1 or more) is bit n - 1: word (n - 1) / 32, bit (n - 1) % 32 from the least
// significant, in pages of 1024 bytes (256 words, 8192 inodes). A page takes memory only once a
// bit in it is marked ("dumpinodemap-bvdata", zero-filled); the page table ("dumpinodemap-bvtab")
// grows as higher inodes are marked. The length is the highest inode marked so far and only
// grows. Numbers below 1 lie outside the map: marking one changes nothing and answers false,
// testing one answers false. A failed allocation sets alloc_failed() and leaves the bit unmarked.
//
// Threads: every mark and test runs under the map's own lock, so any thread may use it.
#pragma once

#include <cstdint>

#include "diag/safemalloc.h"
#include "platform/winsync.h"

class dumpinodemap {
public:
    QV_TAGGED_NEW("dumpinodemap")

    static constexpr int32_t page_bytes = 1024;
    static constexpr int32_t page_words = page_bytes / 4;
    static constexpr int64_t page_bits = page_words * 32;

    dumpinodemap();
    ~dumpinodemap();
    dumpinodemap(const dumpinodemap&) = delete;
    dumpinodemap& operator=(const dumpinodemap&) = delete;

    // Marks the inode; answers whether it was marked already.
    bool set(int64_t inode);
    bool get(int64_t inode) const;
    int32_t len() const { return length; }
    static int32_t pagesize() { return page_bytes; }

    int32_t page_count() const { return pagecount; }
    bool page_exists(int32_t page) const;
    bool alloc_failed() const { return failed; }

private:
    // Grows the page table to cover pages [0, pages); false when the table cannot be had.
    bool grow_table(int32_t pages);

    mutable CRITICAL_SECTION section;
    uint32_t** table = nullptr;  // one pointer a page, null for a page not created
    int32_t pagecount = 0;
    int32_t length = 0;
    bool failed = false;
};
