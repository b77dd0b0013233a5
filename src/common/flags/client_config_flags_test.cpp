#include "flags/client_config_flags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diag/xflag.h"
#include "flags/uapp.h"
#include "testing/flag_table.h"
#include "testing/log_capture.h"

namespace {

// The client table as tests use it: errors and help are kept, nothing ends the process.
class test_client : public client_config_flags {
public:
    test_client() {
        exit_on_error = false;
        exit_after_help = false;
    }
    void print_line(const ustring& text) override { lines.push_back(text.to_std_string()); }
    void parse(std::vector<const char*> args) {
        args.insert(args.begin(), "qvhypervvss");
        parse_command_line(static_cast<int>(args.size()), args.data(), ustring());
    }
    bool printed(const std::string& text) const {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

TEST(ClientConfigFlags, FreshTableDefaults) {
    test_client t;
    EXPECT_EQ(t.hfsport, 27000);
    EXPECT_EQ(t.acport, 28002);
    EXPECT_EQ(t.ctlcallport, 28002);
    EXPECT_EQ(t.pwxport, 28001);
    EXPECT_EQ(t.rotatelogcount, 10);
    EXPECT_EQ(t.adhoc_timeoutsecs, 120);
    EXPECT_EQ(t.conntimeout, 5);
    EXPECT_EQ(t.browse_filter_threshold_value, 10000);
    EXPECT_EQ(t.vlt_max_files, 1000);
    EXPECT_EQ(t.max_streams, 1);
    EXPECT_EQ(t.ctl_reconnect_interval, 20);
    EXPECT_STREQ(t.encrypt.c_str(), "proprietary");
    EXPECT_STREQ(t.encrypt_strength.c_str(), "medium");
    EXPECT_STREQ(t.clientid.c_str(), "0");
    EXPECT_EQ(t.restore_destination, client_config_flags::restore_none);
    EXPECT_EQ(t.view, 4);
    EXPECT_EQ(t.program_id, 0);
    EXPECT_EQ(t.recommended_streams, 10);
    EXPECT_EQ(t.parallel_type, 1);
    EXPECT_TRUE(t.syslog);
    EXPECT_TRUE(t.balance_connections);
    EXPECT_TRUE(t.fipsenable);
    EXPECT_TRUE(socket_nagle);
    EXPECT_EQ(t.help_level, 9);
    EXPECT_FALSE(t.field_engineering);
    EXPECT_NE(t.find("x31"), nullptr);
    EXPECT_TRUE(t.lines.empty());
}

TEST(ClientConfigFlags, EnvironmentNamesApplyAtRegistrationOnly) {
    setenv("HFSPORT", "29000", 1);
    setenv("clioperation", "backup", 1);  // looked up without regard to case
    {
        test_client t;
        EXPECT_EQ(t.hfsport, 29000);
        EXPECT_STREQ(t.operation.c_str(), "backup");
        EXPECT_FALSE(t.is_given("hfsport"));
        t.parse({"--hfsport=29500"});
        EXPECT_EQ(t.hfsport, 29500);
    }
    setenv("HFSPORT", "", 1);
    {
        test_client t;
        EXPECT_EQ(t.hfsport, 27000);
    }
    unsetenv("HFSPORT");
    unsetenv("clioperation");
}

TEST(ClientConfigFlags, RangesAndRefusalsKeepThePreviousValue) {
    struct {
        const char* arg;
        bool ok;
    } cases[] = {
        {"--max-streams=129", false}, {"--max-streams=0", false}, {"--vlt-index=255", false},
        {"--ctl-reconnect-interval=0", false}, {"--hfsport=65536", false}, {"--rotatelogcount=-5", true},
        {"--max-streams=11", true}, {"--encrypt=TLS", false}, {"--parallel-type=By-Target", false},
        {"--view=filelist", true}, {"--restore-destination=bogus", false},
    };
    for (const auto& c : cases) {
        test_client t;
        std::vector<ustring> before;
        for (baseflag* f : t.flag_list()) before.push_back(f->getvalue());
        t.parse({c.arg});
        EXPECT_EQ(t.error_count == 0, c.ok) << c.arg;
        if (!c.ok) {
            size_t i = 0;
            for (baseflag* f : t.flag_list()) EXPECT_EQ(f->getvalue(), before[i++]) << c.arg << " " << f->name.c_str();
        }
    }
}

TEST(ClientConfigFlags, AliasesAndBoundGlobals) {
    test_client t;
    t.parse({"--hfsaddr=host", "--op=restore", "--cid=12ab", "--listenport=28010", "--nagle=false",
             "--physicalRAM=512", "--pizza", "--logfile=C:\\temp\\x.log", "--restore-option=single"});
    EXPECT_EQ(t.error_count, 0);
    EXPECT_STREQ(t.server.c_str(), "host");
    EXPECT_STREQ(t.operation.c_str(), "restore");
    EXPECT_STREQ(t.clientid.c_str(), "12ab");
    EXPECT_EQ(t.acport, 28010);
    EXPECT_FALSE(socket_nagle);
    EXPECT_EQ(physical_ram_mb, 512);
    EXPECT_TRUE(t.debug_on);
    EXPECT_STREQ(t.logfile.c_str(), "C:\\temp\\x.log");
    EXPECT_EQ(t.restore_destination, client_config_flags::restore_single);
    socket_nagle = true;
    physical_ram_mb = 0;
    channel_modes::reset();
}

TEST(ClientConfigFlags, DebugWordFlags) {
    const uint32_t saved = xflag[18];
    xflag[18] = 0;
    {
        test_client t;
        t.parse({"--x18=0x10"});
        EXPECT_EQ(xflag[18], 0x10u);
        t.parse({"--x18=+0x1"});
        EXPECT_EQ(xflag[18], 0x11u);
    }
    xflag[18] = saved;
}

TEST(ClientConfigFlags, HelpShowsLevelNineAndBelow) {
    test_client t;
    t.help_listing();
    std::string all;
    for (const std::string& l : t.lines) all += l + "\n";
    for (const char* shown : {"--server", "--version", "--logfile", "--verbose", "--operation"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown;
    for (const char* hidden : {"--hfsport", "--debug", "--x00"}) EXPECT_EQ(all.find(hidden), std::string::npos) << hidden;
}

// The listings every program of the client shows, pinned byte for byte (QV_UPDATE_GOLDEN=1
// rewrites them).
TEST(ClientConfigFlags, HelpListingsMatchTheirGoldenFiles) {
    for (const auto& [arg, golden] : {std::pair{"--help", "golden/client_help.txt"},
                                      std::pair{"--helpxml", "golden/client_helpxml.txt"}}) {
        test_client t;
        t.parse({arg});
        std::string out;
        for (const std::string& l : t.lines) out += l + "\n";
        if (update_golden()) {
            write_beside(__FILE__, golden, out);
            continue;
        }
        EXPECT_EQ(out, read_beside(__FILE__, golden)) << golden;
    }
}

TEST(ClientConfigFlags, TicketHashIsASecretFlag) {
    setenv("UFLAGS_DEBUG", "2", 1);
    test_client t;
    unsetenv("UFLAGS_DEBUG");
    testing::internal::CaptureStdout();
    t.parse({"--worktickethash=0123456789abcdef0123456789abcdef01234567"});
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(t.worktickethash.c_str(), "0123456789abcdef0123456789abcdef01234567");
    EXPECT_NE(trace.find("worktickethash"), std::string::npos);
    EXPECT_EQ(trace.find("0123456789abcdef"), std::string::npos) << trace;
    EXPECT_EQ(t.given_text.find("0123456789abcdef"), -1) << t.given_text.c_str();
}

TEST(ClientConfigFlags, MaxStreamsWarning) {
    log_capture log;
    test_client t;
    t.parse({"--max-streams=10"});
    t.check_max_streams();
    EXPECT_EQ(log.count("concurrent streams"), 0);
    t.parse({"--max-streams=11"});
    t.check_max_streams();
    EXPECT_EQ(log.count("You requested 11 concurrent streams. The recommended maximum number of concurrent streams is 10."), 1);
}

// ---- flags from a work order ----

xml_messagep flag_element(const char* tag, const char* name, const char* value, const char* pidnum) {
    xml_messagep e(new xml_message(tag));
    if (name != nullptr) e->set("name", name);
    if (value != nullptr) e->set("value", value);
    if (pidnum != nullptr) e->set("pidnum", pidnum);
    return e;
}

TEST(WorkOrderFlags, ElementsBecomeArguments) {
    log_capture log;
    test_client t;
    std::vector<xml_messagep> flags = {
        flag_element("flag", "logfile", "c:\\t.log", nullptr),
        flag_element("flag", "--debug", nullptr, nullptr),
        flag_element("flag", "v", nullptr, nullptr),
        flag_element("flag", "hfsport", "27100", "39"),
        flag_element("flag", "acport", "27200", "38"),
        flag_element("option", "ctlcallip", "1.2.3.4", nullptr),
        flag_element("flag", nullptr, "orphan", nullptr),
    };
    testing::internal::CaptureStdout();
    EXPECT_TRUE(client_config_flags::parsexmlflags(&t, flags, 38, "wo"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(t.logfile.c_str(), "c:\\t.log");
    EXPECT_TRUE(t.debug_on);
    EXPECT_EQ(t.verbose, 0);  // "v" is a plain argument
    ASSERT_EQ(t.arguments.size(), 1);
    EXPECT_STREQ(t.arguments[0].c_str(), "v");
    EXPECT_EQ(t.hfsport, 27000);
    EXPECT_EQ(t.acport, 27200);
    EXPECT_STREQ(t.ctlcallip.c_str(), "1.2.3.4");
    EXPECT_EQ(log.count("flags[i]->getcommand() == \"flag\""), 1);
    EXPECT_NE(out.find("Error in flags"), std::string::npos);

    test_client all;
    client_config_flags::parsexmlflags(&all, {flag_element("flag", "hfsport", "27100", "39"),
                                              flag_element("flag", "-v", nullptr, nullptr)},
                                       0, "wo");
    EXPECT_EQ(all.hfsport, 27100);
    EXPECT_EQ(all.verbose, 1);
    channel_modes::reset();
}

TEST(WorkOrderFlags, TraceMasksSecretValues) {
    setenv("UFLAGS_DEBUG", "2", 1);
    test_client t;
    unsetenv("UFLAGS_DEBUG");
    const char* hash = "a&b/0123456789abcdef";
    std::vector<xml_messagep> flags = {flag_element("flag", "worktickethash", hash, nullptr)};
    const ustring text = flags[0]->flatten("", false) + " " + hash;
    testing::internal::CaptureStdout();
    client_config_flags::parsexmlflags(&t, flags, 38, text);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(t.worktickethash.c_str(), hash);
    EXPECT_NE(out.find("parsing xml string"), std::string::npos);
    EXPECT_EQ(out.find("0123456789abcdef"), std::string::npos) << out;
}

}  // namespace
