#include "flags/uflags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "logs/output.h"
#include "flags/flagclasses.h"
#include "testing/flag_table.h"
#include "util/exitcodes.h"

namespace {

// A table with the flags the cases below name.
class sample_table : public test_flag_table {
public:
    // One declarative table, one loop.
    struct row {
        const char* name;
        const char* alias;
        char kind;  // 's' text, 'b' boolean, 'i' integer, 'h' secret
    };
    sample_table() {
        static const row rows[] = {
            {"server", "s", 's'}, {"verbose", "v", 'b'}, {"quiet", "q", 'b'}, {"port", "p", 'i'},
            {"host", nullptr, 's'}, {"label", nullptr, 's'}, {"password", "w", 'h'}, {"comment", nullptr, 's'},
            {"operation", nullptr, 's'},
        };
        for (const row& r : rows) {
            baseflag* f = nullptr;
            switch (r.kind) {
                case 's': f = new stringflag(&text[r.name], r.name, "Text.", 2, ""); break;
                case 'b': f = new boolflag(&flags[r.name], r.name, "Switch.", 2, false); break;
                case 'i': f = new intflag(&numbers[r.name], r.name, "Number.", 2, 0, 0, 0); break;
                case 'h': f = new hiddenstringflag(&text[r.name], r.name, "Secret.", 2, ""); break;
            }
            addflag(f);
            if (r.alias != nullptr) addalias(f, r.alias);
        }
    }
    std::string str(const char* name) { return text[name].to_std_string(); }

    std::map<std::string, ustring> text;
    std::map<std::string, bool> flags;
    std::map<std::string, int32_t> numbers;
};

TEST(FlagTable, NamesPrefixesAliasesAndCase) {
    sample_table t;
    t.parse({"--hel", "--he"});
    EXPECT_TRUE(t.help_);
    EXPECT_TRUE(t.errors().empty());

    sample_table u;
    u.parse({"--h", "--HELP", "--serv=a", "--verb"});
    ASSERT_EQ(u.errors().size(), 2u);
    EXPECT_EQ(u.errors()[0], "Error: Flag is ambiguous: \"--h\"");
    EXPECT_EQ(u.errors()[1], "Error: Invalid flag: \"--HELP\"");
    EXPECT_EQ(u.error_count, 2);
    EXPECT_EQ(u.str("server"), "a");
    EXPECT_TRUE(u.flags["verbose"]);
    EXPECT_TRUE(u.is_given("serv"));
    EXPECT_FALSE(u.is_given("quiet"));

    baseflag* help = u.find("help");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->synopsis().to_std_string(), "--help, --he, --hel");
    EXPECT_EQ(u.find("flagfile")->synopsis().to_std_string(), "--flagfile=FILE");
}

TEST(FlagTable, ValueFormsLettersInstancesAndQuotes) {
    sample_table t;
    t.parse({"-vq", "-p 27000", "-s", "srv", "--port:1=5", "--host:0=h0", "#--quiet=off", "--label=@414243@",
             "--comment=\"\"x", "--server='a b'", "plain", "@6869@"});
    EXPECT_TRUE(t.flags["verbose"]);
    EXPECT_TRUE(t.flags["quiet"]);
    EXPECT_EQ(t.numbers["port"], 27000);
    EXPECT_EQ(t.str("host"), "h0");
    EXPECT_EQ(t.str("label"), "ABC");
    EXPECT_EQ(t.str("comment"), "");
    EXPECT_EQ(t.str("server"), "a b");
    ASSERT_EQ(t.arguments.size(), 2);
    EXPECT_EQ(t.arguments[1].to_std_string(), "hi");
    EXPECT_EQ(t.first_argument.to_std_string(), "plain");
    EXPECT_TRUE(t.errors().empty());
    EXPECT_EQ(t.given_text.to_std_string(),
              "-v -q -p 27000 -s -s srv --host=h0 --label=ABC --comment --server=\"a b\" plain hi");
    EXPECT_EQ(t.command_line().to_std_string(), "prog " + t.given_text.to_std_string());

    // --x:1 is x of instance 1; --x1 and --:1 are names as they stand.
    sample_table u;
    u.parse({"--x:1", "--x1", "--:1"});
    ASSERT_EQ(u.errors().size(), 3u);
    EXPECT_EQ(u.errors()[0], "Error: Invalid flag: \"--x\"");
    EXPECT_EQ(u.errors()[1], "Error: Invalid flag: \"--x1\"");
    EXPECT_EQ(u.errors()[2], "Error: Invalid flag: \"--:1\"");
}

TEST(FlagTable, LookforPicksOneFlagSilently) {
    sample_table t;
    t.parse_command_line(6, std::vector<const char*>{"prog", "--serv=one", "--port=9", "--nosuch", "word", "-v"}.data(),
                         "server");
    EXPECT_EQ(t.str("server"), "one");
    EXPECT_EQ(t.numbers["port"], 0);
    EXPECT_FALSE(t.flags["verbose"]);
    EXPECT_TRUE(t.arguments.empty());
    EXPECT_TRUE(t.lines.empty());
    EXPECT_EQ(t.error_count, 0);
}

TEST(FlagTable, RefusedValueKeepsThePreviousValueWithOneMessage) {
    sample_table t;
    t.parse({"--port=7", "--port=seven", "--verbose=yes"});
    EXPECT_EQ(t.numbers["port"], 7);
    EXPECT_FALSE(t.flags["verbose"]);
    ASSERT_EQ(t.errors().size(), 2u);
    EXPECT_EQ(t.errors()[0], "Error: Value 'seven' is not a valid number for 'port' flag.");
    EXPECT_EQ(t.error_count, 2);
}

TEST(FlagTable, SecretsAreMaskedInGivenTextAndTrace) {
    setenv("UFLAGS_DEBUG", "2", 1);
    sample_table t;
    unsetenv("UFLAGS_DEBUG");
    EXPECT_EQ(t.trace_level, 2);
    testing::internal::CaptureStdout();
    t.parse({"--password=hunter2", "--pass=hunter3", "-w hunter4", "-w", "hunter5", "--password:0=hunter6"});
    t.parse_string("--server=x --password=hunter7", ' ');
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("flags:"), std::string::npos);
    EXPECT_EQ(out.find("hunter"), std::string::npos) << out;
    EXPECT_EQ(t.str("password"), "hunter7");
    EXPECT_EQ(t.given_text.find("hunter"), -1) << t.given_text.c_str();
    EXPECT_EQ(t.command_line().find("hunter"), -1);

    setenv("UFLAGS_DEBUG", "abc", 1);
    sample_table quiet;
    unsetenv("UFLAGS_DEBUG");
    EXPECT_EQ(quiet.trace_level, 0);
}

TEST(FlagTable, EnvironmentAtRegistrationThenCommandLineOverrides) {
    setenv("QV_TEST_SERVER", "fromenv", 1);
    test_flag_table t;
    ustring server;
    t.addflag(new stringflag(&server, "server", "", 2, ""), "qv_test_server");
    unsetenv("QV_TEST_SERVER");
    EXPECT_EQ(server.to_std_string(), "fromenv");
    EXPECT_FALSE(t.is_given("server"));
    t.parse({"--server=cli"});
    EXPECT_EQ(server.to_std_string(), "cli");
}

// Counts the deletions of its objects.
struct counted_flag : boolflag {
    static inline int deleted = 0;
    using boolflag::boolflag;
    ~counted_flag() override { ++deleted; }
};

TEST(FlagTable, TeardownReleasesEachFlagOnceAfterItsLastEntry) {
    counted_flag::deleted = 0;
    bool b = false, c = false;
    {
        test_flag_table t;
        counted_flag* f = new counted_flag(&b, "trio", "", 2, false);
        t.addflag(f);
        t.addalias(f, "tr");
        t.addalias(f, "t");
        EXPECT_EQ(f->refcount(), 3);
        EXPECT_EQ(f->names.to_std_string(), ", --tr, -t");
        // A duplicate registration replaces the entry and releases the replaced flag.
        testing::internal::CaptureStderr();
        t.addflag(new counted_flag(&c, "trio", "", 2, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Found duplicate flag 'trio'\n");
        EXPECT_EQ(f->refcount(), 2);
        EXPECT_EQ(counted_flag::deleted, 0);
    }
    EXPECT_EQ(counted_flag::deleted, 2);
}

TEST(FlagTable, ErrorsAsWarningsAreNeitherCountedNorFatal) {
    struct lenient : sample_table {
        bool errors_are_warnings() const override { return true; }
    } t;
    t.exit_on_error = true;
    t.parse({"--nosuch", "--verbose"});
    ASSERT_EQ(t.errors().size(), 1u);
    EXPECT_EQ(t.errors()[0], "Warning: Invalid flag: \"--nosuch\"");
    EXPECT_EQ(t.error_count, 0);
    EXPECT_TRUE(t.flags["verbose"]);
}

TEST(FlagTable, ErrorsGoToTheUserMessageChannelUnderTheirCode) {
    struct seen {
        std::vector<std::pair<int, std::string>> lines;
        static void take(void* user, int cls, int, bool, const char* line) {
            static_cast<seen*>(user)->lines.emplace_back(cls, line);
        }
    } got;
    FILE* sink = std::tmpfile();
    output channel("qvtest");
    channel.set_console_streams(sink, sink);
    channel.set_callback(&seen::take, &got);
    output* old = output::set_current(&channel);
    {
        sample_table t;
        t.parse({"--nosuch", "--[qvtest]verbose", "--[!qvtest]quiet"});
        EXPECT_TRUE(t.flags["verbose"]) << "the tool list names the channel's program";
        EXPECT_FALSE(t.flags["quiet"]);
    }
    output::set_current(old);
    std::fclose(sink);
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_EQ(got.lines[0].first, 1);
    EXPECT_NE(got.lines[0].second.find("5062"), std::string::npos) << got.lines[0].second;
    EXPECT_NE(got.lines[0].second.find("Invalid flag: \"--nosuch\""), std::string::npos);
}

TEST(FlagTableDeathTest, FirstErrorEndsTheProcessWithBadFlags) {
    EXPECT_EXIT(
        {
            sample_table t;
            t.exit_on_error = true;
            t.parse({"--nosuch", "--verbose"});
        },
        ::testing::ExitedWithCode(exitcode_to_status(EXIT_BAD_FLAGS)), "");
}

}  // namespace
