#include "util/hashref.h"

#include <gtest/gtest.h>

#include "files/fileref.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/formats.txt");
const char* const digits = "0102030405060708090a0b0c0d0e0f1011121314";

TEST(HashReference, TwentyOneBytesOnTheWire) {
    const thashreference r(thashreference::persistent, hashcode(digits, 40));
    fileref f;
    r.tobuffer(f);
    EXPECT_EQ(f.size(), 21u);
    EXPECT_EQ(hex_of(f), golden.at("hashref_persistent"));
    EXPECT_EQ(thashreference(file_of_hex(golden.at("hashref_persistent"))), r);
    thashreference z;
    z.tobuffer(f);
    EXPECT_EQ(hex_of(f), golden.at("hashref_zero"));
    // A longer buffer: the first 21 bytes only.
    EXPECT_EQ(thashreference(file_of_hex(golden.at("hashref_persistent") + "ffff")), r);
}

TEST(HashReference, ShortBufferGivesTheZeroReference) {
    log_capture log;
    thashreference r(thashreference::user, hashcode(digits, 40));
    const std::string hex = golden.at("hashref_persistent");
    EXPECT_FALSE(r.frombuffer(file_of_hex(hex.substr(0, 40))));  // 20 bytes
    EXPECT_TRUE(r.iszero());
    EXPECT_FALSE(r.frombuffer(fileref()));
    EXPECT_EQ(log.count("thashreference::frombuffer buffer of 20 bytes, 21 needed"), 1);
    EXPECT_EQ(log.count("thashreference::frombuffer buffer of 0 bytes, 21 needed"), 1);
}

TEST(HashReference, TextForms) {
    struct tcase {
        std::string text;
        uint8_t kind;
        bool hashset;
    };
    const std::string d(digits);
    const tcase cases[] = {
        {"none", 0, false},
        {"HFS " + d, 1, true},
        {"persistent " + d, 2, true},
        {"User " + d, 3, true},
        {"other " + d, 0, true},
        {"user nothex", 0, false},
        {"R" + d, 2, true},
        {"r" + d, 0, true},
        {"U" + d, 3, true},
        {"", 0, false},
        {"H", 0, false},
    };
    log_capture log;
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.text);
        thashreference r(thashreference::user, hashcode::allones);
        r.fromtext(ustring(c.text.c_str()));
        EXPECT_EQ(r.kind(), c.kind);
        EXPECT_EQ(r.hash(), c.hashset ? hashcode(digits, 40) : hashcode::null);
    }
    EXPECT_EQ(thashreference().image(), "none");
    EXPECT_EQ(thashreference(1, hashcode(digits, 40)).image().to_std_string(), "hfs " + d);
    EXPECT_EQ(thashreference(9, hashcode(digits, 40)).image().to_std_string(), d);
    EXPECT_EQ(thashreference(3, hashcode::null).indexkind(), 7);
    EXPECT_EQ(thashreference(2, hashcode::null).indexkind(), 4);
    EXPECT_EQ(thashreference(1, hashcode::null).indexkind(), 1);
    EXPECT_EQ(thashreference().indexkind(), 0);
    EXPECT_EQ(log.count("thashreference::indexkind unknown hash kind"), 1);
}

}  // namespace
