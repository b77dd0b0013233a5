#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "flags/client_config_flags.h"
#include "flags/uapp.h"
#include "host/winpath.h"
#include "strings/wchar_wrappers.h"
#include "util/exitcodes.h"
#include "testing/log_capture.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramDirectories, BinFolderOrHome) {
    struct {
        const char* program;
        const char* home;
        bool in_bin;
        const char* bin;
        const char* var;
        const char* sys;
    } cases[] = {
        {"C:\\P\\bin\\qvhypervvss.exe", "C:\\Users\\a", true, "C:\\P\\bin", "C:\\P\\var", "C:\\P\\etc"},
        {"C:\\P\\BIN64\\x.exe", "", true, "C:\\P\\bin", "C:\\P\\var", "C:\\P\\etc"},
        {"C:\\P\\tools\\x.exe", "C:\\Users\\a", false, "C:\\Users\\a", "C:\\Users\\a\\.quendeldata", "keep"},
        {"", "", false, "", ".quendeldata", "keep"},
    };
    for (const auto& c : cases) {
        ustring bin, var, sys = "keep";
        EXPECT_EQ(client_config_flags::program_directories(c.program, c.home, bin, var, sys), c.in_bin) << c.program;
        EXPECT_STREQ(bin.c_str(), c.bin) << c.program;
        EXPECT_STREQ(var.c_str(), c.var) << c.program;
        EXPECT_STREQ(sys.c_str(), c.sys) << c.program;
    }
}

TEST(ProgramDirectories, HomeFromTheEnvironment) {
    setenv("HOMEDRIVE", "C:", 1);
    setenv("HOMEPATH", "\\Users\\a", 1);
    EXPECT_STREQ(client_config_flags::homedir("").c_str(), "C:\\Users\\a");
    EXPECT_STREQ(client_config_flags::homedir("D:\\given").c_str(), "D:\\given");
    unsetenv("HOMEDRIVE");
    unsetenv("HOMEPATH");
    EXPECT_TRUE(client_config_flags::homedir("").empty());
}

// A host drive with a program under C:\P\bin and flag files in C:\P\var.
class StartUpFlags : public ::testing::Test {
protected:
    class table : public client_config_flags {
    public:
        table() {
            exit_on_error = false;
            exit_after_help = false;
            program_file = "C:\\P\\bin\\qvhypervvss.exe";
        }
        void print_line(const ustring&) override {}
    };

    void SetUp() override {
        char tmpl[] = "/tmp/qvdirXXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ + "/P/var");
        fs::create_directories(root_ + "/D/v");
        winpath::set_drive_c(root_);
        winpath::install_name_mapper();
        unsetenv("HOMEDRIVE");
        unsetenv("HOMEPATH");
    }
    void TearDown() override {
        winpath::set_drive_c("");
        wchar16::set_name_mapper(nullptr);
        client_config_flags::start_log = nullptr;
        channel_modes::reset();
        fs::remove_all(root_);
    }
    void put(const std::string& rel, const std::string& text) { std::ofstream(root_ + "/" + rel) << text; }
    bool init(table& t, std::vector<const char*> args, bool log = true) {
        args.insert(args.begin(), "qvhypervvss");
        return t.init(uapp::tool_qvhypervvss, static_cast<int>(args.size()), args.data(), log);
    }

    std::string root_;
    log_capture log_;
};

TEST_F(StartUpFlags, DirectoriesAndFlagFilesInOrder) {
    put("P/var/quendel.cmd", "--hfsport=27001\n--acport=28100\n");
    put("P/var/qvhypervvss.cmd", "--hfsport=27002\n");
    table t;
    EXPECT_TRUE(init(t, {}));
    EXPECT_STREQ(t.bindir.c_str(), "C:\\P\\bin");
    EXPECT_STREQ(t.vardir.c_str(), "C:\\P\\var");
    EXPECT_STREQ(t.sysdir.c_str(), "C:\\P\\etc");
    EXPECT_EQ(t.hfsport, 27002);  // the program's own file comes after the product file
    EXPECT_EQ(t.acport, 28100);
    EXPECT_EQ(log_.count("Config: VARDIR=C:\\P\\var"), 1);
}

TEST_F(StartUpFlags, VardirFromTheCommandLine) {
    put("D/v/quendel.cmd", "--hfsport=27003\n");
    table t;
    EXPECT_TRUE(init(t, {"--vardir=C:\\D\\v"}));
    EXPECT_EQ(t.hfsport, 27003);
}

TEST_F(StartUpFlags, VersionAndIgnoreConfigReadNoFile) {
    put("P/var/quendel.cmd", "--hfsport=27001\n");
    {
        table t;
        EXPECT_FALSE(init(t, {"--version"}));
        EXPECT_EQ(t.hfsport, 27000);
        EXPECT_EQ(log_.count("Config: VARDIR"), 0);
    }
    channel_modes::set_class_level(3, 1);
    table t;
    EXPECT_TRUE(init(t, {"--noconfig"}));
    EXPECT_EQ(t.hfsport, 27000);
    EXPECT_EQ(log_.count("Ignoring config files"), 1);
}

ustring g_started;
bool record_start(const ustring& path, bool, bool) {
    g_started = path;
    return true;
}

TEST_F(StartUpFlags, DefaultLogName) {
    client_config_flags::start_log = &record_start;
    channel_modes::set_class_level(3, 1);
    table t;
    init(t, {"--logfile"});
    EXPECT_STREQ(t.logfile.c_str(), "C:\\P\\var\\qvhypervvss.log");
    EXPECT_STREQ(g_started.c_str(), "C:\\P\\var\\qvhypervvss.log");
    EXPECT_EQ(log_.count("Logging to C:\\P\\var\\qvhypervvss.log"), 1);
}

TEST_F(StartUpFlags, LogFileFromAFlagFileStartsAfterTheFiles) {
    client_config_flags::start_log = &record_start;
    g_started = ustring();
    put("P/var/quendel.cmd", "--logfile=C:\\P\\var\\from-file.log\n");
    table t;
    init(t, {});
    EXPECT_STREQ(t.logfile.c_str(), "C:\\P\\var\\from-file.log");
    EXPECT_STREQ(g_started.c_str(), "C:\\P\\var\\from-file.log");
}

}  // namespace

namespace {

// The whole start-up of a plug-in: application object, channel, client table, log file.
class plugin_app : public uapp {
public:
    plugin_app() : uapp("qvhypervvss", 1) {}
    uint32_t run() override {
        client_config_flags t;
        t.program_file = "C:\\P\\bin\\qvhypervvss.exe";
        const char* argv[] = {"qvhypervvss", "--logfile", "--nowarnings"};
        t.init(uapp::tool_qvhypervvss, 3, argv, true);
        t.parse_command_line(3, argv, ustring());
        user_message(2, "a warning nobody sees");
        user_message(1, "an error in the log");
        return t.logfile == "C:\\P\\var\\qvhypervvss.log" ? EXIT_OK : EXIT_MISC;
    }
};

[[noreturn]] void run_plugin(const std::string& root) {
    winpath::set_drive_c(root);
    uint32_t code;
    {
        plugin_app app;
        code = app.saferun(false);
    }
    std::ifstream in(root + "/P/var/qvhypervvss.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (log.find("an error in the log") == std::string::npos || log.find("nobody sees") != std::string::npos)
        code = EXIT_RESTORE_FAIL;
    uapp::exit_process(code);
}

TEST(StartUpDeathTest, PluginStartUpOpensItsLogOnTheChannel) {
    char tmpl[] = "/tmp/qvplugXXXXXX";
    std::string root = mkdtemp(tmpl);
    fs::create_directories(root + "/P/var");
    EXPECT_EXIT(run_plugin(root), ::testing::ExitedWithCode(0), "Logging to C:.P.var.qvhypervvss.log");
    fs::remove_all(root);
}

}  // namespace
