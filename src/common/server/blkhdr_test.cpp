#include "server/blkhdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "util/lebytes.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/blkhdr.txt");

std::vector<unsigned char> bytes_of(const std::string& hex) {
    std::vector<unsigned char> b(hex.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

TEST(BlockNumber, BytesTextAndChildAgreeWithThePythonLayout) {
    expect_script_output(__FILE__, "golden/blkhdr.py", "golden/blkhdr.txt");
    const auto img = bytes_of(golden.at("number"));
    ASSERT_EQ(img.size(), blknumber::size);
    const blknumber n = blknumber::read(img.data());
    EXPECT_EQ(n.dirIndex, 0x1234567890u);
    EXPECT_EQ(n.branchType, 2u);
    EXPECT_EQ(n.timestamp, 1700000000u);
    EXPECT_TRUE(n.valid());
    unsigned char out[blknumber::size];
    n.write(out);
    EXPECT_EQ(hex_of(out, sizeof out), golden.at("number"));

    const auto text = bytes_of(golden.at("number_text"));
    EXPECT_EQ(std::string(n.text().c_str()), std::string(text.begin(), text.end()));
    EXPECT_EQ(std::string(n.hashOfText().image().c_str()), golden.at("child_hash"));
    const blknumber c = n.child(3, 9);
    EXPECT_EQ(std::string(c.hash.image().c_str()), golden.at("child_hash"));
    EXPECT_EQ(c.dirIndex, 9u);
    EXPECT_EQ(c.branchType, 3u);

    blknumber back;
    ASSERT_TRUE(back.parse(n.text()));
    EXPECT_EQ(back.hash, n.hash);
    EXPECT_EQ(back.dirIndex, n.dirIndex);
    EXPECT_EQ(back.timestamp, n.timestamp);

    EXPECT_NE(std::string(n.parentIdText().c_str()).find("branchType: directory split  dirIndex: 1234567890"), std::string::npos);
    blknumber odd = n;
    odd.branchType = 7;
    EXPECT_FALSE(odd.valid());
    EXPECT_NE(std::string(odd.parentIdText().c_str()).find("unknown type(7)"), std::string::npos);
}

TEST(BlockNumber, ParseOfShortOrOddTexts) {
    blknumber n;
    {
        log_capture log;
        EXPECT_FALSE(n.parse("0102030405060708090a0b0c0d0e0f1011121314,0x1"));
        EXPECT_GE(log.count("items.size() >= 3"), 1);
        EXPECT_FALSE(n.parse(""));
    }
    EXPECT_TRUE(n.hash.is_null());
    ASSERT_TRUE(n.parse("0102030405060708090a0b0c0d0e0f1011121314,0x1,0x5"));
    EXPECT_EQ(n.dirIndex, 5u);
    EXPECT_EQ(n.timestamp, 0u);
    EXPECT_EQ(n.branchType, 1u);
    ASSERT_TRUE(n.parse("zz,q,"));
    EXPECT_TRUE(n.hash.is_null());
    EXPECT_EQ(n.dirIndex, 0u);
}

TEST(BlockHeader, GoldenImageLoadsAndBuildLaysOutTheSameAreas) {
    const auto img = bytes_of(golden.at("header"));
    ASSERT_EQ(img.size(), blkhdr::size);
    blkhdr h;
    ASSERT_TRUE(h.load(img.data(), img.size()));
    EXPECT_FALSE(blkhdr().load(img.data(), img.size() - 1));
    EXPECT_EQ(h.areaOffset(blkhdr::area_text), 708u + 100 + 50 + 200);
    EXPECT_EQ(h.areaSize(blkhdr::area_stat), 300u);
    EXPECT_EQ(h.areaSize(blkhdr::area_header), 708u);
    EXPECT_EQ(h.areaSize(10), 0u);
    EXPECT_EQ(h.areaOffset(blkhdr::area_name), 0u);
    EXPECT_EQ(std::string(h.name().text().c_str()), "machine-one");

    blkhdr b;
    ASSERT_TRUE(b.build(100, 0, 50, 200, 300, 400, 0, 500));
    EXPECT_NE(b.field64(blkhdr::off_createtime), 0u);
    // Copy in what build leaves to the moment and the caller, then compare every byte.
    b.setId(h.id());
    blklocation parent;
    std::memcpy(parent.b, h.bytes() + blkhdr::off_parent, blklocation::size);
    b.setName(h.name(), parent);
    b.setfield64(blkhdr::off_namestamp, h.field64(blkhdr::off_namestamp));
    b.setfield64(blkhdr::off_createtime, h.field64(blkhdr::off_createtime));
    unsigned char out[blkhdr::size];
    ASSERT_TRUE(b.copyOut(out));
    std::memcpy(out + blkhdr::off_uniqueid, h.bytes() + blkhdr::off_uniqueid, 20);
    EXPECT_EQ(hex_of(out, sizeof out), golden.at("header"));
    EXPECT_FALSE(b.copyOut(nullptr));
}

TEST(BlockHeader, ValidRefusesBadFieldsAndAreasPastTheBlock) {
    const auto img = bytes_of(golden.at("header"));
    struct {
        const char* what;
        uint32_t off;
        uint32_t value;
    } cases[] = {{"sob", blkhdr::off_sob, 0x12ABCDEE},
                 {"version 5", blkhdr::off_version, 5},
                 {"hdrSize 0", blkhdr::off_hdrsize, 0},
                 {"totalSize over", blkhdr::off_totalsize, 61441},
                 {"branch 4", blkhdr::off_id + 28, 4},
                 {"createTime 0", blkhdr::off_createtime, 0},
                 {"createTime high 0", blkhdr::off_createtime + 4, 0},
                 {"stat size 0", blkhdr::off_stat + 4, 0},
                 {"offset+size wraps 32 bits", blkhdr::off_hash, 0xFFFFFF00u},
                 {"offset+size past block", blkhdr::off_text + 4, 61440}};
    for (const auto& c : cases) {
        auto bad = img;
        if (std::string(c.what) == "createTime 0") {
            lebytes::put64(bad.data() + c.off, 0);
        } else {
            lebytes::put32(bad.data() + c.off, c.value);
        }
        if (std::string(c.what) == "createTime high 0") continue;  // low word alone still counts
        blkhdr h;
        EXPECT_FALSE(h.load(bad.data(), bad.size())) << c.what;
        unsigned char out[blkhdr::size];
        h.copyOut(out);
        EXPECT_TRUE(std::all_of(out, out + sizeof out, [](unsigned char x) { return x == 0; })) << c.what;
    }
}

TEST(BlockHeader, BuildRefusesAUsedSizeOfAWholeBlock) {
    blkhdr h;
    {
        log_capture log;
        EXPECT_FALSE(h.build(61440 - 708, 0, 0, 0, 0, 0, 0, 0));
        EXPECT_GE(log.count("szused < (int) fixed_block_size"), 1);
        // Sizes whose 32-bit sum wraps to a small number are refused too.
        EXPECT_FALSE(h.build(0xFFFFFFFFu, 0xFFFFFFFFu, 2000, 0, 0, 0, 0, 0));
    }
    ASSERT_TRUE(h.build(61439 - 708, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(h.field32(blkhdr::off_spareoffset), 61439u);
    EXPECT_EQ(h.field32(blkhdr::off_sparesize), 1u);
}

TEST(BlockHeader, PrintKeepsEveryLine) {
    const auto img = bytes_of(golden.at("header"));
    blkhdr h;
    ASSERT_TRUE(h.load(img.data(), img.size()));
    std::ostringstream os;
    h.print(os);
    const std::string t = os.str();
    for (const char* want : {"Block Header:\n", "  sob:                0x12abcdef\n", "  hdrSize:            0x2c4\t(708)\n",
                             "  blkidHash hash:     0000000000000000000000000000000000000000\n",
                             "  blkname:            machine-one\n",
                             "  parent:             location: abababababababababababababababababababab,  username: alice,  domainid: 7,  privilege: ",
                             "  childCntr:          0\n", "  ulBlkListOffset:    708\t\tulBlkListSize:\t100\n",
                             "  rhlBlkListOffset:   808\t\trhlBlkListSize:\t50\n", "  ReservedOffset[3]: 0\t\tReservedSize:\t0\n",
                             "  SpareOffset:        2258\t\tSpareSize:\t59182\n"})
        EXPECT_NE(t.find(want), std::string::npos) << want;
    EXPECT_EQ(t.find("5555"), std::string::npos) << "credentials are never shown";
}

TEST(BlockName, NumberKeysMadeInPythonSortAsTheirNumbers) {
    std::vector<std::pair<uint64_t, blkname>> keys;
    for (int i = 0; i < 8; ++i) {
        const auto b = bytes_of(golden.at("key" + std::to_string(i)));
        blkname n;
        ASSERT_TRUE(n.setbin(b.data(), b.size()));
        blkname mine;
        mine.setNumber(n.number());
        EXPECT_EQ(hex_of(mine.b, 64), hex_of(n.b, 64)) << i;
        keys.emplace_back(n.number(), n);
    }
    auto bytewise = keys;
    std::sort(bytewise.begin(), bytewise.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (size_t i = 1; i < bytewise.size(); ++i) EXPECT_LT(bytewise[i - 1].first, bytewise[i].first);
    EXPECT_EQ(bytewise.back().first, 0xFFFFFFFFFFFFFFFFull);

    blkname n;
    n.setNumber(255);
    EXPECT_EQ(std::string(n.text().c_str()), std::string(59, ' ') + "0xff");
    n.next();
    EXPECT_EQ(std::string(n.text().c_str()), std::string(58, ' ') + "0x100");
    n.prev();
    EXPECT_EQ(n.number(), 255u);
}

TEST(BlockName, BigEndianStepsTextAndImage) {
    blkname n;
    std::memset(n.b, 0xFF, 63);
    n.b[63] = 0x42;
    n.increment();
    for (int i = 0; i < 63; ++i) ASSERT_EQ(n.b[i], 0) << i;
    EXPECT_EQ(n.b[63], 0x42);
    n.decrement();
    for (int i = 0; i < 63; ++i) ASSERT_EQ(n.b[i], 0xFF) << i;
    blkname m;
    m.b[62] = 0xFF;
    m.increment();
    EXPECT_EQ(m.b[61], 1);
    EXPECT_EQ(m.b[62], 0);

    blkname full;
    full.setMax();
    EXPECT_EQ(full.length(), 64u);
    EXPECT_EQ(full.text().bytelength(), 63);  // ends inside the field
    EXPECT_FALSE(full.isNull());
    EXPECT_TRUE(blkname().isNull());
    EXPECT_TRUE(blkname() < full);

    EXPECT_TRUE(n.setText("ab c/d"));
    EXPECT_TRUE(n.hasSlash());
    EXPECT_EQ(std::string(n.image().c_str()), "abc/d ( 61 62 20 63 2f 64 00 00)");
    EXPECT_FALSE(n.setText(std::string(64, 'x').c_str()));
    EXPECT_EQ(n.length(), 63u);
    log_capture log;
    unsigned char big[65] = {};
    EXPECT_FALSE(n.setbin(big, sizeof big));
    EXPECT_FALSE(n.setbin(nullptr, 3));
    EXPECT_EQ(log.count("blkname::setbin  Invalid parameters"), 2);
}

TEST(BlockPath, PrefixParentAndSet) {
    struct {
        const char* path;
        int count;
        const char* want;
    } prefixes[] = {{"/a/b/c", 1, "/a"}, {"/a/b/c", 2, "/a/b"}, {"/a/b/c", 3, "/a/b/c"}, {"/a/b/c", 4, ""},
                    {"", 1, ""},         {"a/b/c", 1, "/a"},    {"/a/b/c", 0, ""},       {"a", 0, "a"}};
    for (const auto& c : prefixes) EXPECT_EQ(std::string(blkpath_prefix(c.path, c.count).c_str()), c.want) << c.path << " " << c.count;
    EXPECT_EQ(std::string(blkpath_parent("/a").c_str()), "");
    EXPECT_EQ(std::string(blkpath_parent("/a/b").c_str()), "/a");
    EXPECT_EQ(std::string(blkpath_parent("abc").c_str()), "");
    ustring p("old");
    blkpath_set(p, "\\x\\y");
    EXPECT_EQ(std::string(p.c_str()), "/x/y");
    blkpath_set(p, "/");
    EXPECT_TRUE(p.empty());
}

}  // namespace
