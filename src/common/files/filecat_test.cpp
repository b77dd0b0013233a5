#include "files/filecat.h"

#include <gtest/gtest.h>

#include "util/sha1.h"

namespace {

class FileCat : public testing::Test {
protected:
    // Pieces of 10, 20 and 30 bytes; byte i of the whole holds i.
    void SetUp() override {
        for (int i = 0; i < 60; ++i) bytes[i] = static_cast<unsigned char>(i);
        cat.newcat(3);
        cat.append_buf(bytes, 10);
        cat.append_buf(bytes + 10, 20);
        cat.append_buf(bytes + 30, 30);
    }
    unsigned char bytes[60];
    fileref cat;
};

TEST_F(FileCat, ReadsRangesAcrossPieces) {
    unsigned char out[30];
    cat->getslice(5, 30, out);
    EXPECT_EQ(std::memcmp(out, bytes + 5, 30), 0);
    unsigned char all[60];
    cat->getdata(all);
    EXPECT_EQ(std::memcmp(all, bytes, 60), 0);
    hashcode want;
    lowhash::hash_buffer(want, bytes, 60);
    EXPECT_EQ(cat.hash(), want);
    EXPECT_EQ(cat.numpieces(), 3);
    EXPECT_FALSE(cat.contiguous());
    EXPECT_TRUE(cat.contigchildren());
    EXPECT_EQ(*cat.getptr(35), 35);
    EXPECT_EQ(cat->sizecontig(35), 25u);
}

TEST_F(FileCat, WritesRangesAcrossPieces) {
    cat->setslice(8, 4, "abcd");
    cat->zeroslice(28, 4);
    unsigned char out[60];
    cat->getdata(out);
    EXPECT_EQ(std::memcmp(out + 8, "abcd", 4), 0);
    EXPECT_EQ(out[27], 27);
    EXPECT_EQ(out[28] | out[29] | out[30] | out[31], 0);
    EXPECT_EQ(out[32], 32);
}

TEST_F(FileCat, SlicesInsideOnePieceAreThatPiecesOwn) {
    fileref s = cat.getslice_ref(12, 10);
    EXPECT_TRUE(s.image().find("fileslice32[offset=2,size=10") == 0) << s.image().c_str();
    fileref span = cat.getslice_ref(5, 50);
    ASSERT_EQ(span.numchildren(), 3);
    EXPECT_EQ(span.getchild(0).size(), 5u);
    EXPECT_EQ(span.getchild(1).base(), cat.getchild(1).base());  // shared, not copied
    EXPECT_EQ(span.getchild(2).size(), 25u);
    EXPECT_TRUE(cat.getslice_ref(0, 0).isnull());
    EXPECT_EQ(cat.getslice_ref(0, 60).base(), cat.base());
}

TEST_F(FileCat, StaysFlat) {
    fileref outer;
    outer.newcat(1);
    outer.append_file(cat);
    outer.append_file(fileref());
    fileref empty;
    empty.newmem(0);
    outer.append_file(empty);
    EXPECT_EQ(outer.numchildren(), 3);
    EXPECT_EQ(outer.size(), 60u);
    EXPECT_TRUE(outer.image().find("filecat(offset=0, size=60 data=[filemem(10),filemem(20),") == 0);
}

TEST_F(FileCat, RangesOutsideAreRefused) {
    unsigned char out[8];
    EXPECT_THROW(cat->getslice(58, 3, out), file_error);
    EXPECT_THROW(cat->setslice(0xFFFFFFF0u, 0x20, out), file_error);
    EXPECT_THROW(cat->getptr(60), file_error);
    EXPECT_THROW(cat.getslice_ref(59, 2), file_error);
}

TEST(FileCatZero, ConcatenationOfZerosIsNotScanned) {
    fileref c;
    c.newcat(2);
    fileref z;
    z.newzero(8);
    c.append_file(z);
    c.append_file(z);
    EXPECT_FALSE(c.iszero());
}

}  // namespace
