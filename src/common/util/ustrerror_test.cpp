#include "util/ustrerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(Ustrerror, TextOfTheErrorNumber) {
    EXPECT_EQ(ustrerror(ENOENT).to_std_string(), std::strerror(ENOENT));
    EXPECT_EQ(ustrerror(EACCES).to_std_string(), std::strerror(EACCES));
    EXPECT_FALSE(ustrerror(123456).empty());  // unknown numbers still give a text
    ustring t("old");
    safe_strerror(t, EINTR);
    EXPECT_EQ(t.to_std_string(), std::strerror(EINTR));
    EXPECT_EQ(safe_strerror(2).to_std_string(), std::strerror(2));
    // Compares as a ustring: letter case ignored by the container equality.
    EXPECT_TRUE(ustrerror(ENOENT).equal_nocase(ustring(std::strerror(ENOENT)).toupper()));
}
