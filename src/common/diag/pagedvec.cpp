#include "diag/pagedvec.h"

#include <cstring>

#include "diag/debug.h"
#include "diag/safemalloc.h"
#include "files/fileref.h"

pagevect::pagevect(const char* ptag, const char* atag, uint32_t psize, bool zero, bool lz, bool noal)
    : pagetag(ptag), arraytag(atag), zeropages(zero), pagebytes(psize), noalloc(noal), lazy(lz) {
    QV_ASSERT(psize > 0 && psize % 4 == 0);
    if (pagebytes < 4) pagebytes = 4;
    pagebytes -= pagebytes % 4;
    perpage = pagebytes / 4;
    if ((perpage & (perpage - 1)) == 0) shift = __builtin_ctz(perpage);
}

pagevect::~pagevect() { release(); }

uint32_t* pagevect::newpage() {
    if (noalloc) {
        debug::assert_fail("false", "memman", __LINE__);
        allocfailed = true;
        return nullptr;
    }
    auto* p = static_cast<uint32_t*>(safemalloc_mayfail(pagebytes, pagetag, 1));
    if (p == nullptr) {
        allocfailed = true;
        return nullptr;
    }
    if (zeropages) std::memset(p, 0, pagebytes);
    return p;
}

uint32_t pagevect::get(uint64_t i) const {
    if (i >= elemcount) return 0;
    const uint32_t* page = table[page_of(i)];
    return page != nullptr ? page[slot_of(i)] : 0;
}

uint32_t* pagevect::ref(uint64_t i) {
    if (i >= elemcount) return nullptr;
    uint32_t*& page = table[page_of(i)];
    if (page == nullptr && (page = newpage()) == nullptr) return nullptr;
    return page + slot_of(i);
}

void pagevect::resize(uint64_t n) {
    elemcount = n;
    const uint64_t want = (n + perpage - 1) / perpage;
    if (want == npages) return;
    if (want < npages) {
        debug::assert_fail("newpagecount > pagecount", __FILE__, __LINE__);
        return;
    }
    auto** t = static_cast<uint32_t**>(safemalloc_mayfail(want * sizeof(uint32_t*), arraytag, 1));
    if (t == nullptr) {
        allocfailed = true;
        elemcount = npages * perpage;  // the elements the table covers
        return;
    }
    std::memset(t, 0, want * sizeof(uint32_t*));
    if (npages != 0) std::memcpy(t, table, npages * sizeof(uint32_t*));
    if (!lazy)
        for (uint64_t i = npages; i < want; ++i) t[i] = newpage();
    safefree(table, 1);
    table = t;
    npages = want;
    tablebytes = want * sizeof(uint32_t*);
}

void pagevect::release() {
    for (uint64_t i = 0; i < npages; ++i) {
        if (table[i] == nullptr) continue;
        if (noalloc)
            debug::assert_fail("false", __FILE__, __LINE__);
        else
            safefree(table[i], 1);
    }
    safefree(table, 1);
    table = nullptr;
    npages = 0;
    tablebytes = 0;
    elemcount = 0;
}

// The bytes of a memory file are read in place; other kinds through readfile.
static bool read_page(const fileref& file, uint64_t off, uint32_t n, void* dst) {
    if (file.contiguous() && off + n <= file.size()) {
        std::memcpy(dst, file.getconstptr(static_cast<uint32_t>(off)), n);
        return true;
    }
    return file.readfile(n, static_cast<fileoffset>(off), dst) == static_cast<int32_t>(n);
}

bool pagevect::load(const fileref& file) {
    const uint64_t size = static_cast<uint64_t>(file.size64());
    // The file is outside input: each condition is a real check, not only an assertion.
    if (elemcount != 0) {
        debug::assert_fail("elemcount == 0", __FILE__, __LINE__);
        return false;
    }
    if (size % pagebytes != 0) {
        debug::assert_fail("size % pagesize == 0", __FILE__, __LINE__);
        return false;
    }
    release();
    const uint64_t pages = size / pagebytes;
    if (pages == 0) return true;
    auto** t = static_cast<uint32_t**>(safemalloc_mayfail(pages * sizeof(uint32_t*), arraytag, 1));
    if (t == nullptr) {
        allocfailed = true;
        return false;
    }
    std::memset(t, 0, pages * sizeof(uint32_t*));
    table = t;
    npages = pages;
    tablebytes = pages * sizeof(uint32_t*);
    elemcount = size / 4;
    // One page-sized buffer for lazy mode, so a page of zeros is never allocated.
    uint32_t* scratch = lazy ? static_cast<uint32_t*>(safemalloc_mayfail(pagebytes, pagetag, 1)) : nullptr;
    if (lazy && scratch == nullptr) {
        allocfailed = true;
        return false;
    }
    bool ok = true;
    for (uint64_t i = 0; i < pages && ok; ++i) {
        uint32_t* dst = lazy ? scratch : newpage();
        if (dst == nullptr) {
            ok = false;
            break;
        }
        if (!read_page(file, i * pagebytes, pagebytes, dst)) {
            if (!lazy) safefree(dst, 1);
            allocfailed = true;
            ok = false;
            break;
        }
        if (!lazy) {
            table[i] = dst;
            continue;
        }
        bool zero = true;
        for (uint32_t k = 0; k < perpage && zero; ++k) zero = scratch[k] == 0;
        if (zero) continue;
        if ((table[i] = newpage()) == nullptr) {
            ok = false;
            break;
        }
        std::memcpy(table[i], scratch, pagebytes);
    }
    if (scratch) safefree(scratch, 1);
    return ok;
}
