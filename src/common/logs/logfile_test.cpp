#include "logs/logfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "logs/output.h"
#include "logs/srvlog.h"
#include "platform/uclock.h"
#include "host/winpath.h"
#include "strings/wchar_wrappers.h"
#include "testing/temp_dir.h"

static_assert(std::is_same_v<debug::logfile, logfile>, "the debug context names its log file");

namespace {

// 2026-01-02 03:04:05.250 UTC
constexpr int64_t fixed_wall = 1767323045250LL * uclock::ns_per_ms;

class DebugLogFile : public testing::Test {
protected:
    void SetUp() override {
        uclock::use_stepped();
        uclock::set_wall(fixed_wall);
        debuglog::settings() = {};
        old_ = debug::set_current(&d_);
    }
    void TearDown() override {
        delete d_.set_debug_sink(nullptr);
        debug::set_current(old_);
        debuglog::settings() = {};
        uclock::reset();
    }
    temp_dir dir_;
    debug d_{"prog", false, false, true};
    debug* old_ = nullptr;
};

TEST_F(DebugLogFile, LineLayoutStampThreadAndContinuationLines) {
    ASSERT_TRUE(debug::set_logfile(&d_, dir_.file("dbg.log").c_str()));
    EXPECT_TRUE(d_.no_console_echo);
    debug::log(&d_, "hello %d", 7);
    debug::log(&d_, "one\ntwo\nthree\n");
    debug::log(&d_, "ends with newline\n");
    debug::set_line_tag(&d_, "T%s");
    debug::log(&d_, "tagged");
    auto lines = dir_.lines("dbg.log");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "2026/01/02-03:04:05.25000 [prog]  hello 7");
    EXPECT_EQ(lines[1], "2026/01/02-03:04:05.25000 [prog]  one");
    EXPECT_EQ(lines[2], "2026/01/02-03:04:05.25000 [prog]  two");
    EXPECT_EQ(lines[3], "2026/01/02-03:04:05.25000 [prog]  three");
    EXPECT_EQ(lines[4], "2026/01/02-03:04:05.25000 [prog]  ends with newline");
    EXPECT_EQ(lines[5], "2026/01/02-03:04:05.25000 {T%s} [prog]  tagged");
}

TEST_F(DebugLogFile, LongLinesAreWrittenWholeBehindTheOverflowMarker) {
    ASSERT_TRUE(debug::set_logfile(&d_, dir_.file("long.log").c_str()));
    std::string big(5000, 'q');
    debug::log(&d_, "%s", big.c_str());
    auto lines = dir_.lines("long.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "DEBUG::LOGFILE::WRITE WOULD HAVE OVERFLOWED -- 2026/01/02-03:04:05.25000 [prog]  " + big);
}

TEST_F(DebugLogFile, RotationKeepsTheCountTheHelpPromises) {
    debug::set_rotate_size(&d_, 100);
    debug::set_rotate_count(&d_, 3);  // the current file and two numbered ones
    ASSERT_TRUE(debug::set_logfile(&d_, dir_.file("r.log").c_str()));
    for (int i = 0; i < 20; ++i) debug::log(&d_, "line %02d of some forty bytes", i);
    EXPECT_TRUE(dir_.exists("r.log"));
    EXPECT_TRUE(dir_.exists("r.log.001"));
    EXPECT_TRUE(dir_.exists("r.log.002"));
    EXPECT_FALSE(dir_.exists("r.log.003"));
    EXPECT_LE(dir_.read("r.log").size(), 100u);
    // The newest numbered file holds the lines just before the current ones.
    std::string last = dir_.lines("r.log.001").back();
    std::string cur = dir_.lines("r.log").front();
    EXPECT_LT(last.substr(last.find("line")), cur.substr(cur.find("line")));
}

TEST_F(DebugLogFile, NoRotationForSizeZeroOrTheMountProgramsLog) {
    for (const char* name : {"PelaNFS.log", "plain.log"}) {
        debug::set_rotate_size(&d_, std::string(name) == "plain.log" ? 0 : 50);
        ASSERT_TRUE(debug::set_logfile(&d_, dir_.file(name).c_str()));
        for (int i = 0; i < 10; ++i) debug::log(&d_, "a line that is long enough to pass fifty bytes");
        EXPECT_FALSE(dir_.exists(std::string(name) + ".001")) << name;
        EXPECT_EQ(dir_.lines(name).size(), 10u) << name;
    }
}

TEST(ClientLog, AContextAskedForADebugLogOpensClientLogHere) {
    temp_dir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    {
        debug d("prog", true, false, true);
        EXPECT_TRUE(d.no_console_echo);
        debug::log(&d, "first line");
    }
    EXPECT_EQ(chdir(old), 0);
    EXPECT_NE(dir.read("client.log").find("first line"), std::string::npos);
}

TEST(LogFileName, OutsideNamesThatEscapeAreRefused) {
    for (const char* bad : {"", "../x.log", "logs/../../etc/x.log", "a\\..\\b.log", "dir/", "x\n.log"})
        EXPECT_FALSE(logfile_name_ok(bad)) << bad;
    for (const char* good : {"x.log", "/var/log/qv/x.log", "C:\\temp\\x.log", "..x.log", "a/..b/c.log"})
        EXPECT_TRUE(logfile_name_ok(good)) << good;
    debug d("prog", false, false, true);
    EXPECT_FALSE(debug::set_logfile(&d, "../escape.log"));
    EXPECT_FALSE(d.no_console_echo);
}

TEST_F(DebugLogFile, SixteenThreadsLoseAndInterleaveNoLine) {
    ASSERT_TRUE(debug::set_logfile(&d_, dir_.file("mt.log").c_str()));
    constexpr int threads = 16, per_thread = 500;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) debug::log(&d_, "thread %02d line %04d end", t, i);
        });
    for (auto& th : pool) th.join();
    auto lines = dir_.lines("mt.log");
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * per_thread));
    std::regex shape(R"(^\S+ \[[^\]]*\]  thread (\d\d) line (\d{4}) end$)");
    std::set<std::string> seen;
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
        seen.insert(m[1].str() + m[2].str());
    }
    EXPECT_EQ(seen.size(), lines.size());
}

TEST_F(DebugLogFile, RedirectionWrapsAStreamAndEndsWithConsoleBack) {
    FILE* f = tmpfile();
    debug::redirect(&d_, f, false);
    EXPECT_TRUE(debug::redirected(&d_));
    debug::log(&d_, "into the stream");
    debug::redirect(&d_, nullptr);
    EXPECT_FALSE(debug::redirected(&d_));
    EXPECT_FALSE(d_.no_console_echo);
    rewind(f);
    char buf[512] = {};
    fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string text = buf;
    EXPECT_NE(text.find("Debug output redirected"), std::string::npos);
    EXPECT_NE(text.find("into the stream"), std::string::npos);
}

}  // namespace

// Log names in the system's Windows form reach the files behind them through the platform's
// name mapping; a name that climbs out is still refused.
class WindowsFormLogNames : public DebugLogFile {
protected:
    void SetUp() override {
        DebugLogFile::SetUp();
        winpath::set_drive_c(dir_.path());
        winpath::install_name_mapper();
        d_.no_console_echo = true;
        o_.set_console_streams(console_, console_);
        old_output_ = output::set_current(&o_);
    }
    void TearDown() override {
        o_.end_log();
        output::set_current(old_output_);
        fclose(console_);
        wchar16::set_name_mapper(nullptr);
        winpath::set_drive_c("");
        DebugLogFile::TearDown();
    }
    FILE* console_ = tmpfile();
    output o_{"prog"};
    output* old_output_ = nullptr;
};

TEST_F(WindowsFormLogNames, EveryLogLayerOpensRotatesAndRemovesThroughTheMapping) {
    // Debug log with rotation.
    debug::set_rotate_size(&d_, 100);
    debug::set_rotate_count(&d_, 3);
    ASSERT_TRUE(debug::set_logfile(&d_, "C:\\dbg.log"));
    for (int i = 0; i < 20; ++i) debug::log(&d_, "line %02d of some forty bytes", i);
    EXPECT_TRUE(dir_.exists("dbg.log"));
    EXPECT_TRUE(dir_.exists("dbg.log.002"));
    EXPECT_FALSE(dir_.exists("dbg.log.003"));

    // The user-message log, its rotation and a temporary log's removal.
    ASSERT_TRUE(o_.start_log("C:\\prog.log", false, false));
    o_.set_rotation(1, 2);
    std::string big(700 * 1024, 'x');
    o_.message(output::PLAIN, "%s", big.c_str());
    o_.message(output::PLAIN, "%s", big.c_str());
    EXPECT_NE(dir_.read("prog_0.log").find("----- ROTATE prog log"), std::string::npos);
    EXPECT_NE(dir_.read("prog.log").find("ROTATE prog log"), std::string::npos);
    ASSERT_TRUE(o_.start_log("C:\\tmp.log", false, true));
    EXPECT_TRUE(dir_.exists("tmp.log"));
    o_.end_log();
    EXPECT_FALSE(dir_.exists("tmp.log"));

    // The server log: its numbered files are found and renumbered where the mapping puts them.
    std::ofstream(dir_.file("s.log.001")) << "old\n";
    {
        servlogfile f("C:\\s.log", true);
        EXPECT_EQ(f.position(), 4u);
        f.set_size_limit(10);
        f.write("first");
        f.write("second");
    }
    EXPECT_EQ(dir_.read("s.log"), "second\n");
    EXPECT_EQ(dir_.read("s.log.001"), "first\n");
    EXPECT_EQ(dir_.read("s.log.002"), "old\n");

    // A Windows-form name that climbs out of its folder opens nothing.
    EXPECT_FALSE(debug::set_logfile(&d_, "C:\\logs\\..\\..\\escape.log"));
    EXPECT_FALSE(o_.start_log("C:\\..\\escape.log", false, false));
}

// The descriptors a program started from here holds, as "/proc/<pid>/fd" lists them.
static std::string descriptors_seen_by_a_started_program() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);  // dup2 clears close-on-exec on the copy
        execl("/bin/sh", "sh", "-c", "ls -l /proc/$$/fd", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string seen;
    char buf[1024];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return seen;
}

TEST_F(WindowsFormLogNames, NoLogFileReachesAProgramItStarts) {
    ASSERT_TRUE(debug::set_logfile(&d_, "C:\\dbg.log"));
    ASSERT_TRUE(o_.start_log("C:\\prog.log", false, false));
    servlogfile server("C:\\s.log", true);
    server.write("one line");
    ASSERT_TRUE(dir_.exists("dbg.log") && dir_.exists("prog.log") && dir_.exists("s.log"));
    const std::string seen = descriptors_seen_by_a_started_program();
    EXPECT_NE(seen.find("pipe:"), std::string::npos) << "the listing ran: " << seen;
    EXPECT_EQ(seen.find(dir_.path()), std::string::npos) << seen;
}
