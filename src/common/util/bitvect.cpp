#include "util/bitvect.h"

#include <algorithm>
#include <vector>

#include "diag/debug.h"
#include "diag/safemalloc.h"
#include "files/fileref.h"

bitvect::bitvect(int32_t entries, int32_t bits) {
    if (bits < 1 || bits > 31) {
        // 32 bits would shift past the word; more would leave no entry in a word.
        debug::error(debug::current(), "bitvect::bitvect bits=%d outside [1, 31]", bits);
        bits = 0;
    }
    len_ = bits > 0 && entries > 0 ? entries : 0;
    bits_ = bits;
    if (bits > 0) {
        mask_ = (1u << bits) - 1;
        perword_ = 32u / static_cast<uint32_t>(bits);
        recip_ = (1ULL << 40) / perword_ + 1;
    }
    nwords_ = static_cast<int32_t>((static_cast<int64_t>(len_) - 1) / perword_ + 1);
    memman::tag_scope tag("bitvectdata");
    words_ = new std::atomic<uint32_t>[static_cast<size_t>(nwords_)];
    for (int32_t i = 0; i < nwords_; ++i) words_[i].store(0, std::memory_order_relaxed);
}

bitvect::~bitvect() { delete[] words_; }

uint32_t bitvect::outside(int32_t) const noexcept {
    debug::assert_fail("index >= 0 && index < len", __FILE__, __LINE__);
    return 0;
}

bool bitvect::set(int32_t index, int64_t value) noexcept {
    if (value < 0 || value > static_cast<int64_t>(mask_)) {
        debug::assert_fail("val >= 0 && val <= mask", __FILE__, __LINE__);
        return false;
    }
    if (index < 0 || index >= len_) {
        debug::error(debug::current(), "bitvect::set, index %d out of range [0, %d)", index, len_);
        return false;
    }
    uint32_t w, s;
    place(index, w, s);
    const uint32_t v = static_cast<uint32_t>(value) << s;
    uint32_t old = words_[w].load(std::memory_order_relaxed);
    while (!words_[w].compare_exchange_weak(old, (old & ~(mask_ << s)) | v, std::memory_order_relaxed)) {
    }
    return true;
}

void bitvect::fill(int32_t n) noexcept {
    for (int32_t i = 0; i < n && i < len_; ++i) set(i, 1);
}

int32_t bitvect::find(uint32_t value, int32_t start, int32_t n) const noexcept {
    if (start < 0) start = 0;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(start) + n, len_);
    for (int64_t i = start; i < end; ++i)
        if (get(static_cast<int32_t>(i)) == value) return static_cast<int32_t>(i);
    return -1;
}

namespace {
bool same_shape(const bitvect& a, const bitvect& b) {
    bool ok = true;
    if (a.length() != b.length()) debug::assert_fail("other.len == len", __FILE__, __LINE__), ok = false;
    if (a.bits() != b.bits()) debug::assert_fail("other.bits == bits", __FILE__, __LINE__), ok = false;
    if (a.words() != b.words()) debug::assert_fail("other.nwords == nwords", __FILE__, __LINE__), ok = false;
    return ok;
}
}  // namespace

bitvect& bitvect::operator&=(const bitvect& other) noexcept {
    if (same_shape(other, *this))
        for (int32_t i = 0; i < nwords_; ++i) words_[i].fetch_and(other.words_[i].load(std::memory_order_relaxed));
    return *this;
}

bitvect& bitvect::operator|=(const bitvect& other) noexcept {
    if (same_shape(other, *this))
        for (int32_t i = 0; i < nwords_; ++i) words_[i].fetch_or(other.words_[i].load(std::memory_order_relaxed));
    return *this;
}

void bitvect::clear() noexcept {
    for (int32_t i = 0; i < nwords_; ++i) words_[i].store(0, std::memory_order_relaxed);
}

bool bitvect::load(const fileref& file) {
    const int64_t size = static_cast<int64_t>(file.size64());
    if (file.isnull() || size != nbytes()) {
        debug::error(debug::current(), "bitvect::load file of %u bytes, expected %d", static_cast<uint32_t>(size), nbytes());
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    file->getslice(0, static_cast<uint32_t>(size), bytes.data());
    for (int32_t i = 0; i < nwords_; ++i) {
        const unsigned char* p = &bytes[static_cast<size_t>(i) * 4];
        words_[i].store(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24,
                        std::memory_order_relaxed);
    }
    return true;
}

fileref bitvect::save() const {
    fileref f;
    f.newmem(static_cast<uint32_t>(nbytes()));
    unsigned char* p = f.getbuf();
    for (int32_t i = 0; i < nwords_; ++i) {
        const uint32_t w = words_[i].load(std::memory_order_relaxed);
        p[4 * i] = static_cast<unsigned char>(w);
        p[4 * i + 1] = static_cast<unsigned char>(w >> 8);
        p[4 * i + 2] = static_cast<unsigned char>(w >> 16);
        p[4 * i + 3] = static_cast<unsigned char>(w >> 24);
    }
    return f;
}
