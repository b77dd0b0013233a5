#include "host/winpath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "strings/wchar_wrappers.h"
#include "testing/temp_dir.h"
#include "testing/test_host.h"

namespace {

class WinPath : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(t.file("c/P/var"));
        std::filesystem::create_directories(t.file("c/Mixed"));
        winpath::set_drive_c(t.path() + "/c/");
    }
    void TearDown() override { winpath::set_drive_c(""); }
    std::string c(const std::string& rel) const { return t.path() + "/c" + rel; }
    temp_dir t;
};

TEST_F(WinPath, LinuxToWindowsUnderTheDriveDirectory) {
    EXPECT_EQ(winpath::drive_c(), t.path() + "/c");
    struct {
        std::string linux_path;
        const char* windows;
    } cases[] = {
        {c("/P/bin/qvhypervvss"), "C:\\P\\bin\\qvhypervvss"},
        {c(""), "C:\\"},
        {c("/"), "C:\\"},
        {c("//a"), "C:\\a"},
        {t.path() + "/cx/a", ""},
        {"/etc/passwd", ""},
        {"relative/x", ""},
        {c("/odd\\na:me"), "C:\\odd\xEF\x81\x9Cna\xEF\x80\xBAme"},
    };
    for (const auto& cs : cases) EXPECT_STREQ(winpath::to_windows(cs.linux_path).c_str(), cs.windows) << cs.linux_path;
}

TEST_F(WinPath, WindowsToLinuxStaysOnTheDrive) {
    struct {
        const char* windows;
        std::string linux_path;
    } cases[] = {
        {"C:\\P\\var\\cid.bin", c("/P/var/cid.bin")},
        {"c:/p/./VAR/", c("/P/var")},
        {"C:\\mixed\\new", c("/Mixed/new")},
        {"C:\\a\\..\\P", c("/P")},
        {"C:\\..\\..\\P\\x", c("/P/x")},  // ".." stops at the root, as on Windows
        {"C:\\nodir\\x", ""},
        {"D:\\x", ""},
        {"relative\\x", ""},
        {"C:", ""},
        {"C:\\odd\xEF\x81\x9Cna\xEF\x80\xBAme", c("/odd\\na:me")},
    };
    for (const auto& cs : cases) EXPECT_EQ(winpath::to_linux(cs.windows), cs.linux_path) << cs.windows;

    winpath::set_drive_c("/");
    EXPECT_EQ(winpath::to_linux("C:\\"), "/");
    EXPECT_EQ(winpath::to_linux("C:\\tmp"), "/tmp");
    EXPECT_STREQ(winpath::to_windows("/tmp/x").c_str(), "C:\\tmp\\x");
}

TEST_F(WinPath, ViewOfTheHostFolder) {
    test_host h;
    ASSERT_TRUE(h.ok()) << h.error();
    h.write("vols/e/f.txt", "e");
    EXPECT_EQ(winpath::drive_c(), h.path("vols/c"));
    EXPECT_EQ(winpath::to_linux("C:\\MNT\\E\\F.TXT"), h.path("vols/e/f.txt"));
    EXPECT_EQ(winpath::to_linux("\\\\?\\Volume{22222222-2222-2222-2222-222222222222}\\new"), h.path("vols/d/new"));
    EXPECT_STREQ(winpath::to_windows(h.path("vols/e/f.txt")).c_str(), "C:\\mnt\\e\\f.txt");
}

TEST_F(WinPath, FileWrappersOpenThroughTheHost) {
    winpath::install_name_mapper();
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(t.path());
    int fd = uopen("C:\\mixed\\made.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_TRUE(std::filesystem::exists(c("/Mixed/made.txt")));
    // Names the host cannot map fail as missing files; nothing is made under the Linux working
    // folder with the Windows text as its name.
    for (const char* name : {"D:\\x", "C:\\nodir\\x", "\\\\?\\C:\\..\\x", "C:\\a*b"}) {
        errno = 0;
        EXPECT_LT(uopen(name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644), 0) << name;
        EXPECT_EQ(errno, ENOENT) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), std::filesystem::directory_iterator()), 1);
    std::filesystem::current_path(cwd);
    wchar16::set_name_mapper(nullptr);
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
