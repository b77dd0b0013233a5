#include "files/dumpbitmap.h"

#include "diag/ulock.h"

dumpinodemap::dumpinodemap() : bits(0, "dumpinodemap-bvdata", "dumpinodemap-bvtab", page_bytes) {
    InitializeCriticalSection(&section);
}

dumpinodemap::~dumpinodemap() { DeleteCriticalSection(&section); }

bool dumpinodemap::set(int64_t inode) {
    if (inode < 1 || inode > 0x7FFFFFFF) return false;
    // Growing swaps the page table under readers: the map's lock keeps them out meanwhile.
    critsec_guard g(&section);
    if (inode - 1 >= bits.length()) bits.resize(static_cast<int32_t>(inode));
    return bits.set(static_cast<int32_t>(inode - 1));
}

bool dumpinodemap::get(int64_t inode) const {
    critsec_guard g(&section);
    // The range is checked first, so a test outside the map never reaches the vector's assertion.
    if (inode <= 0 || inode - 1 >= bits.length()) return false;
    return bits.get(static_cast<int32_t>(inode - 1));
}

int32_t dumpinodemap::len() const {
    critsec_guard g(&section);
    return bits.length();
}
