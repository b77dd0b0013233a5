#include "strings/utfhelp.h"

#include <cstring>

#include "diag/debug.h"

namespace utfhelp {
namespace {

// Length a first byte announces. Continuation bytes count as one.
constexpr unsigned char lead_length[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6,
};

inline bool is_cont(unsigned b) { return (b & 0xC0) == 0x80; }

// Decodes one character of at most `avail` bytes (avail >= 1) into cp and returns its length.
// Well-formed ranges per byte position follow RFC 3629, except that encoded surrogates (ED A0 80 -
// ED BF BF) are taken as their surrogate value unless `strict` asks for RFC 3629 exactly; everything
// else is a bad sequence made of the longest well-formed prefix, at least the first byte. A byte
// outside `avail` reads as zero, which is never a continuation byte, so a zero-terminated text is
// never read past its zero.
inline int decode(const unsigned char* p, size_t avail, uint32_t& cp, bool& bad, bool strict = false) {
    unsigned b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    auto at = [&](size_t i) -> unsigned { return i < avail ? p[i] : 0u; };
    auto reject = [&](int n) {
        bad = true;
        cp = bad_char;
        return n;
    };
    if (b0 < 0xC2 || b0 > 0xF4) return reject(1);  // stray continuation, overlong lead C0/C1, F5-FF
    unsigned b1 = at(1);
    if (b0 < 0xE0) {
        if (!is_cont(b1)) return reject(1);
        cp = ((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu);
        return 2;
    }
    // The second byte's range rules out overlong forms and values above 0x10FFFF (and, when strict,
    // surrogates).
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    else if (b0 == 0xED && strict) hi = 0x9F;
    else if (b0 == 0xF0) lo = 0x90;
    else if (b0 == 0xF4) hi = 0x8F;
    if (b1 < lo || b1 > hi) return reject(1);
    unsigned b2 = at(2);
    if (!is_cont(b2)) return reject(2);
    if (b0 < 0xF0) {
        cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        // An encoded high surrogate directly followed by an encoded low one is the six-byte
        // spelling of a character that has its four-byte form: the high half is a bad sequence,
        // or two UTF-8 texts would give one UTF-16 text. Each byte is looked at only when the one
        // before matched, so a terminating zero is never passed.
        if (cp >= 0xD800 && cp <= 0xDBFF && at(3) == 0xED && at(4) >= 0xB0 && at(4) <= 0xBF && is_cont(at(5)))
            return reject(3);
        return 3;
    }
    unsigned b3 = at(3);
    if (!is_cont(b3)) return reject(3);
    cp = ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
    return 4;
}

inline bool is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// A code point the encoder writes as itself: any value up to 0x10FFFF, surrogates included (a lone
// surrogate of a UTF-16 name travels as its three-byte form); strict leaves surrogates out.
inline bool encodable(uint32_t cp, bool strict = false) { return cp <= 0x10FFFF && !(strict && is_surrogate(cp)); }

// Writes the UTF-8 form of a code point up to 0x10FFFF; returns its length.
inline int put_utf8(uint32_t cp, unsigned char* b) {
    if (cp < 0x80) {
        b[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

inline int encoded_length(uint32_t cp) {
    if (!encodable(cp)) return 3;  // bad_char
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Eight bytes at a time: true when none has the top bit set.
inline bool ascii8(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return (v & 0x8080808080808080ull) == 0;
}

// Reads one UTF-16 character from w (n units available, n >= 1): a surrogate pair or one unit.
// An unpaired surrogate is its own value, or bad_char (setting bad) when strict.
inline uint32_t take_utf16(const char16_t* w, size_t n, size_t& used, bool& bad, bool strict = false) {
    uint32_t u = w[0];
    used = 1;
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && n >= 2 && w[1] >= 0xDC00 && w[1] <= 0xDFFF) {
        used = 2;
        return (((u & 0x3FFu) << 10) | (w[1] & 0x3FFu)) + 0x10000;
    }
    if (!strict) return u;
    bad = true;
    return bad_char;
}

size_t wlen(const char16_t* w) {
    size_t n = 0;
    while (w[n]) ++n;
    return n;
}

}  // namespace

int bytes_in_char(const char* s) { return lead_length[static_cast<unsigned char>(*s)]; }

int utf8_length_of(uint32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    if (cp < 0x200000) return 4;
    if (cp < 0x4000000) return 5;
    return 6;
}

void encode_utf8_char(uint32_t cp, int& len, char* buf) {
    len = put_utf8(encodable(cp) ? cp : bad_char, reinterpret_cast<unsigned char*>(buf));
}

uint64_t pack_utf8_char(uint32_t cp) {
    unsigned char b[4];
    int n = put_utf8(encodable(cp) ? cp : bad_char, b);
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

uint32_t decode_utf8_char(const char* s, bool& bad) {
    uint32_t cp;
    decode(reinterpret_cast<const unsigned char*>(s), 6, cp, bad);  // six: the surrogate-pair look-ahead
    return cp;
}

uint32_t decode_utf8_step(const char*& s, size_t avail, bool& bad) {
    uint32_t cp;
    s += decode(reinterpret_cast<const unsigned char*>(s), avail, cp, bad);
    return cp;
}

const char* next_char(const char* s) {
    if (!s || !*s) return s;
    uint32_t cp;
    bool bad = false;
    return s + decode(reinterpret_cast<const unsigned char*>(s), 6, cp, bad);
}

const char* prev_char(const char* strbegin, const char* s) {
    if (!s) return s;
    if (strbegin && s < strbegin) {
        // Only the lower bound is checked: the end of the text is not known here, and measuring
        // it would make every backward step linear.
        debug::assert_fail("s >= strbegin && (bytelen == 0 || s <= (strbegin + bytelen))", __FILE__, __LINE__);
        return s;
    }
    if (s == strbegin) return s;
    // The character before s starts at the nearest non-continuation byte within four bytes when
    // a forward step from there lands exactly on s; otherwise the byte before s is a bad
    // sequence of its own (the forward stepping makes the same cut).
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(strbegin);
    for (int k = 1; k <= 4; ++k) {
        const unsigned char* q = p - k;
        if (b && q < b) break;
        if (!is_cont(*q)) {
            uint32_t cp;
            bool bad = false;
            if (q + decode(q, static_cast<size_t>(k), cp, bad) == p) return s - k;
            break;
        }
    }
    return s - 1;
}

bool is_legal_utf8_char(const char* s, int len) {
    if (len < 1 || len > 4) return false;
    uint32_t cp;
    bool bad = false;
    int n = decode(reinterpret_cast<const unsigned char*>(s), static_cast<size_t>(len), cp, bad);
    return !bad && n == len;
}

bool is_legal_utf8(const char* s, int64_t count) {
    if (!s || count <= 0) return true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + count;
    bool bad = false;
    while (p < end) {
        if (end - p >= 8 && ascii8(p)) {
            p += 8;
            continue;
        }
        uint32_t cp;
        p += decode(p, static_cast<size_t>(end - p), cp, bad);
        if (bad) return false;
    }
    return true;
}

bool has_high_bytes(const char* s, int64_t count) {
    if (!s || count <= 0) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + count;
    for (; end - p >= 8; p += 8)
        if (!ascii8(p)) return true;
    for (; p < end; ++p)
        if (*p & 0x80) return true;
    return false;
}

unsigned check_flags(const char* s, int64_t count) {
    if (!s) return flags_plain;
    if (count < 0) count = static_cast<int64_t>(std::strlen(s));
    if (!has_high_bytes(s, count)) return flags_plain;
    return is_legal_utf8(s, count) ? flags_utf8 : flags_not_utf8;
}

int64_t utf8_length_of_utf16(const char16_t* w) { return w ? utf8_length_of_utf16(w, wlen(w)) : 0; }

int64_t utf8_length_of_utf16(const char16_t* w, size_t units) {
    if (!w) return 0;
    int64_t n = 0;
    bool bad = false;
    for (size_t i = 0; i < units;) {
        size_t used;
        n += encoded_length(take_utf16(w + i, units - i, used, bad));
        i += used;
    }
    return n;
}

int64_t utf8_length_of_ucs4(const char32_t* u) {
    if (!u) return 0;
    int64_t n = 0;
    for (; *u; ++u) n += encoded_length(*u);
    return n;
}

int64_t utf16_length_of_utf8(const char* s, bool& bad) {
    return s ? utf16_length_of_utf8(s, std::strlen(s), bad) : 0;
}

int64_t utf16_length_of_utf8(const char* s, size_t bytes, bool& bad) {
    if (!s) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + bytes;
    int64_t n = 0;
    while (p < end) {
        if (end - p >= 8 && ascii8(p)) {
            p += 8;
            n += 8;
            continue;
        }
        uint32_t cp;
        p += decode(p, static_cast<size_t>(end - p), cp, bad);
        n += cp < 0x10000 ? 1 : 2;
    }
    return n;
}

size_t utf8_to_utf16(const char* s, size_t bytes, char16_t* out, size_t cap, bool& bad, bool strict) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + bytes;
    size_t n = 0;
    while (p < end) {
        if (end - p >= 8 && n + 8 <= cap && ascii8(p)) {
            for (int i = 0; i < 8; ++i) out[n + i] = p[i];
            p += 8;
            n += 8;
            continue;
        }
        uint32_t cp;
        p += decode(p, static_cast<size_t>(end - p), cp, bad, strict);
        if (cp < 0x10000) {
            if (n < cap) out[n] = static_cast<char16_t>(cp);
            n += 1;
        } else {
            cp -= 0x10000;
            if (n < cap) out[n] = static_cast<char16_t>(0xD800 | (cp >> 10));
            if (n + 1 < cap) out[n + 1] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
            n += 2;
        }
    }
    return n;
}

int utf8_to_utf16(const char* s, char16_t* out, int cap, bool& bad) {
    if (!out || cap <= 0) return -1;
    if (!s) return bad ? -1 : 0;
    size_t n = utf8_to_utf16(s, std::strlen(s), out, static_cast<size_t>(cap), bad);
    if (bad || n > 0x7FFFFFFF) return -1;
    return static_cast<int>(n);
}

size_t utf16_to_utf8(const char16_t* w, size_t units, char* out, size_t cap, bool& bad, bool strict) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    size_t n = 0;
    for (size_t i = 0; i < units;) {
        uint32_t u = w[i];
        if (u < 0x80) {
            if (n < cap) o[n] = static_cast<unsigned char>(u);
            ++n;
            ++i;
            continue;
        }
        size_t used;
        uint32_t cp = take_utf16(w + i, units - i, used, bad, strict);
        i += used;
        unsigned char b[4];
        int len = put_utf8(cp, b);
        if (n + static_cast<size_t>(len) <= cap) {
            std::memcpy(o + n, b, static_cast<size_t>(len));
        } else {
            for (int k = 0; k < len && n + static_cast<size_t>(k) < cap; ++k) o[n + k] = b[k];
        }
        n += static_cast<size_t>(len);
    }
    return n;
}

int utf16_to_utf8(const char16_t* w, char* out, int cap, bool& bad) {
    if (!w || !out || cap <= 0) return -1;
    size_t n = utf16_to_utf8(w, wlen(w), out, static_cast<size_t>(cap), bad);
    return n > 0x7FFFFFFF ? -1 : static_cast<int>(n);
}

int utf16_to_utf8(const char16_t* w, char* out, int cap) {
    bool bad = false;
    return utf16_to_utf8(w, out, cap, bad);
}

std::string utf8_of(const char16_t* w) {
    size_t units = 0;
    while (w[units] != 0) ++units;
    bool bad = false;
    std::string out(units * 3, '\0');
    out.resize(utf16_to_utf8(w, units, out.data(), out.size(), bad));
    return out;
}

std::u16string utf16_of(std::string_view s) {
    bool bad = false;
    std::u16string out(s.size(), u'\0');
    out.resize(utf8_to_utf16(s.data(), s.size(), out.data(), out.size(), bad));
    return out;
}

}  // namespace utfhelp
