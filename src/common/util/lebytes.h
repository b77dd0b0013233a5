// Little-endian fields of stored and wire formats, written and read one byte at a time (never a
// struct copied to bytes). The caller guarantees the bytes are there.
#pragma once

#include <cstdint>

namespace lebytes {

inline void put16(unsigned char* p, uint32_t v) noexcept {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put64(unsigned char* p, uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint32_t get16(const unsigned char* p) noexcept { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t get32(const unsigned char* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get64(const unsigned char* p) noexcept { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

}  // namespace lebytes
