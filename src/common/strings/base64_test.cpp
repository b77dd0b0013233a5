#include "strings/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string enc(const std::vector<uint8_t>& d) {
  std::string s(base64::encoded_size(d.size()), '\0');
  base64::encode(d.data(), d.size(), s.data());
  return s;
}

// Decodes into out; false when the text is rejected.
bool dec(const std::string& s, std::vector<uint8_t>& out) {
  out.assign(base64::decoded_size(s.data(), s.size()) + 1, 0xEE);  // one guard byte
  const ptrdiff_t n = base64::decode(s.data(), s.size(), out.data());
  if (n < 0) return false;
  EXPECT_EQ(out.back(), 0xEE) << "wrote past decoded_size";
  out.resize(static_cast<size_t>(n));
  return true;
}

TEST(Base64, MatchesOpenSslAndRoundTripsEveryLengthAndByte) {
  std::mt19937 rng(7);
  for (size_t len = 0; len < 200; ++len) {
    std::vector<uint8_t> data(len);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    if (len > 2) data[1] = 0;  // zero bytes are data like any other
    const std::string text = enc(data);
    std::string ref(base64::encoded_size(len) + 1, '\0');
    const int rn = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(ref.data()), data.data(),
                                   static_cast<int>(len));
    ref.resize(static_cast<size_t>(rn));
    ASSERT_EQ(text, ref) << "length " << len;
    ASSERT_TRUE(base64::is_valid(text.data(), text.size()));
    std::vector<uint8_t> back;
    ASSERT_TRUE(dec(text, back));
    ASSERT_EQ(back, data) << "length " << len;
  }
}

TEST(Base64, DecodingKeepsZeroBytes) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(dec("AAAA", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0}));
  ASSERT_TRUE(dec("YQBi", out));  // 'a' 0 'b'
  EXPECT_EQ(out, (std::vector<uint8_t>{'a', 0, 'b'}));
  ASSERT_TRUE(dec("AA==", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0}));
}

TEST(Base64, ValidityAndDecodedSize) {
  struct Case {
    const char* text;
    bool valid;
    size_t size;  // decoded bytes when valid
  };
  const Case cases[] = {
      {"", true, 0},          {"TWE=", true, 2},      {"TWFu", true, 3},
      {"TQ==", true, 1},      {"Q===", true, 0},      {"====", true, 0},
      {"TQ======", true, 1},  {"TWE", false, 0},      {"TWE=A", false, 0},
      {"TW=u", false, 0},     {"TQ==TWFu", false, 0}, {"TW u", false, 0},
      {"TW-u", false, 0},     {"TWE\n", false, 0},
  };
  for (const auto& c : cases) {
    const std::string s = c.text;
    EXPECT_EQ(base64::is_valid(s.data(), s.size()), c.valid) << s;
    std::vector<uint8_t> out;
    EXPECT_EQ(dec(s, out), c.valid) << s;
    if (c.valid) {
      EXPECT_EQ(out.size(), c.size) << s;
    }
  }
  const std::string nul("TW\0u", 4);  // a zero byte is not an alphabet byte
  EXPECT_FALSE(base64::is_valid(nul.data(), nul.size()));
}

}  // namespace
