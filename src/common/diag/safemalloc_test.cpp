#include "diag/safemalloc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include <thread>
#include <vector>

#include "diag/debug.h"
#include "diag/memman_testing.h"

using memman_testing::count;
using memman_testing::in_child;
using memman_testing::report_to_stderr;
using memman_testing::row;

#if defined(__SANITIZE_ADDRESS__)
// Exhaustion tests ask for impossible sizes; the sanitizer's allocator must answer null as the C
// run-time heap does, instead of ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

struct tagged {
    QV_TAGGED_NEW("tagged")
    int v = 7;
};

// Fields of a report row.
enum { newbyte, frebyte, maxbyte, curbyte, newcall, frecall, maxcall, curcall, avgsize, maxsize };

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
    static int handler_calls;
    handler_calls = 0;
    std::new_handler old = std::set_new_handler([] {
        if (++handler_calls == 2) std::set_new_handler(nullptr);
    });
    EXPECT_THROW(delete new tagged[huge / sizeof(tagged) / 2], std::bad_alloc);
    std::set_new_handler(old);
    EXPECT_EQ(handler_calls, 2);
    EXPECT_EQ(safemalloc_mayfail(huge, "huge", 0), nullptr);
    EXPECT_EQ(new (std::nothrow) tagged[huge / sizeof(tagged) / 2], nullptr);
}

TEST(SafemallocPlain, CopiesAndReallocation) {
    char* s = safe_strdup("abc");
    EXPECT_STREQ(s, "abc");
    safefree(s, 1);
    char16_t* w = safe_wcsdup(u"wide");
    EXPECT_EQ(std::u16string(w), u"wide");
    safefree(w, 1);

    auto* p = static_cast<char*>(safemalloc(8, "grow", 1));
    std::memcpy(p, "1234567", 8);
    p = static_cast<char*>(saferealloc(p, 8, 4000, "grow", 1));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "1234567");
    // A failed growth keeps the old block.
    EXPECT_EQ(saferealloc(p, 4000, uint64_t(1) << 62, "grow", 1), nullptr);
    EXPECT_STREQ(p, "1234567");
    safefree(p, 1);
}

TEST(SafemallocPlain, TagIsOnlyKeptInAMode) {
    EXPECT_EQ(memman::set_current_tag("x"), nullptr);
    EXPECT_EQ(*memman::current_tag_slot(), nullptr);
    EXPECT_EQ(memman::inuse_bytes(), 0u);
}

TEST(MemmanModes, NamesMapToBits) {
    struct {
        const char* name;
        unsigned bits;
        bool known;
    } cases[] = {{"STATS", 0x08, true},   {"check", 0x02, true}, {"Page", 0x04, true},
                 {"PROT", 0x10, true},    {"FIXED", 0x20, true}, {"statsrepeat", 0x48, true},
                 {"STAT", 0, false},      {"", 0, false}};
    for (const auto& c : cases) {
        bool known = !c.known;
        EXPECT_EQ(memman::mode_bits(c.name, &known), c.bits) << c.name;
        EXPECT_EQ(known, c.known) << c.name;
    }
}

TEST(MemmanModes, StartupModeFromEnvironmentAndArguments) {
    struct {
        const char* env;
        std::vector<const char*> args;
        unsigned bits;
        const char* err;
        const char* trigger;
    } cases[] = {
        {nullptr, {"prog"}, 0, "", nullptr},
        {"stats", {"prog"}, 0x08, "Found MEMMAN=stats\n", nullptr},
        {"stats", {"prog", "--memman=CHECK"}, 0x02, "Found MEMMAN=CHECK\n", nullptr},
        {nullptr, {"p", "--MEMMAN=page", "--memman=prot", "--memmantrigger=x,T,10,4096"}, 0x10,
         "Found MEMMAN=prot\n", "x,T,10,4096"},
        {"nonsense", {"prog"}, 0, "Found MEMMAN=nonsense\nBad memory mode: nonsense\n", nullptr},
    };
    for (const auto& c : cases) {
        auto r = in_child([&c] {
            if (c.env) setenv("MEMMAN", c.env, 1); else unsetenv("MEMMAN");
            const char* trigger = "unset";
            unsigned bits = memman::mode_from_startup(static_cast<int>(c.args.size()),
                                                      const_cast<char* const*>(c.args.data()),
                                                      &trigger);
            std::fprintf(stderr, "bits=%u trigger=%s", bits, trigger ? trigger : "(null)");
        });
        EXPECT_EQ(r.err, std::string(c.err) + "bits=" + std::to_string(c.bits) +
                             " trigger=" + (c.trigger ? c.trigger : "(null)"));
    }
}

TEST(MemmanCheck, ManyThreadsKeepTheBooksBalanced) {
    auto r = in_child([] {
        memman::init(memman::mode_check, "t");
        const uint64_t base = memman::inuse_bytes();
        {
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([] {
                    void* blocks[32];
                    for (int round = 0; round < 200; ++round) {
                        for (int i = 0; i < 32; ++i)
                            blocks[i] = safemalloc(8 + i * 8, "mt", i & 1);
                        for (int i = 0; i < 32; ++i) safefree(blocks[i], i & 1);
                    }
                });
            for (auto& th : threads) th.join();
        }
        std::fprintf(stderr, "balanced=%d\n", int(memman::inuse_bytes() == base));
        report_to_stderr();
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("balanced=1"), std::string::npos);
    auto mt = row(r.err, "mt");
    ASSERT_EQ(mt.size(), 10u);
    EXPECT_EQ(mt[newcall], 8 * 200 * 32);
    EXPECT_EQ(mt[frecall], 8 * 200 * 32);
    EXPECT_EQ(r.err.find("MEMMAN ERROR corrupt"), std::string::npos);
}

// A block record frees every block it took over, and its array, when it is destroyed; the checking
// mode's books show each block allocated once and freed once.
TEST(MemmanCheck, BlockRecordFreesItsBlocksAndArray) {
    auto r = in_child([] {
        memman::init(memman::mode_check, "t");
        const uint64_t base = memman::inuse_bytes();
        for (int n : {0, 1, 8, 9, 100}) {
            {
                memman::block_record rec;
                for (int i = 0; i < n; ++i)
                    if (!rec.add(safemalloc(16 + i, "recblock", 0))) std::fprintf(stderr, "add failed\n");
                if (rec.count() != static_cast<size_t>(n)) std::fprintf(stderr, "count %d\n", n);
            }
            if (memman::inuse_bytes() != base) std::fprintf(stderr, "unbalanced after %d\n", n);
        }
        memman::block_record again;  // emptied by an explicit free, then destroyed
        again.add(safemalloc(32, "recblock", 0));
        memman::free_block_array(again);
        std::fprintf(stderr, "emptied=%d\n", int(again.count() == 0 && memman::inuse_bytes() == base));
        report_to_stderr();
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("emptied=1"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unbalanced"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("add failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("count "), std::string::npos) << r.err;
    auto blocks = row(r.err, "recblock");
    ASSERT_EQ(blocks.size(), 10u) << r.err;
    EXPECT_EQ(blocks[newcall], 1 + 8 + 9 + 100 + 1);
    EXPECT_EQ(blocks[frecall], blocks[newcall]);
    EXPECT_EQ(r.err.find("MEMMAN ERROR corrupt"), std::string::npos) << r.err;
}

// The bracket: its end deletes the debug context and writes the final report.
TEST(MemmanBracket, DestructionShutsDiagnosticsDown) {
    auto r = in_child([] {
        char path[] = "/tmp/memlastXXXXXX";
        close(mkstemp(path));
        {
            memman bracket;
            memman::init(memman::mode_stats, "bracket");
            memman::set_report_file(path);
            debug::set_current(new debug("prog", false, false, false));
        }
        std::fprintf(stderr, "context=%p\n", static_cast<void*>(debug::current()));
        std::ifstream in(path);
        std::string first;
        std::getline(in, first);
        std::fprintf(stderr, "first=%s\n", first.substr(0, 35).c_str());
        unlink(path);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("context=(nil)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("first=LAST ======== bracket ========"), std::string::npos) << r.err;
}

TEST(MemmanStats, CountsPerTypeAndReports) {
    auto r = in_child([] {
        memman::init(memman::mode_stats, "statstest");
        const uint64_t base = memman::inuse_bytes();  // the manager lock
        void* a = safemalloc(10, "alpha", 0);  // rounded to 16
        void* b = safemalloc(16, "alpha", 0);
        void* c = safemalloc(100, "beta", 1);
        std::fprintf(stderr, "aligned=%d\n",
                     int(reinterpret_cast<uintptr_t>(a) % 16 == 0 &&
                         reinterpret_cast<uintptr_t>(c) % 16 == 0));
        safefree(a, 0);
        safefree(c, 1);
        safefree(nullptr, 0);
        std::fprintf(stderr, "inuse=%llu peak=%llu\n",
                     (unsigned long long)(memman::inuse_bytes() - base),
                     (unsigned long long)(memman::peak_bytes() - base));
        {
            memman::tag_scope scope("scoped");
            safefree(safemalloc(8, nullptr, 1), 1);
            safefree(safemalloc(8, "[]", 1), 1);
        }
        safefree(safemalloc(8, "", 0), 0);
        safefree(safemalloc(8, "a_type_name_of_thirty_or_more_chars", 0), 0);
        delete new tagged;
        delete[] new tagged[2];
        report_to_stderr();
        (void)b;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("aligned=1"), std::string::npos);
    EXPECT_NE(r.err.find("inuse=16 peak=136"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("======== statstest ======== "), std::string::npos);
    EXPECT_NE(r.err.find("CLASS                         P       newbyte"), std::string::npos);

    auto alpha = row(r.err, "alpha");
    ASSERT_EQ(alpha.size(), 10u) << r.err;
    EXPECT_EQ(alpha[newbyte], 32);
    EXPECT_EQ(alpha[frebyte], 16);
    EXPECT_EQ(alpha[curbyte], 16);
    EXPECT_EQ(alpha[newcall], 2);
    EXPECT_EQ(alpha[frecall], 1);
    EXPECT_EQ(alpha[maxcall], 2);
    EXPECT_EQ(alpha[avgsize], 16);
    EXPECT_EQ(alpha[maxsize], 16);
    auto total = row(r.err, "TOTAL");
    ASSERT_EQ(total.size(), 10u);
    EXPECT_EQ(total[curbyte], 16 + row(r.err, "mtex")[curbyte]);
    EXPECT_EQ(row(r.err, "HEAP"), total);
    EXPECT_EQ(row(r.err, "scoped")[newcall], 2);
    EXPECT_EQ(row(r.err, "UNKNOWN")[newcall], 1);
    EXPECT_EQ(row(r.err, "tagged")[newcall], 1);
    EXPECT_EQ(row(r.err, "tagged[]")[newcall], 1);
    // A long name stands on its own line; its numbers follow under "^".
    EXPECT_NE(r.err.find("a_type_name_of_thirty_or_more_chars...\n^      "), std::string::npos);
    EXPECT_EQ(row(r.err, "a_type_name_of_thirty_or_more_chars")[newcall], 1);
    // Types still in use come first.
    EXPECT_LT(r.err.find("\nalpha"), r.err.find("\nbeta"));
    EXPECT_EQ(count(r.err, "arrayness"), 0u);
}

TEST(MemmanStats, ArraynessMismatchAndTheLimitedPrinter) {
    auto r = in_child([] {
        memman::init(memman::mode_stats, "t");
        const uint64_t base = memman::inuse_bytes();
        safefree(safemalloc(8, "arr", 1), 0);
        safefree(safemalloc(8, "one", 0), 1);
        for (int i = 0; i < 150; ++i) safefree(safemalloc(8, "arr", 1), 0);
        std::fprintf(stderr, "inuse=%llu\n", (unsigned long long)(memman::inuse_bytes() - base));
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("] delete has different arrayness 1 0\n"), std::string::npos);
    EXPECT_NE(r.err.find("] delete has different arrayness 0 1\n"), std::string::npos);
    // The release still happens; the printer stops after 101 lines.
    EXPECT_NE(r.err.find("inuse=0"), std::string::npos);
    EXPECT_EQ(count(r.err, "delete has different arrayness"), 101u);
}

TEST(MemmanStats, TriggersAndReportOnRequest) {
    auto r = in_child([] {
        memman::init(memman::mode_stats, "t");
        static char name[] = "trig";
        EXPECT_EQ(memman::set_trigger(name, false, 1, 100), 0u);
        void* a = safemalloc(64, "trig", 0);
        void* b = safemalloc(64, "trig", 0);  // 128 > 100: the one trigger fires
        void* c = safemalloc(64, "trig", 0);
        safefree(a, 0);
        safefree(b, 0);
        safefree(c, 0);
        char dir[] = "/tmp/memdirXXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return;
        memman::report_if_asked();
        struct stat st {};
        std::fprintf(stderr, "before=%d\n", ::stat("alloc.out", &st) == 0);
        std::fclose(std::fopen("dumpmemstats", "w"));
        memman::report_if_asked();
        std::fprintf(stderr, "after=%d\n", ::stat("alloc.out", &st) == 0);
        unlink("alloc.out");
        unlink("dumpmemstats");
        rmdir(dir);
        // Neither the named file nor "alloc.out" in the current directory can be created.
        memman::set_report_file("/nonexistent-dir/report.out");
        if (chdir("/proc") == 0) memman::report(false);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("allocstats::set_trigger 0x"), std::string::npos);
    EXPECT_NE(r.err.find(" trig ispool:0 inusebytes:0 count:1 val:100\n"), std::string::npos);
    EXPECT_EQ(count(r.err, "allocstats::alloc DB:"), 1u);
    EXPECT_NE(r.err.find("allocated 64, remainingtriggers:0 inusebytes:128 > triggervalue:100"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("before=0"), std::string::npos);
    EXPECT_NE(r.err.find("sending allocreport to \"alloc.out\""), std::string::npos);
    EXPECT_NE(r.err.find("after=1"), std::string::npos);
    EXPECT_NE(r.err.find("after=1\ncannot create allocreport\n"), std::string::npos) << r.err;
}

TEST(MemmanStats, StackAccountingAndLateRelease) {
    auto r = in_child([] {
        memman::init(memman::mode_stats | memman::mode_repeat, "t");
        memman::stack_add(1000);
        memman::stack_remove(400);
        // The repeat switch: every request writes a report, without a "dumpmemstats" file.
        char dir[] = "/tmp/memrepXXXXXX";
        if (mkdtemp(dir) != nullptr && chdir(dir) == 0) {
            memman::report_if_asked();
            struct stat st {};
            std::fprintf(stderr, "repeat=%d\n", ::stat("alloc.out", &st) == 0);
            unlink("alloc.out");
            rmdir(dir);
        }
        void* late = safemalloc(24, "late", 0);
        report_to_stderr(true);  // shutdown: the final report, checking off
        std::fprintf(stderr, "late=%p\n", late);
        safefree(late, 0);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("repeat=1"), std::string::npos);
    EXPECT_NE(r.err.find("LAST ======== t ======== "), std::string::npos);
    auto stack = row(r.err, "STACK");
    ASSERT_EQ(stack.size(), 10u);
    EXPECT_EQ(stack[curbyte], 600);
    EXPECT_EQ(stack[frecall], 1);
    EXPECT_EQ(row(r.err, "ALLAREAS")[curbyte], 624 + row(r.err, "mtex")[curbyte]);
    const size_t at = r.err.find("late=");
    ASSERT_NE(at, std::string::npos);
    const std::string addr = r.err.substr(at + 5, r.err.find('\n', at) - at - 5);
    EXPECT_NE(r.err.find("] late deallocation " + addr + "\n"), std::string::npos) << r.err;
}

// Every mode hands a block that never came from it back to the C run-time heap.
TEST(MemmanModes, ForeignBlocksGoToTheRuntimeHeap) {
    for (unsigned mode : {0x08u, 0x02u, 0x04u, 0x10u, 0x20u}) {
        auto r = in_child([mode] {
            void* before = std::malloc(40);
            memman::init(mode, "t");
            void* p = safemalloc(40, "mine", 0);
            safefree(before, 0);
            safefree(std::malloc(3000), 1);
            safefree(p, 0);
            safefree(nullptr, 1);
            std::fputs("done\n", stderr);
        });
        EXPECT_TRUE(r.exited) << mode << r.err;
        EXPECT_NE(r.err.find("done"), std::string::npos) << mode;
        EXPECT_EQ(r.err.find("arrayness"), std::string::npos) << mode;
    }
}

TEST(MemmanCheck, DoubleReleaseIsReportedAndNotCounted) {
    auto r = in_child([] {
        memman::init(memman::mode_check, "t");
        void* p = safemalloc(20, "twice", 0);
        std::fprintf(stderr, "aligned=%d\n", int(reinterpret_cast<uintptr_t>(p) % 16 == 0));
        safemalloc(8, "other", 0);
        safefree(p, 0);
        const uint64_t inuse = memman::inuse_bytes();
        safefree(p, 0);
        std::fprintf(stderr, "unchanged=%d\n", int(inuse == memman::inuse_bytes()));
        memman::check_pointer(p);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("aligned=1"), std::string::npos);
    EXPECT_NE(r.err.find("unchanged=1"), std::string::npos);
    EXPECT_EQ(count(r.err, "MEMMAN ERROR corrupt memory 0x"), 1u) << r.err;
    EXPECT_NE(r.err.find(" n=24 headcheck=0x87654321 footcheck=0x87654321 twice\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("] bad pointer header 0x"), std::string::npos);
}

TEST(MemmanCheck, OverrunCorruptionAndLeaksAreReported) {
    auto r = in_child([] {
        memman::init(memman::mode_check, "t");
        // One byte past the rounded size lands in the foot.
        auto* over = static_cast<char*>(safemalloc(13, "overrun", 0));
        over[16] = 1;
        safefree(over, 0);
        // Written after release: the quarantined block's CRC no longer matches.
        auto* used = static_cast<char*>(safemalloc(32, "reused", 0));
        safefree(used, 0);
        used[5] = 'x';
        auto* leak = static_cast<char*>(safemalloc(16, "leaky", 0));
        std::strcpy(leak, "leaked text");
        report_to_stderr();
        std::fprintf(stderr, "leak=%p\n", static_cast<void*>(leak));
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("MEMMAN ERROR corrupt memory"), std::string::npos);
    EXPECT_NE(r.err.find(" n=16 headcheck="), std::string::npos);
    EXPECT_NE(r.err.find(" overrun\n"), std::string::npos);
    EXPECT_NE(r.err.find("MEMMAN ERROR corrupted 0x"), std::string::npos);
    EXPECT_NE(r.err.find(" reused 32\n"), std::string::npos);
    const size_t at = r.err.find("leak=");
    ASSERT_NE(at, std::string::npos);
    const std::string addr = r.err.substr(at + 5, r.err.find('\n', at) - at - 5);
    EXPECT_NE(r.err.find("MEMMAN ERROR leak " + addr + ", 16 bytes, class leaky\nleaked text\n"),
              std::string::npos)
        << r.err;
    // The overrun block was neither released nor accounted: it is listed as a leak.
    EXPECT_EQ(row(r.err, "overrun")[frecall], 0);
}

TEST(MemmanCheck, ReallocationKeepsContents) {
    auto r = in_child([] {
        memman::init(memman::mode_check, "t");
        auto* p = static_cast<char*>(safemalloc(8, "re", 1));
        std::memcpy(p, "abcdefg", 8);
        std::fprintf(stderr, "same=%d\n", int(saferealloc(p, 8, 4, "re", 1) == p));
        p = static_cast<char*>(saferealloc(p, 8, 64, "re", 1));
        std::fprintf(stderr, "kept=%s\n", p);
        safefree(p, 1);
        report_to_stderr();
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.err.find("same=1"), std::string::npos);
    EXPECT_NE(r.err.find("kept=abcdefg"), std::string::npos);
    EXPECT_EQ(row(r.err, "re")[curbyte], 0);
    EXPECT_EQ(r.err.find("MEMMAN ERROR corrupt"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("class re\n"), std::string::npos) << r.err;
}

#ifndef QV_NO_GLOBAL_NEW
TEST(MemmanCheck, GlobalNewUsesTheThreadTag) {
    auto r = in_child([] {
        memman::init(memman::mode_check, "t");
        memman::tag_scope scope("global-scope");
        int* one = new int(5);
        int* many = new int[4];
        // Printed, so that the compiler cannot leave the allocations out.
        std::fprintf(stderr, "%p %p\n", static_cast<void*>(one), static_cast<void*>(many));
        delete one;
        delete[] many;
        report_to_stderr();
    });
    ASSERT_TRUE(r.exited) << r.err;
    auto rec = row(r.err, "global-scope");
    ASSERT_EQ(rec.size(), 10u) << r.err;
    EXPECT_EQ(rec[newcall], 2);
    EXPECT_EQ(rec[frecall], 2);
    EXPECT_EQ(r.err.find("arrayness"), std::string::npos);
}
#endif

}  // namespace
