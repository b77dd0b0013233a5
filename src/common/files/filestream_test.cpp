#include "files/filestream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/fileref.h"
#include "paths/direlem.h"
#include "platform/winfile.h"
#include "platform/winsync.h"
#include "testing/output_capture.h"
#include "testing/test_host.h"

namespace {

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 2);
    return s;
}

// All of a stream's bytes by readfilenext, in reads of `step`; false when a read failed.
bool drain(const fileref& f, uint32_t step, std::string& out) {
    std::vector<char> buf(step);
    for (;;) {
        const int32_t n = f->readfilenext(step, buf.data());
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf.data(), static_cast<size_t>(n));
    }
}

class FileStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        data = pattern(300000, 7);
        h.write("vols/c/src.bin", data);
        h.mkdirs("vols/c/out");
    }
    DIRELEM element(const char* path, uint64_t size) {
        DIRELEM e;
        e.set_kind(4);
        e.setpath(upath(path));
        e.set_sizes(size);
        return e;
    }
    test_host h;
    output_capture out;
    std::string data;
};

TEST_F(FileStream, ReadsTheFileOrItsBackupStreamWhole) {
    fileref plain;
    plain.newfilestream("C:\\src.bin", static_cast<int64_t>(data.size()), false, false, 0);
    EXPECT_EQ(plain->desc(), "filestream");
    EXPECT_EQ(plain->size64().offset, static_cast<int64_t>(data.size()));
    std::string got;
    ASSERT_TRUE(drain(plain, 65536, got));
    EXPECT_EQ(got, data);
    EXPECT_FALSE(plain->has_error(2));

    fileref backup;
    backup.newfilestream("C:\\src.bin", static_cast<int64_t>(data.size()), true, false, 0);
    std::string stream;
    ASSERT_TRUE(drain(backup, 4096, stream));
    // Security record, then the data record holding the file's bytes unchanged.
    ASSERT_GT(stream.size(), data.size() + 40);
    EXPECT_EQ(stream[0], 3);
    EXPECT_NE(stream.find(data.substr(0, 1000)), std::string::npos);
    EXPECT_EQ(stream.substr(stream.size() - data.size()), data);

    // Offset reads at any place; a range the file does not hold is an error, never zeros.
    std::vector<char> b(100);
    plain.newfilestream("C:\\src.bin", static_cast<int64_t>(data.size()), false, false, 0);
    plain->getslice(1000, 100, b.data());
    EXPECT_EQ(std::string(b.data(), 100), data.substr(1000, 100));
    EXPECT_THROW(plain->getslice(static_cast<uint32_t>(data.size()) - 50, 100, b.data()), file_error);
}

TEST_F(FileStream, AFailedSequentialReadIsAnErrorAndClosesTheStream) {
    fileref f;
    f.newfilestream("C:\\src.bin", static_cast<int64_t>(data.size()), true, false, 0);
    std::vector<char> buf(4096);
    ASSERT_EQ(f->readfilenext(4096, buf.data()), 4096);
    ASSERT_EQ(::truncate(h.path("vols/c/src.bin").c_str(), 10000), 0);
    int32_t n;
    do n = f->readfilenext(4096, buf.data());
    while (n > 0);
    EXPECT_EQ(n, -1);  // not an end of file
    EXPECT_TRUE(f->has_error(1));
    EXPECT_EQ(out.count(1, "I/O error: Unable to BackupRead(3) \"C:\\src.bin\""), 1);
    EXPECT_EQ(f->readfilenext(4096, buf.data()), 0);  // closed now
}

TEST_F(FileStream, AFileInUseIsReportedAsSuchAndNothingIsPrinted) {
    HANDLE held = CreateFileW(u"C:\\src.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    filestream s;
    s.create(upath("C:\\src.bin"), 10, false, false, false, 0);
    EXPECT_FALSE(s.isopen());
    EXPECT_TRUE(s.has_error(1));
    bool in_use = false;
    EXPECT_FALSE(s.fileopen(0, in_use, 0));
    EXPECT_TRUE(in_use);
    EXPECT_TRUE(out.lines().empty());
    CloseHandle(held);
}

TEST_F(FileStream, RestoreWritesDataAndSkipsNullRunsAsHoles) {
    DIRELEM e = element("C:\\out\\f.bin", 3 * 65536 + (1 << 20));
    filestream s;
    bool lost = false, rename = false;
    s.restorecreate(e, false, false, false, lost, 0, rename);
    ASSERT_TRUE(s.isopen()) << out.lines().size();
    const std::string a = pattern(65536, 1), c = pattern(2 * 65536, 2);
    fileref fa, gap, fc;
    fa.newmem_copy(a.data(), static_cast<uint32_t>(a.size()));
    gap.newnull(1 << 20);
    fc.newmem_copy(c.data(), static_cast<uint32_t>(c.size()));
    EXPECT_EQ(s.writefilenext(fa), 65536);
    EXPECT_EQ(s.writefilenext(gap), 1 << 20);
    EXPECT_EQ(s.writefilenext(fc), 2 * 65536);
    EXPECT_EQ(s.position(), 3 * 65536 + (1 << 20));
    EXPECT_EQ(s.closestream(), 0);
    const std::string got = h.read("vols/c/out/f.bin");
    ASSERT_EQ(got.size(), static_cast<size_t>(3 * 65536 + (1 << 20)));
    EXPECT_EQ(got.substr(0, 65536), a);
    EXPECT_EQ(got.substr(65536, 1 << 20), std::string(1 << 20, '\0'));
    EXPECT_EQ(got.substr(65536 + (1 << 20)), c);
    // The run was never written: python finds the hole where it lies.
    const std::string cmd = "/usr/bin/python3 -c \"import os,sys; fd=os.open(sys.argv[1], os.O_RDONLY); "
                            "print(os.lseek(fd, 0, os.SEEK_HOLE), os.lseek(fd, 65536, os.SEEK_DATA))\" " +
                            h.path("vols/c/out/f.bin");
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(line), "65536 " + std::to_string(65536 + (1 << 20)) + "\n");
}

TEST_F(FileStream, ABusyTargetIsKeptOrRestoredBesideItByPolicy) {
    h.write("vols/c/out/busy.txt", "old contents");
    HANDLE held = CreateFileW(u"C:\\out\\busy.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        DIRELEM e = element("C:\\out\\busy.txt", 4);
        filestream s;
        bool lost = false, rename = false;
        s.restorecreate(e, false, false, false, lost, 0, rename);
        EXPECT_FALSE(s.isopen());
        EXPECT_TRUE(s.has_error(2));
        EXPECT_FALSE(s.has_error(1));
        EXPECT_EQ(out.count(2, "Keeping open file during restore: C:\\out\\busy.txt"), 1);
        EXPECT_EQ(h.read("vols/c/out/busy.txt"), "old contents");
    }
    {
        DIRELEM e = element("C:\\out\\busy.txt", 4);
        e.set_base_mtime(1);  // older than the file on disk
        filestream s;
        bool lost = false, rename = false;
        s.restorecreate(e, false, false, false, lost, 3, rename);
        EXPECT_FALSE(s.isopen());
        EXPECT_EQ(out.count(2, "Keeping existing (open) file because backup isn't newer: C:\\out\\busy.txt"), 1);
    }
    {
        DIRELEM e = element("C:\\out\\busy.txt", 4);
        filestream s;
        bool lost = false, rename = false;
        s.restorecreate(e, false, false, false, lost, 1, rename);
        ASSERT_TRUE(s.isopen());
        EXPECT_TRUE(rename);
        EXPECT_EQ(e.fullpath().getstring(), "C:\\out\\busy(1).txt");
        fileref d;
        d.newmem_cstr("new!");
        EXPECT_EQ(s.writefilenext(d), 4);
        s.closestream();
        EXPECT_EQ(h.read("vols/c/out/busy(1).txt"), "new!");
        EXPECT_EQ(h.read("vols/c/out/busy.txt"), "old contents");
    }
    CloseHandle(held);
}

TEST_F(FileStream, BackupStreamsAreRestoredThroughBackupWrite) {
    fileref src;
    src.newfilestream("C:\\src.bin", static_cast<int64_t>(data.size()), true, false, 0);
    std::string stream;
    ASSERT_TRUE(drain(src, 65536, stream));

    DIRELEM e = element("C:\\out\\copy.bin", data.size());
    filestream s;
    bool lost = false, rename = false;
    s.restorecreate(e, false, true, false, lost, 0, rename);
    ASSERT_TRUE(s.isopen());
    for (size_t at = 0; at < stream.size(); at += 50000) {
        fileref piece;
        const uint32_t k = static_cast<uint32_t>(std::min<size_t>(50000, stream.size() - at));
        piece.newmem_copy(stream.data() + at, k);
        ASSERT_EQ(s.writefilenext(piece), static_cast<int32_t>(k));
    }
    EXPECT_EQ(s.closestream(), 0);
    EXPECT_EQ(h.read("vols/c/out/copy.bin"), data);

    // A first buffer that is no backup stream gets the legacy-filesystem explanation.
    DIRELEM e2 = element("C:\\out\\legacy.bin", 10);
    filestream t;
    t.restorecreate(e2, false, true, false, lost, 0, rename);
    ASSERT_TRUE(t.isopen());
    fileref junk;
    junk.newmem_copy("\x63\x00\x00\x00plain data, no stream", 24);
    EXPECT_EQ(t.writefilenext(junk), -1);
    EXPECT_FALSE(t.isopen());
    EXPECT_EQ(out.count(1, "was backed up from a non-windows or legacy filesystem"), 1);
    EXPECT_EQ(t.writefilenext(junk), 0);
}

TEST_F(FileStream, MailboxStreamsAreNotAvailableOnThisHost) {
    DIRELEM e;
    fileref m;
    m.initmapistream("Mailbox\\Inbox\\item", e, 0);
    EXPECT_EQ(m->desc(), "mapifilestream");
    EXPECT_TRUE(m->has_error(1));
    char b[4];
    EXPECT_EQ(m->readfilenext(4, b), 0);
}

TEST_F(FileStream, NothingIsWrittenThroughALinkOutOfTheRestoreRoot) {
    h.write("vols/c/secret/target.txt", "keep me");
    h.symlink("../secret/target.txt", "vols/c/out/evil.txt");
    h.mkdirs("vols/c/elsewhere");
    h.symlink("../elsewhere", "vols/c/out/sub");
    for (const char* path : {"C:\\out\\evil.txt", "C:\\out\\sub\\f.txt"}) {
        SCOPED_TRACE(path);
        DIRELEM e = element(path, 4);
        e.set_restore_root(upath("C:\\out"));
        filestream s;
        bool lost = false, rename = false;
        s.restorecreate(e, false, false, false, lost, 0, rename);
        if (s.isopen()) {
            fileref d;
            d.newmem_cstr("evil");
            s.writefilenext(d);
            s.closestream();
        }
    }
    EXPECT_EQ(h.read("vols/c/secret/target.txt"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(h.path("vols/c/elsewhere/f.txt")));
}

}  // namespace
