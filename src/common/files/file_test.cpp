#include "files/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "diag/uexception.h"
#include "files/fileref.h"
#include "files/filesys.h"
#include "host/winpath.h"
#include "testing/log_capture.h"
#include "testing/test_host.h"

namespace {

struct FileTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        winpath::install_name_mapper();
    }
    std::string disk(const std::string& rel) const { return h.drive_c(rel); }
    std::string slurp(const std::string& rel) const { return h.read("vols/c/" + rel); }
    void put(const std::string& rel, const std::string& text) const { h.write("vols/c/" + rel, text); }
    test_host h;
    log_capture log;
};

int err_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const unix_exception& e) {
        return e.error_number();
    }
    return 0;
}

TEST_F(FileTest, WritesAtOffsetsKeepsPositionAndMaxoff) {
    file f;
    ASSERT_TRUE(f.create("C:\\a.bin", O_RDWR, 0644));
    EXPECT_TRUE(f.isopen() && f.isreg() && !f.isreadonly());
    EXPECT_EQ(f.write("0123456789", 10, 100), 10);
    EXPECT_EQ(f.maxoff(), 110u);
    EXPECT_EQ(f.seek(0, SEEK_CUR), 100u);  // left at the offset
    EXPECT_EQ(f.append("", 0), 0);
    EXPECT_EQ(f.maxoff(), 110u);
    EXPECT_EQ(f.append("xy", 2), 2);
    EXPECT_EQ(f.maxoff(), 112u);
    char buf[4] = {};
    EXPECT_EQ(f.pread(4, 108, buf), 4);
    EXPECT_EQ(std::string(buf, 4), "89xy");
    EXPECT_EQ(f.length(), 112u);
    // Seeks past 4 GiB: the result is the low word, maxoff the whole position.
    EXPECT_EQ(f.seek(5LL << 30, SEEK_SET), static_cast<uint32_t>((5LL << 30) & 0xFFFFFFFF));
    EXPECT_EQ(f.maxoff(), 5ULL << 30);
    f.close();
    EXPECT_FALSE(f.isopen());
    EXPECT_NE(f.str().find("fd=0"), std::string::npos);
}

TEST_F(FileTest, DescriptorsAreCloseOnExec) {
    file f;
    ASSERT_TRUE(f.create("C:\\c.bin", O_RDWR, 0644));
    std::string s = f.str().to_std_string();
    auto at = s.find("fd=");
    int fd = std::stoi(s.substr(at + 3));
    EXPECT_GT(fd, 2);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(FileTest, TruncateTakesLengthsAbove2GiB) {
    file f;
    ASSERT_TRUE(f.create("C:\\t.bin", O_RDWR, 0644));
    const int64_t big = (3LL << 30) + 7;  // would be cut (or refused) as a 32-bit length
    f.truncate(big);
    EXPECT_EQ(f.maxoff(), static_cast<uint64_t>(big));
    EXPECT_EQ(f.length(), static_cast<uint64_t>(big));
    EXPECT_EQ(err_of([&] { f.truncate(-1); }), EINVAL);
    EXPECT_EQ(f.length(), static_cast<uint64_t>(big));
}

TEST_F(FileTest, ClosedFileNeverUsesDescriptorZero) {
    file f;  // never opened: no descriptor at all
    char buf[4];
    EXPECT_EQ(err_of([&] { f.read(4, buf); }), EBADF);
    EXPECT_EQ(err_of([&] { f.write("abcd", 4, 0); }), EBADF);
    EXPECT_EQ(err_of([&] { f.truncate(0); }), EBADF);
    EXPECT_EQ(err_of([&] { f.append("a", 1); }), EBADF);
    EXPECT_GE(log.count("isopen()"), 4);
    EXPECT_EQ(f.str(), "[<no file name> fd=0 flags=0 maxoff=0 appending=0]");
    EXPECT_FALSE(f.sparse());
}

TEST_F(FileTest, ShortReadIntoHandleHoldsOnlyTheBytesRead) {
    put("s.bin", "hello");
    file f;
    ASSERT_TRUE(f.open("C:\\s.bin", O_RDONLY));
    EXPECT_TRUE(f.isreadonly());
    fileref data;
    EXPECT_EQ(f.pread(100, 2, data), 3);
    EXPECT_EQ(data.size(), 3u);  // never 100 bytes with a zero tail
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.getconstbuf()), 3), "llo");
    fileref data2;
    EXPECT_EQ(f.read(8, data2), 5);
    EXPECT_EQ(data2.size(), 5u);
    // A read that fails is an error, never zeros or end of file: a folder's descriptor fails with EISDIR.
    h.mkdirs("vols/c/dir");
    file d;
    ASSERT_TRUE(d.open("C:\\dir", O_RDONLY));
    EXPECT_EQ(err_of([&] { d.pread(4, 0, data); }), EISDIR);
}

TEST_F(FileTest, PreallocateWritesEveryPage) {
    file f;
    ASSERT_TRUE(f.create("C:\\p.bin", O_RDWR, 0644));
    f.write("abc", 3, 0);
    f.preallocate(10000);
    std::string s = slurp("p.bin");
    ASSERT_EQ(s.size(), 10000u);
    EXPECT_EQ(s, std::string(10000, '\0'));
    f.sparsestats();
    EXPECT_EQ(log.count("Sparse I/O statistics"), 1);
}

TEST_F(FileTest, HandleWritesCopyNonContiguousFilesPieceByPiece) {
    file f;
    ASSERT_TRUE(f.create("C:\\w.bin", O_RDWR, 0644));
    fileref z;
    z.newzero(40000);
    EXPECT_EQ(f.write(z, 10), 40000);
    EXPECT_EQ(f.length(), 40010u);
    fileref m;
    m.newmem_cstr("tail");
    EXPECT_EQ(f.append(m), 4);
    EXPECT_EQ(slurp("w.bin").substr(40010), "tail");
    EXPECT_EQ(f.write(fileref(), 0), 0);
}

TEST_F(FileTest, AdoptingADescriptorThrows) { EXPECT_THROW(file(5), unix_exception); }

TEST_F(FileTest, RenameMovesTheFileAndKeepsItsNewPath) {
    put("r1", "x");
    file f;
    ASSERT_TRUE(f.open("C:\\r1", O_RDONLY));
    f.rename("C:\\r2");
    EXPECT_EQ(f.path(), "C:\\r2");
    EXPECT_TRUE(h.path("vols/c/r2").size() && std::filesystem::exists(disk("r2")));
}

// ---- filesys ----

TEST_F(FileTest, MoveRenamesAndMovesIntoFolders) {
    put("m1", "one");
    filesys::mv("C:\\m1", "C:\\m2");
    EXPECT_EQ(slurp("m2"), "one");
    h.mkdirs("vols/c/into");
    filesys::mv("C:\\m2", "C:\\into");
    EXPECT_EQ(slurp("into/m2"), "one");
}

TEST_F(FileTest, MoveNeverReplacesOrBlocksOnTheDestination) {
    put("src", "new");
    put("old", "keep");
    EXPECT_EQ(err_of([&] { filesys::mv("C:\\src", "C:\\old"); }), EEXIST);
    EXPECT_EQ(slurp("old"), "keep");
    // A FIFO would block an open for writing until a reader came: the move must not open it.
    ASSERT_EQ(::mkfifo(disk("fifo").c_str(), 0600), 0);
    EXPECT_EQ(err_of([&] { filesys::mv("C:\\src", "C:\\fifo"); }), EEXIST);
    struct stat st;
    ASSERT_EQ(::lstat(disk("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(slurp("src"), "new");
}

TEST_F(FileTest, MoveRefusesEmptyTexts) {
    EXPECT_EQ(err_of([&] { filesys::mv("", "C:\\x"); }), EPERM);
    EXPECT_EQ(err_of([&] { filesys::mv("C:\\x", ""); }), EPERM);
    EXPECT_EQ(log.count("filesys::mv"), 2);
}

TEST_F(FileTest, HelpersFailWithTheSystemsError) {
    filesys::mkdir("C:\\newdir");
    EXPECT_TRUE(std::filesystem::is_directory(disk("newdir")));
    EXPECT_EQ(err_of([&] { filesys::mkdir("C:\\newdir"); }), EEXIST);
    EXPECT_EQ(err_of([&] { filesys::unlink("C:\\missing"); }), ENOENT);
    put("gone", "x");
    filesys::unlink("C:\\gone");
    EXPECT_FALSE(std::filesystem::exists(disk("gone")));
    EXPECT_EQ(err_of([&] { filesys::link("a", "b"); }), ENOSYS);
    EXPECT_EQ(err_of([&] { filesys::symlink("a", "b"); }), ENOSYS);
    EXPECT_EQ(err_of([&] { filesys::chown("a", 1, 2); }), ENOSYS);
    EXPECT_EQ(err_of([&] { filesys::mknod("a", 1, 2); }), ENOSYS);
    EXPECT_EQ(err_of([&] { filesys::punch_holes("a"); }), ENOSYS);
    EXPECT_TRUE(filesys::list("C:\\").empty());
}

}  // namespace

#include "files/filestats.h"

namespace {

TEST(FileStatsRef, SharesOneObjectAndGivesItsPath) {
    filestatsref none;
    EXPECT_EQ(none.path(), ustring(""));
    filestatsref s(nullptr, upath("C:/data/a.txt"), 7);
    filestatsref copy = s;
    EXPECT_EQ(copy.get(), s.get());
    EXPECT_EQ(s->refcount(), 2);
    EXPECT_EQ(copy.path(), ustring("C:\\data\\a.txt"));
    EXPECT_EQ(copy->number(), 7);
}

}  // namespace
