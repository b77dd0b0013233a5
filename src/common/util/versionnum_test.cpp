#include "util/versionnum.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string img(const versionnum& v) { return v.image().to_std_string(); }

TEST(Versionnum, ParsesAndPrintsTheTextForms) {
    versionnum v("7.0.100-0");
    EXPECT_EQ(v.major, 7);
    EXPECT_EQ(v.minor, 0);
    EXPECT_EQ(v.third, 100);
    EXPECT_EQ(v.fourth, 0);
    EXPECT_EQ(img(v), "7.0.100-0");

    // Texts that print back as they were read.
    for (const char* t : {"7.2.1-33_B12_HF3_beta2", "4.0.0-1", "7.1.0-0_B1", "7.1.0-0_HF4294967295",
                          "65535.65535.65535-65535_B65535", "1.2.3-4_rc1", "1.2.3-4_B",
                          "1.2.3-4_HF", "1.2.3-4_b12", "1.2.3-4_HF3_B12x"}) {
        versionnum p(t);
        EXPECT_EQ(img(p), t) << t;
    }
    // Leading zeros are read; the image drops them.
    EXPECT_EQ(img(versionnum("007.01.0-0002_B009")), "7.1.0-2_B9");
    EXPECT_EQ(versionnum("7.1.0-0").base_image().to_std_string(), "7.1.0-0");
    EXPECT_EQ(img(versionnum("7.2.1-33_B12_HF3_beta2").base()), "7.2.1-33");
}

TEST(Versionnum, RejectedTextsLeaveTheRecordAsItWas) {
    const char* bad[] = {
        "7.1.0",           "7.1-0",           "7.1.0.1-0",      "7.1.0-0-1",     "7.1.0-0_HF3_B12",
        "7.1.0-0_B0",      "7.1.0-0_HF0",     "7.1.0-0_x-y",    "70000.1.0-0",   "7.1.0-65536",
        "7.1.0-0_B65536",  "7.1.0-0_HF4294967296", "7.1.0-0_a_b", "7.1.0-0_B1_B2", "7.1.0-0_HF1_HF2",
        "7.1.0-0_t_B1",    "7.1.0-0_",        "_7.1.0-0",       "7..0-0",        ".1.0-0",
        "7.1.0-",          "7.1.0-0_B1_HF1_t_u", "a.1.0-0",     "7.1.0-0x",      "7.1.0-0_B99999999999999999999",
    };
    for (const char* t : bad) {
        versionnum v("1.2.3-4_B5_HF6_keep");
        EXPECT_FALSE(v.parse(t)) << t;
        EXPECT_EQ(img(v), "1.2.3-4_B5_HF6_keep") << t;
        EXPECT_FALSE(versionnum(t).is_set()) << t;
    }
    // A tag of 33 characters rejects the text; one of 32 is kept and printed whole.
    std::string t32(32, 'a'), t33(33, 'a');
    EXPECT_FALSE(versionnum(("7.1.0-1_" + t33).c_str()).is_set());
    versionnum v32(("7.1.0-1_" + t32).c_str());
    EXPECT_EQ(img(v32), "7.1.0-1_" + t32);
    EXPECT_EQ(v32.tag_text().bytelength(), 32);
    // Multi-byte letters are letters; a multi-byte symbol is not.
    EXPECT_TRUE(versionnum("7.1.0-1_\xC3\xA4" "b").is_set());
    EXPECT_FALSE(versionnum("7.1.0-1_\xE2\x82\xAC").is_set());
    // An empty text changes nothing.
    versionnum keep(1, 0, 0, 1);
    EXPECT_FALSE(keep.parse(""));
    EXPECT_EQ(img(keep), "1.0.0-1");
}

TEST(Versionnum, IsSetOrderAndEquality) {
    EXPECT_FALSE(versionnum("0.0.5-1").is_set());
    EXPECT_FALSE(versionnum("1.0.0-0").is_set());
    EXPECT_TRUE(versionnum("0.1.0-1").is_set());
    EXPECT_FALSE(versionnum().is_set());

    struct {
        const char *a, *b;
        bool less;
    } order[] = {
        {"7.1.0-0", "7.1.0-0_B1", true},   {"7.1.0-0_B9", "7.1.1-0", true},
        {"7.1.1-0", "7.1.0-0_B9", false},  {"7.1.0-0", "7.1.0-0", false},
        {"6.65535.0-0", "7.0.0-0", true},  {"7.0.0-1", "7.0.0-0_B65535", false},
        {"4.0.0-1", "7.1.0-0", true},      {"7.1.0-0_HF1", "7.1.0-0_HF2", false},
    };
    for (const auto& c : order) EXPECT_EQ(versionnum(c.a) < versionnum(c.b), c.less) << c.a << " " << c.b;

    // Differing only in the hotfix: neither less nor equal.
    versionnum h1("7.1.0-0_HF1"), h2("7.1.0-0_HF2");
    EXPECT_FALSE(h1 < h2);
    EXPECT_FALSE(h2 < h1);
    EXPECT_FALSE(h1 == h2);
    EXPECT_TRUE(versionnum("7.1.0-0_B2_t") == versionnum("7.1.0-0_B2_t"));
    EXPECT_FALSE(versionnum("7.1.0-0_B2_t") == versionnum("7.1.0-0_B2_u"));
    // A full 32-character tag compares over 32 characters only.
    std::string t32(32, 'z');
    EXPECT_TRUE(versionnum(("1.1.1-1_" + t32).c_str()) == versionnum(("1.1.1-1_" + t32).c_str()));
}

}  // namespace
