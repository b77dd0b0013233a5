#include "util/bitvect.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "files/fileref.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/formats.txt");

TEST(BitVect, ShapeAndPlacement) {
    bitvect a(10, 3);
    EXPECT_EQ(a.words(), 1);
    bitvect b(11, 3);
    EXPECT_EQ(b.words(), 2);
    b.set(10, 5);
    // Entry 10 sits in bits 0-2 of word 1.
    EXPECT_EQ(hex_of(b.save()), "0000000005000000");
    EXPECT_EQ(bitvect(0, 4).words(), 1);
    EXPECT_EQ(bitvect(64, 1).words(), 2);
}

TEST(BitVect, SavedWordsMatchTheFormat) {
    struct shape {
        const char* name;
        int bits;
        std::vector<uint32_t> values;
    };
    std::vector<uint32_t> ones;
    for (int i = 0; i < 40; ++i) ones.push_back(i % 3 == 0 ? 1 : 0);
    std::vector<uint32_t> eights;
    for (uint32_t i = 0; i < 11; ++i) eights.push_back(i % 8);
    const shape shapes[] = {{"bitvect_3x11", 3, eights},
                            {"bitvect_31x3", 31, {0x7FFFFFFF, 1, 0x40000000}},
                            {"bitvect_1x40", 1, ones}};
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        bitvect v(static_cast<int32_t>(s.values.size()), s.bits);
        for (size_t i = 0; i < s.values.size(); ++i) EXPECT_TRUE(v.set(static_cast<int32_t>(i), s.values[i]));
        const fileref saved = v.save();
        EXPECT_EQ(hex_of(saved), golden.at(s.name));
        bitvect w(static_cast<int32_t>(s.values.size()), s.bits);
        ASSERT_TRUE(w.load(file_of_hex(golden.at(s.name))));
        for (size_t i = 0; i < s.values.size(); ++i) EXPECT_EQ(w.get(static_cast<int32_t>(i)), s.values[i]);
    }
}

TEST(BitVect, BitsOutsideOneToThirtyOneAreRefused) {
    log_capture log;
    for (int bits : {0, 32, 33, -1}) {
        bitvect v(100, bits);
        EXPECT_FALSE(v.valid());
        EXPECT_EQ(v.length(), 0);
        EXPECT_FALSE(v.set(0, 0));
        EXPECT_EQ(v.get(0), 0u);
    }
    EXPECT_EQ(log.count("bitvect::bitvect bits="), 4);
}

TEST(BitVect, BadValuesAndIndexesWriteNothing) {
    log_capture log;
    bitvect v(10, 3);
    v.set(9, 7);
    EXPECT_FALSE(v.set(9, 8));  // mask + 1
    EXPECT_EQ(log.count("val >= 0 && val <= mask"), 1);
    EXPECT_FALSE(v.set(10, 1));
    EXPECT_FALSE(v.set(-1, 1));
    EXPECT_EQ(log.count("bitvect::set, index 10 out of range [0, 10)"), 1);
    EXPECT_EQ(hex_of(v.save()), "00000038");
    EXPECT_EQ(v.get(10), 0u);
    EXPECT_EQ(log.count("index >= 0 && index < len"), 1);
}

TEST(BitVect, LoadOfTheWrongSizeLeavesTheVectorUnchanged) {
    log_capture log;
    bitvect v(11, 3);
    v.set(4, 6);
    for (const char* hex : {"", "000000", "0000000000000000ff", "ffffffff"}) {
        EXPECT_FALSE(v.load(file_of_hex(hex))) << hex;
        EXPECT_EQ(v.get(4), 6u);
    }
    EXPECT_FALSE(v.load(fileref()));
    EXPECT_EQ(log.count("bitvect::load file of"), 5);
    EXPECT_EQ(v.get(4), 6u);
}

TEST(BitVect, FindFillAndWordOperations) {
    bitvect v(20, 2);
    EXPECT_EQ(v.find(1, 0, 20), -1);
    v.fill(5);
    EXPECT_EQ(v.find(1, 0, 20), 0);
    EXPECT_EQ(v.find(1, 5, 20), -1);  // present only before the start
    v.set(17, 3);
    EXPECT_EQ(v.find(3, 5, 100), 17);
    EXPECT_EQ(v.find(3, 5, 12), -1);
    bitvect m(20, 2);
    m.set(17, 2);
    m.set(1, 1);
    v &= m;
    EXPECT_EQ(v.get(17), 2u);
    EXPECT_EQ(v.get(0), 0u);
    EXPECT_EQ(v.get(1), 1u);
    v |= m;
    log_capture log;
    bitvect other(21, 2);
    v |= other;
    EXPECT_EQ(log.count("other.len == len"), 1);
    v.clear();
    EXPECT_EQ(v.find(0, 0, 20), 0);
    EXPECT_EQ(v.get(17), 0u);
}

TEST(BitVect, ConcurrentSettersKeepEveryEntry) {
    bitvect v(4000, 3);
    std::vector<std::thread> t;
    for (int k = 0; k < 4; ++k)
        t.emplace_back([&v, k] {
            for (int i = k; i < 4000; i += 4) v.set(i, (i % 7) + 1);
        });
    for (auto& th : t) th.join();
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(v.get(i), static_cast<uint32_t>(i % 7 + 1)) << i;
}

}  // namespace
