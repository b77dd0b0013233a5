#include "host/hostfs.h"

#include <gtest/gtest.h>

#include "host/shadowcopies.h"
#include "testing/test_host.h"

namespace {

TEST(HostFullPath, WindowsRules) {
    struct {
        const char* in;
        const char* cwd;
        const char* out;
    } cases[] = {
        {"C:\\a\\b", "C:\\", "C:\\a\\b"},
        {"c:/a//b/", "C:\\", "c:\\a\\b\\"},
        {"C:\\a\\.\\b\\..\\c", "C:\\", "C:\\a\\c"},
        {"C:\\..\\..\\x", "C:\\", "C:\\x"},
        {"C:\\a\\..\\..\\", "C:\\", "C:\\"},
        {"x\\y", "D:\\work", "D:\\work\\x\\y"},
        {"..\\..\\..\\y", "D:\\work\\sub", "D:\\y"},
        {"\\top", "D:\\work", "D:\\top"},
        {"C:rel", "C:\\cur", "C:\\cur\\rel"},
        {"C:rel", "D:\\cur", "C:\\rel"},
        {"C:", "C:\\cur", "C:\\cur"},
        {"\\\\srv\\share\\a\\..\\..\\..\\b", "C:\\", "\\\\srv\\share\\b"},
        {"//srv/share/x", "C:\\", "\\\\srv\\share\\x"},
        {"\\\\.\\C:\\a\\..\\..\\b", "C:\\", "\\\\.\\C:\\b"},
        {"\\\\.\\UNC\\srv\\sh\\..\\x", "C:\\", "\\\\.\\UNC\\srv\\sh\\x"},
        {"\\\\?\\C:\\a\\..\\b", "C:\\", "\\\\?\\C:\\a\\..\\b"},
        {"C:\\dir.\\file. . ", "C:\\", "C:\\dir\\file"},
        {"C:\\a...\\b", "C:\\", "C:\\a...\\b"},
        {"rel", "\\\\srv\\share\\d", "\\\\srv\\share\\d\\rel"},
        {"rel", "\\\\?\\Volume{11111111-1111-1111-1111-111111111111}\\d",
         "\\\\?\\Volume{11111111-1111-1111-1111-111111111111}\\d\\rel"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(host::full_path(c.in, c.cwd, out), ERROR_SUCCESS) << c.in;
        EXPECT_EQ(out, c.out) << c.in << " from " << c.cwd;
    }
    std::string out;
    EXPECT_EQ(host::full_path("", "C:\\", out), ERROR_INVALID_NAME);
    EXPECT_EQ(host::full_path("C:\\" + std::string(40000, 'a'), "C:\\", out), ERROR_FILENAME_EXCED_RANGE);
}

TEST(HostLocate, RootsAndTheLongestMountFolder) {
    test_host h;
    ASSERT_TRUE(h.ok()) << h.error();
    host::shadow_copy sc{7, test_host::guid_d, "snap/7"};
    ASSERT_TRUE(host::add_shadow_copy(*host::current(), sc));
    struct {
        const char* path;
        const char* root;
        const char* backing;  // below the host folder
        size_t elems;
    } cases[] = {
        {"C:\\a\\b", "C:\\", "vols/c", 2},
        {"c:\\", "c:\\", "vols/c", 0},
        {"C:\\mnt\\e\\x", "C:\\mnt\\e\\", "vols/e", 1},
        {"C:\\MNT\\E", "C:\\MNT\\E\\", "vols/e", 0},
        {"C:\\mnt\\ex", "C:\\", "vols/c", 2},
        {"C:\\mnt", "C:\\", "vols/c", 1},
        {"C:\\ClusterStorage\\Volume1\\vm\\disk.vhdx", "C:\\ClusterStorage\\Volume1\\", "vols/csv", 2},
        {"\\\\?\\C:\\mnt\\e\\x", "\\\\?\\C:\\mnt\\e\\", "vols/e", 1},
        {"\\\\?\\Volume{22222222-2222-2222-2222-222222222222}\\x", "\\\\?\\Volume{22222222-2222-2222-2222-222222222222}\\",
         "vols/d", 1},
        {"\\\\?\\Volume{11111111-1111-1111-1111-111111111111}\\mnt\\e\\y",
         "\\\\?\\Volume{11111111-1111-1111-1111-111111111111}\\mnt\\e\\", "vols/e", 1},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\x\\y", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\", "vols/d", 2},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7\\x", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7\\",
         "snap/7", 1},
        {"\\\\FILER\\remote\\a", "\\\\FILER\\remote\\", "remote", 1},
        {"\\\\?\\UNC\\FILER\\remote\\a", "\\\\?\\UNC\\FILER\\remote\\", "remote", 1},
    };
    for (const auto& c : cases) {
        host::location loc;
        ASSERT_EQ(host::locate(host::current(), c.path, loc), ERROR_SUCCESS) << c.path;
        EXPECT_EQ(loc.root(), c.root) << c.path;
        EXPECT_EQ(loc.backing, h.path(c.backing)) << c.path;
        EXPECT_EQ(loc.elems.size(), c.elems) << c.path;
    }
    // A share of this host goes on below its folder on the volume and keeps its own root.
    host::location loc;
    ASSERT_EQ(host::locate(host::current(), "\\\\hv1\\backup\\x", loc), ERROR_SUCCESS);
    EXPECT_EQ(loc.share_root, "\\\\hv1\\backup\\");
    EXPECT_EQ(loc.backing, h.path("vols/d"));
    EXPECT_EQ(loc.elems, (std::vector<std::string>{"backup", "x"}));
    EXPECT_EQ(loc.vol->guid, test_host::guid_d);

    struct {
        const char* path;
        DWORD error;
    } bad[] = {
        {"Q:\\x", ERROR_PATH_NOT_FOUND},
        {"\\\\?\\Volume{99999999-2222-2222-2222-222222222222}\\", ERROR_PATH_NOT_FOUND},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\", ERROR_PATH_NOT_FOUND},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy8\\", ERROR_PATH_NOT_FOUND},
        {"\\\\?\\dir\\x", ERROR_PATH_NOT_FOUND},
        {"\\\\?\\C:\\a\\..\\b", ERROR_INVALID_NAME},
        {"\\\\?\\C:\\a\\.\\b", ERROR_INVALID_NAME},
        {"\\\\?\\C:\\a\\\\b", ERROR_INVALID_NAME},
        {"\\\\HV1\\nosuch\\x", ERROR_BAD_NET_NAME},
        {"\\\\OTHER\\backup\\x", ERROR_BAD_NETPATH},
        {"relative", ERROR_INVALID_NAME},
    };
    for (const auto& b : bad) EXPECT_EQ(host::locate(host::current(), b.path, loc), b.error) << b.path;
}

class HostResolve : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.ok()) << h.error(); }
    // The Linux path a Windows path resolves to, or "error N".
    std::string linux_of(const std::string& windows, unsigned flags = host::follow_last) {
        host::resolved r;
        DWORD e = host::resolve(windows, flags, r);
        if (e != ERROR_SUCCESS) return "error " + std::to_string(e);
        std::string p = r.linux_path;
        const std::string base = h.folder() + "/";
        return p.compare(0, base.size(), base) == 0 ? p.substr(base.size()) : p;
    }
    test_host h;
};

TEST_F(HostResolve, NamesMatchExactlyThenWithoutCase) {
    h.write("vols/c/Data/Report.TXT", "r");
    h.write("vols/c/twin/Name", "upper");
    h.write("vols/c/twin/name", "lower");
    h.write("vols/c/twin/NAME2", "x");
    h.write("vols/c/twin/naME2", "y");
    h.write("vols/c/odd\\na:me", "pua");
    EXPECT_EQ(linux_of("C:\\data\\report.txt"), "vols/c/Data/Report.TXT");
    EXPECT_EQ(linux_of("C:\\DATA\\REPORT.TXT"), "vols/c/Data/Report.TXT");
    EXPECT_EQ(linux_of("C:\\twin\\name"), "vols/c/twin/name");
    EXPECT_EQ(linux_of("C:\\twin\\Name"), "vols/c/twin/Name");
    // Neither spelling given: the first in byte order wins, whatever the folder's listing order.
    EXPECT_EQ(linux_of("C:\\twin\\name2"), "vols/c/twin/NAME2");
    EXPECT_EQ(linux_of("C:\\odd\xEF\x81\x9Cna\xEF\x80\xBAme"), "vols/c/odd\\na:me");
    EXPECT_EQ(linux_of("C:\\data\\new.txt", host::allow_missing_last), "vols/c/Data/new.txt");
    EXPECT_EQ(linux_of("C:\\data\\missing.txt"), "error 2");
    EXPECT_EQ(linux_of("C:\\nodir\\x.txt"), "error 3");
    EXPECT_EQ(linux_of("C:\\nodir\\x.txt", host::allow_missing_last), "error 3");
    EXPECT_EQ(linux_of("C:\\data\\report.txt\\x"), "error 3");
    EXPECT_EQ(linux_of("C:\\data\\a*b"), "error 123");
    EXPECT_EQ(linux_of("C:\\data\\a:stream"), "error 123");
    EXPECT_EQ(linux_of("\\\\?\\C:\\data\\x/y"), "error 123");
    EXPECT_EQ(linux_of("C:\\mnt\\e"), "vols/e");
    EXPECT_EQ(linux_of("\\\\hv1\\backup"), "vols/d/backup");
}

TEST_F(HostResolve, NoWindowsPathLeavesTheBackingDirectories) {
    h.write("secret.txt", "outside every volume");
    h.write("vols/c/inside.txt", "in");
    h.mkdirs("vols/c/dir");
    h.write("vols/d/target/f", "on d");
    h.write("vols/e/ondisk", "on e");
    h.symlink("../../../secret.txt", "vols/c/dir/rel_out");     // climbs past the root: stops at C:\ .
    h.symlink(h.path("secret.txt"), "vols/c/dir/abs_out");      // outside every volume
    h.symlink("/etc", "vols/c/etcdir");
    h.symlink(h.path("vols/d/target"), "vols/c/dir/to_d");      // absolute, on D:
    h.symlink("../inside.txt", "vols/c/dir/rel_in");
    h.symlink("loop2", "vols/c/loop1");
    h.symlink("loop1", "vols/c/loop2");
    h.symlink("..\\up", "vols/c/dir/backslash");

    EXPECT_EQ(linux_of("C:\\..\\..\\secret.txt"), "error 2");
    EXPECT_EQ(linux_of("C:\\..\\inside.txt"), "vols/c/inside.txt");
    EXPECT_EQ(linux_of("\\\\?\\C:\\..\\secret.txt"), "error 123");
    EXPECT_EQ(linux_of("\\\\?\\C:\\dir\\.\\x"), "error 123");
    EXPECT_EQ(linux_of("C:\\dir\\rel_out"), "error 2");       // is C:\secret.txt, which is not there
    h.write("vols/c/secret.txt", "c");
    EXPECT_EQ(linux_of("C:\\dir\\rel_out"), "vols/c/secret.txt");
    EXPECT_EQ(linux_of("C:\\dir\\abs_out"), "error 2");
    EXPECT_EQ(linux_of("C:\\etcdir\\passwd"), "error 3");
    EXPECT_EQ(linux_of("C:\\dir\\to_d\\f"), "vols/d/target/f");
    EXPECT_EQ(linux_of("C:\\dir\\rel_in"), "vols/c/inside.txt");
    EXPECT_EQ(linux_of("C:\\loop1"), "error 1921");
    // The link itself when the last element is not followed.
    EXPECT_EQ(linux_of("C:\\dir\\abs_out", 0), "vols/c/dir/abs_out");
    // A '\' in a link's target is part of a Linux name, not a separator.
    EXPECT_EQ(linux_of("C:\\dir\\backslash"), "error 2");
    h.write("vols/c/dir/..\\up", "odd");
    EXPECT_EQ(linux_of("C:\\dir\\backslash"), "vols/c/dir/..\\up");
}

TEST_F(HostResolve, ShadowCopiesAndLinksBetweenVolumes) {
    h.write("snap/3/dir/file", "snapshot");
    ASSERT_TRUE(host::add_shadow_copy(*host::current(), {3, test_host::guid_c, "snap/3"}));
    EXPECT_EQ(linux_of("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\DIR\\file"), "snap/3/dir/file");
    EXPECT_EQ(linux_of("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\..\\x"), "error 123");
    // A relative link that climbs over a mount folder goes on in the volume that holds the folder.
    h.write("vols/c/top.txt", "top");
    h.symlink("../../top.txt", "vols/e/up");
    EXPECT_EQ(linux_of("C:\\mnt\\e\\up"), "vols/c/top.txt");
    // An absolute target in a volume without letter is named through its mount folder.
    h.write("vols/e/f", "e");
    h.symlink(h.path("vols/e/f"), "vols/d/to_e");
    host::resolved r;
    ASSERT_EQ(host::resolve("D:\\to_e", host::follow_last, r), ERROR_SUCCESS);
    EXPECT_EQ(r.windows, "C:\\mnt\\e\\f");
}

TEST_F(HostResolve, ReparseDataAndAttributes) {
    h.mkdirs("vols/c/dir");
    h.write("vols/c/file", "f");
    h.symlink("dir", "vols/c/dirlink");
    h.symlink(h.path("vols/c/file"), "vols/c/filelink");
    h.symlink(h.path("vols/d"), "vols/c/to_d_root");
    h.symlink("/nowhere", "vols/c/lost");
    struct {
        const char* path;
        uint32_t attrs;
    } cases[] = {
        {"C:\\dir", 0x10}, {"C:\\file", 0x80}, {"C:\\dirlink", 0x410}, {"C:\\filelink", 0x400},
        {"C:\\mnt\\e", 0x410}, {"C:\\mnt\\e\\", 0x410}, {"C:\\", 0x10}, {"C:\\lost", 0x400},
    };
    for (const auto& c : cases) {
        host::resolved r;
        ASSERT_EQ(host::resolve(c.path, 0, r), ERROR_SUCCESS) << c.path;
        EXPECT_EQ(host::attributes_of(r), c.attrs) << c.path;
    }
    host::reparse_data rd;
    ASSERT_EQ(host::read_reparse("C:\\dirlink", rd), ERROR_SUCCESS);
    EXPECT_EQ(rd.tag, host::IO_REPARSE_TAG_SYMLINK);
    EXPECT_EQ(rd.flags, host::SYMLINK_FLAG_RELATIVE);
    EXPECT_EQ(rd.print, "dir");
    ASSERT_EQ(host::read_reparse("C:\\to_d_root", rd), ERROR_SUCCESS);
    EXPECT_EQ(rd.substitute, "\\??\\D:\\");
    EXPECT_EQ(rd.print, "D:\\");
    EXPECT_EQ(rd.flags, 0u);
    ASSERT_EQ(host::read_reparse("C:\\mnt\\e", rd), ERROR_SUCCESS);
    EXPECT_EQ(rd.tag, host::IO_REPARSE_TAG_MOUNT_POINT);
    EXPECT_EQ(rd.substitute, "\\??\\Volume{33333333-3333-3333-3333-333333333333}\\");
    EXPECT_EQ(host::read_reparse("C:\\dir", rd), ERROR_NOT_A_REPARSE_POINT);
    EXPECT_EQ(host::read_reparse("C:\\lost", rd), ERROR_INVALID_REPARSE_DATA);
}

TEST_F(HostResolve, WindowsFormOfLinuxPaths) {
    const auto& d = *host::current();
    EXPECT_EQ(host::windows_path_of(d, h.path("vols/c/a/b")), "C:\\a\\b");
    EXPECT_EQ(host::windows_path_of(d, h.path("vols/c")), "C:\\");
    EXPECT_EQ(host::windows_path_of(d, h.path("vols/e/x")), "C:\\mnt\\e\\x");
    EXPECT_EQ(host::windows_path_of(d, h.path("remote/r")), "\\\\FILER\\remote\\r");
    EXPECT_EQ(host::windows_path_of(d, h.path("vols/c/../../secret")), "");
    EXPECT_EQ(host::windows_path_of(d, h.path("vols/cx/a")), "");
    EXPECT_EQ(host::windows_path_of(d, "relative"), "");
}

}  // namespace
