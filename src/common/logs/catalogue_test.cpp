#include "logs/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(MessageCatalogue, CodedTextsAreKeyedByTheirCodeAndCarryIt) {
    for (const msgcat::entry& e : msgcat::all()) {
        const char* rest = nullptr;
        debug d("cattest", false, false, false);
        EXPECT_EQ(debug::split_code(&d, e.coded, &rest, nullptr), e.code) << e.coded;
        EXPECT_STREQ(rest, e.text());
    }
    EXPECT_STREQ(msgcat::text(7792), "<7792>Downgrade error-code list must be in decimal value");
    EXPECT_STREQ(msgcat::text(12345678), "");
    EXPECT_FALSE(msgcat::has(12345678));
}

TEST(MessageCatalogue, VariantsOfOneCodeKeepEveryText) {
    auto v = msgcat::variants(10529);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_STREQ(v[0].text(), "Parallel path \"%s\" starting");
    EXPECT_STREQ(v[1].text(), "Parallel path \"%s\" starting in active slot %d");
}

TEST(MessageCatalogue, InstalledTablesFindUncodedTextsByText) {
    const debug::catalogue* old = msgcat::install();
    {
        debug d("cattest", false, false, false);
        const char* rest = nullptr;
        EXPECT_EQ(debug::split_code(&d, "cannot create log %s", &rest, nullptr), 9904u);
        EXPECT_EQ(debug::split_code(&d, "No log filename specified.\n", &rest, nullptr), 9905u);
        EXPECT_EQ(debug::split_code(&d, "Error deleting temporary log file %s", &rest, nullptr), 41038u);
        EXPECT_STREQ(debug::error_text(&d, 5008), "Logging to %s");
        EXPECT_STREQ(debug::error_text(&d, 10000), "Command executed successfully");
        EXPECT_STREQ(debug::error_text(&d, 20000), "(No Error Message)");
        EXPECT_STREQ(debug::error_text(&d, 7792), "");  // coded messages need no slot
    }
    debug::set_catalogue(old);
}
