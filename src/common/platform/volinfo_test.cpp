// The platform layer's volume, reparse-point, release and full-path services over a test host.
#include "platform/volinfo.h"

#include <gtest/gtest.h>

#include "platform/ntsecurity.h"
#include "platform/reparsepoints.h"
#include "platform/winfileapi.h"
#include "platform/winosver.h"
#include "testing/log_capture.h"
#include "testing/test_host.h"

namespace {

class PlatformServices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ok()) << h.error();
        h.mkdirs("vols/c/dir");
        h.write("vols/c/dir/file.txt", "x");
        h.write("vols/d/data/f", "d");
        h.symlink("dir", "vols/c/dirlink");
        h.symlink("dir/file.txt", "vols/c/dir2/filelink");
        h.symlink("../dir/file.txt", "vols/c/dir2/rel");
        h.symlink(h.path("vols/d/data"), "vols/c/to_d");
        h.symlink("/nowhere/at/all", "vols/c/lost");
    }
    test_host h;
};

TEST_F(PlatformServices, ReparsePointKindsAndTargets) {
    struct {
        const char* path;
        int kind;
        const char* target;
        const char* second;
    } cases[] = {
        {"C:\\dirlink", REPARSE_USER_SYMLINK_DIR, "dir", "C:\\dir"},
        {"C:\\dir2\\filelink", REPARSE_USER_SYMLINK_FILE, "dir\\file.txt", "C:\\dir2\\dir\\file.txt"},
        {"C:\\dir2\\rel", REPARSE_USER_SYMLINK_FILE, "..\\dir\\file.txt", "C:\\dir\\file.txt"},
        {"C:\\to_d", REPARSE_USER_SYMLINK_DIR, "D:\\data", ""},
        {"C:\\mnt\\e", REPARSE_USER_MOUNT_POINT, "\\\\?\\Volume{33333333-3333-3333-3333-333333333333}\\", ""},
        {"C:\\dir", REPARSE_NONE, "", ""},
        {"C:\\dir\\file.txt", REPARSE_NONE, "", ""},
    };
    for (const auto& c : cases) {
        ustring target("junk"), second("junk");
        DWORD attrs = 0;
        EXPECT_EQ(GetReparsePointInfo(c.path, target, attrs, second, 0), c.kind) << c.path;
        EXPECT_STREQ(target.c_str(), c.target) << c.path;
        EXPECT_STREQ(second.c_str(), c.second) << c.path;
        EXPECT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    }
    ustring t, t2;
    DWORD attrs = 0;
    EXPECT_LT(GetReparsePointInfo("C:\\missing", t, attrs, t2), 0);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_LT(GetReparsePointInfo("C:\\lost", t, attrs, t2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_REPARSE_DATA);
    EXPECT_STREQ(reparse_kind_name(REPARSE_USER_MOUNT_POINT), "REPARSE_USER_MOUNT_POINT");
    EXPECT_STREQ(reparse_kind_name(12), "REPARSE_NON_MSFT");
    EXPECT_STREQ(reparse_kind_name(13), "REPARSE_UNKNOWN");
    EXPECT_STREQ(reparse_kind_name(-1), "REPARSE_UNKNOWN");
}

TEST_F(PlatformServices, VolumeGuidsAndInformation) {
    ustring g;
    ASSERT_TRUE(getVolumeGuid("C:\\mnt\\e\\dir\\x", g));
    EXPECT_STREQ(g.c_str(), "\\\\?\\Volume{33333333-3333-3333-3333-333333333333}\\");
    ASSERT_TRUE(getVolumeGuid("c:\\dir", g));
    EXPECT_STREQ(g.c_str(), "\\\\?\\Volume{11111111-1111-1111-1111-111111111111}\\");
    {
        log_capture log;
        EXPECT_FALSE(getVolumeGuid("Q:\\x", g));
        EXPECT_EQ(log.count("getVolumeGuid GetVolumePathName(Q:\\x) failed - The system cannot find the path specified."), 1);
        EXPECT_FALSE(getVolumeGuid("\\\\hv1\\backup\\x", g));
        EXPECT_EQ(log.count("getVolumeGuid GetVolumeNameForVolumeMountPoint(\\\\hv1\\backup\\) failed"), 1);
    }

    auto c = VolumeInfo::getVolInfo("C:\\dir\\file.txt", 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->fs_kind, VOLFS_NTFS);
    EXPECT_NE(c->fs_flags & 0x40000u, 0u);
    EXPECT_EQ(VolumeInfo::getVolInfo("C:\\other", 0), c);  // cached per volume root
    EXPECT_EQ(VolumeInfo::getVolInfo("D:\\data", 0)->fs_kind, VOLFS_REFS);
    EXPECT_EQ(VolumeInfo::getVolInfo("C:\\ClusterStorage\\Volume1\\vm", 0)->fs_kind, VOLFS_CSVFS);
    EXPECT_EQ(VolumeInfo::getVolInfo("Q:\\x", 0), nullptr);

    EXPECT_STREQ(VolumeInfo::fstype_of("D:").c_str(), "ReFS");
    EXPECT_STREQ(VolumeInfo::fstype_of("C:\\").c_str(), "NTFS");
    EXPECT_STREQ(VolumeInfo::fstype_of("Volume{44444444-4444-4444-4444-444444444444}").c_str(), "CSVFS");
    EXPECT_STREQ(VolumeInfo::fstype_of("Q:").c_str(), "");
}

TEST_F(PlatformServices, VolumePathNamesFollowTheHost) {
    const std::map<std::string, std::string> mounts = volume_path_names(true);
    EXPECT_EQ(mounts, (std::map<std::string, std::string>{
                          {"c:\\mnt\\e", "\\\\?\\Volume{33333333-3333-3333-3333-333333333333}"},
                          {"c:\\clusterstorage\\volume1", "\\\\?\\Volume{44444444-4444-4444-4444-444444444444}"}}));
    const std::map<std::string, std::string> all = volume_path_names(false);
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all.at("c:"), "\\\\?\\Volume{11111111-1111-1111-1111-111111111111}");
    EXPECT_EQ(all.at("d:"), "\\\\?\\Volume{22222222-2222-2222-2222-222222222222}");

    // Another host: the names and caches are made again from it.
    ustring g;
    ASSERT_TRUE(getVolumeGuid("C:\\dir", g));
    host::set_current(host::builtin(h.path("vols/c")));
    EXPECT_TRUE(volume_path_names(true).empty());
    ASSERT_TRUE(getVolumeGuid("C:\\dir", g));
    EXPECT_STREQ(g.c_str(), host::current()->volumes[0].guid_path().c_str());
}

TEST_F(PlatformServices, ReleaseRecordAndFullPaths) {
    win_os_version_info::reset();
    EXPECT_FALSE(win_os_version_info::exists());
    h.write("host.xml", "<host><os major=\"6\" minor=\"0\" type=\"server\"/><volumes>"
                        "<volume guid=\"{11111111-1111-1111-1111-111111111111}\" drive=\"C\" dir=\"vols/c\"/></volumes></host>");
    ASSERT_TRUE(host::use_folder(h.folder()));
    EXPECT_EQ(win_os_version_info::instance().release(), 17);
    EXPECT_TRUE(win_os_version_info::exists());
    EXPECT_EQ(get_os_platform_kind(), 1);
    win_os_version_info::reset();

    host::set_current_directory("C:\\dir");
    EXPECT_STREQ(ntsecurity::getfullpathname("..\\x\\.\\y").c_str(), "C:\\x\\y");
    log_capture log;
    EXPECT_STREQ(ntsecurity::getfullpathname("").c_str(), "");
    EXPECT_EQ(log.count("WARN: <6777> Cannot translate path '' to full path, proceeding with original path"), 1);
}

}  // namespace
