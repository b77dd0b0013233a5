#include "app/hypervvss_app.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "util/exitcodes.h"

namespace {

TEST(HypervvssApp, SecretFlagValuesAreMaskedInArgumentLines) {
    log_capture quiet;
    hypervvss_config_flags t;
    const char* argv[] = {"qvhypervvss", "--password=s3cret", "--[qvhypervvss]ap=s3cret", "--pswd=s3cret",
                          "--catalog-password=s3cret", "--id=user@dom", "--ctlinterface=W1#2", "plain",
                          "--password", "--pluginport=28002"};
    const int argc = sizeof argv / sizeof argv[0];
    const char* expect[] = {"qvhypervvss", "--password=****", "--[qvhypervvss]ap=****", "--pswd=****",
                            "--catalog-password=****", "--id=user@dom", "--ctlinterface=W1#2", "plain",
                            "--password", "--pluginport=28002"};
    for (int i = 0; i < argc; ++i) {
        const std::string shown = masked_argument(t, argc, argv, i).to_std_string();
        EXPECT_EQ(shown, expect[i]) << i;
        if (i > 0 && i < 5) {
            EXPECT_EQ(shown.find("s3cret"), std::string::npos) << i;
        }
    }
}

uint32_t throws_runtime(int, char**) { throw std::runtime_error("boom"); }
uint32_t throws_int(int, char**) { throw 42; }
uint32_t returns_cancel(int, char**) { return EXIT_CANCELED; }

TEST(HypervvssApp, EscapedExceptionsLeaveWithTheUnhandledExceptionCode) {
    struct entry_case {
        uint32_t (*routine)(int, char**);
        uint32_t code;
        const char* printed;
    } cases[] = {{throws_runtime, EXIT_UNHANDLEDEXCEPTION, "Unhandled Exception in qvhypervvss\n"},
                 {throws_int, EXIT_UNHANDLEDEXCEPTION, "Unhandled Exception in qvhypervvss\n"},
                 {returns_cancel, EXIT_CANCELED, ""}};
    char name[] = "qvhypervvss";
    char* argv[] = {name, nullptr};
    for (const entry_case& c : cases) {
        testing::internal::CaptureStdout();
        const uint32_t code = qvhypervvss_entry(1, argv, c.routine);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(code, c.code);
        // A bare 1 would read back as EXIT_AUTH_FAIL.
        EXPECT_NE(code, 1u);
    }
}

// Runs the program with the arguments; its exit status and what it printed (both streams).
struct run_result {
    int status = -1;
    std::string out;
};
run_result run_program(const std::string& args) {
    temp_dir dir;
    const std::string out = dir.file("out.txt");
    const std::string cmd = std::string("cd '") + dir.path() + "' && '" QVHYPERVVSS "' --ignoreconfig " + args + " >'" +
                            out + "' 2>&1 </dev/null";
    run_result r;
    const int w = std::system(cmd.c_str());
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = dir.read("out.txt");
    return r;
}

TEST(HypervvssProgram, VersionAnswersAndExitsZero) {
    run_result xml = run_program("--version --format=XML");
    EXPECT_EQ(xml.status, 0);
    EXPECT_NE(xml.out.find("<build"), std::string::npos) << xml.out;
    EXPECT_NE(xml.out.find("qvhypervvss"), std::string::npos) << xml.out;
    run_result text = run_program("--version");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.find("<build"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("7.2.101-32"), std::string::npos) << text.out;
}

TEST(HypervvssProgram, HelpPrintsNothingAndTheRunGoesOn) {
    // Without --ctlinterface the run is a command-line run, which this build refuses (plain TCP:
    // the test machine has no certificates for the default TLS).
    run_result r = run_program("--help --encrypt=tcp");
    EXPECT_EQ(r.status, static_cast<int>(EXIT_MISC & 0xFF));
    EXPECT_EQ(r.out.find("Usage"), std::string::npos) << r.out;
}

TEST(HypervvssProgram, AgentModeLogsItsArgumentsWithSecretsMasked) {
    // No agent listens on port 1: the run ends early whatever the agent-mode parts do.
    run_result r = run_program("--encrypt=tcp --ctlinterface=W1#2 --ctlcallport=1 --password=s3cret --ap=s3cret");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("argv[5]=--password=****"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("argv[6]=--ap=****"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
}

}  // namespace
