#include "files/filebase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "files/fileref.h"
#include "testing/log_capture.h"
#include "util/sha1.h"

namespace {

fileref mem(const void* p, uint32_t n) {
    fileref f;
    f.newmem_copy(p, n);
    return f;
}

TEST(FileOffset, NarrowingAndText) {
    log_capture log;
    EXPECT_EQ(fileoffset(0xFFFFFFFFLL).to32(), 0xFFFFFFFFu);
    EXPECT_EQ(log.count("fileoffset problem"), 0);
    fileoffset(0x100000000LL).to32();
    EXPECT_EQ(log.count("fileoffset problem"), 1);
    EXPECT_EQ(fileoffset(fileoffset::unknown).str(), ustring("-1"));
    EXPECT_EQ(fileoffset(7).divide(2), 3);
}

TEST(FileBase, SliceOfTheWholeIsTheSameObject) {
    fileref f = mem("abcd", 4);
    EXPECT_EQ(f.getslice_ref(0, 4).base(), f.base());
    EXPECT_EQ(f.slice(0, 4).base(), f.base());
    fileref s = f.getslice_ref(0, 3);
    EXPECT_TRUE(s.image().find("fileslice32") == 0);
}

TEST(FileBase, SizeQueries) {
    fileref f = mem("abcd", 4), e = mem("", 0);
    EXPECT_EQ(f->sizecontig(1), 3u);
    EXPECT_EQ(f->sizecontig(4), 0u);
    EXPECT_EQ(f.numpieces(), 1);
    EXPECT_EQ(e.numpieces(), 0);
    fileref z;
    z.newzero(8);
    EXPECT_EQ(z->sizecontig(0), 0u);
}

TEST(FileBase, HexTexts) {
    const unsigned char b[] = {1, 2, 255, 0, 0, 10, 11, 12, 13, 14};
    fileref f = mem(b, sizeof b);
    EXPECT_EQ(f->hexbytes(3), ustring("01.02.ff"));
    EXPECT_EQ(f->hexbytes(0), ustring(""));
    EXPECT_EQ(mem("", 0)->hexbytes(5), ustring(""));
    EXPECT_EQ(f->hexrange(3, 5), ustring("(3 from 5)0a.0b.0c"));
    EXPECT_EQ(f->hexrange(4, 100), ustring("(0 from 10)"));
}

TEST(FileBase, BriefHexDumpCountsZeroLines) {
    log_capture log;
    std::vector<unsigned char> zeros(100);
    mem(zeros.data(), 100)->hexdump(true, "t");
    EXPECT_EQ(log.count("filebase::hexdump (t) 100 bytes"), 1);
    EXPECT_EQ(log.count("{80 zeros}"), 1);
    EXPECT_EQ(log.count("hexdump truncated with 20 bytes remaining"), 1);
    log.clear();
    mem("Hi\x01", 3)->hexdump(false, "u");
    EXPECT_EQ(log.count("{    0}: 48 69 01"), 1);
    EXPECT_EQ(log.count("Hi."), 1);
    fileref z;
    z.newzero(9);
    z->hexdump(false, "z");
    EXPECT_EQ(log.count("filezero instance with 9 zeros"), 1);
}

TEST(FileBase, OffsetsBeyond32BitsAreRefused) {
    log_capture log;
    fileref f = mem("abcd", 4);
    fileref z;
    z.newzero(4);
    EXPECT_THROW(f->setslice64(0x100000000LL, 1, "x"), file_error);
    EXPECT_EQ(log.count("fileoffset problem"), 1);
    unsigned char out[4];
    EXPECT_THROW(z->getslice64(0x100000000LL, 1, out), file_error);
    EXPECT_EQ(ustring(f), ustring("abcd"));
}

TEST(FileBase, FileFormOfSetSlice64WritesAnyKind) {
    fileref target = mem("abcdefgh", 8);
    fileref cat;
    cat.newcat(2);
    cat.append_buf("XY", 2);
    cat.append_buf("Z", 1);
    target->setslice64(1, cat);
    fileref zeros;
    zeros.newzero(2);
    target->setslice64(5, zeros);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.getconstbuf()), 8), std::string("aXYZe\0\0h", 8));
}

TEST(FileBase, XorFileReadsASourceWithoutOneBuffer) {
    // The sources answer contiguous() false: a concatenation of two parts and a run of zeros.
    fileref cat;
    cat.newcat(2);
    cat.append_file(mem("\x0f\x0f", 2));
    cat.append_file(mem("\xf0", 1));
    ASSERT_FALSE(cat.contiguous());
    fileref f = mem("\x01\x02\x03", 3);
    f->xorfile(cat.base());
    EXPECT_EQ(std::memcmp(f.getconstbuf(), "\x0e\x0d\xf3", 3), 0);
    fileref z;
    z.newzero(3);
    f->xorfile(z.base());
    EXPECT_EQ(std::memcmp(f.getconstbuf(), "\x0e\x0d\xf3", 3), 0);
}

TEST(FileBase, HashIsSha1OfTheContents) {
    fileref f = mem("abc", 3);
    hashcode want;
    lowhash::hash_buffer(want, "abc", 3);
    EXPECT_EQ(f.hash(), want);
    log_capture log;
    f->checkhash(want);
    EXPECT_EQ(log.count("assert error"), 0);
    f->checkhash(hashcode::null);
    EXPECT_EQ(log.count("memcmp(&cur, &res, sizeof(hashcode))==0"), 1);
}

TEST(FileBase, ZeroRuns) {
    struct zcase {
        std::vector<unsigned char> bytes;
        uint32_t front, back;
    };
    std::vector<unsigned char> long_mid(64);
    long_mid[33] = 1;
    std::vector<unsigned char> long_zero(40);
    const zcase cases[] = {
        {{}, 0, 0}, {{0, 0, 1, 0}, 2, 1}, {{1, 0, 0, 0, 0}, 0, 4}, {long_mid, 33, 30}, {long_zero, 40, 40},
    };
    for (const zcase& c : cases) {
        const uint32_t n = static_cast<uint32_t>(c.bytes.size());
        // Unaligned starts take the byte-wise path to alignment.
        for (size_t shift = 0; shift < 8; ++shift) {
            std::vector<unsigned char> buf(n + shift + 8);
            std::copy(c.bytes.begin(), c.bytes.end(), buf.begin() + static_cast<long>(shift));
            EXPECT_EQ(zerorun(buf.data() + shift, n, true), c.front);
            EXPECT_EQ(zerorun(buf.data() + shift, n, false), c.back);
        }
        EXPECT_EQ(iszerobuf(c.bytes.data(), n), c.front == n);
    }
}

// The C-stream copies move every byte or refuse.
TEST(FileBase, StreamCopiesAreChecked) {
    log_capture log;
    std::vector<unsigned char> bytes(40000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    FILE* tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    mem(bytes.data(), 40000)->writestream(tmp);
    std::rewind(tmp);
    fileref back;
    back.newmem(40000);
    back->readstream(tmp);
    EXPECT_TRUE(back.isequal(mem(bytes.data(), 40000)));
    // One byte more than the stream holds: a short read.
    std::rewind(tmp);
    fileref more;
    more.newmem(40001);
    EXPECT_THROW(more->readstream(tmp), file_error);
    std::fclose(tmp);
    // A stream opened for reading refuses every write.
    FILE* ro = std::fopen("/dev/null", "r");
    ASSERT_NE(ro, nullptr);
    EXPECT_THROW(mem("abc", 3)->writestream(ro), file_error);
    std::fclose(ro);
    EXPECT_GE(log.count("short read"), 1);
}

}  // namespace
