#include "files/bufchecksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The definition, byte by byte.
uint64_t reference(const unsigned char* p, int32_t n) {
    if (n <= 0) return 0;
    uint64_t v = static_cast<uint64_t>(n);
    for (int32_t i = 0; i < n; ++i) v ^= static_cast<uint64_t>(p[i]) << (8 * (i % 8));
    return v;
}

TEST(Checksum64, KnownValues) {
    const unsigned char b[] = {0x01, 0x02};
    EXPECT_EQ(checksum64(b, 0), 0u);
    EXPECT_EQ(checksum64(b, -5), 0u);
    EXPECT_EQ(checksum64(b, 1), 0u);  // 1 ^ 1
    EXPECT_EQ(checksum64(b, 2), 0x0203u);
    const unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    EXPECT_EQ(checksum64(nine, 9), 9u ^ 0x0807060504030201ull ^ 0xFFu);
}

TEST(Checksum64, IndependentOfAddressAndEqualToTheDefinition) {
    std::mt19937 rng(7);
    std::vector<unsigned char> buf(200);
    for (auto& c : buf) c = static_cast<unsigned char>(rng());
    for (int32_t start = 0; start < 9; ++start)
        for (int32_t n = 0; n <= 150; ++n)
            ASSERT_EQ(checksum64(buf.data() + start, n), reference(buf.data() + start, n)) << start << " " << n;
}

}  // namespace
