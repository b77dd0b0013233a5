// The certificate lock and the files of the certificate directory.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <fstream>

#include <gtest/gtest.h>

#include "flags/runstage.h"
#include "host/winpath.h"
#include "net/certfiles.h"
#include "net/certlock.h"
#include "net/sslcontext.h"
#include "platform/uclock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "util/exitcodes.h"

namespace {

mode_t mode_of(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class certdir : public ::testing::Test {
protected:
    void SetUp() override {
        winpath::set_drive_c(dir.path());
        std::filesystem::create_directory(dir.file("certs"));
        sslcontext::setpemdir("C:\\certs");
    }
    void TearDown() override {
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
        RunStage::reset();
    }
    std::string local(const std::string& name) const { return dir.file("certs/" + name); }
    temp_dir dir;
};

TEST_F(certdir, the_lock_holds_a_marker_in_a_private_folder_and_removes_it) {
    {
        certlock lock;
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(mode_of(local(".tmp")), 0700u);
        EXPECT_TRUE(std::filesystem::is_directory(local(".tmp/.certlock")));
    }
    EXPECT_FALSE(std::filesystem::exists(local(".tmp/.certlock")));
    EXPECT_TRUE(std::filesystem::is_directory(local(".tmp")));
}

TEST_F(certdir, a_marker_left_by_an_ended_holder_is_removed_not_waited_for) {
    std::filesystem::create_directories(local(".tmp/.certlock"));
    log_capture log;
    certlock lock;
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(log.count("removing the lock"), 1);
}

TEST_F(certdir, a_lock_held_in_another_process_blocks_until_cancelled) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    if (child == 0) {
        certlock lock;
        char c = lock.held() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);  // the flock ends with the process; the marker stays behind
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    RunStage::process().startTermination(EXIT_CANCELED, "test", false);
    {
        log_capture log;
        certlock blocked;
        EXPECT_FALSE(blocked.held());
        EXPECT_EQ(log.lines().size(), 0u);
    }
    RunStage::reset();
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    certlock after;  // the holder died: its marker is stale
    EXPECT_TRUE(after.held());
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// The holder is another process, whose release is no event on our clock: a waiter takes the lock
// once it is free even while a test holds the process clock still.
TEST_F(certdir, a_lock_released_elsewhere_is_taken_while_the_clock_stands_still) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    if (child == 0) {
        certlock lock;
        char c = lock.held() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    uclock::use_stepped();
    std::promise<bool> taken;
    std::future<bool> got = taken.get_future();
    std::thread waiter([&] {
        certlock lock;
        taken.set_value(lock.held());
    });
    EXPECT_EQ(got.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // still held
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool done = got.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(done);
    if (done) {
        EXPECT_TRUE(got.get());
        waiter.join();
    } else {
        waiter.detach();
    }
    uclock::reset();
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(certdir, a_directory_that_cannot_be_made_leaves_the_lock_not_held) {
    sslcontext::setpemdir("C:\\missing\\certs");
    log_capture log;
    certlock lock;
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(log.count("certlock::create_certlock_dir failed to create lock directory"), 1);
}

TEST_F(certdir, a_write_replaces_the_file_whole_with_its_mode) {
    std::ofstream(local("f.pem")) << "old";
    ::chmod(local("f.pem").c_str(), 0666);
    ASSERT_TRUE(certfiles::write("C:\\certs\\f.pem", "new", certfiles::secret_mode));
    EXPECT_EQ(dir.read("certs/f.pem"), "new");
    EXPECT_EQ(mode_of(local("f.pem")), 0600u);
    ASSERT_TRUE(certfiles::write("C:\\certs\\f.pem", "+more", certfiles::public_mode, true));
    EXPECT_EQ(dir.read("certs/f.pem"), "new+more");
    EXPECT_EQ(mode_of(local("f.pem")), 0644u);
    // A failed write (a folder in the way of the rename) leaves the old file and no temporary.
    std::filesystem::create_directory(local("d.pem"));
    EXPECT_FALSE(certfiles::write("C:\\certs\\d.pem", "x", certfiles::public_mode));
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.file("certs"))) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST(sslcontext_record, before_set_up_it_is_empty_and_paths_join_as_windows_paths) {
    log_capture log;
    EXPECT_EQ(sslcontext::gctx(), nullptr);
    EXPECT_TRUE(sslcontext::getpemdir().empty());
    EXPECT_EQ(log.lines().size(), 0u);
    ustring cert, key, chain;
    sslcontext::setpemdir("/certs/");
    sslcontext::certpaths(cert, key, chain);
    EXPECT_STREQ(cert.c_str(), "/certs/cert.pem");
    sslcontext::setpemdir(".");
    sslcontext::certpaths(cert, key, chain);
    EXPECT_STREQ(key.c_str(), ".\\key.pem");
    EXPECT_STREQ(chain.c_str(), ".\\chain.pem");
    EXPECT_EQ(sslcontext::appdataindex(), sslcontext::appdataindex());
    EXPECT_GE(sslcontext::appdataindex(), 0);
    sslcontext::reset_for_tests();
}

}  // namespace
