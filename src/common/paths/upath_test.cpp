// The path facade: counted root, element access, changes, new paths, checks, helpers.
#include "paths/upath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "diag/debug.h"
#include "testing/log_capture.h"
#include "util/sha1.h"

namespace {

TEST(upath, empty_text_gives_an_empty_path) {
    for (int k : {1, 2, 5}) {
        upath p("", k);
        EXPECT_TRUE(p.isempty());
        EXPECT_EQ(p.numelems(), 0);
        EXPECT_TRUE(p.getstring("\\").empty());
    }
}

TEST(upath, the_counted_root) {
    log_capture cap;
    upath p("/a/b", 1, true);
    ASSERT_TRUE(p.rootcounts());
    EXPECT_EQ(p.numelems(), 3);
    ustring t;
    int k = -1;
    ASSERT_TRUE(p.getelement(0, t, k));
    EXPECT_STREQ(t.c_str(), "/");
    EXPECT_EQ(k, upath::elem_root);
    EXPECT_STREQ(p.getelement(2).c_str(), "b");
    EXPECT_TRUE(p.getelement(3).empty());
    EXPECT_STREQ(p.stripdir().c_str(), "b");
    EXPECT_STREQ(p.parentdir().getstring("/").c_str(), "/a");
    EXPECT_STREQ(p.subpath(0, 0).getstring("/").c_str(), "/");
    EXPECT_STREQ(p.subpath(1, 2).getstring("/").c_str(), "/a/b");
    EXPECT_STREQ(p.subpath(2, 2).getstring("/").c_str(), "/b");
    EXPECT_EQ(p.firstindex(upath::elem_drive), 0);  // absent kind, root counted
    EXPECT_FALSE(p.isunc());
    EXPECT_FALSE(p.hasdrive());
    EXPECT_EQ(upath("/a/b", 1, false).numelems(), 2);
    EXPECT_EQ(upath("C:\\a", 2, true).numelems(), 2);  // never on a Windows path
    EXPECT_STREQ(upath("/", 1, true).stripdir().c_str(), "/");
    // Appending a path whose root counts appends the root first: "/" roots an empty path.
    upath e("", 1);
    e.append_elements(p);
    EXPECT_STREQ(e.getstring("/").c_str(), "/a/b");
    EXPECT_FALSE(p.getelement(-1, t, k));
    EXPECT_EQ(cap.count("index >= 0"), 1);
}

TEST(upath, classifications) {
    struct c {
        const char* text;
        bool unc, longform, volume, globalroot, drive;
    };
    const c cases[] = {
        {"\\\\srv\\sh\\x", true, false, false, false, false},
        {"\\\\?\\C:\\x", false, true, false, false, true},
        {"C:\\x", false, false, false, false, true},
        {"\\\\?\\Volume{v}\\x", false, true, true, false, false},
        {"\\\\?\\GLOBALROOT\\Device\\H\\x", false, true, false, true, false},
        {"x", false, false, false, false, false},
    };
    for (const c& x : cases) {
        SCOPED_TRACE(x.text);
        upath p(x.text);
        EXPECT_EQ(p.isunc(), x.unc);
        EXPECT_EQ(p.islongform(), x.longform);
        EXPECT_EQ(p.isvolumeguidpath(), x.volume);
        EXPECT_EQ(p.isglobalroot(), x.globalroot);
        EXPECT_EQ(p.hasdrive(), x.drive);
    }
}

TEST(upath, push_back_and_push_front) {
    log_capture cap;
    upath e;
    EXPECT_TRUE(e.push_back(ustring("/")));
    EXPECT_TRUE(e.isrooted());
    upath a("a");
    EXPECT_TRUE(a.push_back(ustring("/")));
    EXPECT_EQ(cap.count("Attempt to added root element to non-empty path"), 1);
    EXPECT_STREQ(a.getstring("\\").c_str(), "a");
    EXPECT_FALSE(a.push_back(ustring()));
    EXPECT_EQ(cap.count("upath::push_back() Attempt to push_back empty path element!"), 1);
    // On a slash path a text holding '/' is an internal error (and goes on).
    upath u("a", 1);
    u.push_back(ustring("b/c"));
    EXPECT_EQ(cap.count("valid_element(rhs)"), 1);

    upath r("a\\b\\");
    r.push_front(ustring("x"));
    EXPECT_STREQ(r.getstring("\\").c_str(), "x\\a\\b\\");
    upath s("a");
    s.push_front(ustring("x/y"));
    EXPECT_EQ(s.numelems(), 3);
    upath c("C:\\a");
    c.push_front(ustring("x"));
    EXPECT_STREQ(c.getstring("\\").c_str(), "C:\\a");
    EXPECT_EQ(cap.count("Attempt to a push a path segment in front of an absolute path!"), 1);

    upath m("C:\\a\\b");
    m.pop_back(true);
    EXPECT_STREQ(m.getstring("\\").c_str(), "C:\\a\\");
}

TEST(upath, parent_and_last_element) {
    log_capture cap;
    upath c("C:\\");
    EXPECT_EQ(c.numelems(), 1);
    upath parent = c.parentdir();
    EXPECT_EQ(parent.numelems(), 0);
    EXPECT_EQ(cap.count("upath::parentdir() discarding non-entry element 'C:'"), 1);
    EXPECT_STREQ(c.stripdir().c_str(), "C:");
    EXPECT_EQ(cap.count("upath::stripdir() returning non-entry element 'C:'"), 1);
    EXPECT_STREQ(upath("C:\\a\\b\\").parentdir().getstring("\\").c_str(), "C:\\a");
    EXPECT_STREQ(upath("C:\\a").with_element(ustring("z")).getstring("\\").c_str(), "C:\\a\\z");
    EXPECT_TRUE(upath().parentdir().isempty());
}

TEST(upath, normalized_as_specified) {
    struct c {
        const char* text;
        const char* result;
    };
    const c cases[] = {
        {"a\\.\\b", "a\\b"},  {"a\\..\\..\\b", "b"},  {"..\\a", "..\\a"}, {".\\a", ".\\a"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},  {"C:\\a\\b\\", "C:\\a\\b"},
    };
    for (const c& x : cases) {
        SCOPED_TRACE(x.text);
        upath n = upath(x.text).normalized();
        EXPECT_EQ(n.kind(), 2);
        EXPECT_STREQ(n.getstring("\\").c_str(), x.result);
    }
    EXPECT_STREQ(upath("/a/../b", 1, true).normalized().getstring("\\").c_str(), "\\b");
}

// Fault mended: ".." never removes a drive, server, share, volume or device element; at the root
// of an absolute path it is dropped, as Windows resolves it.
TEST(upath_faults, normalized_never_climbs_above_the_root) {
    struct c {
        const char* text;
        const char* result;
    };
    const c cases[] = {
        {"C:\\..\\x", "C:\\x"},
        {"C:\\a\\..\\..\\..\\x", "C:\\x"},
        {"C:\\a\\..", "C:\\"},
        {"\\\\srv\\sh\\..\\..\\x", "\\\\srv\\sh\\x"},
        {"\\\\?\\Volume{v}\\..\\x", "\\\\?\\Volume{v}\\x"},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\..\\..\\x",
         "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\x"},
        {"\\\\?\\C:\\..\\x", "\\\\?\\C:\\x"},
        {"\\..\\x", "\\x"},
        {"\\\\.\\C:\\..", "\\\\.\\C:\\"},
    };
    for (const c& x : cases) {
        SCOPED_TRACE(x.text);
        upath n = upath(x.text).normalized();
        EXPECT_STREQ(n.getstring("\\").c_str(), x.result);
        EXPECT_TRUE(n.isabs());
    }
}

TEST(upath, makeabsolute_resolves_against_the_hosts_current_directory) {
    log_capture quiet;
    upath abs("C:\\x\\y");
    EXPECT_TRUE(abs.makeabsolute().compare(abs, 2));
    upath full = upath("a\\b").makeabsolute();
    ASSERT_TRUE(full.isabs()) << full.getstring("\\").c_str();
    EXPECT_TRUE(full.hasdrive() || full.isunc());
    ASSERT_GE(full.numelems(), 3);
    EXPECT_STREQ(full.getelement(full.numelems() - 1).c_str(), "b");
    EXPECT_STREQ(full.getelement(full.numelems() - 2).c_str(), "a");
    // The canonical form of an absolute path is its own text read again.
    EXPECT_STREQ(upath("C:/a//b/").canonical().getstring("\\").c_str(), "C:\\a\\b\\");
    EXPECT_STREQ(upath("a//b").canonical().getstring("\\").c_str(), "a\\b");
}

TEST(upath, equality_order_and_sub_paths) {
    EXPECT_TRUE(upath("C:\\A").isequal(upath("c:\\a")));
    EXPECT_FALSE(upath("C:\\A").compare(upath("c:\\a"), 2));
    EXPECT_TRUE(upath("\\x").isequal(upath("x")));
    EXPECT_TRUE(upath("C:\\a").differs(upath("C:\\b")));
    EXPECT_TRUE(upath("C:\\a\\b").issubpathof(upath("c:\\A")));
    EXPECT_FALSE(upath("C:\\a").issubpathof(upath("C:\\a")));
    EXPECT_FALSE(upath("C:\\ab\\c").issubpathof(upath("C:\\a")));
}

TEST(upath, restore_and_browse_checks) {
    log_capture cap;
    debug::current()->debug_flags = debug::debug_path_trace;
    struct c {
        const char* text;
        bool creatable;
        bool resolvable;
    };
    const c cases[] = {
        {"C:", false, true},
        {"C:\\x", true, true},
        {"\\\\srv", false, false},
        {"\\\\srv\\share", false, true},
        {"\\\\srv\\share\\x", true, true},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1", false, false},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\x", true, true},
        {"\\\\?\\Volume{v}\\", false, true},
        {"\\\\?\\Volume{v}\\x", true, true},
        {"\\\\?\\", false, true},
    };
    for (const c& x : cases) {
        SCOPED_TRACE(x.text);
        upath p(x.text);
        EXPECT_EQ(p.isCreatableForRestore(), x.creatable);
        EXPECT_EQ(p.isResolvablePath(), x.resolvable);
    }
    EXPECT_EQ(cap.count("upath::isCreatableForRestore() 'C:' IS NOT creatable for restore"), 1);
    EXPECT_EQ(cap.count("upath::isResolvablePath() '\\\\srv' IS NOT A resolvable path"), 1);
}

TEST(upath, text_forms_and_helpers) {
    EXPECT_STREQ(upath("C:\\a\\b").getstring_slash().c_str(), "C:/a/b");
    EXPECT_EQ(upath("C:\\a\\b").textlength(), 6);
    upath_vector v;
    stringlist texts;
    texts.append(ustring("C:\\a"));
    texts.append(ustring("D:/"));
    EXPECT_EQ(upath_vector_parse(v, texts), 2);
    EXPECT_STREQ(upath_vector_quoted(v).c_str(), "'C:\\a' 'D:\\' ");
    stringlist back = upath_vector_to_stringlist(v);
    EXPECT_STREQ(back[1].c_str(), "D:\\");
    stringlist from = stringlist::from_paths(v);
    EXPECT_STREQ(from[0].c_str(), "C:\\a");

    hashcode a, b;
    lowhash::hash_pathkey(a, hashcode::null, upath("c:/a"));
    lowhash::hash_pathkey(b, hashcode::null, ustring("c:\\a"));
    EXPECT_TRUE(a == b);

    log_capture cap;
    upath_map m;
    m[upath("C:\\")] = upath("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1");
    upath_map_dump(m, "maps");
    EXPECT_EQ(cap.count("   'C:\\' -> '\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1'"), 1);
    upath_multimap mm;
    mm[upath("C:\\")] = v;
    upath_multimap_dump(mm, "multi");
    EXPECT_EQ(cap.count("        D:\\"), 1);
    cap.clear();
    upath_vector_dump(v, "vec");
    EXPECT_EQ(cap.count("   C:\\a"), 1);
}

TEST(upath, maps_keyed_by_paths_fold_case_but_not_the_trailing_separator) {
    upath_map m;
    m[upath("X:\\")] = upath("a");
    m[upath("x:\\")] = upath("b");
    m[upath("X:")] = upath("c");
    EXPECT_EQ(m.size(), 2u);
    EXPECT_STREQ(m[upath("X:\\")].getstring("\\").c_str(), "b");
}

TEST(upath, switches_trace_their_value) {
    log_capture cap;
    EXPECT_FALSE(upath::reparseCacheEnabled());
    EXPECT_TRUE(upath::needToCheckForCrossVolReparsePoints());
    upath::setReparseCacheEnabled(true);
    upath::SetNeedToCheckForCrossVolReparsePoints(false);
    EXPECT_TRUE(upath::reparseCacheEnabled());
    EXPECT_FALSE(upath::needToCheckForCrossVolReparsePoints());
    EXPECT_EQ(cap.count("upath::setReparseCacheEnabled(T)"), 1);
    EXPECT_EQ(cap.count("upath::SetNeedToCheckForCrossVolReparsePoints(F)"), 1);
    upath::setReparseCacheEnabled(false);
    upath::SetNeedToCheckForCrossVolReparsePoints(true);
}

TEST(upath, values_copy_move_and_cross_threads) {
    upath a("C:\\a\\b");
    upath b(std::move(a));
    EXPECT_STREQ(b.getstring("\\").c_str(), "C:\\a\\b");
    EXPECT_TRUE(a.isempty());  // NOLINT: a moved-from path is an empty Windows path
    a = b;
    a.push_back(ustring("c"));
    EXPECT_EQ(b.numelems(), 3);
    EXPECT_EQ(a.numelems(), 4);

    // Copies share nothing: threads change their own copies of one path.
    const upath base("C:\\base");
    std::vector<std::thread> ts;
    std::vector<int> counts(4);
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            upath mine(base);
            for (int i = 0; i < 1000; ++i) mine.push_back(ustring("e"));
            counts[static_cast<size_t>(t)] = mine.numelems();
        });
    for (auto& t : ts) t.join();
    for (int c : counts) EXPECT_EQ(c, 1002);
    EXPECT_EQ(base.numelems(), 2);

    upath_vector v;
    for (const char* t : {"C:\\b", "c:\\A", "C:\\a\\b", "D:"}) v.emplace_back(t);
    std::sort(v.begin(), v.end());
    EXPECT_STREQ(v[0].getstring("\\").c_str(), "D:");
    EXPECT_STREQ(v[1].getstring("\\").c_str(), "c:\\A");
    EXPECT_STREQ(v[3].getstring("\\").c_str(), "C:\\a\\b");
}

}  // namespace
