#include "diag/blockarena.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "strings/ustring.h"

TEST(blockarena, blocks_are_aligned_distinct_and_outlive_the_builder) {
    blockarena* a = blockarena::open(100);
    ASSERT_NE(a, nullptr);
    std::vector<unsigned char*> blocks;
    // Small and large blocks, past the first chunk and past the largest ordinary chunk.
    for (size_t n : {1u, 15u, 16u, 17u, 3000u, 70000u, 2u << 20, 5u}) {
        auto* p = static_cast<unsigned char*>(a->allocate(n));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        std::memset(p, static_cast<int>(blocks.size()), n);
        blocks.push_back(p);
    }
    a->close();
    EXPECT_FALSE(a->is_open());
    // Every block still holds its bytes after the builder is gone; the releases, on other threads,
    // free the arena with the last one.
    EXPECT_EQ(blocks[4][2999], 4);
    EXPECT_EQ(blocks[6][(2u << 20) - 1], 6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < blocks.size(); ++i) threads.emplace_back([a] { a->release_block(); });
    for (auto& t : threads) t.join();
}

TEST(blockarena, texts_in_an_arena_outlive_it_and_append_into_a_new_body) {
    blockarena* a = blockarena::open(0);
    ASSERT_NE(a, nullptr);
    ustring s = ustring::in_arena(a, "abc\0d", 5);
    ustring empty = ustring::in_arena(a, "x", 0);
    a->close();
    EXPECT_EQ(s.bytelength(), 5);
    EXPECT_EQ(std::memcmp(s.c_str(), "abc\0d", 6), 0);
    EXPECT_TRUE(empty.empty());
    const stringbase* before = s.body();
    s += "e";  // a body of an arena has no room to grow in place
    EXPECT_NE(s.body(), before);
    EXPECT_EQ(s.bytelength(), 6);
    // A closed arena no longer gives out blocks: new texts come from the memory manager.
    ustring late = ustring::in_arena(nullptr, "late", 4);
    EXPECT_EQ(late, "late");
}

namespace {
// Bytes the C library holds in mapped blocks. A chunk of 40 MiB is always one (above the largest
// threshold the C library moves to), and leaves them when freed.
constexpr size_t big = size_t{40} << 20;
size_t mapped_bytes() { return mallinfo2().hblkhd; }
}  // namespace

TEST(blockarena, a_release_batch_gives_its_blocks_back_at_its_end_and_only_then) {
    blockarena* a = blockarena::open(0);
    blockarena* other = blockarena::open(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(other, nullptr);
    auto* block = static_cast<unsigned char*>(a->allocate(big));  // a chunk of its own
    a->allocate(16);
    other->allocate(big);
    a->close();
    other->close();
    const size_t with_both = mapped_bytes();
    {
        blockarena::release_batch batch(a);
        blockarena::release_batch nested(a);       // nests: only the outer one counts
        blockarena::release_batch foreign(other);  // another arena inside changes nothing
        a->release_block();
        a->release_block();
        // Deferred: the arena and its big chunk are still there.
        EXPECT_EQ(mapped_bytes(), with_both);
        block[big - 1] = 1;
        // Another arena's blocks are given back at once.
        other->release_block();
        EXPECT_LE(mapped_bytes() + big, with_both);
    }
    EXPECT_LE(mapped_bytes() + 2 * big, with_both);
}
