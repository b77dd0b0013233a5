#include "files/filezero.h"

#include <gtest/gtest.h>

#include "files/fileref.h"
#include "testing/log_capture.h"
#include "util/sha1.h"

namespace {

TEST(FileZero, ReadsAndHashesAsZeros) {
    fileref z;
    z.newzero(3);
    hashcode want;
    const unsigned char zeros[3] = {};
    lowhash::hash_buffer(want, zeros, 3);
    EXPECT_EQ(z.hash(), want);
    unsigned char out[3] = {1, 1, 1};
    z->getslice(0, 3, out);
    EXPECT_EQ(out[0] | out[1] | out[2], 0);
    EXPECT_TRUE(z.iszero() && z.isfilezero() && !z.contiguous());
    EXPECT_EQ(*z.getptr(2), 0);
    EXPECT_THROW(z->getslice(2, 2, out), file_error);

    fileref big;
    big.newzero(10000);  // more than one zero block
    std::vector<unsigned char> buf(10000);
    hashcode want2;
    lowhash::hash_buffer(want2, buf.data(), buf.size());
    EXPECT_EQ(big.hash(), want2);
}

TEST(FileZero, SliceIsANewZeroFile) {
    fileref z;
    z.newzero(1000);
    fileref s = z.getslice_ref(100, 50);
    EXPECT_EQ(s.image(), ustring("filezero(50)"));
    EXPECT_NE(s.base(), z.base());
}

TEST(FileNull, IsASinkThatLeavesHoles) {
    log_capture log;
    fileref target;
    target.newmem_cstr("abcdefgh");
    fileref hole;
    hole.newnull(4);
    target->setslice64(2, hole);
    EXPECT_EQ(ustring(target), ustring("abcdefgh"));
    EXPECT_TRUE(hole.isfilenull());
    hole->setslice(0, 4, "wxyz");  // discarded
    unsigned char out[4] = {'k', 'k', 'k', 'k'};
    hole->getslice(0, 4, out);
    EXPECT_EQ(out[0], 'k');
    EXPECT_EQ(log.count("assert error (false)"), 1);
    EXPECT_EQ(hole.image(), ustring("filenull"));
}

}  // namespace
