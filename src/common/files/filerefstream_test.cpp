#include "files/filerefstream.h"

#include <gtest/gtest.h>

#include "files/filemem.h"
#include "testing/log_capture.h"

namespace {

TEST(FileRefStream, StoredListRoundTrip) {
    fileref f = filerefstream::write_list({7, 8, 9});
    ASSERT_EQ(f.size(), 16u);
    EXPECT_EQ(std::memcmp(f.getconstbuf(), "\3\0\0\0\7\0\0\0\x08\0\0\0\x09\0\0\0", 16), 0);
    std::vector<uint32_t> back;
    EXPECT_TRUE(filerefstream::read_list(f, back));
    EXPECT_EQ(back, (std::vector<uint32_t>{7, 8, 9}));
    std::vector<int32_t> none{5};
    EXPECT_TRUE(filerefstream::read_list(filerefstream::write_list({}), none));
    EXPECT_TRUE(none.empty());
}

// The count comes from the data: a list that announces more values than the file holds is read
// up to the file's end, never beyond.
TEST(FileRefStream, ListReaderStopsAtTheFilesEnd) {
    fileref f;
    f.newmem_copy("\xff\xff\xff\x7f\x01\0\0\0\x02\0", 10);
    std::vector<uint32_t> got;
    EXPECT_FALSE(filerefstream::read_list(f, got));
    EXPECT_EQ(got, (std::vector<uint32_t>{1}));
    fileref tiny;
    tiny.newmem_copy("\x01\0", 2);
    EXPECT_FALSE(filerefstream::read_list(tiny, got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(filerefstream::read_list(fileref(), got));
}

TEST(FileRefStream, CursorAdvancesAndRefusesPastTheEnd) {
    filerefstream out(0);
    uint32_t v = 0x11223344;
    EXPECT_TRUE(out.put32(&v));
    EXPECT_TRUE(out.put16("ab"));
    EXPECT_EQ(out.offset(), 6u);
    EXPECT_EQ(out.file().size(), 6u);
    filerefstream in(out.file());
    uint32_t back = 0;
    EXPECT_TRUE(in.get_int32(back));
    EXPECT_EQ(back, 0x11223344u);
    char two[2];
    EXPECT_TRUE(in.get16(two));
    EXPECT_EQ(std::memcmp(two, "ab", 2), 0);
    EXPECT_FALSE(in.get_int32(back));
    EXPECT_FALSE(in.put_int32(1));  // a window over a target does not grow
    EXPECT_EQ(in.offset(), 6u);
    filerefstream nofile((fileref()));
    EXPECT_TRUE(nofile.put_int32(1));
    EXPECT_EQ(nofile.offset(), 4u);
    EXPECT_FALSE(nofile.get_int32(back));
}

TEST(FileRefStream, CarriesTextsInTheirSerialForm) {
    filerefstream out(0);
    ASSERT_TRUE(ustring("hello").serialize(out));
    ASSERT_TRUE(ustring().serialize(out));
    EXPECT_EQ(out.file().size(), 4u + 5u + 4u);
    filerefstream in(out.file());
    ustring a, b;
    EXPECT_TRUE(a.deserialize(in));
    EXPECT_TRUE(b.deserialize(in));
    EXPECT_EQ(a, ustring("hello"));
    EXPECT_TRUE(b.empty());
    // A count beyond the data is refused before anything is read.
    fileref bad;
    bad.newmem_copy("\xff\0\0\0ab", 6);
    filerefstream badin(bad);
    ustring c;
    EXPECT_FALSE(c.deserialize(badin));
}

// A memory file whose sequential reads deliver at most `left` more bytes.
class short_reader : public filemem {
public:
    short_reader(const void* p, uint32_t n) : filemem(p, n) {}
    int32_t readfilenext(uint32_t n, void* dst) override {
        const uint32_t k = n < size() - pos ? n : size() - pos;
        getslice(pos, k, dst);
        pos += k;
        return static_cast<int32_t>(k);
    }

private:
    uint32_t pos = 0;
};

TEST(BigEndianFields, PutTakeAppendRead) {
    unsigned char b[8];
    put_be32(b, 0x01020304);
    EXPECT_EQ(std::memcmp(b, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(take_be32(b), 0x01020304u);
    EXPECT_EQ(low_byte_be32(b), 4);
    put_be64(b, 0x0102030405060708ULL);
    EXPECT_EQ(take_be64(b), 0x0102030405060708ULL);
    fileref l;
    l.newfilelist_sized(0);
    append_be32(l, 0x0A0B0C0D);
    append_be64(l, 5);
    EXPECT_EQ(std::memcmp(l.getconstbuf(), "\x0a\x0b\x0c\x0d\0\0\0\0\0\0\0\x05", 12), 0);

    fileref src;
    src.attach(new short_reader("\0\0\0\x2a\x01\x02", 6));
    int64_t count = 0;
    uint32_t v = 0;
    EXPECT_TRUE(read_be32(src, v, count));
    EXPECT_EQ(v, 42u);
    EXPECT_FALSE(read_be32(src, v, count));
    EXPECT_EQ(count, 6);
    uint8_t by = 0;
    int64_t none = 0;
    EXPECT_FALSE(read_be_byte(fileref(), by, none));
    EXPECT_EQ(none, -1);
    fileref a, b2;
    a.newmem_cstr("x");
    b2.newmem_cstr("y");
    EXPECT_TRUE(files_differ(a, b2));
}

}  // namespace
