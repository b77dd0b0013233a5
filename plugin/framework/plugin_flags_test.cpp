#include "framework/plugin_flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flags/uapp.h"
#include "testing/log_capture.h"

namespace {

// The plug-in's table, keeping what it prints and never ending the process.
struct table : hypervvss_config_flags {
    table() {
        exit_on_error = false;
        exit_after_help = false;
    }
    void print_line(const ustring& text) override { lines.push_back(text.to_std_string()); }
    void parse(std::vector<const char*> args) {
        args.insert(args.begin(), "qvhypervvss");
        parse_command_line(static_cast<int>(args.size()), args.data(), ustring());
    }
    std::vector<std::string> lines;
};

std::vector<std::string> items(const stringlist& l) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < l.size(); ++i) v.push_back(l[static_cast<unsigned>(i)].to_std_string());
    return v;
}

TEST(PluginFlags, DefaultsWithNoFlags) {
    log_capture quiet;
    table t;
    EXPECT_TRUE(t.primary);
    EXPECT_TRUE(t.peekqueue);
    EXPECT_TRUE(t.ntauthentication);
    EXPECT_TRUE(t.forcefull);
    EXPECT_FALSE(t.federated);
    EXPECT_FALSE(t.proxy);
    EXPECT_EQ(t.subworkorder_timeout, 5);
    EXPECT_EQ(t.vss_snapshot_timeout, 20);
    EXPECT_EQ(t.restorewaitcsvsecs, 60);
    EXPECT_EQ(t.resourcewaitsecs, 3);
    EXPECT_EQ(t.retrycsvsnapshot, 30);
    EXPECT_EQ(t.pluginport, 28002);
    EXPECT_EQ(t.maxviewentries, 100000);
    EXPECT_EQ(t.subprocesstimeoutsecs, 30);
    EXPECT_EQ(t.afterfinalwrapupdelaysecs, 5);
    EXPECT_EQ(t.storagetype_name.to_std_string(), "virtualdevice");
    EXPECT_EQ(items(t.run_at_end_clauses), std::vector<std::string>{"desc=run-at-end"});
    EXPECT_EQ(items(t.run_before_database_clauses), std::vector<std::string>{"desc=run-before-database"});
    EXPECT_TRUE(t.run_at_end.empty());
}

TEST(PluginFlags, StorageTypeIsCheckedAndKeptEvenWhenRefused) {
    log_capture quiet;
    struct storage_case {
        const char* value;
        int32_t code;
    } cases[] = {{"File", storagetype_file}, {"virtualdevice", storagetype_virtualdevice}, {"TAPE", storagetype_tape},
                 {"disk", storagetype_none}, {"", storagetype_none}};
    for (const storage_case& c : cases) {
        table t;
        const std::string arg = std::string("--storagetype=") + c.value;
        t.parse({arg.c_str()});
        EXPECT_EQ(storagetype_from_name(c.value), c.code) << c.value;
        EXPECT_EQ(t.storagetype_name.to_std_string(), c.value);
        const std::string refusal = std::string("Error: \"") + c.value + "\" is not a valid storage type.";
        EXPECT_EQ(t.error_count, c.code == 0 ? 1 : 0) << c.value;
        if (c.code == 0) {
            EXPECT_NE(std::find(t.lines.begin(), t.lines.end(), refusal), t.lines.end()) << c.value;
        }
    }
}

TEST(PluginFlags, ListsSplitReplaceOrAccumulateByClass) {
    log_capture quiet;
    table t;
    t.parse({"--excludelist=a,b", "--clusternode=a,b", "--clusternode=c", "--run_at_end_clauses=skip-on-error",
             "--redirect=x", "--redirect=y,z"});
    EXPECT_EQ(items(t.excludelist), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(items(t.clusternode), (std::vector<std::string>{"a,b", "c"}));
    // The alias reaches the same flag; the default's item stays in front.
    EXPECT_EQ(items(t.run_at_end_clauses), (std::vector<std::string>{"desc=run-at-end", "skip-on-error"}));
    // Each setting of a single list replaces the earlier one.
    EXPECT_EQ(items(t.redirect), (std::vector<std::string>{"y", "z"}));
}

TEST(PluginFlags, NumbersHaveNoRange) {
    log_capture quiet;
    table t;
    t.parse({"--subworkorder-timeout=-7", "--pluginport=99999", "--maxviewentries=2147483647"});
    EXPECT_EQ(t.error_count, 0);
    EXPECT_EQ(t.subworkorder_timeout, -7);
    EXPECT_EQ(t.pluginport, 99999);
    EXPECT_EQ(t.maxviewentries, 2147483647);
}

TEST(PluginFlags, HelpFlagsPrintNothingAndCarryOn) {
    log_capture quiet;
    for (const char* h : {"--help", "--helpx", "--helpxml"}) {
        table t;
        t.exit_after_help = true;  // the base's listing would end the process here
        t.parse({h, "--browse"});
        EXPECT_TRUE(t.lines.empty()) << h;
        EXPECT_TRUE(t.browse) << h;
    }
}

TEST(PluginFlags, HelpLevelsAndTools) {
    log_capture quiet;
    table t;
    // maxviewentries is for field engineering only: not listed at the extended level.
    t.help_level = 19;
    EXPECT_FALSE(t.listed(t.find("maxviewentries")));
    EXPECT_TRUE(t.listed(t.find("subworkorder-timeout")));
    t.help_level = 29;
    EXPECT_TRUE(t.listed(t.find("maxviewentries")));
    // brtype is in the grouped help of tools 11, 23, 32 and 20, the Hyper-V flags of this program's.
    std::vector<baseflag*> for20 = t.tool_flags(20);
    t.tool_supported_flags.clear();
    EXPECT_NE(std::find(for20.begin(), for20.end(), t.find("brtype")), for20.end());
    std::vector<baseflag*> mine = t.tool_flags(uapp::tool_qvhypervvss);
    EXPECT_NE(std::find(mine.begin(), mine.end(), t.find("enable-incremental")), mine.end());
    EXPECT_EQ(std::find(mine.begin(), mine.end(), t.find("clusternode")), mine.end());
}

TEST(PluginFlags, PluginDefaultsComeBeforeFlagsAndYieldToThem) {
    log_capture quiet;
    table t;
    t.server = "somewhere";
    EXPECT_TRUE(t.set_plugin_defaults());
    EXPECT_TRUE(t.server.empty());
    EXPECT_EQ(t.hfsport, 27000);
    EXPECT_EQ(t.encrypt.to_std_string(), "tls");
    EXPECT_EQ(t.encrypt_strength.to_std_string(), "high");
    EXPECT_EQ(t.verbose, 6);
    t.parse({"--hfsport=27001", "--encrypt=ssl"});
    EXPECT_EQ(t.hfsport, 27001);
    EXPECT_EQ(t.encrypt.to_std_string(), "ssl");
}

}  // namespace
