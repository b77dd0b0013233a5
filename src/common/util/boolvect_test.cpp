#include "util/boolvect.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace {

TEST(BoolVect, SetClearAndGet) {
    boolvect b(100, "t-bits", "t-tab", 64);
    EXPECT_FALSE(b.get(70));
    EXPECT_FALSE(b.storage().page_present(0));  // reading allocates nothing
    EXPECT_FALSE(b.set(70));
    EXPECT_TRUE(b.set(70));
    EXPECT_TRUE(b.get(70));
    EXPECT_TRUE(b.clear(70));
    EXPECT_FALSE(b.get(70));
}

TEST(BoolVect, OutOfRangeIsReportedAndWritesNothing) {
    log_capture log;
    boolvect b(10, "t-bits", "t-tab", 64);
    EXPECT_FALSE(b.set(10));
    EXPECT_FALSE(b.set(-1));
    EXPECT_FALSE(b.get(10));
    EXPECT_EQ(log.count("boolvect::set Exception index into vector=10 length of vector=10"), 1);
    EXPECT_EQ(log.count("index < len"), 3);
    EXPECT_FALSE(b.storage().page_present(0));
}

TEST(BoolVect, FindSkipsWholeWords) {
    boolvect b(200, "t-bits", "t-tab", 64);
    EXPECT_EQ(b.findnext(true, 0, -1), -1);
    b.set(70);
    EXPECT_EQ(b.findnext(true, 0, -1), 70);
    EXPECT_EQ(b.findnext(true, 0, 70), -1);
    EXPECT_EQ(b.findnext(true, 71, -1), -1);
    EXPECT_EQ(b.findprev(true, 63), -1);
    EXPECT_EQ(b.findprev(true, 199), 70);
    EXPECT_EQ(b.findnext(false, 70, -1), 71);
    for (int i = 0; i < 64; ++i) b.set(i);
    EXPECT_EQ(b.findnext(false, 0, -1), 64);
    EXPECT_EQ(b.findprev(false, 63), -1);
}

}  // namespace

#include "files/fileref.h"
#include "testing/golden_hex.h"

namespace {

TEST(BoolVect, LoadsWordsAndRefusesOtherSizes) {
    log_capture log;
    boolvect b(10, "t-bits", "t-tab", 8);
    b.set(3);
    for (const char* hex : {"010000", "0100000002"}) {
        EXPECT_FALSE(b.load(file_of_hex(hex))) << hex;
        EXPECT_TRUE(b.get(3));
        EXPECT_EQ(b.length(), 10);
    }
    EXPECT_EQ(log.count("boolvect::load file of"), 2);
    // Bits 0 and 40 (word 1, bit 8); the second page is all zero and stays unallocated.
    ASSERT_TRUE(b.load(file_of_hex("0100000000010000" "0000000000000000")));
    EXPECT_EQ(b.length(), 128);
    EXPECT_TRUE(b.get(0));
    EXPECT_FALSE(b.get(3));
    EXPECT_EQ(b.findnext(true, 1, -1), 40);
    EXPECT_FALSE(b.storage().page_present(1));
}

}  // namespace
