#include "util/locked_double.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(LockedDouble, ResultsAreTheAmountsNotTheTotals) {
    locked_double d(2.5);
    EXPECT_EQ(d.increment(), 1.0);
    EXPECT_EQ(d.value(), 3.5);
    EXPECT_EQ(d.exchange(7), 3.5);
    EXPECT_EQ(d.get(), 7.0);
    EXPECT_EQ(d.decrement(), -1.0);
    EXPECT_EQ(d.add(0.5), 0.5);
    EXPECT_EQ(d.value(), 6.5);
    EXPECT_EQ(d.set(-2), -2.0);
    EXPECT_EQ(d.value(), -2.0);
}

TEST(LockedDouble, ConcurrentAddsLoseNothing) {
    locked_double d;
    std::vector<std::thread> t;
    for (int k = 0; k < 8; ++k)
        t.emplace_back([&d] {
            for (int i = 0; i < 20000; ++i) d.add(3);
        });
    for (auto& th : t) th.join();
    EXPECT_EQ(d.value(), 8 * 20000 * 3.0);
}

}  // namespace
