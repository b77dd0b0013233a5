// The case-folding hash of text keys.
//
// ustring::hash is case-sensitive, while the equality of ustring keys ignores case. Hashing the
// bytes as they are would put "Temp" and "TEMP" into different buckets of most tables (only a
// bucket count dividing 32 happens to join them), so one key could be stored twice and a lookup
// in the other case would miss. This hash folds case exactly as ustring::equal_nocase does:
//   - plain and non-UTF-8 text (kinds 0 and 2) compare byte-wise with ASCII letters folded, so
//     the hash is ustring::hash's formula over the same folded bytes;
//   - multi-byte UTF-8 text (kind 1) compares character by character up to the first zero byte,
//     through the lower-case mapping of the basic plane, so the hash runs the same formula over
//     those folded characters.
#include "strings/tassoc.h"

#include <cstring>

#include "strings/utfhelp.h"
#include "strings/wchar_wrappers.h"

namespace {

// ustring::hash's formula over n folded elements; at(i) gives element i as a signed value and
// at(n) is 0 (the terminator). Reads at most the first and last twelve elements.
template <class At>
uint32_t sampled_hash(int32_t n, At at) {
    if (n <= 5) {
        int32_t j = n >= 2 ? n - 1 : 0;
        return static_cast<uint32_t>(at(j)) + 13u * static_cast<uint32_t>(at(0)) + 111u * static_cast<uint32_t>(n);
    }
    if (n <= 16) {
        return static_cast<uint32_t>(at(0) + 2 * at(1) + 4 * at(2) + 8 * at(3) + 16 * at(4) + 32 * at(5) +
                                     64 * at(n - 5) + 128 * at(n - 1)) +
               111u * static_cast<uint32_t>(n);
    }
    auto w = [&](int32_t p, int32_t step) {
        return static_cast<uint32_t>(32 * at(p) + 16 * at(p + step) + 8 * at(p + 2 * step) + 4 * at(p + 3 * step) +
                                     2 * at(p + 4 * step) + at(p + 5 * step));
    };
    uint32_t h = static_cast<uint32_t>(n);
    h = 64u * h + w(n, -1) + 13u * w(0, 1);
    h = 64u * h + w(n - 6, -1) + 13u * w(6, 1);
    return h;
}

inline int32_t fold_byte(unsigned char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    return static_cast<signed char>(c);
}

uint32_t hash_wide_folded(const ustring& s) {
    // Walk the characters as the comparison does: up to the first zero byte, each character of
    // the basic plane through the lower-case mapping, supplementary characters unchanged. Only
    // the first and last twelve characters and the count enter the hash, so keep just those.
    constexpr int32_t keep = 12;
    int32_t head[keep], tail[keep];
    const char* p = s.c_str();
    const char* end = p + strnlen(p, static_cast<size_t>(s.bytelength()));
    bool bad = false;
    int32_t n = 0;
    while (p < end) {
        uint32_t cp = static_cast<unsigned char>(*p) < 0x80 ? static_cast<unsigned char>(*p++)
                                                           : utfhelp::decode_utf8_step(p, static_cast<size_t>(end - p), bad);
        if (cp < 0x10000) cp = wchar16::to_lower(cp);
        if (n < keep) head[n] = static_cast<int32_t>(cp);
        tail[n % keep] = static_cast<int32_t>(cp);
        ++n;
    }
    return sampled_hash(n, [&](int32_t i) -> int32_t {
        if (i >= n) return 0;
        return i < keep ? head[i] : tail[i % keep];
    });
}

}  // namespace

uint32_t tassoc_hash_nocase(const ustring& s) {
    if (s.utfkind() == 1) return hash_wide_folded(s);
    int32_t n = s.bytelength();
    const unsigned char* b = s.data();  // b[n] is the terminating zero
    return sampled_hash(n, [b](int32_t i) { return fold_byte(b[i]); });
}
