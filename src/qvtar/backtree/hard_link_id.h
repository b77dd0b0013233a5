// The key and value of the backup state's hard-link table: which file a hard link is, and the
// hash of its content with whether it was stored atomically.
//
// Both are plain data, copied byte for byte, nothing to free.
#pragma once

#include <cstdint>

#include "util/hashcode.h"

// The identity of a hard-linked file: a 32-bit number a, then a 64-bit number b.
struct hard_link_id {
    uint32_t a = 0;
    uint64_t b = 0;

    // a ^ (a << 19, kept to 32 bits) ^ upper half of b ^ lower half of b.
    uint32_t hash() const noexcept {
        return a ^ (a << 19) ^ static_cast<uint32_t>(b >> 32) ^ static_cast<uint32_t>(b);
    }
    friend bool operator==(const hard_link_id& x, const hard_link_id& y) noexcept {
        return x.b == y.b && x.a == y.a;
    }
};

// The value of the hard-link table. Default (and what a lookup of an absent link reads as): the
// all-ones hash code with the flag false.
struct hashcode_and_isatomic {
    hashcode hash = hashcode::allones;
    bool isatomic = false;
};
