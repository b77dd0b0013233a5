#include "files/qvspawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "diag/xflag.h"
#include "files/qvspawnpipe.h"
#include "platform/uclock.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"
#include "testing/test_host.h"
#include "platform/winprocess.h"
#include "platform/winsync.h"
#include "util/exitcodes.h"

namespace {

const char* const python = "/usr/bin/python3";

std::string text_of(const fileref& f) {
    std::string s(f.size(), '\0');
    if (!s.empty()) f->getdata(s.data());
    return s;
}

arglist python_args(const std::string& script) {
    arglist a;
    a.exename(python);
    a.add("-c");
    a.add(script.c_str());
    return a;
}

// Reads a FIFO whole: blocks until a writer has opened it and closed it again.
std::string temp_dir_read_blocking(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string s;
    char buf[256];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    return s;
}

// The JSON text Python's json.dumps gives for an ASCII string.
std::string json(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o.push_back('\\');
        o.push_back(c);
    }
    return o + "\"";
}

TEST(QvSpawn, ArgumentsAreUnquotedWithinThemselvesByTheRunTimeRules) {
    struct row {
        const char* in;
        const char* out;
    };
    const row rows[] = {
        {R"(--logfile="C:\a b")", R"(--logfile=C:\a b)"},
        {R"(a b c)", R"(a b c)"},                // a blank never splits an argument
        {R"("a b" --evil)", R"(a b --evil)"},    // nor does a quote end it
        {R"(C:\dir\file)", R"(C:\dir\file)"},    // backslashes not before a quote stay
        {R"(a\"b)", R"(a"b)"},                   // an escaped quote is a character
        {R"(a\\"b c")", R"(a\b c)"},             // an even run halves, the quote groups
        {R"("a""b")", R"(a"b)"},                 // "" inside quotes is one quote
        {R"(end\\)", R"(end\\)"},
        {R"("unterminated)", R"(unterminated)"},
    };
    for (const row& r : rows) EXPECT_EQ(qvspawn::crt_unquote(r.in), r.out) << r.in;
}

TEST(QvSpawn, ProgramPathTakesTheExeRule) {
    struct row {
        const char* in;
        const char* out;
    };
    const row rows[] = {{"C:\\bin\\qvtar", "C:\\bin\\qvtar.exe"},
                        {"C:\\bin\\QVTAR.EXE", "C:\\bin\\QVTAR.EXE"},
                        {"C:\\bin\\qvtar.", "C:\\bin\\qvtar"}};
    for (const row& r : rows) {
        qvspawn sp(r.in, arglist(), ustring(), 0);
        EXPECT_STREQ(sp.find_executable().c_str(), r.out);
    }
}

// The child (a real python3) sees each element as one argument and exactly the given environment;
// the secret reaches the child and no log line.
TEST(QvSpawn, ChildGetsTheListElementByElementAndTheGivenEnvironment) {
    const std::string secret = "s3cr3t-Pa55";
    arglist a = python_args(
        "import sys, os, json; sys.stdout.write(json.dumps({'argv': sys.argv[1:], 'env': dict(os.environ)}, "
        "sort_keys=True))");
    a.add("--logfile=\"C:\\a b\"");
    a.add("two words");
    a.add("--x; --evil=1");
    a.add("$(id) `id` | cat");
    a.addstringflag("password", secret.c_str(), true);

    qvspawn::envmap env;
    env.set("LC_ALL", "C.UTF-8");
    env.set("QV_ONE", "1 2");
    xflag[1] |= 0x20000;
    log_capture log;
    fileref out, err;
    uint32_t timeout = 0;
    int32_t rc = qvspawn::run_and_wait(python, a, out, err, env, ustring(), ustring(), ustring(),
                                       qvspawn::env_given_only, timeout);
    xflag[1] &= ~0x20000u;
    ASSERT_EQ(rc, 0) << text_of(err);
    const std::string expected = "{\"argv\": [" + json("--logfile=C:\\a b") + ", " + json("two words") + ", " +
                                 json("--x; --evil=1") + ", " + json("$(id) `id` | cat") + ", " +
                                 json("--password=" + secret) + "], \"env\": {\"LC_ALL\": \"C.UTF-8\", " +
                                 "\"QV_ONE\": \"1 2\"}}\n";
    EXPECT_EQ(text_of(out), expected);
    ASSERT_GT(log.lines().size(), 3u);
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find(secret), std::string::npos) << l;
    EXPECT_GT(log.count("--password=\"****************"), 0);
}

TEST(QvSpawn, EnvironmentModes) {
    setenv("QV_SPAWN_TEST", "parent", 1);
    struct row {
        int32_t mode;
        const char* value;  // of QV_SPAWN_TEST in the block, null: not there
        bool parents_others;
    };
    const row rows[] = {{qvspawn::env_merge_override, "given", true},
                        {qvspawn::env_merge_keep, "parent", true},
                        {qvspawn::env_given_only, "given", false}};
    for (const row& r : rows) {
        qvspawn::envmap env;
        env.set("qv_spawn_test", "given");  // Windows names match without regard to case
        std::vector<std::string> block = qvspawn::env_block(env, r.mode);
        int found = 0;
        bool has_path = false;
        for (const std::string& e : block) {
            if (strncasecmp(e.c_str(), "QV_SPAWN_TEST=", 14) == 0) {
                ++found;
                EXPECT_EQ(e.substr(14), r.value) << r.mode;
            }
            has_path |= e.rfind("PATH=", 0) == 0;
        }
        EXPECT_EQ(found, 1) << r.mode;
        EXPECT_EQ(has_path, r.parents_others) << r.mode;
    }
    qvspawn::envmap none;
    EXPECT_TRUE(qvspawn::env_block(none, qvspawn::env_inherit).empty());
    unsetenv("QV_SPAWN_TEST");
}

// A descriptor left inheritable by mistake and another child's pipe ends never reach a child.
TEST(QvSpawn, ChildHoldsOnlyItsThreeDescriptors) {
    int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    qvspawn first(python, python_args("import sys; sys.stdin.read()"), ustring(),
                  qvspawn::pipe_stdin | qvspawn::pipe_stdout);
    int32_t fds1[3] = {-1, -1, -1};
    ASSERT_EQ(first.spawn(fds1, qvspawn::prio_normal), 0);

    fileref out, err;
    uint32_t timeout = 0;
    ASSERT_EQ(qvspawn::run_and_wait(python, python_args("import os; print(sorted(os.listdir('/proc/self/fd')))"),
                                    out, err, timeout),
              0);
    // 0, 1 and 2, plus the directory listdir itself opened.
    EXPECT_EQ(text_of(out), "['0', '1', '2', '3']\n");

    close(fds1[0]);  // end of input: the first child ends
    int32_t e = 0;
    EXPECT_EQ(first.wait(e, 0), 0);
    close(fds1[1]);
    close(leaked);
}

TEST(QvSpawn, KillReportsCancelAndLeavesNoZombie) {
    pid_t pid;
    {
        qvspawn sp(python, python_args("import time; time.sleep(60)"), ustring(), 0);
        ASSERT_EQ(sp.spawn(nullptr, qvspawn::prio_normal), 0);
        pid = sp.procid();
        int32_t e = 0;
        EXPECT_EQ(sp.wait(e, 1), -1);
        EXPECT_EQ(e, -2);
        EXPECT_EQ(sp.kill(), 0);
        EXPECT_EQ(static_cast<uint32_t>(sp.wait(e, 0)), EXIT_PWXCANCEL);
        EXPECT_EQ(e, 0);
        EXPECT_EQ(static_cast<uint32_t>(sp.wait(e, 0)), EXIT_PWXCANCEL);  // the same code again
    }
    int st;
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(QvSpawn, ExitCodesComeBackWhole) {
    const uint32_t codes[] = {0, 200, EXIT_MISC, EXIT_OK_WITH_ERRORS, EXIT_PLUGIN_ERROR_14};
    for (uint32_t c : codes) {
        std::string script = "import sys; sys.exit(" + std::to_string(exitcode_to_status(c)) + ")";
        EXPECT_EQ(static_cast<uint32_t>(qvspawn::run_and_wait(python, python_args(script))), c);
    }
}

// A child that outlives the time-out, with a grandchild holding its standard output open: the
// call still returns at the time-out, the child ended and reaped.
TEST(QvSpawn, TimeOutBoundsRunAndWait) {
    temp_dir dir;
    const std::string fifo = dir.file("pids");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    uclock::use_stepped();
    auto result = std::async(std::launch::async, [&] {
        fileref out, err;
        uint32_t timeout = 5000;
        std::string script =
            "import os, subprocess, time\n"
            "p = subprocess.Popen(['sleep', '600'])\n"
            "print('started', flush=True)\n"
            "f = open('" + fifo + "', 'w'); f.write('%d %d' % (os.getpid(), p.pid)); f.close()\n"
            "time.sleep(600)\n";
        int32_t rc = qvspawn::run_and_wait(python, python_args(script), out, err, timeout);
        return std::make_pair(rc, text_of(out));
    });
    std::string pids = temp_dir_read_blocking(fifo);
    int child = 0, grandchild = 0;
    ASSERT_EQ(sscanf(pids.c_str(), "%d %d", &child, &grandchild), 2);
    uclock::step_ms(5000);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [rc, out] = result.get();
    uclock::reset();
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(out, "started\n");  // what was in the pipe is still collected
    EXPECT_EQ(kill(child, 0), -1);  // ended and reaped: not even a zombie is left
    EXPECT_EQ(errno, ESRCH);
    kill(grandchild, SIGKILL);
}

TEST(QvSpawn, StartFailureAndTooManyArguments) {
    output_capture msgs;
    EXPECT_EQ(qvspawn::run_and_wait("/nonexistent/program", arglist()), 1);
    EXPECT_EQ(msgs.count(output::WARNING, "Failed to run '/nonexistent/program'"), 1);

    arglist a = python_args("import sys; print(len(sys.argv), sys.argv[-1])");
    for (int i = 3; i < 1100; ++i) a.add(std::to_string(i).c_str());
    fileref out, err;
    uint32_t timeout = 0;
    ASSERT_EQ(qvspawn::run_and_wait(python, a, out, err, timeout), 0);
    EXPECT_EQ(text_of(out), "1022 1023\n");  // entries 0 to 1,023: python takes the script out of its argv
    EXPECT_EQ(msgs.count(output::ERROR, "<6629>Too many arguments"), 76);
}

TEST(QvSpawn, ExeNameRunsTheBackingFileWithoutTheSuffix) {
    fileref out, err;
    uint32_t timeout = 0;
    EXPECT_EQ(qvspawn::run_and_wait("/usr/bin/python3.exe", python_args("print('ran')"), out, err, timeout), 0);
    EXPECT_EQ(text_of(out), "ran\n");
}

// Starts under another account: a logon checked against the host's accounts, the token of a
// process run by a user, or a token that could not be found (which fails the start).
TEST(QvSpawn, LogonsAndTokensStartTheChildUnderItsAccount) {
    // The account name carries our process id: other test runs may start children at the same time.
    const std::string runner_name = "script-runner-" + std::to_string(getpid());
    const ustring rn(runner_name.c_str());
    test_host h(R"(<host name="HV1">
  <volumes><volume guid="{11111111-1111-1111-1111-111111111111}" drive="C" dir="vols/c"/></volumes>
  <accounts><account name=")" + runner_name + R"(" domain="CORP" password="pw 1"/></accounts>
</host>
)");
    ASSERT_TRUE(h.ok()) << h.error();
    output_capture msgs;
    log_capture log;
    const arglist show = python_args("import os; print(os.environ.get('QV_ACCOUNT', '-'))");
    qvspawn::envmap none;
    fileref out, err;
    uint32_t timeout = 0;
    EXPECT_EQ(qvspawn::run_and_wait(python, show, out, err, none, "CORP", rn, "pw 1", qvspawn::env_inherit, timeout), 0);
    EXPECT_EQ(text_of(out), "CORP\\" + runner_name + "\n");
    fileref out2, err2;
    EXPECT_EQ(qvspawn::run_and_wait(python, show, out2, err2, none, "CORP", rn, "wrong", qvspawn::env_inherit, timeout), 1);
    EXPECT_TRUE(out2.isnull());
    EXPECT_EQ(msgs.count(output::WARNING, "Failed to run"), 1);
    EXPECT_EQ(log.count("wrong"), 0);  // the password is never logged
    // A user without a password or domain is still a logon, never a start under our own account.
    fileref out3, err3;
    EXPECT_EQ(qvspawn::run_and_wait(python, show, out3, err3, none, "CORP", rn, "", qvspawn::env_inherit, timeout), 1);
    EXPECT_TRUE(out3.isnull());
    fileref out4, err4;
    EXPECT_EQ(qvspawn::run_and_wait(python, show, out4, err4, none, "", rn, "pw 1", qvspawn::env_inherit, timeout), 0);
    EXPECT_EQ(text_of(out4), "CORP\\" + runner_name + "\n");  // the domain of the account

    // A process of the user lends its token to the next start, and only to that one.
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    qvspawn runner(python, python_args("import sys; sys.stdin.read()"), ustring(), qvspawn::use_fd_stdin);
    runner.set_credentials("CORP", rn, "pw 1");
    int32_t fds[3] = {in[0], -1, -1};
    ASSERT_EQ(runner.spawn(fds, qvspawn::prio_normal), 0);
    close(in[0]);
    {
        qvspawn sp(python, show, ustring(), qvspawn::pipe_stdout);
        ASSERT_TRUE(sp.find_user_process(rn));
        int32_t f[3] = {-1, -1, -1};
        ASSERT_EQ(sp.spawn(f, qvspawn::prio_normal), 0);
        char buf[64] = {};
        std::string got;
        for (ssize_t n; (n = read(f[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        close(f[1]);
        EXPECT_EQ(got, "CORP\\" + runner_name + "\n");
        int32_t e = 0;
        EXPECT_EQ(sp.wait(e, 0), 0);
    }
    close(in[1]);
    int32_t e = 0;
    EXPECT_EQ(runner.wait(e, 0), 0);

    qvspawn nobody(python, show, ustring(), 0);
    EXPECT_FALSE(nobody.find_user_process("no-such-user"));
    EXPECT_EQ(msgs.count(output::ERROR, "Could not find a process run by user no-such-user"), 1);
    EXPECT_EQ(nobody.spawn(nullptr, qvspawn::prio_normal), static_cast<int32_t>(ERROR_INVALID_HANDLE));
}

TEST(QvSpawn, WaitOnOurselfAndKillWithoutAChildAreRefused) {
    output_capture msgs;
    qvspawn self(static_cast<int32_t>(getpid()), GetCurrentProcess());
    int32_t e = 0;
    EXPECT_EQ(self.wait(e, 10), -1);
    EXPECT_EQ(msgs.count(output::ERROR, "qvspawn::wait() -1 attempt to wait on self!"), 1);
    qvspawn idle(python, arglist(), ustring(), 0);
    EXPECT_EQ(idle.kill(), -1);
    EXPECT_EQ(msgs.count(output::ERROR, "TerminateProcess() failed"), 1);
    EXPECT_EQ(idle.wait(e, 10), -1);
}

TEST(QvSpawnPipe, LinesAndPieces) {
    struct row {
        std::string written;
        bool add_newline;
        std::string collected;
    };
    const std::string longline(5000, 'x');
    const row rows[] = {{"a\r\nb\n\nc", true, "a\nb\n\nc\n"},
                        {"a\r\nb\n\nc", false, "abc"},
                        {"a\n\rb", false, "a\rb"},  // a line ends at "\n": the "\r" starts the next
                        {longline, true, std::string(4095, 'x') + "\n" + std::string(905, 'x') + "\n"},
                        {"", true, ""}};
    for (const row& r : rows) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        qvspawnpipe reader(p[0], "stdout", r.add_newline);
        ASSERT_EQ(write(p[1], r.written.data(), r.written.size()), static_cast<ssize_t>(r.written.size()));
        close(p[1]);
        reader.wait();
        EXPECT_EQ(text_of(reader.output), r.collected);
    }
    // Without a descriptor no thread runs and nothing is waited for.
    auto t0 = std::chrono::steady_clock::now();
    { qvspawnpipe none(-1, "stderr", true); EXPECT_FALSE(none.started()); }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

// stop() ends a reader whose write end stays open, after taking what the pipe holds.
TEST(QvSpawnPipe, StopTakesWhatIsThereAndEnds) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    qvspawnpipe reader(p[0], "stdout", true);
    ASSERT_EQ(write(p[1], "one\ntwo", 7), 7);
    reader.stop();
    reader.wait();
    EXPECT_EQ(text_of(reader.output), "one\ntwo\n");
    close(p[1]);
}

}  // namespace
