#include "util/arglist.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"

extern char** environ;

namespace {

std::vector<std::string> elements(const arglist& a) { return a.to_argv(); }

TEST(ArgList, FlagFormatsAndRefusals) {
    struct row {
        const char* what;
        bool (*op)(arglist&);
        bool answer;
        const char* appended;  // null: nothing appended
    };
    const row rows[] = {
        {"plain text", [](arglist& a) { return a.add("abc"); }, true, "abc"},
        {"quoted text with a blank", [](arglist& a) { return a.add("a b", true); }, true, "\"a b\""},
        {"empty text", [](arglist& a) { return a.add(""); }, false, nullptr},
        {"empty quoted text", [](arglist& a) { return a.add("", true); }, false, nullptr},
        {"flag", [](arglist& a) { return a.addflag("debug"); }, true, "--debug"},
        {"int flag", [](arglist& a) { return a.addintflag("ctlcallport", 28002); }, true, "--ctlcallport=\"28002\""},
        {"negative int flag", [](arglist& a) { return a.addintflag("n", -5); }, true, "--n=\"-5\""},
        {"string flag", [](arglist& a) { return a.addstringflag("logfile", "C:\\a b.log"); }, true,
         "--logfile=\"C:\\a b.log\""},
        {"string flag, empty value", [](arglist& a) { return a.addstringflag("logfile", ""); }, false, nullptr},
        {"value holding a quote", [](arglist& a) { return a.addstringflag("x", "a\"b"); }, true, "--x=\"a\"b\""},
        {"unchecked flag name", [](arglist& a) { return a.addflag(""); }, true, "--"},
    };
    for (const row& r : rows) {
        arglist a;
        EXPECT_EQ(r.op(a), r.answer) << r.what;
        if (r.appended) {
            ASSERT_EQ(a.size(), 1) << r.what;
            EXPECT_STREQ(a.get(0).c_str(), r.appended) << r.what;
        } else {
            EXPECT_EQ(a.size(), 0) << r.what;
        }
    }
}

TEST(ArgList, ExenameInsertsInFrontAndReportsConflicts) {
    log_capture log;
    arglist a;
    a.addflag("x");
    EXPECT_TRUE(a.exename("qvtar"));
    EXPECT_TRUE(a.exename("QVTAR"));
    EXPECT_EQ(elements(a), (std::vector<std::string>{"qvtar", "--x"}));
    EXPECT_EQ(log.count("multiple non-matching"), 0);

    EXPECT_FALSE(a.exename("other"));
    EXPECT_EQ(elements(a), (std::vector<std::string>{"other", "qvtar", "--x"}));
    EXPECT_EQ(log.count("arglist::exename multiple non-matching exenames qvtar vs other"), 1);
}

TEST(ArgList, SetFromListGoesRightAfterTheProgram) {
    arglist a;
    a.exename("prog");
    a.add("old");
    stringlist l;
    l.append("e0");
    l.append("e1");
    EXPECT_EQ(a.set_from_list(l), 2);
    EXPECT_EQ(elements(a), (std::vector<std::string>{"prog", "e0", "e1", "old"}));
    EXPECT_EQ(a.set_from_list(stringlist()), 0);

    stringlist with_empty;
    with_empty.append("");
    with_empty.append("z");
    a.addlist(with_empty);
    EXPECT_EQ(a.size(), 6);
    EXPECT_STREQ(a.tostring().c_str(), "prog e0 e1 old  z");
    EXPECT_TRUE(a.get(-1).empty());
    EXPECT_TRUE(a.get(a.size()).empty());

    arglist from(l);
    EXPECT_FALSE(from.has_exename());
    EXPECT_STREQ(from.tostring().c_str(), "e0 e1");
    EXPECT_STREQ(arglist().tostring().c_str(), "");
}

TEST(ArgList, HiddenPartsAreMaskedInEveryLoggedForm) {
    log_capture log;
    const char* secret = "s3cr3t-ticket";
    arglist a;
    a.exename("qvtar");
    a.addstringflag("password", secret, true);
    a.add_hidden(ustring("ticket=") + secret, 7);
    a.add("--plain");
    EXPECT_TRUE(a.has_hidden());
    EXPECT_STREQ(a.masked(1).c_str(), "--password=\"****************");
    EXPECT_STREQ(a.masked(2).c_str(), "ticket=****************");
    EXPECT_STREQ(a.masked(3).c_str(), "--plain");
    EXPECT_STREQ(a.tostring().c_str(), "qvtar --password=\"**************** ticket=**************** --plain");
    // The program itself gets the secret.
    EXPECT_EQ(elements(a)[1], std::string("--password=\"") + secret + "\"");
    EXPECT_NE(a.tostring(false).to_std_string().find(secret), std::string::npos);

    // The list's own trace (a conflicting program name) and a logged list show no secret.
    a.exename("other");
    debug::log(debug::current(), "starting %s", a.tostring().c_str());
    ASSERT_GE(log.lines().size(), 2u);
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find(secret), std::string::npos) << l;
    EXPECT_STREQ(a.masked(2).c_str(), "--password=\"****************");  // positions moved along
}

// The list is the program's argv: each element arrives whole, with no shell reading it.
TEST(ArgList, ElementsReachTheProgramOneForOne) {
    arglist a;
    a.exename("/usr/bin/python3");
    a.add("-c");
    a.add("import sys; sys.stdout.write('\\n'.join(sys.argv[1:]))");
    a.add("two words");
    a.add("$(touch /tmp/never); `id`");
    a.addstringflag("value", "a\"b; c");
    a.add_hidden("pw=secret", 3);

    std::vector<std::string> v = a.to_argv();
    std::vector<char*> argv;
    for (std::string& s : v) argv.push_back(s.data());
    argv.push_back(nullptr);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "two words\n$(touch /tmp/never); `id`\n--value=\"a\"b; c\"\npw=secret");
}

}  // namespace
