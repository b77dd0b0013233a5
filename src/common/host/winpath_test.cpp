#include "host/winpath.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class WinPath : public ::testing::Test {
protected:
    void TearDown() override { winpath::set_drive_c(""); }
};

TEST_F(WinPath, LinuxToWindowsUnderTheDriveDirectory) {
    winpath::set_drive_c("/srv/host/c/");
    struct {
        const char* linux_path;
        const char* windows;
    } cases[] = {
        {"/srv/host/c/P/bin/qvhypervvss", "C:\\P\\bin\\qvhypervvss"},
        {"/srv/host/c", "C:\\"},
        {"/srv/host/c/", "C:\\"},
        {"/srv/host/c//a", "C:\\a"},
        {"/srv/host/cx/a", ""},
        {"/etc/passwd", ""},
        {"relative/x", ""},
        {"/srv/host/c/odd\\na:me", "C:\\odd\xEF\x81\x9Cna\xEF\x80\xBAme"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(winpath::to_windows(c.linux_path).c_str(), c.windows) << c.linux_path;
}

TEST_F(WinPath, WindowsToLinuxStaysOnTheDrive) {
    winpath::set_drive_c("/srv/host/c");
    struct {
        const char* windows;
        const char* linux_path;
    } cases[] = {
        {"C:\\P\\var\\cid.bin", "/srv/host/c/P/var/cid.bin"},
        {"c:/P/./var/", "/srv/host/c/P/var"},
        {"C:\\a\\..\\b", "/srv/host/c/b"},
        {"C:\\..\\etc\\passwd", ""},
        {"C:\\a\\..\\..\\x", ""},
        {"D:\\x", ""},
        {"relative\\x", ""},
        {"C:", ""},
        {"C:\\odd\xEF\x81\x9Cna\xEF\x80\xBAme", "/srv/host/c/odd\\na:me"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(winpath::to_linux(c.windows), std::string(c.linux_path)) << c.windows;

    winpath::set_drive_c("/");
    EXPECT_EQ(winpath::to_linux("C:\\"), "/");
    EXPECT_EQ(winpath::to_linux("C:\\tmp\\x"), "/tmp/x");
    EXPECT_STREQ(winpath::to_windows("/tmp/x").c_str(), "C:\\tmp\\x");
}

TEST_F(WinPath, ProgramPathAndEnvironment) {
    winpath::set_drive_c("/");
    ustring p = winpath::program_path();
    EXPECT_EQ(p.to_std_string().rfind("C:\\", 0), 0u) << p.c_str();
    EXPECT_NE(p.to_std_string().find("test"), std::string::npos);

    setenv("QvPathTestVar", "v1", 1);
    EXPECT_STREQ(winpath::getenv("QVPATHTESTVAR").c_str(), "v1");
    EXPECT_STREQ(winpath::getenv("qvpathtestvar").c_str(), "v1");
    unsetenv("QvPathTestVar");
    EXPECT_TRUE(winpath::getenv("QVPATHTESTVAR").empty());
}

}  // namespace
