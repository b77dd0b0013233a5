#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "flags/flagclasses.h"
#include "flags/uflags.h"
#include "strings/uwstring.h"
#include "strings/wchar_wrappers.h"
#include "testing/flag_table.h"
#include "testing/log_capture.h"

namespace {

class FlagFiles : public ::testing::Test {
protected:
    // Windows-form paths (the flag file flag turns '/' into '\\') reach this machine's files.
    static std::string to_linux(const uwstring& name) {
        std::string s = name.to_ustring(65001).to_std_string();
        for (char& ch : s)
            if (ch == '\\') ch = '/';
        return s;
    }
    void SetUp() override {
        old_mapper = wchar16::set_name_mapper(&to_linux);
        char tmpl[] = "/tmp/flagfilesXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        t.addflag(new stringflag(&server, "server", "", 2, ""));
        t.addflag(new stringflag(&comment, "comment", "", 2, ""));
        t.addflag(new intflag(&debug, "debug", "", 2, 0, 0, 0));
        baseflag* v = new boolflag(&verbose, "verbose", "", 2, false);
        t.addflag(v);
        t.addalias(v, "v");
        t.addflag(new listflag(&items, "item", "", true, 2, ""));
    }
    void TearDown() override {
        wchar16::set_name_mapper(old_mapper);
        std::system(("rm -rf " + dir).c_str());
    }
    wchar16::name_mapper old_mapper = nullptr;

    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string dir;
    test_flag_table t;
    ustring server, comment;
    int32_t debug = 0;
    bool verbose = false;
    stringlist items;
};

TEST_F(FlagFiles, CommentsBlanksAndValues) {
    EXPECT_TRUE(t.parsefile(write("empty.cmd", "# only comments\n\n   \t\n#--verbose\n")));
    EXPECT_FALSE(verbose);
    EXPECT_TRUE(t.parsefile(write("a.cmd",
                                  "\xEF\xBB\xBF--server=my host # main\r\n"
                                  "  --comment=a#b\n"
                                  "\xEF\xBB\xBFkept\n"
                                  "first\n"
                                  "-v\n")));
    EXPECT_EQ(server.to_std_string(), "my host");
    EXPECT_EQ(comment.to_std_string(), "a");
    EXPECT_TRUE(verbose);
    ASSERT_EQ(t.arguments.size(), 2);
    EXPECT_EQ(t.arguments[0].to_std_string(), "\xEF\xBB\xBFkept") << "a mark on a later line stays";
    EXPECT_EQ(t.first_argument.to_std_string(), "\xEF\xBB\xBFkept");
    EXPECT_TRUE(t.errors().empty());
    EXPECT_TRUE(t.context.empty());
}

TEST_F(FlagFiles, ALongLineStaysOneFlag) {
    std::string value(5000, 'x');
    EXPECT_TRUE(t.parsefile(write("long.cmd", "--comment=" + value + "\n--verbose\n")));
    EXPECT_EQ(comment.to_std_string(), value);
    EXPECT_TRUE(verbose);
    EXPECT_TRUE(t.arguments.empty());
    EXPECT_TRUE(t.errors().empty());
}

// Each flag adds to the recorded command line and the trace of the file: both must grow in linear
// time, or a file of many short lines (well inside the byte bound) takes hours.
TEST_F(FlagFiles, ManyShortLinesReadInLinearTime) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "-v\n";
    log_capture quiet;
    EXPECT_TRUE(t.parsefile(write("many.cmd", text)));
    EXPECT_TRUE(verbose);
    EXPECT_TRUE(t.errors().empty());
}

TEST_F(FlagFiles, EndlessOrUnreadableSourcesAreErrorsNotCompleteFiles) {
    // A line at the bound is read; one byte more ends the file with an error.
    std::string at_bound = "--comment=" + std::string(uflags::max_flagfile_line - 11, 'x') + "\n";
    EXPECT_TRUE(t.parsefile(write("bound.cmd", at_bound)));
    EXPECT_EQ(comment.bytelength(), static_cast<int32_t>(uflags::max_flagfile_line - 11));
    EXPECT_TRUE(t.errors().empty());

    const std::string over = write("over.cmd", "--verbose\n--comment=" + std::string(uflags::max_flagfile_line, 'y') + "\n--debug=3\n");
    std::string many = "--debug=4\n";
    const std::string comment_line = "# " + std::string(4000, 'c') + "\n";
    while (many.size() <= uflags::max_flagfile_bytes) many += comment_line;
    const std::string big = write("big.cmd", many);
    struct {
        std::string path;
        const char* error;
    } cases[] = {
        {"/dev/zero", "Flag file line 1 is longer than 1048576 bytes"},  // never ends, has no line end
        {over, "Flag file line 2 is longer than 1048576 bytes"},
        {big, "Flag file is larger than 16777216 bytes"},
        {dir, "Flag file could not be read: Is a directory"},  // opens, but every read fails
    };
    for (const auto& c : cases) {
        test_flag_table one;
        one.addflag(new stringflag(&comment, "comment", "", 2, ""));
        one.addflag(new intflag(&debug, "debug", "", 2, 0, 0, 0));
        one.addflag(new boolflag(&verbose, "verbose", "", 2, false));
        debug = 0;
        EXPECT_FALSE(one.parsefile(c.path)) << c.path;
        ASSERT_EQ(one.errors().size(), 1u) << c.path;
        EXPECT_NE(one.errors()[0].find(c.error), std::string::npos) << one.errors()[0];
        EXPECT_EQ(one.error_count, 1) << c.path;
        EXPECT_NE(debug, 3) << "nothing after the refused line is applied";
        EXPECT_TRUE(one.context.empty());
        if (c.path == over) {
            EXPECT_TRUE(verbose) << "lines before the refused one stay applied";
        }
    }
}

TEST_F(FlagFiles, ToolListsKeepOtherProgramsEntriesAside) {
    EXPECT_TRUE(t.parsefile(write("tools.cmd", "--[qvtar]debug=3\n--[!qvtar]verbose\n--[qvtar,pelanfs]server=x\n--[x\n")));
    EXPECT_EQ(debug, 0);
    EXPECT_TRUE(verbose);
    stringlist qvtar = t.flags_for_tool("qvtar");
    ASSERT_EQ(qvtar.size(), 2);
    EXPECT_EQ(qvtar[0].to_std_string(), "[qvtar]debug=3");
    EXPECT_EQ(qvtar[1].to_std_string(), "[qvtar,pelanfs]server=x");
    EXPECT_EQ(t.flags_for_tool("PELANFS").size(), 1);
    EXPECT_EQ(t.flags_for_tool("tool_none").size(), 3) << "an unterminated list is kept aside, for no tool";
    EXPECT_TRUE(t.errors().empty());
}

TEST_F(FlagFiles, NestingStopsAtTenFilesWithAnError) {
    // f1 includes f2 ... f10 includes f11: ten are read, the eleventh is refused.
    for (int i = 1; i <= 11; ++i)
        write("f" + std::to_string(i) + ".cmd",
              "--item=" + std::to_string(i) + "\n--flagfile=" + dir + "/f" + std::to_string(i + 1) + ".cmd\n");
    write("f12.cmd", "--item=12\n");
    t.parse({("--flagfile=" + dir + "/f1.cmd").c_str()});
    EXPECT_EQ(items.join(',').to_std_string(), "1,2,3,4,5,6,7,8,9,10");
    std::vector<std::string> errs = t.errors();
    ASSERT_EQ(errs.size(), 2u);
    EXPECT_NE(errs[0].find("] Flag files nested more than 10 deep"), std::string::npos) << errs[0];
    EXPECT_NE(errs[1].find("Error occurred reading flagfile \"" + dir + "/f11.cmd\"."), std::string::npos);
    EXPECT_EQ(t.error_count, 3);
    EXPECT_TRUE(t.context.empty());

    // A file that names itself ends the same way instead of recursing without bound.
    test_flag_table self;
    std::string path = write("self.cmd", "--flagfile=" + dir + "/self.cmd\n");
    EXPECT_TRUE(self.parsefile(path));
    EXPECT_EQ(self.errors().size(), 2u);
}

TEST_F(FlagFiles, FilesThatNameEachOtherShareOneByteBound) {
    // Each level names the file twice: 2^10 readings of 1 MiB, unless the files read under the
    // outermost one share its 16 MiB.
    std::string text = "--flagfile=" + dir + "/twice.cmd\n--flagfile=" + dir + "/twice.cmd\n";
    const std::string comment_line = "# " + std::string(4000, 'c') + "\n";
    while (text.size() < (1u << 20)) text += comment_line;
    EXPECT_FALSE(t.parsefile(write("twice.cmd", text)));
    int over = 0;
    for (const std::string& e : t.errors())
        over += e.find("Flag files read together are larger than 16777216 bytes") != std::string::npos;
    EXPECT_GE(over, 1);
    EXPECT_LE(t.flagfile_bytes_read, uflags::max_flagfile_bytes + text.size() * uflags::max_flagfile_depth);
    EXPECT_TRUE(t.context.empty());

    // The next outermost file starts afresh.
    EXPECT_TRUE(t.parsefile(write("small.cmd", "--verbose\n")));
    EXPECT_TRUE(verbose);
    EXPECT_EQ(t.flagfile_bytes_read, 10u);
}

TEST_F(FlagFiles, ErrorsCarryTheFileContextAndMissingFilesAreReported) {
    std::string b = write("b.cmd", "--nosuch\n");
    std::string a = write("a.cmd", "--flagfile=" + b + "\n");
    // The context shows each path as the flag stored it, in Windows form.
    auto win = [](std::string s) {
        for (char& ch : s)
            if (ch == '/') ch = '\\';
        return s;
    };
    t.parse({("--flagfile=" + a).c_str(), "--flagfile=/nonexistent/x.cmd"});
    std::vector<std::string> errs = t.errors();
    ASSERT_EQ(errs.size(), 2u);
    EXPECT_EQ(errs[0], "Error: [" + win(a) + "]  [" + win(b) + "] Invalid flag: \"--nosuch\"");
    EXPECT_EQ(errs[1], "Error: Error occurred reading flagfile \"/nonexistent/x.cmd\".");
    EXPECT_EQ(t.error_count, 3);
    EXPECT_FALSE(t.parsefile("/nonexistent/y.cmd"));
}

TEST_F(FlagFiles, AFlagFileAppliesWhereItStands) {
    std::string a = write("order.cmd", "--server=fromfile\n--debug=4\n");
    t.parse({"--server=before", ("--flagfile=" + a).c_str(), "--debug=5"});
    EXPECT_EQ(server.to_std_string(), "fromfile");
    EXPECT_EQ(debug, 5);
}

}  // namespace
