#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "diag/xflag.h"
#include "paths/direlem.h"
#include "paths/dirrec_pack.h"
#include "platform/beneath.h"
#include "platform/secdesc.h"
#include "platform/winmeta.h"
#include "strings/uwstring.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/test_host.h"

namespace {

uwstring wide(const char* s) { return ustring(s).to_wide(); }

DWORD attrs_of(const char* p) { return GetFileAttributesW(wide(p).c_str()); }

constexpr uint64_t ft_2021 = 132539328000000000ull;  // 2021-01-01 00:00 UTC

class DirelemRestore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.ok()) << host.error();
        host.mkdirs("vols/c/restore");
        host.write("vols/c/outside/keep.txt", "precious");
        DIRELEM::restore_destination = upath("C:\\restore");
    }
    void TearDown() override {
        DIRELEM::restore_destination = upath();
        xflag[18] = 0;
    }
    // A Windows file element of the backup, to be restored at path.
    static DIRELEMp file_elem(const char* path, uint32_t ntattrs) {
        DIRELEMp e = new DIRELEM();
        e->setpath(upath(path));
        e->setname(upath(path).stripdir());
        e->set_kind(4);
        e->set_ntflags(ntattrs);
        e->set_base_mtime(1609459200);
        e->set_extbits(uint8_t(e->get_extbits() | 0x10));
        return e;
    }
    bool create(DIRELEM& e, bool perms = false) {
        bool removed = false, was_open = false, existed = false;
        last_existed = false;
        const bool ok = e.createforrestore(perms, false, false, false, removed, was_open, existed, false, false);
        last_existed = existed;
        last_was_open = was_open;
        return ok;
    }
    bool last_existed = false, last_was_open = false;
    test_host host;
};

TEST_F(DirelemRestore, FileIsCreatedThenGetsTimesAttributesAndSecurity) {
    DIRELEMp e = file_elem("C:\\restore\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(e->set_ext64_times(ft_2021, ft_2021 - 10000000ull, ft_2021 + 10000000ull));
    secdesc::parts p;
    p.owner = secdesc::sid_from_text("S-1-5-32-545");
    p.group = secdesc::sid_from_text("S-1-5-18");
    const std::string sd = secdesc::build(p);
    fileref f;
    f.newmem_copy(sd.data(), uint32_t(sd.size()));
    e->set_security(f);

    ASSERT_TRUE(create(*e, true));
    EXPECT_FALSE(last_existed);
    // Read-only waits until the data is in.
    EXPECT_EQ(attrs_of("C:\\restore\\f.txt") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), FILE_ATTRIBUTE_HIDDEN);
    host.write("vols/c/restore/f.txt", "data");
    ASSERT_TRUE(e->set_file_attributes(true, INVALID_HANDLE_VALUE, false));

    WIN32_FILE_ATTRIBUTE_DATA d{};
    ASSERT_TRUE(GetFileAttributesExW(wide("C:\\restore\\f.txt").c_str(), GetFileExInfoStandard, &d));
    EXPECT_EQ(d.dwFileAttributes & 0x3u, 0x3u);
    EXPECT_EQ(uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32 | d.ftLastWriteTime.dwLowDateTime, ft_2021);
    EXPECT_EQ(uint64_t(d.ftCreationTime.dwHighDateTime) << 32 | d.ftCreationTime.dwLowDateTime, ft_2021 - 10000000ull);
    char buf[512];
    DWORD need = 0;
    ASSERT_TRUE(GetFileSecurityW(wide("C:\\restore\\f.txt").c_str(), OWNER_SECURITY_INFORMATION, buf, sizeof buf, &need));
    secdesc::parts got;
    ASSERT_TRUE(secdesc::parse(buf, need, got));
    EXPECT_EQ(got.owner, p.owner);
}

TEST_F(DirelemRestore, WithoutWideTimesCreationComesFromTheModificationTime) {
    DIRELEMp e = file_elem("C:\\restore\\old.txt", 0);
    ASSERT_TRUE(e->set_ext_times(0, 1600000000));
    ASSERT_TRUE(create(*e));
    ASSERT_TRUE(e->set_file_attributes(false, INVALID_HANDLE_VALUE, false));
    WIN32_FILE_ATTRIBUTE_DATA d{};
    ASSERT_TRUE(GetFileAttributesExW(wide("C:\\restore\\old.txt").c_str(), GetFileExInfoStandard, &d));
    const uint64_t want = (1609459200ull + 11644473600ull) * 10000000ull;
    EXPECT_EQ(uint64_t(d.ftCreationTime.dwHighDateTime) << 32 | d.ftCreationTime.dwLowDateTime, want);
    EXPECT_EQ(uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32 | d.ftLastWriteTime.dwLowDateTime, want);
}

TEST_F(DirelemRestore, ExistingFileIsReusedUnlessAlwaysRecreated) {
    host.write("vols/c/restore/f.txt", "old");
    ASSERT_TRUE(SetFileAttributesW(wide("C:\\restore\\f.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    DIRELEMp e = file_elem("C:\\restore\\f.txt", 0);
    ASSERT_TRUE(create(*e));
    EXPECT_TRUE(last_existed);
    EXPECT_EQ(attrs_of("C:\\restore\\f.txt") & 0x7u, 0u);
    EXPECT_EQ(host.read("vols/c/restore/f.txt"), "old");

    xflag[18] = 0x20000;
    ASSERT_TRUE(create(*e));
    EXPECT_FALSE(last_existed);
    EXPECT_TRUE(last_was_open);
    EXPECT_EQ(host.read("vols/c/restore/f.txt"), "");
}

TEST_F(DirelemRestore, FoldersAndDesignators) {
    DIRELEMp d = file_elem("C:\\restore\\sub", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(create(*d));
    EXPECT_FALSE(last_existed);
    EXPECT_TRUE(std::filesystem::is_directory(host.drive_c("restore/sub")));
    EXPECT_NE(attrs_of("C:\\restore\\sub") & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_TRUE(create(*d));
    EXPECT_TRUE(last_existed);

    output_capture out;
    DIRELEMp drive = file_elem("C:", FILE_ATTRIBUTE_DIRECTORY);
    drive->set_volume_root(true);
    ASSERT_TRUE(create(*drive));
    EXPECT_TRUE(last_existed);
    EXPECT_EQ(out.count(3, "Not creating drive/volume/server designator"), 1);
}

TEST_F(DirelemRestore, RenameClaimsTheFirstFreeNumberedName) {
    host.write("vols/c/restore/f.txt", "x");
    host.write("vols/c/restore/f(1).txt", "x");
    host.write("vols/c/restore/README", "x");
    DIRELEMp e = file_elem("C:\\restore\\f.txt", 0);
    e->rename();
    EXPECT_EQ(e->name(), ustring("f(2).txt"));
    EXPECT_EQ(e->fullpath().getstring(), ustring("C:\\restore\\f(2).txt"));
    EXPECT_TRUE(std::filesystem::exists(host.drive_c("restore/f(2).txt")));  // claimed
    DIRELEMp again = file_elem("C:\\restore\\f.txt", 0);
    again->rename();
    EXPECT_EQ(again->name(), ustring("f(3).txt"));  // never the name another element took
    DIRELEMp plain = file_elem("C:\\restore\\README", 0);
    plain->rename();
    EXPECT_EQ(plain->name(), ustring("README(1)"));
}

// A destination that already holds links leading out of it: nothing is created, truncated or
// changed outside, whichever step meets the link.
TEST_F(DirelemRestore, LinksOutOfTheDestinationAreNeverWrittenThrough) {
    host.symlink(host.drive_c("outside"), "vols/c/restore/abs");          // absolute, into C:\outside
    host.symlink("../outside", "vols/c/restore/rel");                      // relative, climbing out
    host.symlink(host.drive_c("outside/keep.txt"), "vols/c/restore/keep.txt");  // the file itself
    const struct {
        const char* path;
        uint32_t attrs;
    } cases[] = {
        {"C:\\restore\\abs\\evil.txt", 0},
        {"C:\\restore\\rel\\evil.txt", 0},
        {"C:\\restore\\abs\\evildir", FILE_ATTRIBUTE_DIRECTORY},
        {"C:\\restore\\keep.txt", FILE_ATTRIBUTE_HIDDEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log_capture log;
        DIRELEMp e = file_elem(c.path, c.attrs);
        EXPECT_FALSE(create(*e));
        EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
        EXPECT_FALSE(e->set_file_attributes(true, INVALID_HANDLE_VALUE, false));
    }
    EXPECT_FALSE(std::filesystem::exists(host.drive_c("outside/evil.txt")));
    EXPECT_FALSE(std::filesystem::exists(host.drive_c("outside/evildir")));
    EXPECT_EQ(host.read("vols/c/outside/keep.txt"), "precious");
    EXPECT_EQ(attrs_of("C:\\outside\\keep.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);

    // An existing folder reached through the link is not reused either.
    DIRELEMp dir = file_elem("C:\\restore\\abs", FILE_ATTRIBUTE_DIRECTORY);
    output_capture out;
    EXPECT_FALSE(create(*dir));
    EXPECT_EQ(out.count(1, "Access denied due to security constraints"), 1);

    // Renaming beside a name inside the linked folder claims nothing there.
    DIRELEMp r = file_elem("C:\\restore\\abs\\keep.txt", 0);
    r->rename();
    EXPECT_FALSE(std::filesystem::exists(host.drive_c("outside/keep(1).txt")));
}

TEST_F(DirelemRestore, LinksThatStayInsideTheDestinationAreFollowed) {
    host.mkdirs("vols/c/restore/real");
    host.symlink("real", "vols/c/restore/alias");
    DIRELEMp e = file_elem("C:\\restore\\alias\\in.txt", 0);
    ASSERT_TRUE(create(*e));
    EXPECT_TRUE(std::filesystem::exists(host.drive_c("restore/real/in.txt")));
}

TEST_F(DirelemRestore, WithoutARootTheSeamResolvesAsWindowsDoes) {
    DIRELEM::restore_destination = upath();
    DIRELEMp e = file_elem("C:\\restore\\plain.txt", FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(create(*e));
    EXPECT_NE(attrs_of("C:\\restore\\plain.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(DirelemRestore, ReparsePointsAreMadeAgainBeneathTheRoot) {
    host.mkdirs("vols/c/restore/real");
    host.symlink(host.drive_c("outside"), "vols/c/restore/abs");
    struct row {
        const char* path;
        uint32_t attrs;
        uint32_t kind, tag;
        const char* target;
        bool ok;
        const char* linux_target;  // what the Linux link holds ("" when none may be made)
    } rows[] = {
        {"C:\\restore\\j", FILE_ATTRIBUTE_DIRECTORY, 1, IO_REPARSE_TAG_MOUNT_POINT, "C:\\restore\\real", true, "real"},
        {"C:\\restore\\s.txt", 0, 5, IO_REPARSE_TAG_SYMLINK, "real\\x.txt", true, "real/x.txt"},
        {"C:\\restore\\abs\\j2", FILE_ATTRIBUTE_DIRECTORY, 1, IO_REPARSE_TAG_MOUNT_POINT, "C:\\restore\\real", false, ""},
        {"C:\\restore\\abs\\s2.txt", 0, 5, IO_REPARSE_TAG_SYMLINK, "x.txt", false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        log_capture log;
        DIRELEMp e = file_elem(r.path, r.attrs | FILE_ATTRIBUTE_REPARSE_POINT);
        ASSERT_TRUE(dirrec_pack::reparse_data_current(&e->records()).set(ustring(r.target), r.kind, r.tag));
        EXPECT_EQ(create(*e), r.ok);
        if (!r.ok) continue;
        std::error_code ec;
        const std::string rel = std::string(r.path).substr(11);
        const auto link = std::filesystem::read_symlink(host.drive_c("restore/" + rel), ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(link.filename().string(), std::filesystem::path(r.linux_target).filename().string());
    }
    EXPECT_FALSE(std::filesystem::exists(host.drive_c("outside/j2")));
    EXPECT_FALSE(std::filesystem::exists(host.drive_c("outside/s2.txt")));
}

TEST_F(DirelemRestore, VirtualElementsTouchNoFileOnAttributes) {
    DIRELEMp e = file_elem("C:\\restore\\mbx\\<item>", 0);
    e->set_virtual();
    EXPECT_TRUE(e->set_file_attributes(true, INVALID_HANDLE_VALUE, false));
    EXPECT_FALSE(std::filesystem::exists(host.drive_c("restore/mbx")));
}

}  // namespace
