#include "files/filecache.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/log_capture.h"

namespace {

class FileCache : public testing::Test {
protected:
    void SetUp() override {
        under.newmem(8 * 4096);
        for (uint32_t i = 0; i < under.size(); ++i) under.getbuf()[i] = static_cast<unsigned char>(i / 4096 + i);
        cache.newcache(under);
    }
    filecache& c() { return *static_cast<filecache*>(cache.base()); }
    log_capture log;
    fileref under, cache;
};

TEST_F(FileCache, CountsHitsAndMisses) {
    unsigned char b[100];
    cache->getslice(10, 4, b);
    cache->getslice(2000, 4, b);
    EXPECT_EQ(c().miss_count(), 1);
    EXPECT_EQ(c().hit_count(), 1);
    // Read across a block boundary: 46 bytes of one block and 54 of the next.
    cache->getslice(4050, 100, b);
    EXPECT_EQ(std::memcmp(b, under.getconstbuf() + 4050, 100), 0);
    EXPECT_EQ(c().miss_count(), 2);
    EXPECT_EQ(c().hit_count(), 2);
}

TEST_F(FileCache, EvictsTheLeastRecentlyUsedBlock) {
    unsigned char b[4];
    for (uint32_t blk = 0; blk < 5; ++blk) cache->getslice(blk * 4096, 4, b);
    EXPECT_EQ(c().miss_count(), 5);
    cache->getslice(0, 4, b);
    EXPECT_EQ(c().miss_count(), 6);
    EXPECT_EQ(b[0], under.getconstbuf()[0]);
}

TEST_F(FileCache, WritesBackOnEvictionAndDestruction) {
    cache->setslice(5, 3, "abc");
    EXPECT_NE(std::memcmp(under.getconstbuf() + 5, "abc", 3), 0);  // still in the cache
    cache->setslice(4 * 4096 + 1, 2, "xy");
    cache.clear();
    EXPECT_EQ(std::memcmp(under.getconstbuf() + 5, "abc", 3), 0);
    EXPECT_EQ(std::memcmp(under.getconstbuf() + 4 * 4096 + 1, "xy", 2), 0);
    EXPECT_EQ(log.count("filecache hits=0 misses=2"), 1);
}

TEST_F(FileCache, RangesOutsideAreRefused) {
    unsigned char b[8];
    EXPECT_THROW(cache->getslice(8 * 4096 - 2, 4, b), file_error);
    EXPECT_THROW(cache->setslice(0xFFFFFFFFu, 2, "ab"), file_error);
}

TEST(FileCacheSize, UnderlyingSizeMustBeWholeBlocks) {
    log_capture log;
    fileref u, c;
    u.newmem(5000);
    c.newcache(u);
    EXPECT_EQ(log.count("(fsize & (bufsize - 1)) == 0"), 1);
}

}  // namespace
