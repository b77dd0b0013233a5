#include "server/tpersistentinfo.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/uclock.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "util/lebytes.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/tpersistentinfo.txt");

std::vector<unsigned char> bytes_of(const std::string& hex) {
    std::vector<unsigned char> b(hex.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

tpersistentinfo load(const std::string& name) {
    const auto b = bytes_of(golden.at(name));
    tpersistentinfo t;
    EXPECT_TRUE(t.fromdata(b.data(), b.size())) << name;
    return t;
}

TEST(PersistentInfo, RecordsAndBlockNamesMatchPython) {
    expect_script_output(__FILE__, "golden/tpersistentinfo.py", "golden/tpersistentinfo.txt");
    const tpersistentinfo a = load("atomic");
    unsigned char out[tpersistentinfo::size];
    a.todata(out);
    EXPECT_EQ(hex_of(out, sizeof out), golden.at("atomic"));
    EXPECT_STREQ(a.blockhash(2).image().c_str(), golden.at("atomic_block2").c_str());
    EXPECT_EQ(a.offsetblockhash(9), a.blockhash(2));
    const tpersistentinfo m = load("map");
    EXPECT_STREQ(m.mapblockhash(3, 5).image().c_str(), golden.at("map_block5").c_str());
    const tpersistentkey key(ustring("some-key"));
    ASSERT_EQ(key.value().size(), 8u);
    EXPECT_EQ(tpersistentinfo::matchvalue(key, 3), std::stoul(golden.at("key_match3"), nullptr, 16));
    EXPECT_EQ(m.keyblockhash(key), m.mapblockhash(3, tpersistentinfo::matchvalue(key, 3)));
    // 40 match bits: counts in 64 bits.
    const tpersistentinfo big = load("map40");
    EXPECT_EQ(big.blockcount(), uint64_t{1} << 40);
    EXPECT_EQ(tpersistentinfo::matchvalue(key, 40), tpersistentinfo::matchvalue(key, 32));
}

TEST(PersistentInfo, ValidityRefusesRecordsBeforeTheirCountsAreUsed) {
    log_capture log;
    auto with = [](const std::string& name, uint32_t off, uint64_t v, int width) {
        auto b = bytes_of(golden.at(name));
        if (width == 8) lebytes::put64(b.data() + off, v);
        if (width == 4) lebytes::put32(b.data() + off, static_cast<uint32_t>(v));
        if (width == 2) lebytes::put16(b.data() + off, static_cast<uint32_t>(v));
        if (width == 1) b[off] = static_cast<unsigned char>(v);
        return b;
    };
    struct {
        const char* name;
        uint32_t off;
        uint64_t v;
        int width;
        bool ok;
    } cases[] = {{"atomic", tpersistentinfo::off_blockcount, 2, 8, true},  {"atomic", tpersistentinfo::off_blockcount, 1, 8, false},
                 {"atomic", tpersistentinfo::off_blockcount, 4, 8, false}, {"atomic", tpersistentinfo::off_blocksize, 0, 4, false},
                 {"atomic", tpersistentinfo::off_magic, 1, 4, false},      {"atomic", tpersistentinfo::off_type, 2, 1, false},
                 {"map", tpersistentinfo::off_blockcount, 4, 8, false},    {"map", tpersistentinfo::off_matchbits, 48, 2, false},
                 {"map40", tpersistentinfo::off_blockcount, 0, 8, false}};
    for (const auto& c : cases) {
        const auto b = with(c.name, c.off, c.v, c.width);
        tpersistentinfo t;
        EXPECT_EQ(t.fromdata(b.data(), b.size()), c.ok) << c.name << " " << c.off << " " << c.v;
        if (!c.ok) {
            EXPECT_EQ(t.blockcount(), 0u);
        }
    }
    const auto b = bytes_of(golden.at("atomic"));
    tpersistentinfo t;
    EXPECT_FALSE(t.fromdata(b.data(), b.size() - 1));
    EXPECT_GE(log.count("tpersistentinfo::isvalid invalid blockcount=1 blocksize=4 size=10"), 1);
    EXPECT_GE(log.count("tpersistentinfo::isvalid invalid magic number=0x1 expected=0xc33ca55a"), 1);

    // No division by a block size of 0.
    tpersistentinfo zero = tpersistentinfo::makeatomic(hashcode::null, 0);
    zero.update(100);
    EXPECT_EQ(zero.blockcount(), 0u);
    EXPECT_EQ(zero.blockindex(50), 0u);
    EXPECT_EQ(zero.blockoffset(50), 0u);
}

TEST(PersistentInfo, MapsSplitClearAndIterate) {
    tpersistentinfo m = tpersistentinfo::makemap(hashcode::null, 512, 2);
    m.update(0);
    EXPECT_EQ(m.blockcount(), 4u);
    ASSERT_TRUE(m.splitmap());
    EXPECT_EQ(m.matchbits(), 3);
    EXPECT_EQ(m.blockcount(), 8u);
    m.setsize(77);
    m.clearmap();
    EXPECT_EQ(m.matchbits(), 0);
    EXPECT_EQ(m.objsize(), 0u);
    EXPECT_EQ(m.blockcount(), 1u);
    EXPECT_TRUE(m.isvalid());

    tpersistentinfo a = tpersistentinfo::makeatomic(hashcode::null, 4);
    a.update(10);
    EXPECT_EQ(a.blockcount(), 3u);
    std::vector<hashcode> seen;
    blockhashiter it(&a);
    while (!it.atend()) {
        seen.push_back(it.blockhash());
        it.next();
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], a.blockhash(2));
    EXPECT_NE(std::string(it.image().c_str()).find(", block 3, atend)"), std::string::npos);
    EXPECT_NE(std::string(a.image().c_str()).find("atomic 0000000000000000000000000000000000000000 size=10 block[size=4 count=3]"),
              std::string::npos)
        << a.image().c_str();
}

TEST(PersistentId, SequenceWithinASecondAndUniqueAcrossThreads) {
    uclock::use_stepped();
    uclock::set_wall(int64_t(1700000000) * uclock::ns_per_sec);
    const tpersistentid a(tnodeid(0x00020005)), b(tnodeid(0x00020005));
    EXPECT_EQ(a.seqno(), 0);
    EXPECT_EQ(b.seqno(), 1);
    EXPECT_STREQ(b.hash().image().c_str(), golden.at("id_hash").c_str());
    uclock::set_wall(int64_t(1700000001) * uclock::ns_per_sec);
    EXPECT_EQ(tpersistentid(tnodeid(1)).seqno(), 0);

    std::vector<std::vector<tpersistentid>> made(4);
    std::vector<std::thread> threads;
    for (auto& v : made)
        threads.emplace_back([&v] {
            for (int i = 0; i < 200; ++i) v.push_back(tpersistentid(tnodeid(9)));
        });
    for (auto& t : threads) t.join();
    uclock::reset();
    std::set<std::string> images;
    for (const auto& v : made)
        for (const auto& id : v) images.insert(id.image().c_str());
    EXPECT_EQ(images.size(), 800u);
}

}  // namespace
