#include "util/backuptype.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Backuptype, NumbersKeywordsAndDisplayNames) {
    struct {
        uint32_t number;
        const char *keyword, *display;
    } rows[] = {
        {0, "unknown", "Unknown"},          {1, "incremental", "Incremental"},
        {2, "differential", "Differential"}, {3, "generic", "Generic"},
        {4, "level0_full", "Full"},          {5, "incremental_full", "Incremental+Full"},
        {6, "differential_full", "Differential+Full"}, {7, "synthetic_full", "Full"},
        {8, "metadata", "Metadata"},
    };
    for (const auto& r : rows) {
        backuptype t(r.number);
        EXPECT_TRUE(t.valid()) << r.number;
        EXPECT_EQ(t.type(), static_cast<int32_t>(r.number));
        EXPECT_EQ(t.name().to_std_string(), r.keyword);
        EXPECT_EQ(t.display_name().to_std_string(), r.display);
        backuptype p;
        p.parse(ustring(r.keyword).toupper());
        EXPECT_EQ(p.type(), static_cast<int32_t>(r.number)) << r.keyword;
        EXPECT_TRUE(p.valid());
    }
    EXPECT_EQ(backuptype::name(12).to_std_string(), "undefined(12)");
    EXPECT_EQ(backuptype::display_name(12).to_std_string(), "Unknown");
}

TEST(Backuptype, BadNumbersAndKeywordsLeaveTypeZeroWithAnError) {
    backuptype nine(9);
    EXPECT_EQ(nine.type(), 0);
    EXPECT_EQ(nine.error().to_std_string(), "Invalid backup type: 9");
    // Taken as 8 bits: 0x104 is type 4, 0x1FF is refused as 255.
    EXPECT_EQ(backuptype(0x104).type(), 4);
    EXPECT_EQ(backuptype(0x1FF).error().to_std_string(), "Invalid backup type: 255");

    backuptype b;
    b.parse("Level0_Full");
    EXPECT_EQ(b.type(), 4);
    b.parse("full");
    EXPECT_EQ(b.type(), 0);
    EXPECT_EQ(b.error().to_std_string(), "Invalid backup type: full");
}

}  // namespace
