// pagevect: a large array of 32-bit elements kept in separately allocated pages.
//
// The vector grows without copying its contents (only the page-pointer array is copied) and can
// leave pages that were never written unallocated: a missing page reads as zeros. Pages and the
// page-pointer array are allocated through the memory manager under the vector's own type tags.
// It never shrinks its pages. A failed allocation sets failed(); the vector is then not to be
// trusted, and the element asked for is not stored.
//
// Threads: no lock; the owner serialises access (a reader must not run while the vector grows).
#pragma once

#include <cstdint>

class fileref;

class pagevect {
public:
    // pagesize: bytes a page, a positive multiple of 4. zeropages: new pages are cleared. lazy: a
    // page is allocated when an element of it is first referenced, not when the vector grows.
    // noalloc: the pages come from elsewhere; the vector must not allocate or release them.
    pagevect(const char* pagetag, const char* arraytag, uint32_t pagesize, bool zeropages, bool lazy,
             bool noalloc = false);
    ~pagevect();
    pagevect(const pagevect&) = delete;
    pagevect& operator=(const pagevect&) = delete;

    // Element i, or 0 when its page is absent or i lies beyond the element count.
    uint32_t get(uint64_t i) const;
    // Address of element i, allocating its page when absent; null beyond the element count or
    // when the page cannot be had.
    uint32_t* ref(uint64_t i);
    uint64_t size() const { return elemcount; }
    // Grows to n elements. Fewer pages than now: the assertion "newpagecount > pagecount", and
    // the pages are kept.
    void resize(uint64_t n);
    // Fills an empty vector with the whole content of a file, a page at a time; in lazy mode pages
    // of zeros stay absent. Refused (false, nothing loaded, an assertion logged) when the vector
    // is not empty or the file's size is not a multiple of the page size; false with failed()
    // when a page cannot be had or read.
    bool load(const fileref& file);
    // Releases every page and the page-pointer array; the vector is then empty.
    void release();

    bool failed() const { return allocfailed; }
    uint64_t pagecount() const { return npages; }
    bool page_present(uint64_t page) const { return page < npages && table[page] != nullptr; }
    uint32_t pagesize() const { return pagebytes; }

private:
    uint32_t* newpage();
    // Page and slot of element i: a shift and a mask when a page holds a power of two elements
    // (the usual case), a division otherwise.
    uint64_t page_of(uint64_t i) const { return shift >= 0 ? i >> shift : i / perpage; }
    uint64_t slot_of(uint64_t i) const { return shift >= 0 ? i & (perpage - 1) : i % perpage; }

    const char* pagetag;
    const char* arraytag;
    bool zeropages;
    uint32_t pagebytes;
    bool noalloc;
    bool lazy;
    uint64_t elemcount = 0;
    uint32_t perpage;
    int shift = -1;
    uint64_t npages = 0;
    uint64_t tablebytes = 0;
    uint32_t** table = nullptr;  // one pointer a page, null for an absent page
    bool allocfailed = false;
};
