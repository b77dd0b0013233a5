#include "host/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "host/winpath.h"
#include "platform/winsync.h"
#include "testing/temp_dir.h"

namespace {

// An image on C: runs its backing file: "X.exe" when there is one, else "X".
TEST(HostProcess, ImageNamesResolveToTheirBackingFiles) {
    temp_dir c;
    winpath::set_drive_c(c.path());
    for (const char* name : {"tool", "both", "both.exe"}) {
        std::ofstream(c.file(name)) << "#!/bin/sh\necho " << name << "\n";
        chmod(c.file(name).c_str(), 0755);
    }
    EXPECT_EQ(hostproc::resolve_image("C:\\tool.exe"), c.file("tool"));
    EXPECT_EQ(hostproc::resolve_image("C:\\both.exe"), c.file("both.exe"));
    EXPECT_EQ(hostproc::resolve_image("C:\\missing.exe"), "");
    EXPECT_EQ(hostproc::resolve_image("C:\\..\\..\\etc\\passwd"), "");  // never climbs out of C:
    EXPECT_EQ(hostproc::resolve_image("sh.exe"), hostproc::resolve_image("sh"));

    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    hostproc::startinfo si;
    si.image = "C:\\tool.exe";
    si.argv = {"tool"};
    si.stdfd[1] = p[1];
    hostproc::child ch;
    ASSERT_EQ(hostproc::start(si, ch), ERROR_SUCCESS);
    close(p[1]);
    char buf[16] = {};
    EXPECT_EQ(read(p[0], buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "tool\n");
    close(p[0]);
    EXPECT_EQ(hostproc::wait(ch, -1), WAIT_OBJECT_0);
    EXPECT_TRUE(WIFEXITED(ch.wait_status));
    hostproc::release(ch);
    winpath::set_drive_c("");

    hostproc::startinfo none;
    none.image = "/nonexistent/x.exe";
    EXPECT_EQ(hostproc::start(none, ch), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ch.pid, -1);
}

}  // namespace
