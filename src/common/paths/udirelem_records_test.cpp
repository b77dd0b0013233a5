// The pax records of a pax-format element: typed records, the metadata description, and paths
// from a backup placed below a base.
#include "paths/udirelem_records.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"

namespace {

using meta = udirelem_records::meta;

// The threads below are the table's first use when the test runs in a process of its own (as
// the test command runs each test); elsewhere the table may already be in use.
TEST(UdirelemRecords, NameTableIsBuiltOnceUnderConcurrentFirstUse) {
    if (meta::table_builds() != 0) GTEST_SKIP() << "the name table is already in use in this process";
    std::vector<std::thread> threads;
    std::vector<int32_t> got(16, -1);
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, i] { got[i] = meta::typeof_name("backupexport_metainfo"); });
    for (std::thread& t : threads) t.join();
    for (int32_t v : got) EXPECT_EQ(v, 3);
    EXPECT_EQ(meta::table_builds(), 1);
}

TEST(UdirelemRecords, MetaTextsBothWays) {
    struct Case {
        const char* text;
        int32_t type;
        int64_t number;
    } cases[] = {
        {"dephash[12]", 2, 12}, {"dephash", 2, -1},       {"[3]", 1, -1},
        {"unknown[5]", 1, 5},   {"nul", 0, -1},           {"directory_streamslice[7]", 4, 7},
        {"", 1, -1},            {"pmt_afterlast_value[x]", 5, 0},
    };
    for (const Case& c : cases) {
        meta m = meta::from_text(c.text);
        EXPECT_EQ(m.type, c.type) << c.text;
        EXPECT_EQ(m.number, c.number) << c.text;
    }
    meta m;
    m.type = 4;
    m.number = 7;
    EXPECT_EQ(m.text(), ustring("directory_streamslice[7]"));
    m.number = -1;
    EXPECT_EQ(m.text(), ustring("directory_streamslice"));
    log_capture log;
    EXPECT_STREQ(meta::typestr(6), "error");
    EXPECT_EQ(log.count("udirelem::meta::typestr() value 6 out of range"), 1);
}

TEST(UdirelemRecords, TypedRecords) {
    udirelem_records r;
    EXPECT_EQ(r.getsize(99), 99u);
    r.setsize(0);
    EXPECT_EQ(r.getsize(99), 0u);
    r.setendobj_result(0);
    EXPECT_FALSE(r.has(udirelem_records::key_endobj_result));
    r.setendobj_result(5);
    EXPECT_EQ(r.getendobj_result(), 5u);
    r.setheadflags(0);
    ustring v;
    paxrec::get(r.records, udirelem_records::key_headflags, v);
    EXPECT_EQ(v, ustring("0"));

    meta m;
    m.type = 2;
    m.number = 12;
    r.setmeta(m);
    meta out;
    EXPECT_FALSE(r.getmeta(out)) << "bit 11 is not set";
    r.setheadflags(udirelem_records::headflag_meta | udirelem_records::headflag_ascend |
                   udirelem_records::headflag_continue);
    ASSERT_TRUE(r.getmeta(out));
    EXPECT_EQ(out.type, 2);
    EXPECT_EQ(out.number, 12);
    EXPECT_TRUE(r.is_ascend() && r.is_continue() && !r.is_descend());

    fileref ext;
    EXPECT_FALSE(r.getextents(ext));
    fileref e;
    e.newmem_copy("EXT", 3);
    r.setextents(e);
    EXPECT_TRUE(r.getextents(ext));
    EXPECT_EQ(ext.base(), e.base());

    udirelem_records copy(r);
    EXPECT_EQ(copy.getendobj_result(), 5u);
    EXPECT_TRUE(copy.getextents(ext));
    EXPECT_EQ(ustring(ext), ustring("EXT"));
}

TEST(UdirelemRecords, HeaderTexts) {
    udirelem_records r;
    r.setheadflags(udirelem_records::headflag_ascend | udirelem_records::headflag_continue |
                   udirelem_records::headflag_meta);
    meta m;
    m.type = 4;
    m.number = 7;
    r.setmeta(m);
    EXPECT_EQ(r.listing_suffix(), ustring(" (ascend) (continue) (meta:directory_streamslice[7])"));
    EXPECT_EQ(r.debug_line("f.txt", false, true, 4096),
              ustring("name:f.txt, isDescend:F, isAscend:T, isDir:F, isFile:T absPos:4096"));

    fileref block;
    ASSERT_TRUE(r.writerecords("f.txt", block));
    udirelem_records back;
    ASSERT_TRUE(back.parse(block));
    ustring name;
    paxrec::get(back.records, udirelem_records::key_objectname, name);
    EXPECT_EQ(name, ustring("f.txt"));

    udirelem_records global;
    global.setglobalflags(1);
    ASSERT_TRUE(global.writerecords("f.txt", block));
    EXPECT_EQ(ustring(block), ustring("25 QUENDEL.globalflags=1\n")) << "a global header names no object";
}

TEST(UdirelemRecords, PathsFromABackupStayBelowTheBase) {
    struct Case {
        const char* path;
        bool ok;
        std::vector<std::string> elements;
        bool trailing;
    } cases[] = {
        {"a/b/c.txt", true, {"a", "b", "c.txt"}, false},
        {"dir/", true, {"dir"}, true},
        {"..", false, {}, false},
        {"a/../../etc/passwd", false, {}, false},
        {"./a", false, {}, false},
        {"/etc/passwd", false, {}, false},
        {"a//b", false, {}, false},
        {"a/..\\..\\x", false, {}, false},
        {"C:/x", false, {}, false},
        {"a/b//", false, {}, false},
        {"...", true, {"..."}, false},
        {"", true, {}, false},
    };
    for (const Case& c : cases) {
        std::vector<ustring> el;
        bool trailing = true;
        ustring error;
        EXPECT_EQ(udirelem_records::path_elements(c.path, true, el, trailing, error), c.ok) << c.path;
        EXPECT_EQ(error.empty(), c.ok) << c.path;
        std::vector<std::string> got;
        for (const ustring& e : el) got.push_back(e.to_std_string());
        EXPECT_EQ(got, c.elements) << c.path;
        EXPECT_EQ(trailing, c.trailing) << c.path;
    }
    std::vector<ustring> el;
    bool trailing;
    ustring error;
    fileref zero;
    zero.newmem_copy("a\0b", 3);
    ustring with_zero;
    zero.gettext(with_zero);
    ASSERT_EQ(with_zero.bytelength(), 3);
    EXPECT_FALSE(udirelem_records::path_elements(with_zero, true, el, trailing, error));
    EXPECT_NE(error.to_std_string().find("refused below the base"), std::string::npos);
    // Without a base the text is taken as it is.
    EXPECT_TRUE(udirelem_records::path_elements("/a/../b", false, el, trailing, error));
    EXPECT_EQ(el.size(), 3u);
}

}  // namespace
