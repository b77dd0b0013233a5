// The disk kinds: filedisk, filemap, filefile and their factories, over a simulated host.
#include "files/filedisk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "diag/uexception.h"
#include "files/file.h"
#include "files/filefile.h"
#include "files/filemap.h"
#include "files/fileref.h"
#include "host/winpath.h"
#include "platform/winfile.h"
#include "platform/winsync.h"
#include "testing/log_capture.h"
#include "testing/test_host.h"
#include "util/sha1.h"

namespace {

struct DiskTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        winpath::install_name_mapper();
    }
    std::string disk(const std::string& rel) const { return h.drive_c(rel); }
    std::string slurp(const std::string& rel) const { return h.read("vols/c/" + rel); }
    void put(const std::string& rel, const std::string& text) const { h.write("vols/c/" + rel, text); }
    static std::string text(const fileref& f) {
        std::string s(f.size(), '\0');
        f->getslice(0, f.size(), s.data());
        return s;
    }
    test_host h;
    log_capture log;
};

TEST_F(DiskTest, ReadsWritesAndAppendsAtOffsets) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        {
            fileref d;
            d.newdisk("C:\\d.bin", 0, 1, false, keep);
            ASSERT_FALSE(d.has_error(0));
            d->setslice64(fileoffset(5), 3, "abc");
            d->append("xyz", 3);
            fileref m;
            m.newzero(2);
            d->append(m);  // not contiguous: copied piece by piece
            EXPECT_EQ(d.size64(), 5);  // disksize was 0 when made: appends start there
        }  // a file written is shared with no one while it is open
        EXPECT_EQ(slurp("d.bin"), std::string("xyz\0\0abc", 8));
        fileref r;
        r.newdisk("C:\\d.bin", 0);
        EXPECT_EQ(r.size(), 8u);
        EXPECT_EQ(text(r), std::string("xyz\0\0abc", 8));
        EXPECT_EQ(r.image(), "filedisk(8 bytes)");
        // Sequential reads; a file opened around each operation starts again at 0.
        char buf[4] = {};
        EXPECT_EQ(r.readfilenext(4, buf), 4);
        EXPECT_EQ(r.readfilenext(8, buf), 4);
        EXPECT_EQ(r.readfilenext(8, buf), 0);
        hashcode want, got;
        lowhash::hash_buffer(want, "xyz\0\0abc", 8);
        EXPECT_EQ(r.hash(), want);
    }
}

TEST_F(DiskTest, ReadPastTheEndOrOfAMissingFileIsAnErrorNeverZeros) {
    put("short", "12345");
    fileref d;
    d.newdisk("C:\\short", 100, 0, false, true);  // taken to be 100 bytes: the file holds 5
    std::vector<char> buf(100, 'Q');
    EXPECT_THROW(d->getslice64(fileoffset(0), 100, buf.data()), file_error);
    EXPECT_TRUE(d.has_error(0));
    EXPECT_THROW(d->getdata(buf.data()), file_error);

    fileref missing;
    missing.newdisk("C:\\missing", 0);
    EXPECT_TRUE(missing.has_error(0) && missing.has_error(6));
    EXPECT_THROW(missing->getslice64(fileoffset(0), 4, buf.data()), file_error);
    EXPECT_EQ(missing.readfilenext(4, buf.data()), -1);
}

TEST_F(DiskTest, WritesInPiecesAndZeroSlices) {
    fileref d;
    d.newdisk("C:\\big", 0, 1, false, true);
    std::vector<unsigned char> data(3 * 1024 * 1024 + 1);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    d->setslice64(fileoffset(10), static_cast<uint32_t>(data.size()), data.data());
    std::string s = slurp("big");
    ASSERT_EQ(s.size(), data.size() + 10);
    EXPECT_EQ(0, std::memcmp(s.data() + 10, data.data(), data.size()));
    d->zeroslice(0, 40000);
    s = slurp("big");
    EXPECT_EQ(s.substr(0, 40000), std::string(40000, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(s[40000]), data[40000 - 10]);
}

TEST_F(DiskTest, RestoreTargetIsSizedAndGetsItsTimeWhenDone) {
    DIRELEM e;
    e.set_nominalsize(12345);
    e.set_base_mtime(1000000000);
    {
        fileref d;
        d.newdisk("C:\\restored", e);
        EXPECT_FALSE(d.has_error(0));
        d->setslice64(fileoffset(0), 2, "hi");
    }
    struct stat st;
    ASSERT_EQ(::stat(disk("restored").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 12345);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(platform::filetime_from_unix(1000000000), 126444736000000000ULL);
}

TEST_F(DiskTest, MapsForReadingWithinTheFileOnly) {
    put("m.bin", "mapped bytes");
    fileref m;
    m.newfilemap("C:\\m.bin", 12);
    ASSERT_FALSE(m.has_error(0));
    EXPECT_EQ(text(m), "mapped bytes");
    EXPECT_EQ(m.readfile(1, 0, nullptr), -1);
    EXPECT_EQ(log.count("does not support dual access"), 1);
    // Asked for more than the file holds: refused, never a view whose tail faults when read.
    fileref past;
    past.newfilemap("C:\\m.bin", 4096 * 3);
    EXPECT_TRUE(past.has_error(0));
    EXPECT_EQ(past.getconstbuf(), nullptr);
    // A size no memory file holds is refused whole, never mapped cut to 32 bits.
    fileref huge;
    huge.newfilemap("C:\\m.bin", (4LL << 30) + 12);
    EXPECT_TRUE(huge.has_error(0));
    fileref none;
    none.newfilemap("C:\\nothing-here", 0);
    EXPECT_FALSE(none.has_error(0));
    fileref missing;
    missing.newfilemap("C:\\nothing-here", 10);
    EXPECT_TRUE(missing.has_error(0));
}

TEST_F(DiskTest, MapsRestoredFilesForWriting) {
    DIRELEM e;
    e.set_nominalsize(6);
    e.set_base_mtime(1000000000);
    {
        fileref m;
        m.newfilemap("C:\\w.bin", e, false);
        ASSERT_FALSE(m.has_error(0));
        m->setslice(0, 6, "filled");
        EXPECT_TRUE(m.commit());
    }
    EXPECT_EQ(slurp("w.bin"), "filled");
    struct stat st;
    ASSERT_EQ(::stat(disk("w.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // keep over an existing empty file: zero-filled; over bytes: they stay.
    put("empty", "");
    {
        fileref m;
        m.newfilemap("C:\\empty", e, true);
        ASSERT_FALSE(m.has_error(0));
        EXPECT_TRUE(m.iszero());
    }
    {
        fileref m;
        m.newfilemap("C:\\w.bin", e, true);
        EXPECT_EQ(text(m), "filled");
    }
    DIRELEM big;
    big.set_nominalsize(5ULL << 30);
    fileref m;
    m.newfilemap("C:\\huge", big, false);
    EXPECT_TRUE(m.has_error(0));
}

TEST_F(DiskTest, FileFileReadsAndLoadsCopies) {
    put("f.bin", std::string(1000, 'a'));
    file f;
    ASSERT_TRUE(f.open("C:\\f.bin", O_RDONLY));
    fileref ff;
    ff.newfilefile(f);
    EXPECT_EQ(ff.size(), 1000u);
    EXPECT_FALSE(ff.contiguous());
    char buf[10];
    ff->getslice(990, 10, buf);
    EXPECT_THROW(ff->getslice(995, 10, buf), file_error);  // the file ends first: never zeros
    EXPECT_TRUE(ff->inmemory(true, true, false, 100));     // the mapping of an open file fails: copied
    EXPECT_EQ(ff.size(), 100u);
    EXPECT_TRUE(ff.contiguous());
    EXPECT_THROW(ff->getslice(95, 10, buf), file_error);
    EXPECT_EQ(log.count("offset(95) + size(10) > memsize(100)"), 1);
    EXPECT_TRUE(ff->inmemory(false, false, false, 0));
    EXPECT_EQ(ff.size(), 1000u);

    fileref fm;
    fm.newfilefilemap(f);
    EXPECT_TRUE(fm.has_error(0));
}

TEST_F(DiskTest, FileFileLoadFailsWhenTheFileShrinks) {
    put("s.bin", std::string(1000, 'b'));
    file f;
    ASSERT_TRUE(f.open("C:\\s.bin", O_RDONLY));
    // The length is taken, then the file loses its tail before the bytes are read.
    struct shrinking : file {
        explicit shrinking(const file& o, std::string p) : file(o), path_(std::move(p)) {}
        uint64_t length() override {
            uint64_t n = file::length();
            ::truncate(path_.c_str(), 400);
            return n;
        }
        std::string path_;
    } s(f, disk("s.bin"));
    fileref ff;
    ff.newfilefile(s);
    EXPECT_FALSE(ff->inmemory(true, false, false, 0));  // never a copy with 600 zero bytes
    EXPECT_EQ(log.count("filefile::inmemory failed"), 1);
    EXPECT_FALSE(ff.contiguous());
}

TEST_F(DiskTest, CreateFileResolvesBelowTheVolumeAndNeverFollowsOut) {
    // A link out of the volume is not followed by the kernel: the open fails.
    h.symlink("/etc/passwd", "vols/c/out");
    HANDLE x = CreateFileW(u"C:\\out", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(x, INVALID_HANDLE_VALUE);
    HANDLE n = CreateFileW(u"C:\\new", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(n, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(u"C:\\NEW", GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(n, "abcdef", 6, &done, nullptr));
    EXPECT_EQ(done, 6u);
    LARGE_INTEGER at;
    at.QuadPart = 2;
    EXPECT_TRUE(SetFilePointerEx(n, at, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(n));
    EXPECT_EQ(GetFileSize(n, nullptr), 2u);
    char buf[8];
    OVERLAPPED o;
    EXPECT_TRUE(ReadFile(n, buf, 8, &done, &o));
    EXPECT_EQ(done, 2u);
    EXPECT_TRUE(CloseHandle(n));
    EXPECT_FALSE(ReadFile(n, buf, 8, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A FIFO never holds the open up.
    ASSERT_EQ(::mkfifo(disk("fifo").c_str(), 0600), 0);
    HANDLE f = CreateFileW(u"C:\\fifo", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
}

TEST_F(DiskTest, ShareModesRefuseConflictingOpensUntilClosed) {
    put("shared", "data");
    struct row {
        DWORD access1, share1, access2, share2;
        bool ok;
    };
    const row rows[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},   // the first refuses readers
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},       // ... and writers
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},  // the second refuses the writer
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.access1 << " " << r.share1 << " " << r.access2 << " " << r.share2);
        HANDLE a = CreateFileW(u"C:\\shared", r.access1, r.share1, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = CreateFileW(u"C:\\shared", r.access2, r.share2, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, r.ok);
        if (b == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            CloseHandle(b);
        }
        CloseHandle(a);
        // Once closed, the file is free again.
        HANDLE c = CreateFileW(u"C:\\shared", r.access2, r.share2, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(c, INVALID_HANDLE_VALUE);
        CloseHandle(c);
    }
    // A refused CREATE_ALWAYS leaves the file as it was.
    HANDLE a = CreateFileW(u"C:\\shared", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(CreateFileW(u"C:\\shared", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(slurp("shared"), "data");
    CloseHandle(a);
    // A disk file written (no sharing) keeps readers out while it is open.
    {
        fileref w;
        w.newdisk("C:\\shared", -1, 1, false, true);
        fileref r;
        r.newdisk("C:\\shared", 0);
        EXPECT_TRUE(r.has_error(0));
    }
    fileref r;
    r.newdisk("C:\\shared", 0);
    EXPECT_FALSE(r.has_error(0));
}

}  // namespace
