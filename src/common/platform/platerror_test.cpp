#include "platform/platerror.h"

#include <gtest/gtest.h>

TEST(Platerror, TakesTheLastErrorAndKeepsItsText) {
    SetLastError(ERROR_ACCESS_DENIED);
    const platerror err;
    SetLastError(0);  // a later call does not change what the value says
    EXPECT_EQ(err.code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(err.kind(), platerror::kind_windows);
    EXPECT_STREQ(err.text(), "code 5: Access is denied.");
    EXPECT_STREQ(platerror(123456).text(), "code 123456: Unknown error");
}
