#include "strings/pathtext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string field(const std::array<char, 64>& f) {
    EXPECT_EQ(f[63], 0);
    return std::string(f.data());
}

TEST(pathtext, names_and_extensions) {
    struct { const char* path; const char* base; const char* dir; const char* ext; const char* noext; } cases[] = {
        {"C:\\dir\\file.txt", "file.txt", "C:\\dir", ".txt", "C:\\dir\\file"},
        {"\\", "\\", "", "", "\\"},
        {"dir\\", "", "dir", "", "dir\\"},
        {"file.txt", "file.txt", "", ".txt", "file"},
        {"C:\\dir.d\\file", "file", "C:\\dir.d", "", "C:\\dir"},
        {"file.tar.gz", "file.tar.gz", "", ".gz", "file.tar"},
        {".profile", ".profile", "", ".profile", ".profile"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        ustring p(c.path);
        EXPECT_EQ(std::string(p.basename().c_str()), c.base) << c.path;
        EXPECT_EQ(std::string(p.dirname().c_str()), c.dir) << c.path;
        EXPECT_EQ(std::string(p.extension().c_str()), c.ext) << c.path;
        EXPECT_EQ(std::string(p.without_extension().c_str()), c.noext) << c.path;
    }
}

TEST(pathtext, joining_and_separators) {
    struct { const char* a; const char* b; const char* joined; } joins[] = {
        {"C:\\a", "b", "C:\\a\\b"}, {"C:\\a\\", "\\b", "C:\\a\\b"}, {"\\", "b", "\\b"},
        {"a/", "b", "a/b"},         {"", "b", "b"},                 {"a", "\\b", "a\\b"},
    };
    for (const auto& j : joins)
        EXPECT_EQ(std::string(ustring(j.a).path_concat(j.b).c_str()), j.joined) << j.a << " + " << j.b;

    struct { const char* in; bool collapse; const char* out; } back[] = {
        {"\\\\server//share/x", true, "\\\\server\\share\\x"},
        {"\\\\server//share/x", false, "\\\\server\\\\share\\x"},
        {"a//b", false, "a\\\\b"},
        {"//a\\/b//", true, "\\a\\b\\"},  // only two backslashes mark UNC
        {"/x", true, "\\x"},
    };
    for (const auto& b : back)
        EXPECT_EQ(std::string(ustring(b.in).to_backslashes(b.collapse).c_str()), b.out) << b.in;
    EXPECT_EQ(ustring("\\\\server\\share").to_forward_slashes(), "/server/share");
    EXPECT_EQ(ustring("a\\\\\\b").to_forward_slashes(), "a/b");
}

TEST(pathtext, slashify_in_place_leaves_sharing_handles_alone) {
    ustring a("c:\\x\\y");
    ustring shared = a;
    a.slashify_in_place();
    EXPECT_EQ(a, "c//x/y");
    EXPECT_EQ(shared, "c:\\x\\y");
    ustring alone("d:\\z");
    const stringbase* before = alone.body();
    alone.slashify_in_place();
    EXPECT_EQ(alone, "d//z");
    EXPECT_EQ(alone.body(), before);  // a body held once is rewritten where it is
    ustring empty;
    empty.slashify_in_place();
    EXPECT_TRUE(empty.empty());
}

TEST(pathtext, small_tests) {
    EXPECT_TRUE(ustring("\\").is_lone_backslash());
    EXPECT_FALSE(ustring("\\\\").is_lone_backslash());
    EXPECT_TRUE(ustring("\\").is_lone_backslash_text());
    EXPECT_TRUE(ustring(".").is_dot_or_dotdot());
    EXPECT_TRUE(ustring("..").is_dot_or_dotdot());
    EXPECT_FALSE(ustring("...").is_dot_or_dotdot());
    EXPECT_TRUE(is_dot("."));
    EXPECT_FALSE(is_dot(".."));
    EXPECT_FALSE(is_dot(nullptr));
    EXPECT_TRUE(is_dot_or_dotdot(".."));
    EXPECT_FALSE(is_dot_or_dotdot(".a"));
    EXPECT_TRUE(is_lone_backslash("\\"));
    EXPECT_EQ(ustring("/a/b//c").count_slashes(), 4);
}

TEST(pathtext, server_paths) {
    struct { const char* in; const char* out; } cases[] = {
        {"client\\dir", "/client/dir"}, {"/a", "/a"}, {"/", ""}, {"c:\\data", "/c//data"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(ustring::from_server_path(ustring(c.in)).c_str()), c.out) << c.in;
    EXPECT_TRUE(ustring::from_server_path(static_cast<const char*>(nullptr)).empty());
    ustring base("/acct");
    base.append_server_path("sub\\x");
    EXPECT_EQ(base, "/acct/sub/x");
    base.append_server_path(nullptr);
    EXPECT_EQ(base, "/acct/sub/x");

    struct { const char* path; bool valid; } accounts[] = {
        {"/Acct_1/x-y.z", true}, {"a b", false}, {"a:b", false}, {"a@b", false}, {"", true},
        {"a[b", false},         {"a`b", false},  {"a{b", false}, {"caf\xc3\xa9", true}, {"\xc3", false},
    };
    for (const auto& a : accounts) EXPECT_EQ(ustring(a.path).is_valid_account_path(), a.valid) << a.path;
}

TEST(pathtext, fixed_name_fields) {
    ustring p("/a/b/c");
    EXPECT_EQ(field(p.component64(1)), "a");
    EXPECT_EQ(field(p.component64(2)), "b");
    EXPECT_EQ(field(p.component64(3)), "c");
    EXPECT_EQ(field(p.component64(4)), "");
    EXPECT_EQ(field(p.component64(0)), "");
    EXPECT_EQ(field(ustring("/a//b").component64(2)), "/b");
    EXPECT_EQ(field(p.last_component64()), "c");
    EXPECT_EQ(field(ustring("/a/").last_component64()), "");
    EXPECT_EQ(field(ustring("abc").last_component64()), "");
    ustring longname = ustring("/") + ustring('x', 100);
    EXPECT_EQ(field(longname.last_component64()), std::string(63, 'x'));
    EXPECT_EQ(field(longname.component64(1)), std::string(63, 'x'));
}

TEST(pathtext, config_lines) {
    std::string long_value(5000, 'v');
    std::string text = "   # only a comment\n\t \r\n  key=value # note\r\n" "long=" + long_value +
                       "\n\nlast";
    FILE* f = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_config_line(f, true), "key=value");
    // A line longer than the reader's buffer comes back whole, never as two lines.
    EXPECT_EQ(std::string(read_config_line(f, true).c_str()), "long=" + long_value);
    EXPECT_EQ(read_config_line(f, true), "last");
    EXPECT_TRUE(read_config_line(f, true).empty());
    fclose(f);

    std::string keep = "# not cut\n";
    f = fmemopen(keep.data(), keep.size(), "r");
    EXPECT_EQ(read_config_line(f, false), "# not cut");
    fclose(f);
}

}  // namespace
