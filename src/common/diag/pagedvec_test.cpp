#include "diag/pagedvec.h"

#include <gtest/gtest.h>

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

}  // namespace
