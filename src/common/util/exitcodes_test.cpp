#include "util/exitcodes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ExitCodes, TableHoldsEveryCodeOnceWithItsNameAndText) {
    EXPECT_EQ(EXIT_MISC, 536870919u);
    EXPECT_EQ(EXIT_BAD_FLAGS, 0x20000002u);
    EXPECT_EQ(EXIT_LIMIT_EXCEEDED, 0x20000020u);
    EXPECT_EQ(EXIT_PLUGIN_ERROR_00, 0x20000032u);
    EXPECT_EQ(EXIT_PLUGIN_ERROR_14, 0x20000040u);

    std::set<uint32_t> codes;
    for (const auto& e : exitcode_table) EXPECT_TRUE(codes.insert(e.code).second) << e.name;
    EXPECT_EQ(codes.size(), 48u);
    for (uint32_t n = 0x21; n <= 0x31; ++n) EXPECT_EQ(find_exitcode(0x20000000 + n), nullptr);

    const exitcode_entry* e = find_exitcode(EXIT_PLUGIN_ERROR_07);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "EXIT_PLUGIN_ERROR_07");
    EXPECT_STREQ(e->text, "plugin error 07");
    EXPECT_STREQ(find_exitcode(EXIT_OK)->text, "success");
    EXPECT_STREQ(find_exitcode(EXIT_ABORT)->text, "externally aborted by INT or TERM signals");
}

}  // namespace
