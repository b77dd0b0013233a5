#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/test_host.h"

namespace {

class Beneath : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.ok()) << host.error();
        host.mkdirs("vols/c/dest/in");
        host.write("vols/c/outside/f.txt", "x");
        host.symlink(host.drive_c("outside"), "vols/c/dest/abs");
        host.symlink("../outside", "vols/c/dest/rel");
        host.symlink("in", "vols/c/dest/inner");
    }
    test_host host;
};

TEST_F(Beneath, PathsResolveOnlyInsideTheRoot) {
    const struct {
        const char* path;
        bool ok;
        DWORD error;
    } rows[] = {
        {"C:\\dest", true, 0},
        {"C:\\dest\\in", true, 0},
        {"C:\\dest\\inner\\new.txt", true, 0},
        {"C:\\dest\\missing.txt", true, 0},
        {"C:\\dest\\abs", false, ERROR_CANT_ACCESS_FILE},
        {"C:\\dest\\abs\\f.txt", false, ERROR_CANT_ACCESS_FILE},
        {"C:\\dest\\rel\\f.txt", false, ERROR_CANT_ACCESS_FILE},
        {"C:\\dest\\..\\outside\\f.txt", false, ERROR_CANT_ACCESS_FILE},
        {"C:\\destination\\x", false, ERROR_CANT_ACCESS_FILE},
        {"C:\\outside\\f.txt", false, ERROR_CANT_ACCESS_FILE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        SetLastError(0);
        EXPECT_EQ(platform::resolves_beneath(ustring("C:\\dest"), ustring(r.path)), r.ok);
        if (!r.ok) {
            EXPECT_EQ(GetLastError(), r.error);
        }
    }
}

TEST_F(Beneath, CreationStaysInsideAndDescriptorsCloseOnExec) {
    const int fd = platform::open_beneath(ustring("C:\\dest"), ustring("C:\\dest\\inner\\made.txt"),
                                          O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_TRUE(std::filesystem::exists(host.drive_c("dest/in/made.txt")));

    EXPECT_LT(platform::open_beneath(ustring("C:\\dest"), ustring("C:\\dest\\abs\\made.txt"), O_WRONLY | O_CREAT, 0644), 0);
    EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
    EXPECT_FALSE(platform::mkdir_beneath(ustring("C:\\dest"), ustring("C:\\dest\\rel\\d")));
    EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
    EXPECT_FALSE(std::filesystem::exists(host.drive_c("outside/made.txt")));
    EXPECT_FALSE(std::filesystem::exists(host.drive_c("outside/d")));

    EXPECT_TRUE(platform::mkdir_beneath(ustring("C:\\dest"), ustring("C:\\dest\\in\\d")));
    EXPECT_FALSE(platform::mkdir_beneath(ustring("C:\\dest"), ustring("C:\\dest\\in\\d")));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

}  // namespace
