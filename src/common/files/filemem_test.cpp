#include "files/filemem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "files/fileref.h"
#include "testing/log_capture.h"

namespace {

filelist& list_of(const fileref& f) { return *static_cast<filelist*>(f.base()); }

TEST(FileList, GrowsByHalfFromItsBlockSize) {
    fileref f;
    f.newfilelist_sized(0);
    EXPECT_EQ(list_of(f).capacity_bytes(), 32768);
    EXPECT_EQ(f.size(), 0u);
    std::vector<unsigned char> bytes(40000, 7);
    f.append_buf(bytes.data(), 40000);
    EXPECT_EQ(f.size(), 40000u);
    EXPECT_EQ(list_of(f).capacity_bytes(), 60000);
    EXPECT_EQ(f.image(), ustring("filelist(40000 of 60000)"));
    EXPECT_EQ(std::memcmp(f.getconstbuf(), bytes.data(), 40000), 0);
}

TEST(FileList, GrowsByWholeStepsWhenAsked) {
    fileref f;
    f.newfilelist_sized(100);
    list_of(f).set_grow_by_half(false);
    f.append_buf(nullptr, 250);
    EXPECT_EQ(list_of(f).capacity_bytes(), 300);
}

TEST(FileList, WritesAndReservationsExtendTheFile) {
    fileref f;
    f.newfilelist_sized(0);
    f->setslice(10, 5, "abcde");
    EXPECT_EQ(f.size(), 15u);
    f.append_buf(nullptr, 8);  // reserves
    EXPECT_EQ(f.size(), 23u);
    f.append_int32(0x04030201);
    f.append_byte(9);
    const unsigned char* b = f.getconstbuf();
    EXPECT_EQ(std::memcmp(b + 10, "abcde", 5), 0);
    EXPECT_EQ(std::memcmp(b + 23, "\x01\x02\x03\x04\x09", 5), 0);
}

TEST(FileList, AppendsASliceOfItselfUnderItsOwnLock) {
    fileref f;
    f.newfilelist_sized(4);
    f.append_cstr("abcd");
    f.append_file(f.getslice_ref(1, 2));
    ustring t(f);
    EXPECT_EQ(t, ustring("abcdbc"));
}

TEST(FileList, SeveralThreadsAppend) {
    fileref f;
    f.newfilelist_sized(16);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&f, t] {
            for (int i = 0; i < 1000; ++i) f.append_byte(static_cast<uint8_t>('a' + t));
        });
    for (auto& t : ts) t.join();
    ASSERT_EQ(f.size(), 4000u);
    int counts[4] = {};
    for (uint32_t i = 0; i < 4000; ++i) ++counts[f.getconstbuf()[i] - 'a'];
    for (int c : counts) EXPECT_EQ(c, 1000);
}

TEST(FileMem, ConstructorsAndQueries) {
    fileref f;
    f.newmem_cstr("abc");
    EXPECT_EQ(f.size(), 3u);
    EXPECT_EQ(f.image(), ustring("filemem(3)"));
    EXPECT_FALSE(f.iszero());
    f->clear();
    EXPECT_TRUE(f.iszero());
    fileref e;
    e.newmem(0);
    EXPECT_TRUE(e.iszero());
    fileref v;
    char mem[4] = {'w', 'x', 'y', 'z'};
    v.newmemview(mem, 4);
    v->setslice(1, 1, "!");
    EXPECT_EQ(mem[1], '!');  // a view writes through to the caller's memory
    EXPECT_EQ(v.image(), ustring("filememview"));
    fileref c;
    c.newmem_copyof(v);
    EXPECT_TRUE(c.isequal(v));
    EXPECT_NE(c.getconstbuf(), v.getconstbuf());
}

// Every range into a memory file is checked in 64-bit arithmetic; a refused range changes nothing.
TEST(FileMem, RangesOutsideTheFileAreRefused) {
    struct range {
        uint32_t off, n;
    };
    const range bad[] = {{0, 11}, {10, 1}, {11, 0}, {5, 0xFFFFFFFFu}, {0xFFFFFFFFu, 2}, {0x80000000u, 0x80000000u}};
    log_capture log;
    fileref f;
    f.newmem_cstr("0123456789");
    unsigned char out[16] = {};
    for (const range& r : bad) {
        SCOPED_TRACE(testing::Message() << r.off << "+" << r.n);
        EXPECT_THROW(f->getslice(r.off, r.n, out), file_error);
        EXPECT_THROW(f->setslice(r.off, r.n, "xxxxxxxxxxxxxxxx"), file_error);
        EXPECT_THROW(f->zeroslice(r.off, r.n), file_error);
    }
    EXPECT_THROW(f->getptr(11), file_error);
    EXPECT_EQ(ustring(f), ustring("0123456789"));
    EXPECT_GE(log.count("outside size 10"), 1);
    // The edges themselves are fine.
    f->getslice(10, 0, out);
    f->getslice(0, 10, out);
    EXPECT_EQ(f->getptr(10), f.getbuf() + 10);
}

// A file whose may-fail allocation failed keeps its size but refuses every access to its bytes.
TEST(FileMem, FileWithoutBufferRefusesAccess) {
    log_capture log;
    fileref f;
    f.newmem_mayfail(16);
    // Stand in for a failed allocation: a view of no memory with a size.
    fileref g;
    g.attach(new filememview(nullptr, 16));
    unsigned char out[4];
    EXPECT_THROW(g->getslice(0, 4, out), file_error);
    EXPECT_THROW(g->clear(), file_error);
    EXPECT_THROW(g.hash(), file_error);
    EXPECT_THROW(f->setslice(0, 4, nullptr), file_error);
    // Comparisons read the bytes too.
    fileref same;
    same.newmem(16);
    EXPECT_THROW(g.isequal(same), file_error);
    EXPECT_THROW(same.isless(g), file_error);
}

TEST(FileMem, ListWritesBeyondTheLargestFileAreRefused) {
    fileref f;
    f.newfilelist_sized(0);
    EXPECT_THROW(f->setslice(0x7FFFFFFFu, 2, "ab"), file_error);
    EXPECT_THROW(f->setslice(0xFFFFFFFFu, 2, "ab"), file_error);
    EXPECT_EQ(f.size(), 0u);
}

}  // namespace
