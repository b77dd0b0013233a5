#include "diag/pagedvec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "files/fileref.h"
#include "testing/log_capture.h"

namespace {

TEST(PageVect, LazyPagesAreMadeOnFirstReference) {
    pagevect v("t-page", "t-table", 64, true, true);
    v.resize(100);  // 16 elements a page: 7 pages, none allocated yet
    EXPECT_EQ(v.size(), 100u);
    EXPECT_EQ(v.pagecount(), 7u);
    EXPECT_EQ(v.get(40), 0u);
    EXPECT_FALSE(v.page_present(2));
    *v.ref(40) = 5;
    EXPECT_TRUE(v.page_present(2));
    EXPECT_EQ(v.get(40), 5u);
    EXPECT_EQ(v.get(41), 0u);  // zero-filled
    EXPECT_EQ(v.ref(100), nullptr);
    EXPECT_EQ(v.get(100), 0u);
    v.resize(400);
    EXPECT_EQ(v.get(40), 5u);  // pages keep their places
}

TEST(PageVect, EagerPagesAndNoShrinking) {
    log_capture log;
    pagevect v("t-page", "t-table", 64, true, false);
    v.resize(32);
    EXPECT_TRUE(v.page_present(0) && v.page_present(1));
    v.resize(10);
    EXPECT_EQ(log.count("newpagecount > pagecount"), 1);
    EXPECT_TRUE(v.page_present(1));
}

fileref memfile(const std::vector<uint32_t>& words) {
    fileref f;
    f.newmem(static_cast<uint32_t>(words.size() * 4));
    if (!words.empty()) std::memcpy(f.getbuf(), words.data(), words.size() * 4);
    return f;
}

TEST(PageVect, LoadFillsPagesAndLeavesZeroPagesAbsentWhenLazy) {
    std::vector<uint32_t> words(48, 0);  // three pages of 16 words; the middle one holds data
    words[20] = 7;
    words[31] = 9;
    for (bool lazy : {false, true}) {
        pagevect v("t-page", "t-table", 64, true, lazy);
        ASSERT_TRUE(v.load(memfile(words)));
        EXPECT_EQ(v.size(), 48u);
        EXPECT_EQ(v.get(20), 7u);
        EXPECT_EQ(v.get(31), 9u);
        EXPECT_EQ(v.page_present(0), !lazy);
        EXPECT_TRUE(v.page_present(1));
    }
    pagevect zeros("t-page", "t-table", 64, true, true);
    ASSERT_TRUE(zeros.load(memfile(std::vector<uint32_t>(32, 0))));
    EXPECT_FALSE(zeros.page_present(0) || zeros.page_present(1));
    EXPECT_EQ(zeros.get(5), 0u);
}

TEST(PageVect, LoadRefusesARaggedFileOrAFilledVector) {
    log_capture log;
    pagevect v("t-page", "t-table", 64, true, false);
    EXPECT_FALSE(v.load(memfile(std::vector<uint32_t>(20, 1))));  // 80 bytes: not whole pages
    EXPECT_EQ(log.count("size % pagesize == 0"), 1);
    EXPECT_EQ(v.size(), 0u);
    v.resize(4);
    EXPECT_FALSE(v.load(memfile(std::vector<uint32_t>(16, 1))));
    EXPECT_EQ(log.count("elemcount == 0"), 1);
    EXPECT_EQ(v.size(), 4u);
}

}  // namespace
