#include "files/bufchecksum.h"

#include <bit>
#include <cstring>

namespace {

inline uint64_t load_le64(const unsigned char* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

}  // namespace

uint64_t checksum64(const void* data, int32_t len) noexcept {
    if (len <= 0) return 0;
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t n = static_cast<size_t>(len);
    // Word positions are counted from the start of the data, not from an aligned address, so
    // unaligned loads give the value directly. Four independent accumulators keep the XOR chain
    // from limiting the loop to one word per cycle.
    uint64_t a = 0, b = 0, c = 0, d = 0;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a ^= load_le64(p + i);
        b ^= load_le64(p + i + 8);
        c ^= load_le64(p + i + 16);
        d ^= load_le64(p + i + 24);
    }
    for (; i + 8 <= n; i += 8) a ^= load_le64(p + i);
    if (i < n) {
        unsigned char tail[8] = {};
        std::memcpy(tail, p + i, n - i);
        a ^= load_le64(tail);
    }
    return static_cast<uint64_t>(n) ^ a ^ b ^ c ^ d;
}
