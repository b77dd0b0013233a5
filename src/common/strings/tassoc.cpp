// The hash of text keys.
//
// The equality of ustring keys ignores letter case, so their hash must too: with the bytes hashed
// as stored, "Temp" and "TEMP" would land in different buckets of most tables (only a bucket
// count dividing 32 happens to join them), one key could be stored twice and a lookup in the
// other case would miss. This hash folds case exactly as ustring::equal_nocase does:
//   - plain and non-UTF-8 text (kinds 0 and 2) compares byte by byte with ASCII letters folded,
//     over its whole length, so the hash mixes every byte with ASCII letters folded;
//   - multi-byte UTF-8 text (kind 1) compares character by character up to its first zero byte,
//     through the lower-case mapping of the basic plane, so the hash mixes those characters.
//
// It reads every byte. A hash over a few sampled bytes is cheaper per call but collapses the keys
// that tables really hold (numbered names, paths that differ in one folder, GUIDs): a million such
// keys fall onto a few hundred values, and a lookup walks chains of thousands.
#include "strings/tassoc.h"

#include <cstring>

#include "strings/utfhelp.h"
#include "strings/wchar_wrappers.h"

namespace {

constexpr uint64_t mul = 0x9E3779B97F4A7C15ull;

inline uint64_t mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * mul;
    return h ^ (h >> 29);
}

// Final avalanche (murmur3's), so that the low bits that pick the bucket depend on every input bit.
inline uint32_t finish(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

// Eight bytes with the ASCII capitals 'A'..'Z' turned into small letters; other bytes unchanged.
inline uint64_t fold8(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t high = 0x8080808080808080ull;
    uint64_t low7 = w & ~high;                    // no carry can cross a byte below
    uint64_t ge_a = low7 + ones * (0x80 - 'A');   // high bit: byte >= 'A'
    uint64_t gt_z = low7 + ones * (0x80 - 'Z' - 1);  // high bit: byte > 'Z'
    uint64_t upper = ge_a & ~gt_z & ~w & high;    // and the byte itself below 0x80
    return w ^ (upper >> 2);                      // 0x80 >> 2 == 0x20
}

uint32_t hash_bytes_folded(const unsigned char* p, size_t n) {
    uint64_t h = mix(0, n);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h, fold8(w));
    }
    if (n != 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = mix(h, fold8(w));
    }
    return finish(h);
}

uint32_t hash_chars_folded(const ustring& s) {
    const char* p = s.c_str();
    const char* end = p + strnlen(p, static_cast<size_t>(s.bytelength()));
    bool bad = false;
    uint64_t h = 0x5bd1e995;
    while (p < end) {
        uint32_t cp = static_cast<unsigned char>(*p) < 0x80
                          ? static_cast<unsigned char>(*p++)
                          : utfhelp::decode_utf8_step(p, static_cast<size_t>(end - p), bad);
        if (cp < 0x10000) cp = wchar16::to_lower(cp);  // per UTF-16 unit: supplementary characters do not fold
        h = mix(h, cp);
    }
    return finish(h);
}

}  // namespace

uint32_t tassoc_hash_nocase(const ustring& s) {
    if (s.utfkind() == 1) return hash_chars_folded(s);
    return hash_bytes_folded(s.data(), static_cast<size_t>(s.bytelength()));
}
