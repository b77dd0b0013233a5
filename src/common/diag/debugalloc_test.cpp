#include "diag/debugalloc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "diag/memman_testing.h"
#include "diag/safemalloc.h"

using memman_testing::count;
using memman_testing::in_child;

namespace {

TEST(DebugAlloc, SizeClasses) {
    struct {
        uint64_t n;
        unsigned cls;
    } cases[] = {{0, 2}, {1, 2}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {4096, 12}, {4097, 13}};
    for (const auto& c : cases) EXPECT_EQ(memman_detail::size_class(c.n), c.cls) << c.n;
}

// A page block of n bytes faults on byte n, and on byte 0 once released.
TEST(PageAlloc, OverrunAndUseAfterReleaseFault) {
    struct {
        uint64_t n;
        bool isarray;
        bool after_release;
    } cases[] = {{1, false, false}, {13, true, false}, {5000, false, false},
                 {4092, true, false}, {64, false, true}, {64, true, true}};
    for (const auto& c : cases) {
        auto r = in_child([&c] {
            memman::init(memman::mode_page, "t");
            auto* p = static_cast<volatile char*>(safemalloc(c.n, "pg", c.isarray));
            for (uint64_t i = 0; i < c.n; ++i) p[i] = 1;  // the block itself is usable
            std::fputs("written\n", stderr);
            if (c.after_release) {
                safefree(const_cast<char*>(p), c.isarray);
                std::fprintf(stderr, "%d\n", p[0]);
            } else {
                std::fprintf(stderr, "%d\n", p[c.n]);
            }
        });
        EXPECT_FALSE(r.exited && r.code == 0) << c.n << r.err;  // a fault (the sanitizer exits 1)
        EXPECT_NE(r.err.find("written"), std::string::npos) << c.n << r.err;
    }
}

TEST(PageAlloc, ArrayKeepsItsGuardPageAndRunsAreReleased) {
    auto r = in_child([] {
        memman::init(memman::mode_page, "t");
        int outside = 0;
        auto* arr = static_cast<char*>(safemalloc(100, "arr", 1));
        // The next block is placed behind the array's guard page, which stays no-access.
        auto* next = static_cast<char*>(safemalloc(100, "next", 0));
        std::fprintf(stderr, "state=%d guard=%d next=%d\n", pagealloc::page_state(arr),
                     pagealloc::page_state(arr + 100), pagealloc::page_state(next));
        safefree(next, 0);
        safefree(arr, 1);
        std::fprintf(stderr, "released=%d %d outside=%d\n", pagealloc::page_state(arr),
                     pagealloc::page_state(arr + 100), pagealloc::page_state(&outside));
        // Large blocks come from the C run-time heap and are released to it.
        safefree(safemalloc(200000, "big", 0), 0);
        volatile char* again = static_cast<char*>(safemalloc(100, "again", 1));
        again[100] = 1;
    });
    EXPECT_FALSE(r.exited && r.code == 0) << r.err;
    EXPECT_NE(r.err.find("pagestart=0x"), std::string::npos);
    EXPECT_NE(r.err.find("state=1 guard=2 next=2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("released=0 0 outside=-1"), std::string::npos) << r.err;
}

TEST(ProtAlloc, WriteAfterReleaseIsFoundOnReuseAndBySweep) {
    auto r = in_child([] {
        memman::init(memman::mode_prot, "t");
        auto* p = static_cast<char*>(safemalloc(24, "victim", 0));
        safefree(p, 0);
        p[9] = 'x';
        void* q = safemalloc(30, "next", 0);  // same class (32): the cell is reused
        std::fprintf(stderr, "reused=%d\n", int(q == p));
        // Sweep: a cell that nobody reuses is still checked.
        protalloc::set_sweep_interval(3);
        auto* s = static_cast<char*>(safemalloc(1000, "swept", 0));
        safefree(s, 0);
        s[0] = 0;
        safemalloc(8, "a", 0);
        safemalloc(8, "b", 0);
        safemalloc(8, "c", 0);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("reused=1"), std::string::npos);
    EXPECT_NE(r.err.find("corrupt free cell 0x"), std::string::npos);
    EXPECT_NE(r.err.find(" class=victim size=32 wp=0x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" class=swept size=1024 wp=0x"), std::string::npos) << r.err;
}

TEST(ProtAlloc, DoubleReleaseIsRefusedAndSmallRequestsShareACell) {
    auto r = in_child([] {
        memman::init(memman::mode_prot, "t");
        debug::set_current(new debug("prog", false, false, false));
        void* p = safemalloc(0, "tiny", 0);
        safefree(p, 0);
        safefree(p, 0);
        memman::check_pointer(p);
        void* a = safemalloc(4, "a", 0);  // 0 to 4 bytes: the same 4-byte class
        void* b = safemalloc(3, "b", 0);
        std::fprintf(stderr, "first=%d distinct=%d aligned=%d\n", int(a == p), int(a != b),
                     int(reinterpret_cast<uintptr_t>(b) % 16 == 0));
    });
    ASSERT_TRUE(r.exited) << r.err;
    // Once on standard error, once more as an error of the log.
    EXPECT_EQ(count(r.err, "self mismatch in free ip=0x"), 2u) << r.err;
    EXPECT_NE(r.err.find("ERROR: <0001> self mismatch in free ip=0x"), std::string::npos);
    EXPECT_NE(r.err.find("class=tiny\n"), std::string::npos);
    EXPECT_NE(r.err.find("self mismatch in check ip="), std::string::npos);
    EXPECT_NE(r.err.find("first=1 distinct=1 aligned=1"), std::string::npos) << r.err;
}

TEST(FixedAlloc, CellsAreReusedPerClassAndDoubleReleaseIsRefused) {
    auto r = in_child([] {
        memman::init(memman::mode_fixed, "t");
        // What the manager itself holds in the arena (its lock, whatever a lock's size) is the
        // baseline; the test's own blocks are counted against it.
        fixedalloc::print_stats(stderr);
        void* a = safemalloc(0, "a", 0);
        void* b = safemalloc(4, "b", 0);
        safefree(a, 0);
        void* c = safemalloc(2, "c", 0);  // class 2 again: a's cell
        void* d = safemalloc(100, "d", 0);
        std::fprintf(stderr, "reuse=%d aligned=%d\n", int(c == a),
                     int(reinterpret_cast<uintptr_t>(b) % 16 == 0 &&
                         reinterpret_cast<uintptr_t>(d) % 16 == 0));
        fixedalloc::print_stats(stderr);
        safefree(d, 0);
        safefree(d, 0);
        void* e = safemalloc(100, "e", 0);
        void* f = safemalloc(100, "f", 0);
        std::fprintf(stderr, "once=%d\n", int(e == d && f != d));
        (void)b;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("reuse=1 aligned=1"), std::string::npos) << r.err;
    // Live after the test's calls: b (4 bytes), c (2) and d (100). A cell is a 16-byte head and
    // the class's size, rounded to 16: 32 bytes for the cells of a/c and b, 144 for d.
    long stats[2][3] = {};
    int lines = 0;
    for (size_t at = r.err.find("fixedalloc calls="); at != std::string::npos && lines < 2;
         at = r.err.find("fixedalloc calls=", at + 1), ++lines)
        ASSERT_EQ(std::sscanf(r.err.c_str() + at, "fixedalloc calls=%ld bytes=%ld total=%ld", &stats[lines][0],
                              &stats[lines][1], &stats[lines][2]),
                  3);
    ASSERT_EQ(lines, 2) << r.err;
    EXPECT_EQ(stats[1][0] - stats[0][0], 3) << r.err;
    EXPECT_EQ(stats[1][1] - stats[0][1], 4 + 2 + 100) << r.err;
    EXPECT_EQ(stats[1][2] - stats[0][2], 32 + 32 + 144) << r.err;
    EXPECT_EQ(count(r.err, "fixedalloc magic error\n"), 1u);
    EXPECT_NE(r.err.find("once=1"), std::string::npos) << r.err;
}

}  // namespace
