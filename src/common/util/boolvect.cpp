#include "util/boolvect.h"

#include <cstdio>

#include "diag/debug.h"
#include "diag/ulock.h"
#include "files/fileref.h"

boolvect::boolvect(int32_t length, const char* pagetag, const char* arraytag, uint32_t pagesize)
    : words(pagetag, arraytag, pagesize, true, true), len(length < 0 ? 0 : length) {
    InitializeCriticalSection(&section);
    words.resize((static_cast<uint64_t>(len) + 31) / 32);
}

boolvect::~boolvect() { DeleteCriticalSection(&section); }

bool boolvect::get(int32_t index) const {
    if (index < 0 || index >= len) {
        debug::assert_fail("index < len", __FILE__, __LINE__);
        return false;
    }
    return (word(index / 32) >> (index % 32) & 1u) != 0;
}

bool boolvect::set(int32_t index) {
    if (index < 0 || index >= len) {
        std::printf("index=%d len=%d\n", index, len);
        debug::trace(debug::current(), "boolvect::set Exception index into vector=%d length of vector=%d", index, len);
        debug::assert_fail("index < len", __FILE__, __LINE__);
        return false;
    }
    critsec_guard g(&section);
    uint32_t* w = words.ref(static_cast<uint64_t>(index / 32));
    if (w == nullptr) return false;
    const uint32_t mask = 1u << (index % 32);
    const bool was = (*w & mask) != 0;
    *w |= mask;
    return was;
}

bool boolvect::clear(int32_t index) {
    if (index < 0 || index >= len) {
        debug::assert_fail("index < len", __FILE__, __LINE__);
        return false;
    }
    critsec_guard g(&section);
    uint32_t* w = words.ref(static_cast<uint64_t>(index / 32));
    if (w == nullptr) return false;
    const uint32_t mask = 1u << (index % 32);
    const bool was = (*w & mask) != 0;
    *w &= ~mask;
    return was;
}

int32_t boolvect::findnext(bool value, int32_t start, int32_t n) const {
    if (start < 0) start = 0;
    int64_t end = (n < 0 || static_cast<int64_t>(start) + n >= len) ? len : static_cast<int64_t>(start) + n;
    const uint32_t skip = value ? 0u : 0xFFFFFFFFu;  // a word that cannot hold the value
    for (int64_t i = start; i < end;) {
        if (i % 32 == 0 && i + 32 <= end && word(i / 32) == skip) {
            i += 32;
            continue;
        }
        if (((word(i / 32) >> (i % 32) & 1u) != 0) == value) return static_cast<int32_t>(i);
        ++i;
    }
    return -1;
}

int32_t boolvect::findprev(bool value, int32_t start) const {
    if (start >= len) start = len - 1;
    const uint32_t skip = value ? 0u : 0xFFFFFFFFu;
    for (int64_t i = start; i >= 0;) {
        if (i % 32 == 31 && word(i / 32) == skip) {
            i -= 32;
            continue;
        }
        if (((word(i / 32) >> (i % 32) & 1u) != 0) == value) return static_cast<int32_t>(i);
        --i;
    }
    return -1;
}

void boolvect::resize(int32_t length) {
    if (length < 0) length = 0;
    const uint64_t want = (static_cast<uint64_t>(length) + 31) / 32;
    if (want > words.size()) words.resize(want);
    len = length;
}

bool boolvect::load(const fileref& file) {
    const int64_t size = file.isnull() ? 0 : static_cast<int64_t>(file.size64());
    if (size % 4 != 0 || size % words.pagesize() != 0 || size / 4 * 32 > 2147483647) {
        debug::error(debug::current(), "boolvect::load file of %I64d bytes refused (page size %u)", size, words.pagesize());
        return false;
    }
    critsec_guard g(&section);
    words.release();
    if (!words.load(file)) {
        len = 0;
        return false;
    }
    len = static_cast<int32_t>(size / 4 * 32);
    return true;
}
