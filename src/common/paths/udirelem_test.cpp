// The pax-format directory element: the element from pax records (paths placed below a base,
// unsafe paths refused, global headers, flattened elements), the header it writes as Python's
// tarfile reads it, and its texts.
#include "paths/udirelem.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/script_forms.h"

namespace {

constexpr uint32_t MTIME = 1700000000;

fileref bytes(const std::string& v) {
    fileref f;
    f.newmem_copy(v.data(), static_cast<uint32_t>(v.size()));
    return f;
}

// A block of records, each value given as bytes (zero bytes allowed).
fileref block_of(std::initializer_list<std::pair<const char*, fileref>> recs) {
    paxtable t;
    for (const auto& [k, v] : recs) paxrec::set_file(t, k, v);
    fileref out;
    EXPECT_TRUE(paxrec::pack(t, out));
    return out;
}

std::string hex_text(const std::string& s) { return hex_of(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

DIRELEMp element(const char* name, const char* path, bool dir = false) {
    DIRELEMp e = new DIRELEM;
    e->setname(name);
    e->setpath(upath(path));
    e->set_directory(dir);
    e->set_sizes(4096);
    e->set_base_mtime(MTIME);
    e->set_mode_uid_gid(0640, 500, 501);
    return e;
}

std::vector<std::string> elements_of(const upath& p) {
    std::vector<std::string> v;
    for (int i = 0; i < p.numelems(); ++i) v.emplace_back(p.getelement(i).c_str());
    return v;
}

TEST(Udirelem, PathRecordGivesNameAndPathWithAndWithoutBase) {
    fileref b = block_of({{"path", bytes("a/b/c.txt")}});
    udirelem plain(element("x", "keep"), b, upath());
    EXPECT_EQ(plain.name(), ustring("c.txt"));
    EXPECT_EQ(plain.fullpath().kind(), upath::kind_unix);
    EXPECT_EQ(elements_of(plain.fullpath()), (std::vector<std::string>{"a", "b", "c.txt"}));
    EXPECT_TRUE(plain.path_error().empty());

    udirelem below(element("x", "keep"), b, upath("C:\\restore"));
    EXPECT_EQ(below.name(), ustring("c.txt"));
    EXPECT_EQ(std::string(below.fullpath().getstring().c_str()), "C:\\restore\\a\\b\\c.txt");
    EXPECT_TRUE(below.path_error().empty());

    // Without a path record the copied path is placed below the base.
    udirelem none(element("x", "keep"), block_of({{"QUENDEL.headflags", bytes("1")}}), upath("C:\\restore"));
    EXPECT_EQ(std::string(none.fullpath().getstring().c_str()), "C:\\restore\\keep");
    EXPECT_EQ(none.name(), ustring("x"));
}

TEST(Udirelem, PathFromABackupNeverLeadsOutOfTheBase) {
    const upath base("C:\\restore\\target");
    const std::string unsafe[] = {"../../Windows/System32/evil.dll", "a/../../../x", "/etc/passwd", "a//b",
                                  "./a",  "..", "a/..", "a\\..\\..\\x", "C:/Windows/x", "\\\\server\\share\\x",
                                  std::string("a\0/../../x", 10), "a/./b"};
    for (const std::string& text : unsafe) {
        log_capture log;
        udirelem u(element("x", "keep"), block_of({{"path", bytes(text)}}), base);
        EXPECT_FALSE(u.path_error().empty()) << text;
        EXPECT_EQ(log.count("refused"), 1) << text;
        // The record is not taken: the copied path stays, below the base.
        EXPECT_EQ(std::string(u.fullpath().getstring().c_str()), "C:\\restore\\target\\keep") << text;
        EXPECT_EQ(u.name(), ustring("x")) << text;
        EXPECT_TRUE(u.fullpath().issubpathof(base)) << text;
    }
    // A trailing "/" marks a directory and is no element.
    udirelem d(element("x", "keep", true), block_of({{"path", bytes("sub/dir/")}}), base);
    EXPECT_TRUE(d.path_error().empty());
    EXPECT_EQ(elements_of(d.fullpath()), (std::vector<std::string>{"C:", "restore", "target", "sub", "dir"}));
    EXPECT_EQ(d.name(), ustring("dir"));
}

TEST(Udirelem, GlobalHeaderAndBadBlockLeaveTheCopiedElement) {
    for (const fileref& b : {block_of({{"QUENDEL.globalflags", bytes("3")}, {"path", bytes("a/b")}, {"QUENDEL.objectname", bytes("n")}}),
                             fileref().newmem_cstr("99 path=a/b\n")}) {
        log_capture log;
        udirelem u(element("x", "keep"), b, upath("C:\\restore"));
        EXPECT_EQ(u.name(), ustring("x"));
        EXPECT_EQ(std::string(u.fullpath().getstring().c_str()), "keep");
        EXPECT_EQ(u.get_base_mtime(), MTIME);
    }
    log_capture log;
    udirelem bad(element("x", "keep"), fileref().newmem_cstr("99 path=a/b\n"), upath());
    EXPECT_EQ(log.count("udirelem::udirelem() Unable to parse fileref into pax records"), 1);
}

TEST(Udirelem, FlattenedElementComesBackWithItsObjectName) {
    udirelem src(element("report.doc", "docs\\report.doc"));
    src.set_ext_times(MTIME + 1, MTIME + 2);
    src.flatten();
    fileref flat;
    paxrec::get_file(src.pax.records, udirelem_records::key_flatten, flat);
    ASSERT_FALSE(flat.isnull());

    // From a bare element: every attribute of the flattened one, the path from the record.
    udirelem back(DIRELEMp(), block_of({{"QUENDEL.de_flatten", flat},
                                        {"path", bytes("docs/report.doc")}}),
                  upath());
    EXPECT_TRUE(back.from_flattened());
    EXPECT_EQ(back.get_base_mtime(), MTIME);
    EXPECT_EQ(back.get_mode(), 0640);
    EXPECT_EQ(back.get_uid(), 500u);
    EXPECT_EQ(back.file_size(), 4096u);
    uint32_t c = 0, a = 0, t = 0;
    ASSERT_TRUE(back.get_ext_times(c, a, t));
    EXPECT_EQ(c, MTIME + 1);
    // Flattened data and no object name: the name is empty (the object name decides).
    EXPECT_EQ(back.name(), ustring(""));
    EXPECT_EQ(elements_of(back.fullpath()), (std::vector<std::string>{"docs", "report.doc"}));
}

// Flattened data from a backup that says "directory" for a file header (or the reverse) is an
// error line, not an assertion; the header's type holds.
TEST(Udirelem, FlattenedDataCannotTurnAFileIntoADirectory) {
    udirelem dir(element("d", "d", true));
    dir.flatten();
    fileref flat;
    paxrec::get_file(dir.pax.records, udirelem_records::key_flatten, flat);
    for (bool header_dir : {false, true}) {
        udirelem src(element("f", "f", !header_dir));
        src.flatten();
        fileref other;
        paxrec::get_file(src.pax.records, udirelem_records::key_flatten, other);
        log_capture log;
        udirelem u(element("x", "keep", header_dir), block_of({{"QUENDEL.de_flatten", header_dir ? other : flat}}),
                   upath());
        EXPECT_EQ(u.is_directory(), header_dir);
        EXPECT_EQ(log.count("disagrees with the header"), 1);
    }
}

TEST(Udirelem, ObjectNameIsTakenOnlyWhenNotEmptyOrFlattened) {
    udirelem named(element("x", "keep"), block_of({{"path", bytes("a/b")}, {"QUENDEL.objectname", bytes("Real Name")}}),
                   upath());
    EXPECT_EQ(named.name(), ustring("Real Name"));
    udirelem empty(element("x", "keep"), block_of({{"path", bytes("a/b")}, {"QUENDEL.objectname", bytes("")}}), upath());
    EXPECT_EQ(empty.name(), ustring("b"));
}

// The header we write, record by record as the record format gives it, and as tarfile reads it;
// read back by the parsing constructor it gives the element again.
TEST(Udirelem, HeaderIsTheGoldenRecordsAndTarfileReadsIt) {
    udirelem u(element("report.doc", "docs\\report.doc"));
    u.pax.setpath("docs/report.doc");
    u.pax.setheadflags(udirelem_records::headflag_ascend | udirelem_records::headflag_meta);
    u.pax.setmeta(udirelem::meta{udirelem::meta::dephash, 12});
    u.pax.setendobj_result(0);
    u.flatten();
    fileref flat;
    paxrec::get_file(u.pax.records, udirelem_records::key_flatten, flat);
    fileref header;
    ASSERT_TRUE(u.writerecords(header));

    const std::map<std::string, std::string> values = {
        {"path", hex_text("docs/report.doc")},   {"size", hex_text("4096")},
        {"QUENDEL.headflags", hex_text("2050")}, {"QUENDEL.metadata", hex_text("dephash")},
        {"QUENDEL.metadatanum", hex_text("12")}, {"QUENDEL.objectname", hex_text("report.doc")},
        {"QUENDEL.de_flatten", hex_of(flat)}};
    std::string args = "element";
    for (const auto& [k, v] : values) args += " " + k + "=" + v;
    std::map<std::string, std::string> golden = script_forms(__FILE__, "golden/pax_forms.py", args);
    ASSERT_EQ(golden["length"], std::to_string(header.size())) << "no record more or less than the format's";
    const std::string ours = hex_of(header);
    for (const auto& [k, v] : values) {
        ASSERT_FALSE(golden["rec:" + k].empty()) << k;
        EXPECT_NE(ours.find(golden["rec:" + k]), std::string::npos) << k;
    }

    std::map<std::string, std::string> read = script_forms(__FILE__, "golden/pax_forms.py", "read " + ours);
    for (const auto& [k, v] : values) EXPECT_EQ(read["rec:" + k], v) << k;
    EXPECT_EQ(read["name"], "docs/report.doc");
    EXPECT_EQ(read["size"], "4096");

    udirelem back(DIRELEMp(), header, upath("D:\\out"));
    EXPECT_EQ(back.name(), ustring("report.doc"));
    EXPECT_EQ(std::string(back.fullpath().getstring().c_str()), "D:\\out\\docs\\report.doc");
    EXPECT_EQ(back.get_base_mtime(), MTIME);
    EXPECT_EQ(back.get_mode(), 0640);
    EXPECT_EQ(back.getsize(), 4096u);
    udirelem::meta m;
    ASSERT_TRUE(back.pax.getmeta(m));
    EXPECT_EQ(m.text(), ustring("dephash[12]"));
    // A copy carries the same records.
    udirelem copy(back);
    fileref again, mine;
    ASSERT_TRUE(copy.writerecords(again));
    ASSERT_TRUE(back.writerecords(mine));
    EXPECT_EQ(again.size(), mine.size());
    EXPECT_EQ(copy.pax.records.count, back.pax.records.count);
}

TEST(Udirelem, ConstructorsSetSizeRecordAndDefaults) {
    udirelem dir{element("d", "d", true)};
    ustring v;
    paxrec::get(dir.pax.records, "size", v);
    EXPECT_EQ(v, ustring("0"));
    EXPECT_EQ(dir.getsize(), 0u);
    udirelem file{element("f", "f")};
    EXPECT_EQ(file.getsize(), 4096u);

    udirelem fresh("new.txt", 77);
    EXPECT_EQ(fresh.name(), ustring("new.txt"));
    EXPECT_EQ(fresh.getsize(), 77u);
    EXPECT_EQ(fresh.file_size(), 77u);
    EXPECT_EQ(fresh.get_nominalsize(), 77u);
    EXPECT_EQ(fresh.get_kind(), 1);
    EXPECT_EQ(fresh.get_mode(), 0644);
    EXPECT_EQ(fresh.get_mode2(), 0644);
    EXPECT_EQ(fresh.get_uid(), 0u);
    EXPECT_EQ(fresh.get_base_attr(), 0);
    uint32_t c = 0, a = 0, t = 0;
    ASSERT_TRUE(fresh.get_ext_times(c, a, t));
    EXPECT_EQ(c, fresh.get_base_mtime());

    fresh.setsize(5, true);
    EXPECT_EQ(fresh.getsize(), 5u);
    EXPECT_EQ(fresh.file_size(), 77u);
    fresh.setsize(6);
    EXPECT_EQ(fresh.file_size(), 6u);
}

TEST(Udirelem, ListingDebugAndXmlTexts) {
    udirelem u(element("report.doc", "docs\\report.doc"));
    u.pax.setheadflags(udirelem_records::headflag_ascend | udirelem_records::headflag_continue |
                       udirelem_records::headflag_meta);
    u.pax.setmeta(udirelem::meta{udirelem::meta::directory_streamslice, 7});
    ustring own;
    u.format_listing(own, upath("docs\\report.doc"), true, nullptr, nullptr, false, true, 0);
    EXPECT_EQ(u.listing_line(upath("docs\\report.doc")),
              own + " (ascend) (continue) (meta:directory_streamslice[7])");

    EXPECT_EQ(u.debug_line(), ustring("name:report.doc, isDescend:F, isAscend:T, isDir:F, isFile:T absPos:0"));
    const std::string xml = u.xml_text().c_str();
    EXPECT_EQ(xml.rfind("<file", 0), 0u) << xml;
    EXPECT_NE(xml.find("name=\"report.doc\""), std::string::npos) << xml;
}

}  // namespace
