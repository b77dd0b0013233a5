// hashcode: the 20-byte identity of a chunk, directory element, root hash or server object.
//
// A hash code is a plain value of exactly 20 bytes: the SHA-1 digest in the order the digest
// delivers it (byte 0 first). No byte is ever swapped when a hash code is stored, sent or
// compared, so the bytes are the format on disk, on the wire and (as 40 lower-case hex digits)
// in text. Copies are 20-byte copies; there is no heap part and no lock.
//
// hashcode::null (all zero) means "no hash"; hashcode::allones (all 0xFF) is the initial value
// of several records' hash fields. Both are constants, valid before any start-up code runs.
//
// SHA-1 digests are made only through lowhash (util/sha1.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

class ustring;

class hashcode {
public:
    static constexpr size_t size = 20;
    static constexpr int nwords = size / 4;

    static const hashcode null;
    static const hashcode allones;

    // All zero bytes.
    constexpr hashcode() noexcept : w_{} {}

    // From 40 hex digits (either case). Text of another length is an internal error; the pairs
    // of digits that the text covers are taken and the rest stays zero. An invalid digit is
    // reported ("Invalid hex character (0x%02x) in intval") and counts as 0. For text from
    // outside use parse(), which rejects bad text instead.
    explicit hashcode(const ustring& hexhash);
    hashcode(const char* hex, size_t len);

    // Strict parse for outside input: exactly 40 hex digits, else false (out unchanged).
    static bool parse(const char* hex, size_t len, hashcode& out) noexcept;

    // From 20 raw bytes.
    static hashcode from_bytes(const void* p) noexcept {
        hashcode h;
        std::memcpy(h.w_, p, size);
        return h;
    }

    unsigned char* data() noexcept { return reinterpret_cast<unsigned char*>(w_); }
    const unsigned char* data() const noexcept { return reinterpret_cast<const unsigned char*>(w_); }
    unsigned char operator[](size_t i) const noexcept { return data()[i]; }

    // Word i (0..4) is bytes 4i..4i+3 in little-endian order. An index outside 0..4 is an
    // internal error; the reference then points at a scratch word, never outside the 20 bytes.
    uint32_t& word(int i) noexcept;
    uint32_t word(int i) const noexcept { return const_cast<hashcode*>(this)->word(i); }

    // Bucket key of hash tables: word 1 (bytes 4..7, little-endian).
    uint32_t hashkey() const noexcept { return w_[1]; }
    uint32_t hash() const noexcept { return w_[1]; }

    // Bytes 12..19 as a little-endian 64-bit number, low 52 bits, divided by 2^52: in [0, 1).
    double fraction() const noexcept;

    // 40 lower-case hex digits; short_image: the first 5 bytes as 10 digits and "..." (for log
    // lines only).
    ustring image() const;
    ustring short_image() const;
    // The same into a caller's buffer of at least 41 (image) or 14 (short_image) bytes,
    // NUL-terminated; for hot log paths that do not want a string.
    void image(char* out) const noexcept;
    void short_image(char* out) const noexcept;

    // Equal when all 20 bytes are equal; the first byte decides most unequal pairs at once.
    friend bool operator==(const hashcode& a, const hashcode& b) noexcept {
        return a.data()[0] == b.data()[0] && std::memcmp(a.w_, b.w_, size) == 0;
    }

    bool is_null() const noexcept { return (w_[0] | w_[1] | w_[2] | w_[3] | w_[4]) == 0; }

private:
    struct fill_tag {};
    constexpr hashcode(fill_tag, uint32_t w) noexcept : w_{w, w, w, w, w} {}

    static_assert(std::endian::native == std::endian::little,
                  "the word view of a hash code is the processor's own little-endian order");
    uint32_t w_[nwords];  // the 20 digest bytes; words only for the word view and fast tests
};

static_assert(sizeof(hashcode) == hashcode::size);

// Constant-initialised, so they hold their value before any start-up initialiser runs.
inline constexpr hashcode hashcode::null{};
inline constexpr hashcode hashcode::allones{hashcode::fill_tag{}, 0xFFFFFFFFu};

// std::hash so hash codes can key standard containers too (the same bucket key as tassoc).
template <>
struct std::hash<hashcode> {
    size_t operator()(const hashcode& h) const noexcept { return h.hashkey(); }
};
