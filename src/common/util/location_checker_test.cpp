#include "util/location_checker.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/output_capture.h"

namespace {

using atoms = std::vector<std::pair<int64_t, int64_t>>;

std::vector<std::string> check_one(output_capture& out, const atoms& a, const atoms& d) {
    location_checker lc;
    lc.stopped = [] { return false; };
    for (auto [lo, hi] : a) lc.addatom(1, location_entry(1, lo, hi));
    for (auto [lo, hi] : d) lc.adddir(1, location_entry(2, lo, hi));
    out.clear();
    lc.check();
    return out.texts(output::ERROR);
}

TEST(LocationEntry, RangeRelations) {
    const location_entry a(1, 10, 20);
    struct rc {
        int64_t lo, hi;
        int code;
    };
    for (rc c : {rc{10, 20, 0}, rc{0, 9, 3}, rc{21, 30, -3}, rc{12, 18, 1}, rc{10, 15, 1}, rc{5, 15, 2},
                 rc{15, 25, -2}, rc{5, 25, -1}, rc{10, 25, -1}, rc{5, 20, -1}})
        EXPECT_EQ(a.compare(location_entry(1, c.lo, c.hi)), c.code) << c.lo << "," << c.hi;
    EXPECT_EQ(a.image(), "[ekind=1, 10 length 11]");
}

TEST(LocationChecker, AtomChecks) {
    output_capture out;
    struct tcase {
        atoms a, d;
        std::vector<std::string> errors;
    };
    const tcase cases[] = {
        {{{0, 9}, {10, 19}, {20, 29}}, {{0, 29}}, {}},
        {{{0, 9}, {12, 19}}, {}, {"Container #1: Unadjacent offset error: 12 != 10, delta=2"}},
        {{{0, 9}, {5, 19}},
         {},
         {"Container #1: Atom overlap error: cmp=-2, [ekind=1, 0 length 10] and [ekind=1, 5 length 15]",
          "Container #1: Unadjacent offset error: 5 != 10, delta=-5"}},
        {{{0, 49}, {50, 100}}, {{0, 50}}, {"Container #1: Maximum atom offset 101 exceeds last directory offset 50"}},
        {{{0, 9}}, {{3, 1}}, {}},  // one atom: counts only
    };
    for (const tcase& c : cases) {
        const auto errors = check_one(out, c.a, c.d);
        ASSERT_EQ(errors.size(), c.errors.size());
        for (size_t i = 0; i < errors.size(); ++i) EXPECT_NE(errors[i].find(c.errors[i]), std::string::npos) << errors[i];
    }
    check_one(out, {{0, 9}}, {});
    EXPECT_EQ(out.count(output::INFO, "Container #1: 1 atoms, 0 directories (lastatomoff=9, lastdiroff=0)"), 1);
    EXPECT_EQ(out.count(output::INFO, "atoms checked"), 0);
    check_one(out, {{0, 9}, {10, 19}}, {});
    EXPECT_EQ(out.count(output::INFO, "Container #1: 2 atoms checked"), 1);
}

TEST(LocationChecker, DirectoryNesting) {
    output_capture out;
    location_checker lc;
    lc.stopped = [] { return false; };
    lc.addatom(3, location_entry(1, 0, 9));
    lc.addatom(3, location_entry(1, 10, 300));
    for (auto [lo, hi] : atoms{{10, 100}, {20, 30}, {40, 50}, {200, 300}, {0, 5}}) lc.adddir(3, location_entry(2, lo, hi));
    lc.check();
    EXPECT_TRUE(out.texts(output::ERROR).empty());
    EXPECT_EQ(lc.find(3)->maxdepth(), 1);
    // The directory at offset 0 is not walked: the top level starts after the parent's start.
    EXPECT_EQ(out.count(output::INFO, "Container #3: 5 directories checked (maxdepth=1)"), 1);

    const auto errors = check_one(out, {{0, 9}, {10, 150}}, {{10, 100}, {50, 150}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Directory overlap error: depth=0, cmp=-2, [ekind=2, 10 length 91] and [ekind=2, 50 length 101]"),
              std::string::npos);
}

TEST(LocationChecker, DeepNestingFromDamagedDataDoesNotRecurse) {
    output_capture out(1);
    location_checker lc;
    lc.stopped = [] { return false; };
    lc.addatom(1, location_entry(1, 0, 9));
    lc.addatom(1, location_entry(1, 10, 2000000));
    for (int64_t i = 1; i <= 200000; ++i) lc.adddir(1, location_entry(2, i, 2000000 - i));
    lc.check();
    EXPECT_EQ(lc.find(1)->maxdepth(), 199999);
}

TEST(LocationChecker, DuplicatesAndContainerNumbers) {
    output_capture out;
    location_checker lc;
    lc.addatom(5, location_entry(1, 0, 9));
    lc.addatom(5, location_entry(1, 0, 4));
    lc.adddir(5, location_entry(2, 0, 9));
    lc.adddir(5, location_entry(2, 0, 9));
    EXPECT_EQ(out.count(output::ERROR, "Container #5: Atom entry at offset [ekind=1, 0 length 5] already exists [ekind=1, 0 length 10]"), 1);
    EXPECT_EQ(out.count(output::ERROR, "Container #5: Directory entry at offset"), 1);
    EXPECT_EQ(lc.find(5)->atomcount(), 1u);
    lc.addatom(0, location_entry(1, 0, 9));
    lc.addatom(-7, location_entry(1, 0, 9));
    EXPECT_EQ(lc.size(), 1u);
    // A number from damaged data costs one record, not 2^31 slots.
    lc.addatom(2147483647, location_entry(1, 0, 9));
    EXPECT_EQ(lc.size(), 2u);
    lc.clear();
    EXPECT_EQ(lc.size(), 0u);
}

TEST(LocationChecker, StopRequestEndsTheWalk) {
    output_capture out;
    location_checker lc;
    int polls = 0;
    lc.stopped = [&] { return ++polls > 2; };
    for (int64_t i = 0; i < 10; ++i) lc.addatom(1, location_entry(1, i * 20, i * 20 + 9));
    lc.check();
    EXPECT_EQ(out.count(output::INFO, "Container #1: 2 atoms checked"), 1);
    EXPECT_EQ(out.texts(output::ERROR).size(), 1u);
}

}  // namespace
