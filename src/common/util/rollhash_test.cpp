#include "util/rollhash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "files/fileref.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/script_forms.h"
#include "util/sha1.h"

namespace {

std::string hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

std::vector<uint8_t> table_bytes() {
    std::vector<uint8_t> b;
    for (uint32_t w : rollhash::table)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

// The closed form: the window hash of b1..b32 is the XOR of table[b_i] >> (32 - i).
uint32_t closed_form(const uint8_t* p) {
    uint32_t h = 0;
    for (unsigned i = 1; i <= 32; ++i) h ^= static_cast<uint32_t>(uint64_t(rollhash::table[p[i - 1]]) >> (32 - i));
    return h;
}

TEST(Rollhash, TableIsTheFixedOne) {
    const std::vector<uint8_t> raw = table_bytes();
    hashcode h;
    lowhash::hash_buffer(h, raw.data(), raw.size());
    char img[41];
    h.image(img);
    EXPECT_STREQ(img, "3eb61c47aca22fe05a3447c5d461f6dac5ee1c1f");
    EXPECT_EQ(rollhash::table[0], 0x32ded8f3u);
    EXPECT_EQ(rollhash::table[7], 0x09b81ce2u);

    // The same words and window hashes, made by python from the generation rule alone.
    const auto forms = script_forms(__FILE__, "golden/rollhash.py");
    if (forms.empty()) GTEST_SKIP() << "/usr/bin/python3 missing";
    EXPECT_EQ(forms.at("table"), hex_of(raw.data(), raw.size()));
    EXPECT_EQ(forms.at("sha1"), img);
    struct Case {
        const char* name;
        uint32_t start;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> zeros(32, 0), count(32), high(32);
    for (int i = 0; i < 32; ++i) {
        count[i] = static_cast<uint8_t>(i);
        high[i] = static_cast<uint8_t>(224 + i);
    }
    for (const Case& c : {Case{"zeros", 0, zeros}, Case{"count", 0, count}, Case{"count_ones", 0xFFFFFFFF, count},
                          Case{"high", 0x12345678, high}}) {
        uint32_t h = c.start;
        rollhash::hash_window(h, c.data.data());
        EXPECT_EQ(hex32(h), forms.at(std::string("window_") + c.name)) << c.name;
    }
}

TEST(Rollhash, WindowForgetsStartAndRollsOneByteAtATime) {
    std::vector<uint8_t> data(200);
    uint32_t x = 12345;
    for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);

    uint32_t from0 = 0, fromones = 0xFFFFFFFF;
    rollhash::hash_window(from0, data.data());
    rollhash::hash_window(fromones, data.data());
    EXPECT_EQ(from0, fromones);
    EXPECT_EQ(from0, closed_form(data.data()));

    // Rolling byte by byte gives, from the 32nd byte on, the window hash of the last 32 bytes.
    uint32_t rolled = 0xA5A5A5A5;
    for (size_t i = 0; i < data.size(); ++i) {
        rolled = rollhash::step(rolled, data[i]);
        if (i + 1 < rollhash::window) continue;
        uint32_t w = 0;
        rollhash::hash_window(w, &data[i + 1 - rollhash::window]);
        ASSERT_EQ(rolled, w) << "after byte " << i;
    }

    // Fewer than 32 steps still carry the start, shifted right by the number of steps.
    const uint32_t s = 0xF0F0F0F0;
    uint32_t h = s, expect = s >> 5;
    for (unsigned i = 0; i < 5; ++i) h = rollhash::step(h, data[i]);
    for (unsigned i = 0; i < 5; ++i) expect ^= rollhash::table[data[i]] >> (4 - i);
    EXPECT_EQ(h, expect);
}

TEST(Rollhash, FileFormMatchesBufferAndGuardsShortOrEmptyFiles) {
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    uint32_t want = 99;
    rollhash::hash_window(want, data.data());

    fileref whole;
    whole.newmem_copy(data.data(), static_cast<uint32_t>(data.size()));
    uint32_t h = 99;
    rollhash::hash_window(h, whole);
    EXPECT_EQ(h, want);

    // A file in two pieces reads through each piece's byte pointers.
    fileref a, b, cat;
    a.newmem_copy(data.data(), 10);
    b.newmem_copy(data.data() + 10, 30);
    cat.newcat(2);
    cat.append_file(a);
    cat.append_file(b);
    h = 99;
    rollhash::hash_window(h, cat);
    EXPECT_EQ(h, want);

    log_capture log;
    std::vector<uint8_t> zeros(32, 0);
    uint32_t z = 5;
    rollhash::hash_window(z, zeros.data());
    h = 5;
    rollhash::hash_window(h, fileref());
    EXPECT_EQ(h, z);
    EXPECT_EQ(log.count("assert error (false), fileref line 540"), 32);

    // A short file: its bytes, then zeros, never bytes past its end.
    std::vector<uint8_t> padded(data.begin(), data.begin() + 20);
    padded.resize(32, 0);
    uint32_t p = 0;
    rollhash::hash_window(p, padded.data());
    fileref shortf;
    shortf.newmem_copy(data.data(), 20);
    h = 0;
    rollhash::hash_window(h, shortf);
    EXPECT_EQ(h, p);
    EXPECT_EQ(log.count("f.size() >= 32"), 1);
}

}  // namespace
