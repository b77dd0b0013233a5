#include "files/dumpbitmap.h"

#include <cstring>

#include "diag/ulock.h"

dumpinodemap::dumpinodemap() {
    InitializeCriticalSection(&section);
    table = static_cast<uint32_t**>(safemalloc_mayfail(0, "dumpinodemap-bvtab", 1));
}

dumpinodemap::~dumpinodemap() {
    DeleteCriticalSection(&section);
    for (int32_t i = 0; i < pagecount; ++i) safefree(table[i], 1);
    safefree(table, 1);
}

bool dumpinodemap::grow_table(int32_t pages) {
    if (pages <= pagecount) return true;
    auto** t = static_cast<uint32_t**>(safemalloc_mayfail(sizeof(uint32_t*) * static_cast<uint64_t>(pages), "dumpinodemap-bvtab", 1));
    if (t == nullptr) {
        failed = true;
        return false;
    }
    if (pagecount != 0) std::memcpy(t, table, sizeof(uint32_t*) * static_cast<size_t>(pagecount));
    std::memset(t + pagecount, 0, sizeof(uint32_t*) * static_cast<size_t>(pages - pagecount));
    safefree(table, 1);
    table = t;
    pagecount = pages;
    return true;
}

bool dumpinodemap::set(int64_t inode) {
    if (inode < 1 || inode > 0x7FFFFFFF) return false;
    critsec_guard g(&section);
    const int64_t bit = inode - 1;
    if (bit >= length) {
        const int64_t words = (inode + 31) / 32;
        if (!grow_table(static_cast<int32_t>((words + page_words - 1) / page_words))) return false;
        length = static_cast<int32_t>(inode);
    }
    const int64_t word = bit / 32;
    uint32_t*& page = table[word / page_words];
    if (page == nullptr) {
        page = static_cast<uint32_t*>(safemalloc_mayfail(page_bytes, "dumpinodemap-bvdata", 1));
        if (page == nullptr) {
            failed = true;
            return false;
        }
        std::memset(page, 0, page_bytes);
    }
    uint32_t& w = page[word % page_words];
    const uint32_t mask = 1u << (bit % 32);
    const bool was = (w & mask) != 0;
    w |= mask;
    return was;
}

bool dumpinodemap::get(int64_t inode) const {
    critsec_guard g(&section);
    if (inode <= 0 || inode - 1 >= length) return false;
    const int64_t bit = inode - 1;
    const int64_t word = bit / 32;
    const uint32_t* page = table[word / page_words];
    return page != nullptr && (page[word % page_words] & (1u << (bit % 32))) != 0;
}

bool dumpinodemap::page_exists(int32_t page) const {
    critsec_guard g(&section);
    return page >= 0 && page < pagecount && table[page] != nullptr;
}
