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

#include "strings/asciifold.h"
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

using asciifold::fold8;
using asciifold::load8;

// The bucket placement of text keys is seen from outside (the walk order of a table, the order of
// an element's attributes in written XML), so these values stay as they are; only the reading of
// the bytes is made cheaper.
uint32_t hash_bytes_folded(const unsigned char* p, size_t n) {
    const size_t total = n;
    uint64_t h = mix(0, n);
    for (; n >= 8; p += 8, n -= 8) h = mix(h, fold8(load8(p)));
    if (n != 0) {
        uint64_t w = 0;
        if (total >= 8) {
            // The last n bytes through one load of the eight that end the text, the bytes before
            // them shifted out: the same word as copying the n bytes, without a byte-count copy.
            w = load8(p + n - 8) >> (8 * (8 - n));
        } else {
            std::memcpy(&w, p, n);
        }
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

uint32_t tassoc_hash_nocase_compute(const ustring& s) {
    if (s.utfkind() == 1) return hash_chars_folded(s);
    const uint32_t h = hash_bytes_folded(s.data(), static_cast<size_t>(s.bytelength()));
    // Kept for the next lookup when the body's own check found the text plain or not UTF-8 (hashed
    // by its bytes whether or not texts are classified); a body is only shared once its bytes are
    // final, and whoever changes them in place clears the value.
    if (const stringbase* b = s.body()) {
        const uint32_t f = b->utfflags.load(std::memory_order_relaxed);
        if ((f & utfhelp::flags_check_performed_mask) != 0 && (f & utfhelp::flags_utf8) == 0)
            b->foldhash.store(h, std::memory_order_relaxed);
    }
    return h;
}
