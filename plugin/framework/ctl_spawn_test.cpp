#include "framework/ctl_spawn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ctl/ctl_mask.h"
#include "ctl/ctl_message.h"
#include "flags/flagclasses.h"
#include "logs/logfile.h"
#include "platform/uclock.h"
#include "testing/flag_table.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"
#include "util/exitcodes.h"

namespace {

const char* const python = "/usr/bin/python3";
constexpr uint32_t long_wait_ms = 60000;

ctl_statep make_state(const widtype& wid) {
    return ctl_statep(new ctl_state(cidset(), pidtype(3032), wid, ustring()));
}

stringlist python_args(const std::string& script) {
    stringlist a;
    a.append(ustring("python3"));
    a.append(ustring("-c"));
    a.append(ustring(script.c_str()));
    return a;
}

// The one message the spawner queued for the manager (empty when there is none).
ctl_messagep exit_notice(const ctl_statep& state) {
    ctl_messagep m;
    ctl_queuep r;
    if (state->deq_recv(m, r, 1) != ctl_queue::dequeued_ret) return ctl_messagep();
    return m;
}

// Runs the spawner to its end and gives its exit status.
int32_t run(ctl_spawn& s) {
    s.start();
    int32_t status = -2;
    EXPECT_TRUE(s.wait_finished(long_wait_ms, status));
    return status;
}

std::string read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    if (f == nullptr) return s;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

TEST(CtlSpawn, AProgramThatCannotStartIsReportedAsAnEndAndNeverAsAStart) {
    output_capture out;
    ctl_statep state = make_state(widtype(ustring("W7"), 1));
    ctl_spawnp s(new ctl_spawn(ustring("/nonexistent/qvtar"), stringlist(), ustring(), state, nullptr, 0));
    const int32_t status = run(*s);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(s->wait_started(0));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s->get_stdio(i), -1) << i;
    EXPECT_EQ(out.count(output::ERROR, "<6684>Unable to execute plugin (/nonexistent/qvtar) for workorder W7#1, spawn failed with code 2"), 1);
    EXPECT_TRUE(state->is_finished());
    EXPECT_EQ(state->exitcode(), status);
    EXPECT_EQ(state->errormessage().to_std_string(), "Unable to execute plugin");
    ctl_messagep notice = exit_notice(state);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->gettype(), ctl_message::type::subprocess_exit_notify);
}

TEST(CtlSpawn, ChildEndsAreLoggedByKindAndStatusMapsBackToTheExitCode) {
    struct row {
        widtype wid;
        int exit;                 // the child's own exit status
        uint32_t code;            // what the spawner reports
        const char* started;      // the start line's code
        const char* finished;     // the end line's code
        int warnings;             // <6690> lines
    };
    const row rows[] = {
        {widtype(ustring("W7"), 1), 0, EXIT_OK, "<6686>", "<6688>", 0},
        {widtype::browse(), 0, EXIT_OK, "<6685>", "<6687>", 0},
        {widtype(ustring("W7"), 2), 20, EXIT_OK_WITH_ERRORS, "<6686>", "<6688>", 1},
        {widtype(ustring("W7"), -1), 31, EXIT_REJECT_WORKORDER, "<6686>", "<6688>", 1},
    };
    for (const row& r : rows) {
        output_capture out;
        ctl_statep state = make_state(r.wid);
        ctl_spawnp s(new ctl_spawn(ustring(python), python_args("import sys; sys.exit(" + std::to_string(r.exit) + ")"),
                                   ustring(), state, nullptr, 0));
        EXPECT_EQ(static_cast<uint32_t>(run(*s)), r.code) << r.exit;
        EXPECT_TRUE(s->wait_started(0));
        EXPECT_EQ(out.count(output::INFO, r.started), 1) << r.exit;
        EXPECT_EQ(out.count(output::INFO, r.finished), 1) << r.exit;
        EXPECT_EQ(out.count(output::WARNING, "<6690>"), r.warnings) << r.exit;
        EXPECT_EQ(static_cast<uint32_t>(state->exitcode()), r.code);
        EXPECT_TRUE(state->is_finished());
        ctl_messagep notice = exit_notice(state);
        ASSERT_TRUE(notice) << r.exit;
        EXPECT_EQ(notice->gettype(), ctl_message::type::subprocess_exit_notify);
        EXPECT_EQ(state->recv_queue()->size(), 0u) << "one notice per end";
    }
}

TEST(CtlSpawn, AKilledChildEndsAsCancelledByTheAdministrator) {
    output_capture out;
    ctl_statep state = make_state(widtype(ustring("W7"), 1));
    ctl_spawnp s(new ctl_spawn(ustring(python), python_args("import time; time.sleep(600)"), ustring(), state, nullptr, 0));
    s->start();
    ASSERT_TRUE(s->wait_started(long_wait_ms));
    EXPECT_GT(s->get_child_pid(), 0);
    EXPECT_EQ(s->killit(), 0);
    int32_t status = 0;
    ASSERT_TRUE(s->wait_finished(long_wait_ms, status));
    EXPECT_EQ(static_cast<uint32_t>(status), EXIT_PWXCANCEL);
    EXPECT_EQ(out.count(output::WARNING, "<6690>"), 1);
}

TEST(CtlSpawn, DestroyingTheSpawnerOfARunningChildEndsItAndWaitsForTheBody) {
    ctl_statep state = make_state(widtype(ustring("W7"), 1));
    {
        ctl_spawnp s(new ctl_spawn(ustring(python), python_args("import time; time.sleep(600)"), ustring(), state,
                                   nullptr, 0));
        s->start();
        ASSERT_TRUE(s->wait_started(long_wait_ms));
        uclock::use_autostep();  // the destructor's 15 s pass at once
    }
    uclock::reset();
    EXPECT_TRUE(state->is_finished());
    EXPECT_EQ(static_cast<uint32_t>(state->exitcode()), EXIT_PWXCANCEL);
    EXPECT_TRUE(exit_notice(state));
}

// A state log that throws (as the time check does) when it is given a line with the fragment.
class throwing_log : public logfile {
public:
    throwing_log(const std::string& path, const char* fragment) : logfile(ustring(path.c_str())), fragment_(fragment) {}
    void write_text(const char* text, size_t len) override {
        if (std::string(text, len).find(fragment_) != std::string::npos) throw datetimeerror::time_out_of_range;
        logfile::write_text(text, len);
    }

private:
    std::string fragment_;
};

TEST(CtlSpawn, AnExceptionInTheBodyStillReportsTheEnd) {
    struct row {
        const char* fragment;  // the log line that throws
        const char* script;
        bool started;
    };
    const row rows[] = {
        {"Executable", "import sys; sys.exit(0)", false},             // before the start
        {"non-zero exit status", "import sys; sys.exit(20)", true},  // after the wait
    };
    for (const row& r : rows) {
        temp_dir dir;
        ctl_statep state = make_state(widtype(ustring("W7"), 1));
        state->set_log(std::make_unique<throwing_log>(dir.path() + "/child.log", r.fragment));
        ctl_spawnp s(new ctl_spawn(ustring(python), python_args(r.script), ustring(), state, nullptr, 0));
        s->start();
        int32_t status = 0;
        ASSERT_TRUE(s->wait_finished(long_wait_ms, status)) << r.fragment;
        EXPECT_EQ(s->wait_started(0), r.started) << r.fragment;
        EXPECT_TRUE(state->is_finished()) << r.fragment;
        if (r.started) {
            EXPECT_EQ(static_cast<uint32_t>(status), EXIT_OK_WITH_ERRORS);
        }
        ctl_messagep notice = exit_notice(state);
        ASSERT_TRUE(notice) << r.fragment;
        EXPECT_EQ(notice->gettype(), ctl_message::type::subprocess_exit_notify);
    }
}

class secret_flags : public test_flag_table {
public:
    secret_flags() { addflag(new hiddenstringflag(&secret, "password", "", 2, "")); }
    ustring secret;
};

TEST(CtlSpawn, TheStateLogShowsTheArgumentsWithSecretValuesMasked) {
    secret_flags table;
    const uflags* before = ctl_mask::set_flag_table(&table);
    temp_dir dir;
    const std::string logpath = dir.path() + "/child.log";
    ctl_statep state = make_state(widtype(ustring("W7"), 1));
    state->set_log(std::make_unique<logfile>(ustring(logpath.c_str())));
    stringlist args = python_args("import sys; sys.exit(0)");
    args.append(ustring("--password=hunter2"));
    args.append(ustring("--comment=plain"));
    ctl_spawnp s(new ctl_spawn(ustring(python), args, ustring(), state, nullptr, 0));
    run(*s);
    ctl_mask::set_flag_table(before);
    s.release();
    state.release();  // closes the log
    const std::string log = read_file(logpath);
    EXPECT_NE(log.find("Executable : "), std::string::npos) << log;
    EXPECT_NE(log.find("Args       : "), std::string::npos) << log;
    EXPECT_NE(log.find("--comment=plain"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_NE(log.find("<workorder_finished"), std::string::npos) << log;
    EXPECT_NE(log.find("errorrealm=\"Plugin Hyper-V VSS\""), std::string::npos) << log;
}

}  // namespace
