#include "util/chunktype.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/golden_file.h"
#include "testing/log_capture.h"

namespace {

// The table written by golden/chunktypes.py from the encodings' rules.
std::vector<std::vector<std::string>> table(char section) {
    std::string path(__FILE__);
    path = path.substr(0, path.rfind('/') + 1) + "golden/chunktypes.txt";
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != section) continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '|')) f.push_back(part);
        rows.push_back(f);
    }
    return rows;
}

unsigned hex(const std::string& s) { return static_cast<unsigned>(std::stoul(s, nullptr, 16)); }
int dec(const std::string& s) { return std::stoi(s); }

TEST(ChunkType, OneByteFormOverEveryValueMatchesTheTable) {
    auto rows = table('t');
    ASSERT_EQ(rows.size(), 256u);
    log_capture log;
    for (const auto& r : rows) {
        const tchunktype t(static_cast<uint8_t>(hex(r[1])));
        SCOPED_TRACE(r[1]);
        EXPECT_EQ(t.isvalid(), r[2] == "1");
        EXPECT_EQ(t.image().to_std_string(), r[3]);
        EXPECT_EQ(t.touniv().value(), hex(r[4]));
        log.clear();
        EXPECT_EQ(t.tochunktype().value(), dec(r[5]));
        EXPECT_EQ(log.count("assert error"), dec(r[6]));
        EXPECT_EQ(t.elemsize(), dec(r[7]));
        // Valid one-byte values survive the 16-bit form unchanged.
        if (t.isvalid()) {
            EXPECT_EQ(tchunktype(t.touniv()), t);
        }
    }
}

TEST(ChunkType, OlderFormOverEveryValueMatchesTheTable) {
    auto rows = table('c');
    ASSERT_EQ(rows.size(), 256u);
    for (const auto& r : rows) {
        const chunktype c(static_cast<uint8_t>(dec(r[1])));
        SCOPED_TRACE(r[1]);
        EXPECT_EQ(c.image().to_std_string(), r[2]);
        EXPECT_EQ(tchunktype::fromchunktype(c).value(), hex(r[3]));
        EXPECT_EQ(tunivchunktype::fromchunktype(c).value(), hex(r[4]));
    }
}

TEST(ChunkType, SixteenBitFormMatchesTheTable) {
    auto rows = table('u');
    ASSERT_EQ(rows.size(), 0x1000u);
    log_capture log;
    for (const auto& r : rows) {
        const tunivchunktype u(static_cast<uint16_t>(hex(r[1])));
        SCOPED_TRACE(r[1]);
        EXPECT_EQ(u.isvalid(), r[2] == "1");
        EXPECT_EQ(u.image().to_std_string(), r[3]);
        log.clear();
        EXPECT_EQ(tchunktype(u).value(), hex(r[4]));
        EXPECT_EQ(log.count("assert error"), dec(r[5]));
        log.clear();
        EXPECT_EQ(u.tochunktype().value(), dec(r[6]));
        EXPECT_EQ(log.count("assert error"), dec(r[7]));
    }
}

TEST(ChunkType, EncryptedMarkingDoesNotSurviveTheOlderForm) {
    const tchunktype t = tchunktype::fromchunktype(chunktype(0));
    EXPECT_EQ(t.value(), 0x41);
    EXPECT_EQ(t.image(), "atomic(encrypted)");
    EXPECT_EQ(t.tochunktype().value(), 1);
    EXPECT_EQ(tchunktype::fromchunktype(chunktype(14)).image(), "recipe2(dir)");
    EXPECT_EQ(tchunktype(0).tochunktype().value(), 5);
    EXPECT_EQ(tchunktype::fromchunktype(chunktype(5)).value(), 0);
}

TEST(ChunkType, FlagsAndGroups) {
    log_capture log;
    for (uint8_t k : {tchunktype::extatomic, tchunktype::empty, tchunktype::rwheader}) {
        tchunktype t(k);
        t.setdir();
        EXPECT_EQ(t.value(), k);
    }
    EXPECT_EQ(log.count("assert error"), 3);
    log.clear();

    tchunktype a(tchunktype::atomic);
    EXPECT_TRUE(a.isplainatomic() && a.isfileatomic() && !a.isdiratomic());
    a.setdir();
    EXPECT_TRUE(a.isdiratomic() && !a.isfileatomic() && a.isanyatomic());
    a.sethints();
    EXPECT_EQ(log.count("assert error"), 0);
    tchunktype x(tchunktype::extatomic);
    x.sethints();  // reported, set all the same
    EXPECT_TRUE(x.ishints());
    EXPECT_EQ(log.count("isanycomposite() || isdiratomic()"), 1);
    x.setencrypted();
    x.clearhints();
    EXPECT_EQ(x.value(), 0x44);
    x.clearencrypted();
    EXPECT_EQ(x.value(), 0x04);

    EXPECT_FALSE(tunivchunktype(0x801).isvalid());
    EXPECT_TRUE(tunivchunktype(0x801).isatomic());

    chunktype c(chunktype::recipe4);
    c.setdir();
    EXPECT_EQ(c.value(), 15);
    EXPECT_TRUE(c.isdir() && c.isrecipe4() && c.isanycomposite());
    chunktype e(chunktype::extatomic);
    e.setdir();
    EXPECT_EQ(e.value(), 4);
    c.assign(0x1B);
    EXPECT_EQ(c.value(), 0x0B);
    EXPECT_EQ(tchunktype::fromtext("163").value(), 163);
    EXPECT_EQ(tchunktype::fromtext("291").value(), 0x23);
    EXPECT_EQ(tchunktype::fromtext("").value(), 0);
    EXPECT_EQ(tchunktype::fromtext("x").value(), 0);
}

TEST(ChunkInfo, FiveBytesLittleEndian) {
    const tchunkinfo i(0x01020304, chunktype(14));
    unsigned char b[5];
    i.encode(b);
    const unsigned char want[5] = {0x04, 0x03, 0x02, 0x01, 0x26};
    EXPECT_EQ(std::memcmp(b, want, 5), 0);
    EXPECT_EQ(tchunkinfo::decode(b), i);
    EXPECT_EQ(i.image(), "[size=16909060 kind=recipe2(dir)]");
    EXPECT_TRUE(i.isvalid());
    EXPECT_FALSE(tchunkinfo(5, tchunktype(0x20)).isvalid());  // empty kind, flags aside
    EXPECT_FALSE(tchunkinfo::empty().isvalid());
}

// The checked-in data is what the script, written from the format, writes today.
TEST(GoldenData, ChunktypesFileIsTheScriptsOutput) {
    expect_script_output(__FILE__, "golden/chunktypes.py", "golden/chunktypes.txt");
}

}  // namespace
