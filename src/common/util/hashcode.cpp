#include "util/hashcode.h"

#include "diag/debug.h"
#include "strings/ustring.h"

namespace {

constexpr char hexdigits[] = "0123456789abcdef";

// Value of one hex digit, or -1.
inline int hexval(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lenient digit of the text constructor: a bad digit is reported and counts as 0, so a
// parse always yields a hash code.
int hexval_reported(unsigned char c) {
    int v = hexval(c);
    if (v >= 0) return v;
    debug::error(debug::current(), "Invalid hex character (0x%02x) in intval", static_cast<unsigned>(c));
    return 0;
}

}  // namespace

hashcode::hashcode(const char* hex, size_t len) : w_{} {
    QV_ASSERT(len == 2 * sizeof(hashcode));
    // Only whole pairs inside the text are read, so short text never reads past its end.
    size_t pairs = len / 2 < size ? len / 2 : size;
    unsigned char* b = data();
    for (size_t i = 0; i < pairs; ++i) {
        int hi = hexval_reported(static_cast<unsigned char>(hex[2 * i]));
        int lo = hexval_reported(static_cast<unsigned char>(hex[2 * i + 1]));
        b[i] = static_cast<unsigned char>(16 * hi + lo);
    }
}

hashcode::hashcode(const ustring& hexhash) : hashcode(hexhash.c_str(), static_cast<size_t>(hexhash.bytelength())) {}

bool hashcode::parse(const char* hex, size_t len, hashcode& out) noexcept {
    if (hex == nullptr || len != 2 * size) return false;
    hashcode h;
    unsigned char* b = h.data();
    for (size_t i = 0; i < size; ++i) {
        int hi = hexval(static_cast<unsigned char>(hex[2 * i]));
        int lo = hexval(static_cast<unsigned char>(hex[2 * i + 1]));
        if (hi < 0 || lo < 0) return false;
        b[i] = static_cast<unsigned char>(16 * hi + lo);
    }
    out = h;
    return true;
}

uint32_t& hashcode::word(int i) noexcept {
    QV_ASSERT(i >= 0 && i < nwords);
    if (i >= 0 && i < nwords) return w_[i];
    thread_local uint32_t scratch;
    scratch = 0;
    return scratch;
}

double hashcode::fraction() const noexcept {
    uint64_t v;
    std::memcpy(&v, data() + 12, sizeof v);  // little-endian host (asserted in the header)
    double d = static_cast<double>(v & ((uint64_t{1} << 52) - 1)) / static_cast<double>(uint64_t{1} << 52);
    QV_ASSERT(0.0 <= d && d < 1.0);
    return d;
}

void hashcode::image(char* out) const noexcept {
    const unsigned char* b = data();
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = hexdigits[b[i] >> 4];
        out[2 * i + 1] = hexdigits[b[i] & 15];
    }
    out[2 * size] = '\0';
}

void hashcode::short_image(char* out) const noexcept {
    const unsigned char* b = data();
    for (size_t i = 0; i < 5; ++i) {
        out[2 * i] = hexdigits[b[i] >> 4];
        out[2 * i + 1] = hexdigits[b[i] & 15];
    }
    std::memcpy(out + 10, "...", 4);
}

ustring hashcode::image() const {
    char buf[2 * size + 1];
    image(buf);
    return ustring(buf, static_cast<int>(2 * size));
}

ustring hashcode::short_image() const {
    char buf[14];
    short_image(buf);
    return ustring(buf, 13);
}
