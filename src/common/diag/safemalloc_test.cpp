#include "diag/safemalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

struct tagged {
    QV_TAGGED_NEW("tagged")
    int v = 7;
};

TEST(SafemallocPlain, BlocksAreUsableAndSixteenByteAligned) {
    for (uint64_t n : {0u, 1u, 8u, 16u, 24u, 100u, 4096u}) {
        void* p = safemalloc(n, "plain", 0);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
        std::memset(p, 0x5a, n);
        safefree(p, 0);
    }
    safefree(nullptr, 0);
    safefree(nullptr, 1);
}

TEST(SafemallocPlain, TaggedClassOperators) {
    tagged* t = new tagged;
    EXPECT_EQ(t->v, 7);
    delete t;
    tagged* a = new tagged[3];
    EXPECT_EQ(a[2].v, 7);
    delete[] a;
    alignas(tagged) unsigned char buf[sizeof(tagged)];
    tagged* in_place = new (buf) tagged;
    EXPECT_EQ(in_place->v, 7);
}

TEST(SafemallocPlain, ExhaustionThrowsOrGivesNull) {
    const uint64_t huge = uint64_t(1) << 62;
    EXPECT_THROW(safemalloc_or_throw(huge, "huge", 0), std::bad_alloc);
    EXPECT_EQ(safemalloc_mayfail(huge, "huge", 0), nullptr);
    EXPECT_EQ(new (std::nothrow) tagged[huge / sizeof(tagged) / 2], nullptr);
}

TEST(SafemallocPlain, Copies) {
    char* s = safe_strdup("abc");
    EXPECT_STREQ(s, "abc");
    safefree(s, 1);
    char16_t* w = safe_wcsdup(u"wide");
    EXPECT_EQ(std::u16string(w), u"wide");
    safefree(w, 1);
}

}  // namespace
