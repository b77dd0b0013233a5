#include "flags/clientflags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "diag/debug.h"
#include "flags/uapp.h"
#include "util/exitcodes.h"
#include "testing/flag_table.h"
#include "testing/log_capture.h"

namespace {

// A table holding one flag of each client class.
class client_classes : public test_flag_table {
public:
    client_classes() {
        for (baseflag* f : std::initializer_list<baseflag*>{
                 new tristateflag(&tri, "tri", "t"),
                 new paralleltypeflag(&ptype, "parallel-type", "p"),
                 new outmodflag(&quiet, "quiet", "q", 2),
                 new outmodflag(&nowarnings, "nowarnings", "w", 2),
                 new outmodflag(&debug_on, "debug", "d", 21),
                 new verbflag(&verbose, "verbose", "v"),
                 new periodflag(&expires, "expires", "e"),
                 new periodflag(&before, "before", "b"),
                 new logflag(&logfile, "logfile", "l", ""),
                 new encryptflag(&encrypt, "encrypt", "c", "proprietary"),
                 new ignoreerrorsflag(&ignore, "ignore-errors", "i", ""),
                 new expireflag(&policy, "expire-policy", "x", ""),
             })
            addflag(f);
    }
    ~client_classes() override { channel_modes::reset(); }

    int32_t tri = 0, ptype = 0, verbose = 0;
    bool quiet = false, nowarnings = false, debug_on = false;
    uint64_t expires = 0, before = 0;
    ustring logfile, encrypt;
    stringlist ignore, policy;
};

TEST(ClientFlagClasses, TriStateAndParallelType) {
    client_classes t;
    struct {
        const char* arg;
        int32_t tri;
        bool ok;
    } tri_cases[] = {{"--tri=YES", 1, true}, {"--tri=Yes", 1, true}, {"--tri=No", 0, true},
                     {"--tri=", 2, true},    {"--tri=maybe", 2, false}};
    for (const auto& c : tri_cases) {
        int before = t.error_count;
        t.parse({c.arg});
        EXPECT_EQ(t.tri, c.tri) << c.arg;
        EXPECT_EQ(t.error_count == before, c.ok) << c.arg;
    }
    EXPECT_NE(t.printed().find("\"maybe\" is not a valid tri-state value."), std::string::npos);
    EXPECT_STREQ(t.find("tri")->helpvalue().c_str(), "[default]");
    t.tri = 7;
    EXPECT_STREQ(t.find("tri")->getvalue().c_str(), "unknown");
    EXPECT_STREQ(t.find("tri")->gettype().c_str(), "pulldown");

    t.parse({"--parallel-type=by-volume"});
    EXPECT_EQ(t.ptype, 2);
    t.parse({"--parallel-type=By-Target"});
    EXPECT_EQ(t.ptype, 2);
    EXPECT_NE(t.printed().find("\"By-Target\" is not a valid parallel-type flag.  Choices are \"by-target\", \"by-volume\"."),
              std::string::npos);
    t.ptype = 5;
    EXPECT_STREQ(t.find("parallel-type")->getvalue().c_str(), "parallel-off");
}

TEST(ClientFlagClasses, OutputModesActOnTheChannelAndTheDebugContext) {
    log_capture log;
    client_classes t;
    t.parse({"--nowarnings"});
    EXPECT_EQ(channel_modes::class_level(2), 0);
    t.parse({"--nowarnings=false"});
    EXPECT_EQ(channel_modes::class_level(2), 1);
    t.parse({"--quiet"});
    for (int c = 0; c < 8; ++c) EXPECT_EQ(channel_modes::class_level(c), (c <= 1 || c == 4) ? 1 : 0) << c;
    EXPECT_FALSE(debug::current()->debug_lines);
    t.parse({"--debug"});
    EXPECT_EQ(channel_modes::class_level(3), 9);
    EXPECT_EQ(channel_modes::class_level(6), 1);
    EXPECT_TRUE(debug::current()->debug_lines);
}

TEST(ClientFlagClasses, VerbosityAndLogFile) {
    client_classes t;
    t.parse({"--verbose", "--verbose"});
    EXPECT_EQ(t.verbose, 2);
    EXPECT_EQ(channel_modes::class_level(5), 2);
    t.parse({"--verbose=5"});
    EXPECT_EQ(t.verbose, 5);
    t.parse({"--verbose=x"});
    EXPECT_EQ(t.verbose, 5);
    EXPECT_EQ(t.error_count, 1);

    t.parse({"--logfile=C:\\temp\\x.log"});
    EXPECT_STREQ(t.logfile.c_str(), "C:\\temp\\x.log");
    EXPECT_GE(channel_modes::class_level(3), 2);
    t.parse({"--logfile"});
    EXPECT_STREQ(t.logfile.c_str(), "C:\\temp\\x.log");
}

TEST(ClientFlagClasses, Periods) {
    log_capture log;
    channel_modes::set_class_level(3, 1);
    client_classes t;
    struct {
        const char* arg;
        uint64_t value;
        bool ok;
    } cases[] = {{"--expires=days=3", 3, true}, {"--expires=weeks=2", 14, true}, {"--expires=42", 42, true},
                 {"--expires=days=0", 0, true}, {"--expires=fortnight=2", 0, false}, {"--expires=", 0, false}};
    for (const auto& c : cases) {
        t.expires = 99;
        int before = t.error_count;
        t.parse({c.arg});
        EXPECT_EQ(t.error_count == before, c.ok) << c.arg;
        EXPECT_EQ(t.expires, c.ok ? c.value : 99u) << c.arg;
    }
    EXPECT_EQ(log.count("No scheduled expiration was set."), 1);
    t.parse({"--expires=months=1"});
    EXPECT_GE(t.expires, 28u);
    EXPECT_LE(t.expires, 31u);
    t.parse({"--before=days=1"});
    EXPECT_GT(t.before, 116444736000000000u);
}

TEST(ClientFlagClasses, RefusedEncryptionAndPolicyLeaveThePreviousValue) {
    client_classes t;
    for (const char* ok : {"ssl:RC4", "sslverify:abc", "tls-sa"}) {
        t.parse({(std::string("--encrypt=") + ok).c_str()});
        EXPECT_STREQ(t.encrypt.c_str(), ok);
    }
    t.parse({"--encrypt=TLS"});
    EXPECT_STREQ(t.encrypt.c_str(), "tls-sa");
    EXPECT_NE(t.printed().find("\"TLS\" is not a valid encryption type."), std::string::npos);

    t.parse({"--expire-policy=Dailies=Days=7"});
    ASSERT_EQ(t.policy.size(), 1);
    EXPECT_STREQ(t.policy[0].c_str(), "dailies=days=7");
    int errors = t.error_count;
    t.parse({"--expire-policy=123"});
    t.parse({"--expire-policy=hourlies=days=1"});
    EXPECT_EQ(t.error_count, errors + 2);
    ASSERT_EQ(t.policy.size(), 1);
    EXPECT_NE(t.printed().find("\"123\" is not a valid expire flag."), std::string::npos);
}

TEST(ClientFlagClasses, DowngradeCodes) {
    log_capture log;
    client_classes t;
    t.parse({"--ignore-errors=10019,abc"});
    ASSERT_EQ(t.ignore.size(), 2);
    // The bad item is logged under its code and skipped; it is no flag error.
    EXPECT_EQ(log.count("<7792> Downgrade error-code list must be in decimal value"), 1);
    EXPECT_EQ(t.error_count, 0);
    EXPECT_TRUE(t.errors().empty());
    debug::error(debug::current(), "<10019>downgraded here");
    EXPECT_EQ(log.count("WARN"), 1);
}

// The classes with the table's exit on error on, as programs run them: each case in a child of
// its own, which ends with EXIT_BAD_FLAGS exactly when the value is refused.
using ClientFlagClassesDeathTest = ::testing::Test;

TEST_F(ClientFlagClassesDeathTest, WithExitOnErrorOnlyRefusedValuesEndTheProgram) {
    const int bad_flags = exitcode_to_status(EXIT_BAD_FLAGS);
    const struct {
        const char* arg;
        bool refused;
    } cases[] = {
        {"--ignore-errors=10019,abc", false}, {"--ignore-errors=7,8", false},
        {"--tri=yes", false},                 {"--tri=maybe", true},
        {"--parallel-type=by-volume", false}, {"--parallel-type=By-Target", true},
        {"--verbose=5", false},               {"--verbose=x", true},
        {"--expires=weeks=2", false},         {"--expires=fortnight=2", true},
        {"--encrypt=tls-sa", false},          {"--encrypt=TLS", true},
        {"--expire-policy=dailies=days=7", false}, {"--expire-policy=123", true},
        {"--logfile", false},                 {"--quiet", false},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                client_classes t;
                t.exit_on_error = true;
                t.parse({c.arg});
                std::fflush(stdout);
                _exit(0);
            },
            ::testing::ExitedWithCode(c.refused ? bad_flags : 0), "")
            << c.arg;
    }
}

}  // namespace
