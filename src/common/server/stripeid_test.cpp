#include "server/stripeid.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace {

TEST(StripeId, ImagesAndParsing) {
    struct {
        const char* text;
        uint64_t value;
        const char* image;
    } cases[] = {
        {"0000000100000002", 0x0000000100000002ull, "0.1-2"},
        {"1.2-ff", 0x00010002000000FFull, "1.2-FF"},
        {"102-ff", 0x00000102000000FFull, "0.102-FF"},
        {"", 0, "(none)"},
        {"1.2-FFFFFFFF", 0x00010002FFFFFFFFull, "1.2-FFFFFFFF"},
    };
    for (const auto& c : cases) {
        tstripeid id{ustring(c.text)};
        EXPECT_EQ(id.value(), c.value) << c.text;
        EXPECT_STREQ(id.image().c_str(), c.image) << c.text;
    }
    log_capture log;
    // Malformed, and a stripe number of more than eight digits (never cut to its low digits).
    for (const char* bad : {"1.2-", "1.x-5", "-5", "1.2-100000001", "1FFFF.2-5", "1.10002-5", "1FFFFFFFF-9"}) {
        EXPECT_EQ(tstripeid(ustring(bad)).value(), 0u) << bad;
        EXPECT_FALSE(tstripeid::isimage(bad)) << bad;
    }
    EXPECT_EQ(log.count("tstripeid::tstripeid bad image"), 7);
    EXPECT_EQ(tstripeid(0, 1, 0xFFFFFFFFu).plus(1).value(), 0x0000000100000000ull);
}

}  // namespace
