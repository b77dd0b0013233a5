#include "host/hostdesc.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/test_host.h"

namespace {

TEST(HostDescription, ReadsTheStandardHostFolder) {
    test_host h;
    ASSERT_TRUE(h.ok()) << h.error();
    auto d = host::current();
    EXPECT_EQ(d->folder, h.folder());
    EXPECT_EQ(d->name, "HV1");
    EXPECT_EQ(d->os.code, 25);
    EXPECT_EQ(d->os.build, 17763u);
    ASSERT_EQ(d->volumes.size(), 4u);

    const host::volume* c = d->by_letter('c');
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->guid, test_host::guid_c);
    EXPECT_EQ(c->dir, h.path("vols/c"));
    EXPECT_EQ(c->fs, "NTFS");
    EXPECT_EQ(c->fs_flags & host::FILE_NAMED_STREAMS, host::FILE_NAMED_STREAMS);
    EXPECT_EQ(c->serial, 0x1234ABCDu);
    EXPECT_EQ(c->size, 1000000u);
    EXPECT_EQ(c->free, 400000u);
    EXPECT_EQ(c->device, 1u);
    EXPECT_EQ(c->guid_path(), "\\\\?\\Volume{11111111-1111-1111-1111-111111111111}\\");

    const host::volume* dv = d->by_guid("{22222222-2222-2222-2222-222222222222}");
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(dv->drive, 'D');
    EXPECT_EQ(dv->fs, "ReFS");
    EXPECT_EQ(dv->fs_flags & host::FILE_NAMED_STREAMS, 0u);

    const host::volume* e = d->by_device(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->drive, 0);
    ASSERT_EQ(e->mounts.size(), 1u);
    EXPECT_EQ(e->mounts[0], "C:\\mnt\\e");
    EXPECT_EQ(d->by_letter('Z'), nullptr);

    ASSERT_NE(d->find_share("hv1", "BACKUP"), nullptr);
    ASSERT_NE(d->find_share("localhost", "backup"), nullptr);
    EXPECT_EQ(d->find_share("FILER", "backup"), nullptr);
    EXPECT_EQ(d->find_share("filer", "remote")->dir, h.path("remote"));
    // Sections later parts of the seam read stay in the text.
    EXPECT_NE(d->xml.find("<accounts>"), std::string::npos);
}

TEST(HostDescription, RefusesMalformedDescriptionsWithAReason) {
    const std::string vol = R"(<volume guid="{11111111-1111-1111-1111-111111111111}" dir="c")";
    struct {
        const char* xml;
        const char* reason;
    } cases[] = {
        {"<host><volumes>", "well-formed"},
        {"<machine/>", "root element"},
        {"<host><volumes><volume dir=\"c\"/></volumes></host>", "guid"},
        {"<host><volumes><volume guid=\"{1111}\" dir=\"c\"/></volumes></host>", "guid"},
        {"<host><volumes><volume guid=\"{11111111-1111-1111-1111-111111111111}\"/></volumes></host>", "backing"},
        {"<host><volumes>$ drive=\"CD\"/></volumes></host>", "drive letter"},
        {"<host><volumes>$ fs=\"FAT32\"/></volumes></host>", "NTFS, ReFS or CSVFS"},
        {"<host><volumes>$ type=\"floppy\"/></volumes></host>", "drive type"},
        {"<host><volumes>$ size=\"12k\"/></volumes></host>", "not a number"},
        {"<host><volumes>$ size=\"-1\"/></volumes></host>", "not a number"},
        {"<host><volumes>$ serial=\"0x1FFFFFFFF\"/></volumes></host>", "out of range"},
        {"<host><volumes>$><mount path=\"C:\\a\\..\\b\"/></volume></volumes></host>", "mount path"},
        {"<host><volumes>$><mount path=\"C:\\\"/></volume></volumes></host>", "mount path"},
        {"<host><volumes>$ drive=\"C\"/>$ drive=\"D\"/></volumes></host>", "twice"},
        {"<host><volumes>$ drive=\"C\"/><volume guid=\"{21111111-1111-1111-1111-111111111111}\" dir=\"d\" "
         "drive=\"c\"/></volumes></host>",
         "twice"},
        {"<host><volumes>$ device=\"2\"/><volume guid=\"{21111111-1111-1111-1111-111111111111}\" dir=\"d\" "
         "device=\"2\"/></volumes></host>",
         "twice"},
        {"<host><shares><share name=\"s\"/></shares></host>", "either path"},
        {"<host><shares><share name=\"s\" path=\"D:\\x\" dir=\"y\"/></shares></host>", "either path"},
        {"<host><shares><share name=\"a\\b\" dir=\"y\"/></shares></host>", "without separators"},
        {"<host><os type=\"desktop\"/></host>", "workstation"},
        {"<host><accounts><account/></accounts></host>", "account> needs a name"},
        {"<host><accounts><account name=\"corp\\\\u\"/></accounts></host>", "without separators"},
        {"<host><faults><fault code=\"5\"/></faults></host>", "needs a point"},
        {"<host><faults><fault point=\"CreateProcess\"/></faults></host>", "needs a code"},
        {"<host><faults><fault point=\"CreateProcess\" code=\"5\" times=\"-1\"/></faults></host>", "not a number"},
    };
    for (const auto& c : cases) {
        std::string xml = c.xml;
        for (size_t p; (p = xml.find('$')) != std::string::npos;) xml.replace(p, 1, vol);
        std::string error;
        EXPECT_EQ(host::parse(xml, "/h", error), nullptr) << xml;
        EXPECT_NE(error.find(c.reason), std::string::npos) << xml << " -> " << error;
    }
}

TEST(HostDescription, AccountsAndFaults) {
    std::string error;
    auto d = host::parse(R"(<host name="hv1">
  <accounts process="CORP\svc">
    <account name="Op" domain="corp" password="p w"/>
    <account name="plain"/>
  </accounts>
  <faults><fault point="CreateProcess" code="0x20" times="2"/><fault point="LogonUser" code="1327"/></faults>
</host>)",
                         "/h", error);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_EQ(d->process_account, "CORP\\svc");
    ASSERT_EQ(d->accounts.size(), 2u);
    EXPECT_EQ(d->find_account("op", "CORP"), &d->accounts[0]);
    EXPECT_EQ(d->find_account("OP", ""), &d->accounts[0]);
    EXPECT_EQ(d->find_account("op", "OTHER"), nullptr);
    EXPECT_EQ(d->accounts[0].password, "p w");
    EXPECT_TRUE(d->accounts[0].has_password);
    EXPECT_EQ(d->accounts[1].domain, "HV1");  // the host's own name
    EXPECT_FALSE(d->accounts[1].has_password);
    EXPECT_EQ(d->find_account("plain", "."), &d->accounts[1]);
    ASSERT_EQ(d->faults.size(), 2u);
    EXPECT_EQ(d->faults[0].code, 0x20u);
    EXPECT_EQ(d->faults[0].times, 2u);
    EXPECT_EQ(d->faults[1].times, 0u);
}

TEST(HostDescription, DefaultsAndRelativeBackingDirectories) {
    std::string error;
    auto d = host::parse(R"(<host>
  <os major="6" minor="3" type="server"/>
  <volumes><volume guid="{ABCDEF01-1111-1111-1111-111111111111}" dir="vols/x/" drive="x:"/>
           <volume guid="{abcdef02-1111-1111-1111-111111111111}" dir="/abs/y" type="removable"/></volumes>
</host>)",
                         "/hosts/one/", error);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_EQ(d->os.code, 23);  // Windows Server 2012 R2
    EXPECT_FALSE(d->name.empty());
    EXPECT_EQ(d->volumes[0].guid, "{abcdef01-1111-1111-1111-111111111111}");
    EXPECT_EQ(d->volumes[0].dir, "/hosts/one/vols/x");
    EXPECT_EQ(d->volumes[0].drive, 'X');
    EXPECT_EQ(d->volumes[0].fs, "NTFS");
    EXPECT_EQ(d->volumes[0].fs_flags, host::default_fs_flags("NTFS"));
    EXPECT_EQ(d->volumes[0].type, host::drive_fixed);
    EXPECT_EQ(d->volumes[1].dir, "/abs/y");
    EXPECT_EQ(d->volumes[1].type, host::drive_removable);
    EXPECT_EQ(d->volumes[1].device, 2u);

    struct {
        uint32_t major, minor;
        bool server;
        int code;
    } releases[] = {{3, 51, false, 7}, {6, 0, true, 17}, {6, 1, false, 18}, {6, 3, true, 23}, {10, 0, false, 24}, {10, 0, true, 25}};
    for (const auto& r : releases) EXPECT_EQ(host::release_code(r.major, r.minor, r.server), r.code) << r.major << "." << r.minor;
}

TEST(HostDescription, BuiltinDefaultAndTheEnvironment) {
    auto b = host::builtin("/srv/c/");
    ASSERT_EQ(b->volumes.size(), 1u);
    EXPECT_EQ(b->volumes[0].drive, 'C');
    EXPECT_EQ(b->volumes[0].dir, "/srv/c");
    EXPECT_EQ(b->os.code, 25);
    EXPECT_TRUE(b->folder.empty());

    temp_dir t;
    std::ofstream(t.file("host.xml")) << R"(<host name="envhost"><volumes>
      <volume guid="{11111111-1111-1111-1111-111111111111}" drive="Q" dir="q"/></volumes></host>)";
    setenv("QV_HOST", t.path().c_str(), 1);
    host::set_current(nullptr);
    EXPECT_EQ(host::current()->name, "ENVHOST");
    EXPECT_NE(host::current()->by_letter('Q'), nullptr);

    // A named folder that cannot be read leaves no volume reachable and says why.
    setenv("QV_HOST", t.file("missing").c_str(), 1);
    host::set_current(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host::current()->volumes.empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("host.xml"), std::string::npos);
    EXPECT_NE(host::load_error().find("missing/host.xml"), std::string::npos);

    unsetenv("QV_HOST");
    host::set_current(nullptr);
    EXPECT_NE(host::current()->by_letter('C'), nullptr);
}

}  // namespace
