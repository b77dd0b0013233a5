// The Windows path syntax: every form, both separators, plain and long text, element kinds.
#include "paths/upath_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/debug.h"
#include "paths/upath.h"
#include "testing/log_capture.h"

namespace {

using K = upath_elem_kinds;
constexpr uint32_t S = upath_base::startsWithDirSep, E = upath_base::endsWithDirsep, A = upath_base::isAbs;

struct elem {
    const char* text;
    int kind;
};

struct form {
    const char* text;  // written with "\"
    std::vector<elem> elems;
    uint32_t bits;
    const char* plain;    // getstring("\\"); null: the text itself
    const char* slashed;  // getstring("/")
    const char* longform; // getstring("\\", true)
};

std::string with_slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::vector<elem> elements_of(const upath& p, std::vector<std::string>& keep) {
    std::vector<elem> r;
    keep.clear();
    keep.reserve(64);
    for (int i = 0; i < p.numelems(); ++i) {
        ustring t;
        int k = -1;
        EXPECT_TRUE(p.getelement(i, t, k));
        keep.push_back(t.c_str());
        r.push_back({keep.back().c_str(), k});
    }
    return r;
}

const std::vector<form>& forms() {
    static const std::vector<form> f = {
        {"dir\\file", {{"dir", K::elem_entry}, {"file", K::elem_entry}}, 0, nullptr, "dir/file", "dir\\file"},
        {"\\dir", {{"dir", K::elem_entry}}, S | A, nullptr, "/dir", "\\dir"},
        {"X:", {{"X:", K::elem_drive}}, A, nullptr, "X:", "\\\\?\\X:"},
        {"X:\\", {{"X:", K::elem_drive}}, A | E | S, nullptr, "X:/", "\\\\?\\X:\\"},
        {"X:\\dir", {{"X:", K::elem_drive}, {"dir", K::elem_entry}}, A, nullptr, "X:/dir", "\\\\?\\X:\\dir"},
        {"X:dir", {{"X:dir", K::elem_entry}}, 0, nullptr, "X:dir", "X:dir"},
        {"\\\\server\\share\\dir",
         {{"server", K::elem_unc_server}, {"share", K::elem_unc_share}, {"dir", K::elem_entry}},
         A, nullptr, "//server/share/dir", "\\\\?\\UNC\\server\\share\\dir"},
        {"\\\\server\\", {{"server", K::elem_unc_server}}, A | E, nullptr, "//server/", "\\\\?\\UNC\\server\\"},
        {"\\\\?\\X:\\dir", {{"?", K::elem_wwp}, {"X:", K::elem_drive}, {"dir", K::elem_entry}}, A, nullptr,
         "//?/X:/dir", "\\\\?\\X:\\dir"},
        {"\\\\?\\UNC\\server\\share\\dir",
         {{"server", K::elem_unc_server}, {"share", K::elem_unc_share}, {"dir", K::elem_entry}},
         A, "\\\\server\\share\\dir", "//server/share/dir", "\\\\?\\UNC\\server\\share\\dir"},
        {"\\\\?\\Volume{0b1e3c4d-1111-2222-3333-444455556666}\\dir",
         {{"?", K::elem_wwp}, {"Volume{0b1e3c4d-1111-2222-3333-444455556666}", K::elem_volume}, {"dir", K::elem_entry}},
         A, nullptr, "//?/Volume{0b1e3c4d-1111-2222-3333-444455556666}/dir",
         "\\\\?\\Volume{0b1e3c4d-1111-2222-3333-444455556666}\\dir"},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\dir",
         {{"?", K::elem_wwp}, {"GLOBALROOT", K::elem_globalroot}, {"Device", K::elem_globalroot},
          {"HarddiskVolumeShadowCopy3", K::elem_globalroot}, {"dir", K::elem_entry}},
         A, nullptr, "//?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3/dir",
         "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\dir"},
        {"\\\\.\\X:", {{".", K::elem_wwp}, {"X:", K::elem_drive}}, A, nullptr, "//./X:", "\\\\.\\X:"},
        {"\\\\.\\name", {{".", K::elem_wwp}, {"name", K::elem_entry}}, A, nullptr, "//./name", "\\\\.\\name"},
        {"\\", {}, S | A | E, nullptr, "/", "\\"},
    };
    return f;
}

TEST(upath_win, every_form_with_either_separator_reads_and_prints_as_specified) {
    for (const form& f : forms()) {
        for (const std::string& text : {std::string(f.text), with_slashes(f.text)}) {
            SCOPED_TRACE(text);
            upath p(text.c_str());
            ASSERT_EQ(p.kind(), 2);
            std::vector<std::string> keep;
            std::vector<elem> got = elements_of(p, keep);
            ASSERT_EQ(got.size(), f.elems.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_STREQ(got[i].text, f.elems[i].text) << i;
                EXPECT_EQ(got[i].kind, f.elems[i].kind) << i;
            }
            EXPECT_EQ(p.impl()->bits(), f.bits);
            EXPECT_STREQ(p.getstring("\\").c_str(), f.plain != nullptr ? f.plain : f.text);
            EXPECT_STREQ(p.getstring("/").c_str(), f.slashed);
            EXPECT_STREQ(p.getstring("\\", true).c_str(), f.longform);
            // Printed and read again, the path keeps its elements and bits.
            upath again(p.getstring("\\"));
            EXPECT_TRUE(again.compare(p, 2));
            EXPECT_EQ(again.impl()->bits(), p.impl()->bits());
        }
    }
}

TEST(upath_win, odd_prefixes) {
    struct c {
        const char* text;
        int count;
        int kind0;
        const char* printed;
        uint32_t bits;
    };
    const c cases[] = {
        {"\\\\?\\UNC\\server", 2, K::elem_wwp, "\\\\?\\server", A},  // server kept as an entry
        {"\\\\?\\UNC", 1, K::elem_wwp, "\\\\?", A},
        {"\\\\", 1, K::elem_unc_server, "\\\\", A},  // one empty server
        {"\\\\?\\", 1, K::elem_wwp, "\\\\?\\", A | E},
        {"\\\\?", 1, K::elem_wwp, "\\\\?", A},
        {"a\\\\b", 2, K::elem_entry, "a\\b", 0},
        {"1:", 1, K::elem_drive, "1:", A},  // the letter is not checked
        {"\\\\?\\unc\\s\\sh", 2, K::elem_unc_server, "\\\\s\\sh", A},
        {"\\\\?\\volume{x}\\d", 3, K::elem_wwp, "\\\\?\\volume{x}\\d", A},
    };
    for (const c& x : cases) {
        SCOPED_TRACE(x.text);
        upath p(x.text);
        EXPECT_EQ(p.numelems(), x.count);
        ustring t;
        int k = -1;
        ASSERT_TRUE(p.getelement(0, t, k));
        EXPECT_EQ(k, x.kind0);
        EXPECT_STREQ(p.getstring("\\").c_str(), x.printed);
        EXPECT_EQ(p.impl()->bits(), x.bits);
    }
}

TEST(upath_win, positions_runs_and_kind_lookup) {
    upath g("\\\\?\\GLOBALROOT\\Device\\name\\dir");
    const upath_win* w = static_cast<const upath_win*>(g.impl());
    EXPECT_EQ(w->lastindex(K::elem_globalroot), 3);
    EXPECT_EQ(w->lastindex(K::elem_entry), 4);
    EXPECT_EQ(w->firstindex(K::elem_globalroot), 1);
    EXPECT_EQ(w->firstindex(9), -1);
    EXPECT_EQ(w->lastindex(K::elem_drive), -1);
    EXPECT_EQ(w->kindat(5), 0);
    EXPECT_EQ(w->kindat(-1), 0);

    ustring t;
    upath v("\\\\?\\Volume{a}\\x");
    EXPECT_EQ(static_cast<const upath_win*>(v.impl())->volume_or_drive(t), 1);
    EXPECT_STREQ(t.c_str(), "Volume{a}");
    upath d("C:\\x");
    EXPECT_EQ(static_cast<const upath_win*>(d.impl())->volume_or_drive(t), 0);
    EXPECT_STREQ(t.c_str(), "C:");
    upath r("x\\y");
    EXPECT_EQ(static_cast<const upath_win*>(r.impl())->volume_or_drive(t), -1);
    EXPECT_TRUE(t.empty());
}

TEST(upath_win, push_back_pop_back_and_subpath) {
    log_capture cap;
    upath p("\\dir");
    p.pop_back();
    EXPECT_TRUE(p.isempty());  // although startsWithDirSep and isAbs stay
    EXPECT_TRUE(p.isrooted());
    EXPECT_TRUE(p.isabs());
    EXPECT_FALSE(upath("\\").isempty());

    upath q("x");
    EXPECT_FALSE(q.impl()->push_back(ustring("y"), 9));
    EXPECT_EQ(cap.count("upath_win::push_back() element type 9!"), 1);
    EXPECT_EQ(q.numelems(), 1);
    EXPECT_TRUE(q.push_back(ustring("C:"), K::elem_drive));  // a drive makes the path absolute
    EXPECT_TRUE(q.isabs());

    upath s("X:\\a\\b");
    upath sub = s.subpath(1, 2, true);
    EXPECT_STREQ(sub.getstring("\\").c_str(), "a\\b");
    EXPECT_FALSE(sub.isabs());
    upath front = s.subpath_kind(K::elem_entry, true, false);
    EXPECT_STREQ(front.getstring("\\").c_str(), "X:");
    upath back = s.subpath_kind(K::elem_entry, false, true);
    EXPECT_STREQ(back.getstring("\\").c_str(), "\\a\\b");
    EXPECT_TRUE(upath("a").subpath_kind(K::elem_drive, true, true).isempty());
}

TEST(upath_win, dump_lists_elements_bits_and_positions) {
    log_capture cap;
    upath("C:\\a").dump("t");
    EXPECT_EQ(cap.count("-- dumping t upath --"), 1);
    EXPECT_EQ(cap.count("    1: 'a'"), 1);
    EXPECT_EQ(cap.count("isAbs=true, startsWithDirSep=false, endsWithDirsep=false"), 1);
    EXPECT_EQ(cap.count("upath.image() = 'C:\\a'"), 1);
    EXPECT_EQ(cap.count("none=-1, wwp=-1, uncServer=-1, uncShare=-1, drive=0, volume=-1, entries=1, globalroot=-1"), 1);
}

TEST(upath_win, patha_gives_the_long_form_only_where_asked_and_allowed) {
    log_capture cap;
    upath abs("X:\\dir");
    EXPECT_STREQ(abs.patha("GetFileAttributes", false, true).c_str(), "\\\\?\\X:\\dir");
    EXPECT_STREQ(abs.patha("GetFileAttributes", true, false).c_str(), "X:\\dir");
    EXPECT_STREQ(upath("rel\\dir").patha("x", true, true).c_str(), "rel\\dir");
    debug::current()->path_options = debug::option_no_long_form;
    EXPECT_STREQ(abs.patha("x", true, true).c_str(), "X:\\dir");
    debug::current()->path_options = debug::option_no_path_translation;
    EXPECT_STREQ(abs.patha("x", true, true).c_str(), "\\\\?\\X:\\dir");
    // The wide form carries the same text.
    uwstring w = abs.pathw("x", false, true);
    EXPECT_EQ(std::u16string(w.c_str()), u"\\\\?\\X:\\dir");
    EXPECT_EQ(std::u16string(upath("/a/b", 1).pathw("x", true, true).c_str()), u"\\a\\b");
}

// Faults mended: an element holding a separator never splits in two when printed and read
// again; a rooted path without a prefix never takes the long form; pop-front keeps the kinds.
TEST(upath_win_faults, an_element_holding_a_separator_stays_one_element) {
    log_capture cap;
    upath p("C:\\x");
    ASSERT_TRUE(p.push_back(ustring("a\\b")));
    ASSERT_EQ(p.numelems(), 3);
    EXPECT_STREQ(p.getelement(2).c_str(), "a\xEF\x81\x9C" "b");
    upath again(p.getstring("\\"));
    EXPECT_EQ(again.numelems(), 3);
    EXPECT_TRUE(again.compare(p, 2));

    EXPECT_FALSE(p.push_back(ustring("c/d")));
    EXPECT_EQ(p.numelems(), 3);
    EXPECT_EQ(cap.count("holds a path separator, refused"), 1);

    // Lists of element texts and joins with other syntaxes go the same way.
    stringlist l;
    l.append(ustring("C:"));
    l.append(ustring("..\\..\\windows"));
    upath parsed;
    parsed.parse(l, 0);
    EXPECT_EQ(parsed.numelems(), 2);
    EXPECT_EQ(upath(parsed.getstring("\\")).numelems(), 2);
    upath joined = upath("C:\\r").join(upath("/n\\m", 1));
    EXPECT_EQ(joined.numelems(), 3);
    EXPECT_EQ(upath(joined.getstring("\\")).numelems(), 3);

    // The option lets any text through, as it is.
    debug::current()->options = debug::option_any_element_text;
    upath raw("C:\\x");
    EXPECT_TRUE(raw.push_back(ustring("a\\b")));
    EXPECT_STREQ(raw.getstring("\\").c_str(), "C:\\x\\a\\b");
}

TEST(upath_win_faults, a_rooted_path_without_prefix_keeps_its_plain_text_in_the_long_form) {
    EXPECT_STREQ(upath("\\dir").getstring("\\", true).c_str(), "\\dir");
    EXPECT_STREQ(upath("\\dir").patha("x", false, true).c_str(), "\\dir");
    EXPECT_STREQ(upath("\\").getstring("\\", true).c_str(), "\\");
    EXPECT_STREQ(upath("C:\\dir").getstring("\\", true).c_str(), "\\\\?\\C:\\dir");
}

TEST(upath_win_faults, pop_front_keeps_the_kinds_right) {
    struct c {
        const char* text;
        const char* after;
        bool abs;
        int kind0;
    };
    const c cases[] = {
        {"\\\\?\\C:\\a", "C:\\a", true, K::elem_drive},
        {"\\\\.\\C:", "C:", true, K::elem_drive},
        {"C:\\a\\b", "a\\b", false, K::elem_entry},
        {"\\\\srv\\sh\\a", "sh\\a", false, K::elem_entry},
        {"\\\\?\\Volume{v}\\a", "Volume{v}\\a", false, K::elem_entry},
        {"\\\\?\\GLOBALROOT\\Device\\H\\a", "GLOBALROOT\\Device\\H\\a", false, K::elem_entry},
        {"\\a\\b\\", "b\\", false, K::elem_entry},
    };
    for (const c& x : cases) {
        SCOPED_TRACE(x.text);
        upath p(x.text);
        p.pop_front();
        EXPECT_STREQ(p.getstring("\\").c_str(), x.after);
        EXPECT_EQ(p.isabs(), x.abs);
        ustring t;
        int k = -1;
        ASSERT_TRUE(p.getelement(0, t, k));
        EXPECT_EQ(k, x.kind0);
        // What it prints is what it holds.
        upath again(p.getstring("\\"));
        EXPECT_TRUE(again.compare(p, 2));
    }
    upath root("\\");
    root.pop_front();
    EXPECT_STREQ(root.getstring("\\").c_str(), "\\");
    EXPECT_EQ(root.impl()->bits(), S | A | E);
    upath empty;
    empty.pop_front();
    EXPECT_TRUE(empty.isempty());
}

}  // namespace
