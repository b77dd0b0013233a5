// The syntax base and the slash syntaxes: reading, printing, comparing, joining, factories.
#include "paths/upath_base.h"

#include <gtest/gtest.h>

#include "paths/upath.h"
#include "paths/upath_unix.h"
#include "testing/log_capture.h"

namespace {

constexpr uint32_t S = upath_base::startsWithDirSep, E = upath_base::endsWithDirsep, A = upath_base::isAbs;

TEST(upath_unix, texts_read_as_elements_and_bits) {
    struct c {
        const char* text;
        int count;
        uint32_t bits;
        const char* printed;
    };
    const c cases[] = {
        {"/", 0, S | E | A, "/"},     {"//", 0, S | E | A, "/"},  {"///", 0, S | E | A, "/"},
        {"/a//b/", 2, S | E | A, "/a/b/"}, {"a/b", 2, 0, "a/b"},   {"a/", 1, E, "a/"},
        {"/a", 1, S | A, "/a"},        {"", 0, 0, ""},
    };
    for (const c& x : cases) {
        SCOPED_TRACE(x.text);
        upath p(x.text, 1);
        EXPECT_EQ(p.kind(), 1);
        EXPECT_EQ(p.numelems(), x.count);
        EXPECT_EQ(p.impl()->bits(), x.bits);
        EXPECT_STREQ(p.getstring("/").c_str(), x.printed);
    }
    upath root("/", 1);
    EXPECT_TRUE(root.isroot());
    EXPECT_FALSE(root.isempty());
    EXPECT_EQ(root.impl()->firstindex(upath::elem_entry), 0);
    EXPECT_EQ(root.impl()->lastindex(upath::elem_entry), -1);
    EXPECT_TRUE(upath("", 1).isempty());
}

TEST(upath_unix, push_back_of_the_root_and_of_empty_texts) {
    log_capture cap;
    upath_unix u;
    EXPECT_TRUE(u.push_back(ustring("/"), upath::elem_entry));
    EXPECT_TRUE(u.isroot());
    EXPECT_FALSE(u.hasbit(A));

    upath_unix x(ustring("/x"), "/");
    EXPECT_FALSE(x.push_back(ustring("/"), upath::elem_entry));
    EXPECT_EQ(cap.count("upath_unix::pushback found dirsep in middle of string '\\x'"), 1);
    EXPECT_TRUE(x.push_back(ustring(), upath::elem_entry));
    EXPECT_EQ(x.size(), 1);
    EXPECT_TRUE(x.push_back(ustring("y"), 3));
    EXPECT_EQ(cap.count("upath_unix::push_back() Attempt to push_back element with type 3!"), 1);
}

TEST(upath_vexa, prints_with_slashes_and_so_do_its_copies) {
    upath s("/a/b", 5);
    EXPECT_EQ(s.kind(), 1);
    EXPECT_STREQ(s.getstring("\\").c_str(), "/a/b");
    // A copy is a server path again: a location and its copy print one path the same way.
    upath copy(s);
    EXPECT_EQ(copy.kind(), 1);
    EXPECT_STREQ(copy.getstring("\\").c_str(), "/a/b");
    upath assigned;
    assigned = s;
    EXPECT_STREQ(assigned.getstring("\\").c_str(), "/a/b");
    EXPECT_STREQ(upath(upath("a\\b", 5)).getstring("\\").c_str(), "a\\b");
    EXPECT_TRUE(s.compare(upath("/a/b", 1), 1));
    EXPECT_FALSE(s.compare(upath("/A/b", 1), 1));
}

TEST(upath_base, factories_refuse_unknown_kinds) {
    log_capture cap;
    for (int k : {0, 3, 4, 6}) {
        EXPECT_EQ(upath_base::init_helper(ustring("a"), k), nullptr);
        EXPECT_EQ(cap.count("upath_base::init_helper() (" + std::to_string(k) + ") returning nul impl!"), 1);
    }
    EXPECT_EQ(upath_base::init_helper_copy(nullptr), nullptr);
    // The facade turns a refusal into an internal error and an empty Windows path.
    upath p("a", 3);
    EXPECT_EQ(cap.count("m_impl != 0"), 1);
    EXPECT_EQ(p.kind(), 2);
    EXPECT_TRUE(p.isempty());
}

TEST(upath_base, compare_modes) {
    log_capture cap;
    EXPECT_TRUE(upath("/a", 1).compare(upath("a", 1), 0));
    EXPECT_TRUE(upath("/a", 1).compare(upath("a", 1), 1));
    EXPECT_TRUE(upath("/a", 1).compare(upath("a", 1), 2));
    EXPECT_FALSE(upath("A", 1).compare(upath("a", 1), 1));
    EXPECT_TRUE(upath("A").compare(upath("a"), 1));
    EXPECT_FALSE(upath("A").compare(upath("a"), 2));
    EXPECT_TRUE(upath("\\", 2).compare(upath("", 2), 0));  // no elements: equal whatever the bits
    EXPECT_TRUE(upath("a/b", 1).compare(upath("a\\b"), 1));
    EXPECT_EQ(cap.count("upath_base::compare() Different object kinds being compared! 1 and 2."), 1);
    // Same texts, other kinds of elements.
    EXPECT_FALSE(upath("C:").compare(upath("C:", 1), 0));
}

TEST(upath_base, join_gives_a_windows_path) {
    log_capture cap;
    upath a = upath().join(upath("x\\y"));
    EXPECT_EQ(a.numelems(), 2);
    EXPECT_STREQ(upath("c:\\d").join(upath(".")).getstring("\\").c_str(), "c:\\d");
    upath u = upath("a", 1).join(upath("b", 1));
    EXPECT_EQ(u.kind(), 2);
    EXPECT_STREQ(u.getstring("\\").c_str(), "a\\b");
    EXPECT_STREQ(upath("C:\\a").join(upath("b\\")).getstring("\\").c_str(), "C:\\a\\b\\");
    EXPECT_STREQ(upath("C:\\a").join(upath("\\b")).getstring("\\").c_str(), "C:\\a\\b");
    EXPECT_EQ(cap.count("path to append is not relative"), 1);
    EXPECT_EQ(cap.count("upath_base operator/ 'C:\\a' / '\\b' bah"), 1);
}

TEST(upath_base, subpath_keeps_the_bits) {
    upath p("/a/b/c", 1);
    upath s = p.subpath(1, 1);
    EXPECT_EQ(s.kind(), 1);
    EXPECT_STREQ(s.getstring("/").c_str(), "/b");
    EXPECT_TRUE(s.isabs());
    EXPECT_STREQ(upath("/a/b/c/", 1).subpath(1, 1).getstring("/").c_str(), "/b/");
    EXPECT_STREQ(p.subpath(-4, 99).getstring("/").c_str(), "/a/b/c");
}

TEST(upath_base, lessthan_orders_by_count_then_text_without_case) {
    EXPECT_TRUE(upath("C:\\a").lessthan(upath("C:\\a\\b")));
    EXPECT_FALSE(upath("c:\\A").lessthan(upath("C:\\a")));
    EXPECT_FALSE(upath("C:\\a").lessthan(upath("c:\\A")));
    EXPECT_TRUE(upath("C:\\a").lessthan(upath("C:\\b")));
    // The order is that of the texts under ustring::less_nocase, plain or not.
    const char* texts[] = {"C:\\a", "C:\\B", "c:\\\xC3\xA9", "C:\\\xC3\x89", "C:\\z", "\\\\s\\h", "C:\\[", "C:\\_"};
    for (const char* x : texts)
        for (const char* y : texts) {
            SCOPED_TRACE(std::string(x) + " " + y);
            EXPECT_EQ(upath(x).lessthan(upath(y)), upath(x).getstring("\\").less_nocase(upath(y).getstring("\\")));
        }
    // The other path's count includes its counted root.
    EXPECT_TRUE(upath("a").lessthan(upath("/b", 1, true)));
    EXPECT_FALSE(upath("a").lessthan(upath("/b", 1, false)));
}

TEST(upath_base, copy_elements_decodes_entities_on_request) {
    stringlist in;
    in.append(ustring("a&amp;b"));
    stringlist out;
    upath_base::copy_elements(out, in, 0);
    EXPECT_STREQ(out[0].c_str(), "a&amp;b");
    upath_base::copy_elements(out, in, 1);
    EXPECT_STREQ(out[0].c_str(), "a&b");
    upath p;
    p.parse(in, upath::parse__unentify);
    EXPECT_STREQ(p.getstring("\\").c_str(), "a&b");
}

TEST(upath_base, dump_of_a_slash_path) {
    log_capture cap;
    upath("/a/b", 1).impl()->dump("x");
    EXPECT_EQ(cap.count("--- Dumping x upath"), 1);
    EXPECT_EQ(cap.count("    0: 'a'"), 1);
    EXPECT_EQ(cap.count("isAbs=true, startsWithDirSep=true, endsWithDirsep=false"), 1);
    EXPECT_EQ(cap.count("upath.image() = '\\a\\b'"), 1);
}

}  // namespace
