#include "files/fileslice.h"

#include <gtest/gtest.h>

#include <vector>

#include "files/filezero.h"
#include "util/sha1.h"

namespace {

// A non-contiguous source that records the length of every read.
class counting_zero : public filezero {
public:
    explicit counting_zero(uint32_t n, std::vector<uint32_t>* reads) : filezero(n), reads_(reads) {}
    void getslice(uint32_t off, uint32_t n, void* dst) override {
        reads_->push_back(n);
        filezero::getslice(off, n, dst);
    }

private:
    std::vector<uint32_t>* reads_;
};

TEST(FileSlice, HashesANonContiguousSourceIn16KiBReads) {
    struct hcase {
        uint32_t size;
        std::vector<uint32_t> reads;
    };
    const hcase cases[] = {{40000, {16384, 16384, 7232}}, {32768, {16384, 16384}}, {0, {}}};
    for (const hcase& c : cases) {
        std::vector<uint32_t> reads;
        fileref src;
        src.attach(new counting_zero(50000, &reads));
        fileref s;
        s.newslice32(src, 5, c.size);
        const hashcode got = s.hash();
        EXPECT_EQ(reads, c.reads);
        std::vector<unsigned char> zeros(c.size);
        hashcode want;
        lowhash::hash_buffer(want, zeros.data(), zeros.size());
        EXPECT_EQ(got, want);
    }
}

TEST(FileSlice, SliceOfASliceCutsTheSource) {
    fileref src;
    src.newmem(1000);
    fileref s;
    s.newslice32(src, 100, 200);
    fileref t = s.getslice_ref(10, 5);
    fileref back;
    int32_t start = -1;
    ASSERT_TRUE(t->isslice32(back, start));
    EXPECT_EQ(back.base(), src.base());
    EXPECT_EQ(start, 110);
    EXPECT_EQ(t.size(), 5u);
    EXPECT_EQ(t.getconstbuf(), src.getconstbuf() + 110);
}

TEST(FileSlice, TextForms) {
    fileref s;
    s.newslice32(fileref(), 4, 16);
    EXPECT_EQ(s.image(), ustring("fileslice32[offset=4,size=16, data=<null>]"));
    fileref src;
    src.newzero(100);
    fileref big;
    big.newslice(src, 0x80000000LL, 10);
    EXPECT_EQ(big.image(), ustring("fileslice6464[filezero(100),2147483648,10]"));
    fileref mid;
    mid.newslice64(src, 0x80000000LL, 10);
    EXPECT_EQ(mid.image(), ustring("fileslice64[filezero(100),2147483648,10]"));
}

TEST(FileSlice, FactoriesPickTheKindBySize) {
    fileref src;
    src.newzero(0x7FFFFFFF);
    fileref a, b;
    a.newslice(src, 0, 2147483647);
    b.newslice(src, 0, 2147483646);
    EXPECT_TRUE(a.image().find("fileslice6464") == 0);
    EXPECT_TRUE(b.image().find("fileslice32") == 0);
}

TEST(FileSlice, IsZeroLooksOnlyAtItsRange) {
    fileref src;
    src.newmem(100);
    src->clear();
    src.getbuf()[50] = 1;
    fileref in, out;
    in.newslice32(src, 40, 20);
    out.newslice32(src, 60, 20);
    EXPECT_FALSE(in.iszero());
    EXPECT_TRUE(out.iszero());
}

TEST(FileSlice, ReadsAndWritesGoToTheSourceRange) {
    fileref src;
    src.newmem_cstr("0123456789");
    fileref s;
    s.newslice32(src, 3, 4);
    s->setslice(1, 2, "ab");
    EXPECT_EQ(ustring(src), ustring("0123ab6789"));
    unsigned char out[4];
    s->getdata(out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "3ab6");
    s->clear();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(src.getconstbuf()), 10), std::string("012\0\0\0\0" "789", 10));
    EXPECT_EQ(s->absoffset(), 3);
}

// A slice never reaches outside its own range, and one over a buffer never outside the buffer.
TEST(FileSlice, RangesOutsideTheSliceAreRefused) {
    fileref src;
    src.newmem_cstr("0123456789");
    fileref s;
    EXPECT_THROW(s.newslice32(src, 8, 3), file_error);
    EXPECT_THROW(s.newslice(src, 0x7FFFFFFFFFFFFFFFLL, 0x7FFFFFFFFFFFFFFFLL), file_error);
    s.newslice32(src, 2, 4);
    unsigned char out[16];
    EXPECT_THROW(s->getslice(3, 2, out), file_error);
    EXPECT_THROW(s->setslice(0xFFFFFFFFu, 2, "ab"), file_error);
    EXPECT_THROW(s->zeroslice(4, 1), file_error);
    EXPECT_THROW(s->getslice64(0x7FFFFFFFFFFFFFFFLL, 1, out), file_error);
    EXPECT_THROW(s.getslice_ref(2, 3), file_error);
    EXPECT_THROW(s->getptr(5), file_error);
    EXPECT_EQ(ustring(src), ustring("0123456789"));
}

}  // namespace

namespace {

TEST(FileSliceGraph, DescribesTheSourceEdge) {
    fileref src;
    src.newmem(100);
    fileref s;
    s.newslice32(src, 10, 20);
    char* text = nullptr;
    size_t n = 0;
    FILE* f = open_memstream(&text, &n);
    s.dumpgraph(f);
    std::fclose(f);
    const std::string dot(text, n);
    std::free(text);
    EXPECT_NE(dot.find("slice 20 10"), std::string::npos) << dot;
    EXPECT_NE(dot.find("yellow"), std::string::npos);
    EXPECT_NE(dot.find("mem 100"), std::string::npos);
    EXPECT_NE(dot.find("cyan"), std::string::npos);
}

}  // namespace
