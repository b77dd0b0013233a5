#include "strings/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encoding looks up 12 bits at a time: one table entry holds the two text bytes for them, so
// three data bytes cost two loads and two 16-bit stores.
constexpr std::array<uint16_t, 4096> make_pairs() {
  std::array<uint16_t, 4096> t{};
  for (unsigned i = 0; i < 4096; ++i) {
    // First character in the low byte: the entry is stored with memcpy on a little-endian host.
    t[i] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[i >> 6]) |
                                 (static_cast<uint8_t>(kAlphabet[i & 63]) << 8));
  }
  return t;
}
constexpr auto kPairs = make_pairs();

// Decoding: one table per position in a group, each holding the 6-bit value already shifted to
// its place. Bytes outside the alphabet (including '=') carry bit 31, so one test of the OR of a
// group's four entries finds any bad byte.
constexpr uint32_t kBad = 0x80000000u;
constexpr std::array<std::array<uint32_t, 256>, 4> make_dec() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (auto& row : t) row.fill(kBad);
  for (uint32_t v = 0; v < 64; ++v) {
    const auto c = static_cast<uint8_t>(kAlphabet[v]);
    t[0][c] = v << 18;
    t[1][c] = v << 12;
    t[2][c] = v << 6;
    t[3][c] = v;
  }
  return t;
}
constexpr auto kDec = make_dec();

static_assert(std::endian::native == std::endian::little, "pair table assumes a little-endian host");

size_t trailing_pads(const char* text, size_t n) {
  size_t t = 0;
  while (t < n && text[n - 1 - t] == '=') ++t;
  return t;
}

inline void put3(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 16);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v);
}

}  // namespace

void encode(const uint8_t* src, size_t n, char* out) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
    std::memcpy(out, &kPairs[v >> 12], 2);
    std::memcpy(out + 2, &kPairs[v & 0xFFF], 2);
  }
  const size_t rest = n - i;
  if (rest == 0) return;
  uint32_t v = uint32_t{src[i]} << 16;
  if (rest == 2) v |= uint32_t{src[i + 1]} << 8;
  out[0] = kAlphabet[v >> 18];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
}

bool is_valid(const char* text, size_t n) {
  if (n % 4 != 0) return false;
  const size_t k = n - trailing_pads(text, n);
  for (size_t i = 0; i < k; ++i) {
    if (kDec[3][static_cast<uint8_t>(text[i])] & kBad) return false;
  }
  return true;
}

size_t decoded_size(const char* text, size_t n) {
  const size_t k = n - trailing_pads(text, n);
  return k / 4 * 3 + (k % 4) * 6 / 8;
}

ptrdiff_t decode(const char* text, size_t n, uint8_t* out) {
  if (n % 4 != 0) return -1;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  const size_t k = n - trailing_pads(text, n);  // significant text bytes
  const size_t whole = k / 4 * 4;
  uint8_t* o = out;
  for (size_t i = 0; i < whole; i += 4, o += 3) {
    const uint32_t v = kDec[0][s[i]] | kDec[1][s[i + 1]] | kDec[2][s[i + 2]] | kDec[3][s[i + 3]];
    if (v & kBad) return -1;
    put3(o, v);
  }
  // The last group before the padding holds 0 to 3 significant bytes.
  const size_t r = k - whole;
  if (r != 0) {
    uint32_t v = 0;
    for (size_t j = 0; j < r; ++j) v |= kDec[j][s[whole + j]];
    if (v & kBad) return -1;
    uint8_t tmp[3];
    put3(tmp, v);
    const size_t m = r * 6 / 8;
    std::memcpy(o, tmp, m);
    o += m;
  }
  return o - out;
}

}  // namespace base64
