// The FIPS switch: this system's OpenSSL has no FIPS provider, so switching on is refused and fatal.
#include <gtest/gtest.h>

#include "logs/output.h"
#include "testing/output_capture.h"
#include "util/fipsmode.h"

namespace {

TEST(fipsmode, switching_off_while_off_changes_nothing_and_logs_nothing) {
    output_capture out;
    fipslibfinal(true);
    EXPECT_FALSE(cryptofuncs::fipsmode());
    EXPECT_EQ(out.lines().size(), 0u);
}

TEST(fipsmode_death, a_refused_switch_ends_the_process_naming_the_caller) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fipslibinit(true), ::testing::ExitedWithCode(1), "cryptofuncs::fipslibinit ::FIPS_mode_set\\(\\) failed");
}

}  // namespace
