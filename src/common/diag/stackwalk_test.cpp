#include "diag/stackwalk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

std::array<uint8_t, 264> bytes_of(const STACKFRAME64& f) {
    std::array<uint8_t, 264> b;
    std::memcpy(b.data(), &f, b.size());
    return b;
}

uint64_t u64_at(const std::array<uint8_t, 264>& b, size_t off) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[off + i];
    return v;
}

TEST(StackWalk, FirstFrameIsClearedAndTakesTheContextsAddressesFlat) {
    EXPECT_EQ(stackwalk_machine_type, 0x8664u);
    STACKFRAME64 f;
    std::memset(&f, 0xA5, sizeof f);  // whatever was there before
    EXPECT_EQ(stackwalk_init_frame(&f, nullptr), &f);
    std::array<uint8_t, 264> zero{};
    EXPECT_EQ(bytes_of(f), zero);

    std::memset(&f, 0xA5, sizeof f);
    const CONTEXT ctx{0x00007ffe12345670ULL, 0x00007ff6abcdef01ULL};  // Rsp, Rip
    stackwalk_init_frame(&f, &ctx);
    auto b = bytes_of(f);
    // Each address: 8-byte offset, 2-byte segment, 4-byte mode at +12.
    struct field {
        size_t off;
        uint64_t offset;
        uint64_t mode;
    } fields[] = {
        {0, ctx.Rip, 3},   // program counter
        {16, 0, 0},        // return address
        {32, ctx.Rsp, 3},  // frame
        {48, ctx.Rsp, 3},  // stack
        {64, 0, 0},        // backing store
    };
    for (const auto& fl : fields) {
        EXPECT_EQ(u64_at(b, fl.off), fl.offset) << fl.off;
        EXPECT_EQ(u64_at(b, fl.off + 8), fl.mode << 32) << fl.off;  // segment and padding 0
    }
    for (size_t i = 80; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
}

}  // namespace
