#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "diag/xflag.h"
#include "paths/direlem.h"
#include "platform/reparsepoints.h"
#include "platform/secdesc.h"
#include "platform/winmeta.h"
#include "strings/uwstring.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/test_host.h"

namespace {

uwstring wide(const char* s) { return ustring(s).to_wide(); }

constexpr uint64_t ft_2020 = 132223104000000000ull;  // 2020-01-01 00:00 UTC

class DirelemDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.ok()) << host.error();
        host.write("vols/c/dir/a.txt", "hello world");
        host.mkdirs("vols/c/dir/sub");
        FILETIME t{DWORD(ft_2020), DWORD(ft_2020 >> 32)};
        HANDLE h = CreateFileW(wide("C:\\dir\\a.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(h, &t, &t, &t));
        CloseHandle(h);
        ASSERT_TRUE(SetFileAttributesW(wide("C:\\dir\\a.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    }
    void TearDown() override {
        DIRELEM::ignoreacls = false;
        ReparsePoints::SetRestoreOptions(reparse_restore_options());
    }
    test_host host;
};

TEST_F(DirelemDisk, FileGetsAttributesSizesTimesVolumeFactsAndModeWithoutDescriptor) {
    DIRELEM e(upath("C:\\dir\\a.txt"), false);
    EXPECT_FALSE(e.never_equal());
    EXPECT_EQ(e.name(), ustring("a.txt"));
    EXPECT_EQ(e.file_size(), 11u);
    EXPECT_EQ(e.get_nominalsize(), 11u);
    EXPECT_EQ(e.get_base_mtime(), 1577836800u);
    EXPECT_TRUE(e.is_hidden());
    EXPECT_FALSE(e.is_directory());
    EXPECT_EQ(e.get_ntattrs() & 0x22u, 0x22u);
    EXPECT_EQ(e.get_kind(), 4);
    EXPECT_EQ(e.get_fstype(), 2);              // fixed drive
    EXPECT_EQ(e.get_extbits() & 0x18, 0x18);   // persistent ACLs, named streams
    EXPECT_TRUE(e.has_stat());
    EXPECT_EQ(e.get_mode(), 0777);
    EXPECT_EQ(e.security_size(), 0u);          // files keep no descriptor unless encrypted
    uint64_t m = 0, c = 0, a = 0;
    ASSERT_TRUE(e.get_ext64_times(m, c, a));
    EXPECT_EQ(m, ft_2020);
    EXPECT_EQ(c, ft_2020);
    EXPECT_EQ(a, ft_2020);
}

TEST_F(DirelemDisk, DirectoryKeepsItsDescriptorAndIds) {
    DIRELEM e(upath("C:\\dir\\sub"), false);
    ASSERT_FALSE(e.never_equal());
    EXPECT_TRUE(e.is_directory());
    const std::string want = secdesc::default_descriptor();
    ASSERT_EQ(e.security_size(), want.size());
    std::string got(want.size(), '\0');
    e.get_security()->getslice(0, uint32_t(got.size()), got.data());
    EXPECT_EQ(got, want);
    EXPECT_EQ(e.get_uid(), 544u);  // Administrators
    EXPECT_EQ(e.get_gid(), 18u);   // SYSTEM
}

TEST_F(DirelemDisk, IgnoredAclsGiveDefaultsButKeepDerivedBits) {
    DIRELEM::ignoreacls = true;
    DIRELEM e(upath("C:\\dir\\a.txt"), false);
    EXPECT_EQ(e.get_mode(), 0x1ff);
    EXPECT_EQ(e.get_uid(), 0u);
    EXPECT_EQ(e.get_ntattrs(), 0u);
    EXPECT_TRUE(e.is_hidden());
    EXPECT_EQ(e.file_size(), 11u);
}

TEST_F(DirelemDisk, MissingFileSetsTheNeverEqualMark) {
    DIRELEM e(upath("C:\\dir\\missing.txt"), false);
    EXPECT_TRUE(e.never_equal());
    DIRELEM f;
    EXPECT_FALSE(f.initialize_frompath(upath("C:\\dir\\missing.txt"), false));
    EXPECT_TRUE(f.initialize_frompath(upath("C:\\dir\\a.txt"), false));
    EXPECT_FALSE(f.never_equal());
}

TEST_F(DirelemDisk, RootsAndDesignators) {
    {
        DIRELEM e(upath("C:"), false);
        EXPECT_TRUE(e.is_volume_root());
        EXPECT_TRUE(e.fullpath().hastrailingsep());
        EXPECT_TRUE(e.is_directory());
        EXPECT_TRUE(e.is_drive_designator());
        EXPECT_EQ(e.get_mode(), 0x1ff);
    }
    {
        DIRELEM e(upath("C:\\dir"), false);
        EXPECT_FALSE(e.is_volume_root());
        EXPECT_FALSE(e.is_drive_designator());
    }
    {
        DIRELEM e(upath("\\\\HV1"), false);
        EXPECT_EQ(e.name(), ustring("HV1"));
        EXPECT_EQ(e.get_kind(), 3);
        EXPECT_TRUE(e.is_directory());
        EXPECT_TRUE(e.has_designator(7));
        EXPECT_TRUE(e.is_drive_designator());
    }
    {
        DIRELEM e(upath(ustring("\\\\?\\Volume") + test_host::guid_c + "\\dir"), false);
        EXPECT_TRUE(e.has_designator(8));
        EXPECT_NE(e.fullpath().getelement(0), ustring("?"));
        EXPECT_FALSE(e.never_equal());
    }
    {
        DIRELEM e(upath("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\dir"), false);
        EXPECT_TRUE(e.has_designator(9));
    }
}

TEST_F(DirelemDisk, MissingVolumeIsReportedAndStillFilled) {
    output_capture out;
    DIRELEM e(upath("Q:"), false);
    EXPECT_TRUE(e.is_volume_root());
    EXPECT_EQ(out.count(2, "-- No files from this volume will be saved"), 1);
}

TEST_F(DirelemDisk, VirtualElementNeverTouchesTheDisk) {
    DIRELEM item(upath("C:\\nowhere\\Inbox\\<msg1>"), true);
    EXPECT_FALSE(item.never_equal());
    EXPECT_EQ(item.get_kind(), 9);
    EXPECT_FALSE(item.is_directory());
    EXPECT_EQ(item.get_mode(), 0x1ff);
    DIRELEM folder(upath("C:\\nowhere\\Inbox"), true);
    EXPECT_TRUE(folder.is_directory());
}

TEST_F(DirelemDisk, HardLinkProbeGivesCountAndIndex) {
    ASSERT_EQ(::link(host.drive_c("dir/a.txt").c_str(), host.drive_c("dir/b.txt").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(host.drive_c("dir/a.txt").c_str(), &st), 0);
    reparse_restore_options o;
    o.detect_hardlinks = true;
    ReparsePoints::SetRestoreOptions(o);
    DIRELEM e(upath("C:\\dir\\a.txt"), false);
    EXPECT_EQ(e.get_extbits() & 0x02, 0x02);
    EXPECT_EQ(e.get_nlink(), 2u);
    EXPECT_EQ(e.inode_number(), uint64_t(st.st_ino));
    DIRELEM plain(upath("C:\\dir\\sub"), false);
    EXPECT_EQ(plain.get_nlink(), 0u);
}

TEST_F(DirelemDisk, FailedAttributeReadFailsTheHardLinkProbeBeforeAnyOpen) {
    DIRELEM e;
    e.setpath(upath("C:\\dir\\gone.txt"));
    log_capture log;
    EXPECT_FALSE(e.init_ntfs_hardlink());
    EXPECT_EQ(e.get_extbits() & 0x02, 0x02);
    EXPECT_EQ(log.count("Read attributes for hardlink information failed"), 1);
    EXPECT_EQ(log.count("Open file for hardlink information failed"), 0);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DirelemDisk, ArchiveAttributeIsClearedOnDisk) {
    DIRELEM e(upath("C:\\dir\\a.txt"), false);
    ASSERT_TRUE(e.clear_archive_attribute());
    const DWORD a = GetFileAttributesW(wide("C:\\dir\\a.txt").c_str());
    EXPECT_EQ(a & FILE_ATTRIBUTE_ARCHIVE, 0u);
    EXPECT_NE(a & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(DirelemDisk, PathProbes) {
    struct row {
        const char* path;
        bool exists, file, dir;
    } rows[] = {{"C:\\dir\\a.txt", true, true, false},
                {"C:\\dir\\sub", true, false, true},
                {"C:\\dir\\sub\\", true, false, true},
                {"C:\\dir\\none", false, false, false},
                {"C:\\mnt\\e", true, false, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        upath p(r.path);
        EXPECT_EQ(p.exists(), r.exists);
        EXPECT_EQ(p.isfile(), r.file);
        EXPECT_EQ(p.isdirectory(), r.dir);
    }
}

TEST_F(DirelemDisk, ReportErrorKeepsTheCode) {
    DIRELEM e;
    e.setpath(upath("C:\\x"));
    log_capture log;
    SetLastError(0);
    EXPECT_EQ(e.report_error("step", false, 32), 32u);
    EXPECT_EQ(GetLastError(), 32u);
    EXPECT_EQ(log.count("direlem error:step \"C:\\x\", LastError=32 ("), 1);
}

}  // namespace
