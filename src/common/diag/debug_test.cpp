#include "diag/debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct captured {
    std::vector<std::string> lines;
    static void sink(void* user, unsigned, const char* text, size_t len) {
        static_cast<captured*>(user)->lines.emplace_back(text, len);
    }
};

TEST(DebugEntryPoints, ErrorAndAssertWithDefaultsReturn) {
    debug d("test", false, false, true);
    d.no_console_echo = true;
    captured cap;
    d.set_line_callback(&captured::sink, &cap);
    debug* old = debug::set_current(&d);
    debug::error(&d, "x=%d", 5);
    debug::fatal(&d, "bad");
    QV_ASSERT(1 == 2);
    debug::set_current(old);
    ASSERT_EQ(cap.lines.size(), 3u);
    EXPECT_EQ(cap.lines[0], "ERROR: <0001> x=5");
    EXPECT_EQ(cap.lines[1], "FATAL ERROR: <0001> bad");
    EXPECT_NE(cap.lines[2].find("INTERNAL ERROR: <0001> assert error (1 == 2)"), std::string::npos);
    EXPECT_EQ(debug::error_count(&d), 3);
}

TEST(DebugEntryPointsDeathTest, FatalWithoutContextExitsWithOne) {
    EXPECT_EXIT(debug::fatal(nullptr, "boom %d", 7), testing::ExitedWithCode(1), "FATAL ERROR: <0001> boom 7");
}

}  // namespace
