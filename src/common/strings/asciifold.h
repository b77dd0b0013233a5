// Eight bytes at a time with ASCII letters folded: the case-blind hash of text keys and the
// case-blind byte equality of ustring read words through this, not byte tables.
#pragma once

#include <cstdint>
#include <cstring>

namespace asciifold {

// Eight bytes with the ASCII capitals 'A'..'Z' turned into small letters; other bytes unchanged.
inline uint64_t fold8(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t high = 0x8080808080808080ull;
    uint64_t low7 = w & ~high;                       // no carry can cross a byte below
    uint64_t ge_a = low7 + ones * (0x80 - 'A');      // high bit: byte >= 'A'
    uint64_t gt_z = low7 + ones * (0x80 - 'Z' - 1);  // high bit: byte > 'Z'
    uint64_t upper = ge_a & ~gt_z & ~w & high;       // and the byte itself below 0x80
    return w ^ (upper >> 2);                         // 0x80 >> 2 == 0x20
}

inline uint64_t load8(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// a[0..n) and b[0..n) equal with ASCII letters folded.
inline bool equal_folded(const unsigned char* a, const unsigned char* b, size_t n) {
    if (n >= 8) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8)
            if (fold8(load8(a + i)) != fold8(load8(b + i))) return false;
        // The last bytes through the eight that end both texts (some compared twice).
        return i == n || fold8(load8(a + n - 8)) == fold8(load8(b + n - 8));
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned ca = a[i], cb = b[i];
        if (ca - 'A' < 26u) ca += 32;
        if (cb - 'A' < 26u) cb += 32;
        if (ca != cb) return false;
    }
    return true;
}

}  // namespace asciifold
