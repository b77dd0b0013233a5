#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "flags/flagclasses.h"
#include "flags/uflags.h"
#include "testing/flag_table.h"
#include "util/exitcodes.h"

namespace {

// Compares text with golden/<name> beside this file; QV_UPDATE_GOLDEN=1 rewrites the file.
void expect_golden(const std::string& name, const std::string& text) {
    ::expect_golden(__FILE__, "golden/" + name, text);
}

// The generic flags and a few of every kind, one row each.
class help_table : public test_flag_table {
public:
    help_table() {
        struct row {
            char kind;
            const char* name;
            const char* help;
            int level;
        };
        static const row rows[] = {
            {'s', "server", "Server address.", 2},
            {'i', "port", "Server port.", 2},
            {'b', "verbose", "Print more.", 2},
            {'h', "password", "Account password.", 2},
            {'s', "Zone", "Upper case sorts first.", 2},
            {'i', "retries", "Retries after a failure.", 13},
            {'s', "internal", "Field engineering only.", 25},
        };
        for (const row& r : rows) {
            baseflag* f = nullptr;
            switch (r.kind) {
                case 's': f = new stringflag(&text[r.name], r.name, r.help, r.level, ""); break;
                case 'i': f = new intflag(&number[r.name], r.name, r.help, r.level, 0, 0, 0); break;
                case 'b': f = new boolflag(&flag[r.name], r.name, r.help, r.level, false); break;
                case 'h': f = new hiddenstringflag(&text[r.name], r.name, r.help, r.level, ""); break;
            }
            addflag(f);
        }
        addalias(find("port"), "p");
        text["server"] = "host1";
        number["port"] = 27000;
        text["password"] = "secret";
        // As the client table has it; the cases that want it switch it on.
        field_engineering = false;
    }
    std::map<std::string, ustring> text;
    std::map<std::string, int32_t> number;
    std::map<std::string, bool> flag;
};

TEST(FlagHelp, ListingsMatchTheirGoldenFiles) {
    struct {
        std::vector<const char*> args;
        const char* golden;
        bool field_engineering;
    } cases[] = {
        {{"--help"}, "help.txt", false},
        {{"--help"}, "help_fe.txt", true},
        {{"--helpx"}, "helpx.txt", false},
        {{"--help", "--helpx"}, "help_helpx.txt", false},
        {{"--usage"}, "usage.txt", false},
        {{"--helpxml"}, "helpxml.txt", false},
    };
    for (const auto& c : cases) {
        help_table t;
        t.field_engineering = c.field_engineering;
        t.parse(c.args);
        std::string out = t.printed();
        expect_golden(c.golden, out);
        EXPECT_EQ(out.find("secret"), std::string::npos) << c.golden;
    }
}

TEST(FlagHelp, LevelsAliasesAndUsageWrapping) {
    help_table t;
    t.help_listing();
    std::string out = t.printed();
    EXPECT_EQ(out.find("--memman"), std::string::npos) << "level 13 is not in --help";
    EXPECT_NE(out.find("\n--help, --he, --hel "), std::string::npos) << "an alias shows in its synopsis";
    EXPECT_EQ(out.find("\n--he "), std::string::npos);
    t.lines.clear();
    t.help_level = 0;
    t.help_listing();
    EXPECT_NE(t.printed().find("--uflagsdebug"), std::string::npos);

    help_table u;
    u.usage_line();
    for (const std::string& line : u.lines) EXPECT_LE(line.size(), 75u + 40u);
    ASSERT_GT(u.lines.size(), 1u);
    EXPECT_EQ(u.lines[0].rfind("Usage: prog [", 0), 0u);
    EXPECT_EQ(u.lines[1].rfind("   [", 0), 0u);
}

TEST(FlagHelpDeathTest, HelpFormsExitWithBadFlagsUsageWithZero) {
    struct {
        const char* arg;
        uint32_t code;
    } cases[] = {{"--help", EXIT_BAD_FLAGS}, {"--helpx", EXIT_BAD_FLAGS}, {"--helpxml", EXIT_BAD_FLAGS}, {"--usage", EXIT_OK}};
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                help_table t;
                t.exit_after_help = true;
                t.parse({c.arg});
            },
            ::testing::ExitedWithCode(exitcode_to_status(c.code)), "")
            << c.arg;
}

TEST(FlagHelp, OperationHelpOfATableWithGroups) {
    struct ext_table : uflags_ext {
        ext_table() {
            exit_after_help = false;
            app_name = "qvtest";
            app_tool = 7;
            addflag(new stringflag(&operation, "operation", "Operation.", 2, ""), ustring(), group_common, 1);
            addflag(new stringflag(&server, "server", "Server.", 2, "h"), ustring(), group_account, 7);
            addflag(new stringflag(&other, "other", "Other tool.", 2, ""), ustring(), group_backup, 9);
            addflag(new boolflag(&brief, "brief", "Brief listing.", 2, false), ustring(), group_browse, 7);
        }
        void print_line(const ustring& t) override { out += t.to_std_string() + "\n"; }
        ustring operation, server, other;
        bool brief = false;
        std::string out;
    } t;
    EXPECT_TRUE(t.is_common(t.find("operation")));
    EXPECT_EQ(t.sections_of(t.find("brief")), uflags_ext::group_browse);
    t.operation = "list";
    t.print_help(true);
    expect_golden("operation_help.txt", t.out);
    EXPECT_EQ(t.out.find("--other"), std::string::npos) << "a flag of another tool is not listed";

    EXPECT_TRUE(t.remove_flag("bRIEF"));
    EXPECT_EQ(t.find("brief"), nullptr);
    EXPECT_FALSE(t.remove_flag("brief"));
}

}  // namespace
