#include "paths/location.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "testing/script_forms.h"

namespace {

using location_types::MetadataId;
using location_types::SavesetId;

const hashcode kHash(ustring("da39a3ee5e6b4b0d3255bfef95601890afd80709"));

std::string s(const ustring& u) { return u.to_std_string(); }
// A relative path from its Windows-form text, and back.
location_path P(const char* text) { return location_path(text); }
std::string ptext(const location_path& p) { return s(p.getstring("\\")); }

// The appliance location the text cases share.
location vlt_location() {
    location::checksums sums;
    sums.type = 7;
    sums.value = 4294967295u;
    sums.header = 1;
    sums.body = 22;
    sums.footer = 333;
    location l(location::media::vlt, location::tformat::zadi, 0x1F2E3D4C5B6A7988ull, 4097, 123456789, 512, -3,
               9876543210ll, sums);
    l.emd_relpth = P("dir/sub\\file.dat");
    return l;
}

emd_elementp sample_element() {
    emd_elementp e(new emd_element);
    e->id = 3;
    e->type = location::tformat::zadi;
    e->clientpath = "C:\\VMs";
    e->clientfile = "disk0.vhdx";
    e->vexafullpath = "/vexa/p";
    e->vltfile = "CV_1/V_2";
    e->ctime = 1700000000;
    e->mtime = 1700000001;
    e->atime = 4294967295u;
    e->vltsize = 18446744073709551615ull;
    e->percentnew = 12.345;
    e->contenthandle = "h-1";
    e->crc = 0xDEADBEEF;
    e->crctype = "crc32";
    return e;
}

// The texts of the cases that golden/location_texts.py writes, by case name.
std::map<std::string, std::string> our_texts() {
    std::map<std::string, std::string> t;
    t["default"] = s(location().image(false));
    t["vexa"] = s(location(location::media::vexa, kHash).image(true));
    location empty_vexa(location::media::vexa, MetadataId());
    t["vexa-empty"] = s(empty_vexa.image(true));
    location v = vlt_location();
    t["vlt-full"] = s(v.image(false));
    t["vlt-brief"] = s(v.image(true));
    v.set_element(sample_element());
    t["vlt-element"] = s(v.image(false));
    const uint8_t ss[] = {'s', 's', 0x01, 0xFF};
    t["cat"] = s(location(location::media::cat, SavesetId(ss, 4), MetadataId(kHash)).image(false));
    location disk;
    disk.mediakind = location::media::disk;
    disk.format = location::tformat::raw;
    t["disk"] = s(disk.image(false));
    t["base"] = s(baselocation(location::media::vlt, MetadataId(kHash)).image());
    return t;
}

TEST(Location, TextsArePinned) {
    std::map<std::string, std::string> t = our_texts();
    EXPECT_EQ(t["default"], "media:unknown fmt:0 <no details>");
    EXPECT_EQ(s(location().image(true)), "media:unknown fmt:0 <no details>");
    EXPECT_EQ(t["vexa"], "media:vexa fmt:0 hash=da39a3ee5e...");
    EXPECT_EQ(t["vlt-full"],
              "media: vlt fmt:3 bid: 1F2E3D4C5B6A7988 cid:4097 cover:123456789 head:  512 foot:  -3 abs:9876543210 "
              "chksum:  4294967295 chktype:  7 hdrchksum:           1 bdychksum:          22 ftrchksum:         333, "
              "enc_ctr:[null], emd_relpth:dir\\sub\\file.dat");
    EXPECT_EQ(t["vlt-brief"],
              "media: vlt fmt:3, containerid:4097, abs:9876543210, coverage:123456789, header:512, footer:-3");
    EXPECT_EQ(t["cat"], "media: cat fmt:0 savesetId:ss1ff metadataId:da39a3ee5e6b4b0d3255...");
    EXPECT_EQ(t["base"], "media: vlt metaId:da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_NE(t["vlt-element"].find("enc_ctr:[streamIndex:3 streamType:zadi clientFilePath:C:\\VMs "
                                    "clientFileName:disk0.vhdx vexaFullPath:/vexa/p CVFileName:CV_1/V_2 "
                                    "fileCTime:1700000000 fileMTime:1700000001 fileATime:4294967295 "
                                    "fileSize:18446744073709551615 percentNew:12.35 fileContentHandle:h-1 "
                                    "crc:deadbeef crc_type:crc32]"),
              std::string::npos);
}

// The same texts as Python's % formatting writes them from the layout.
TEST(Location, TextsAgreeWithAnIndependentFormatter) {
    std::map<std::string, std::string> ours = our_texts();
    // The vexa case of the script is made with format 1 (a vexa location from the default).
    location vexa = location::vexa_default();
    vexa.set_metadatahash(kHash);
    ours["vexa"] = s(vexa.image(true));
    location empty_vexa = location::vexa_default();
    ours["vexa-empty"] = s(empty_vexa.image(true));
    std::map<std::string, std::string> script = script_forms(__FILE__, "golden/location_texts.py");
    ASSERT_EQ(script.size(), 9u);
    for (const auto& [name, text] : script) {
        ASSERT_TRUE(ours.count(name)) << name;
        EXPECT_EQ(ours[name], text) << name;
    }
}

TEST(Location, NamesOfMediaAndFormats) {
    EXPECT_STREQ(location::media::image(2), "vlt");
    EXPECT_STREQ(location::media::image(6), "cat");
    EXPECT_STREQ(location::tformat::image(4), "pax");
    log_capture log;
    EXPECT_STREQ(location::media::image(7), "invalid");
    EXPECT_EQ(log.count("\"location::media::image() value out of range\" == 0"), 1);
    EXPECT_STREQ(location::media::image(-1), "invalid");
    EXPECT_STREQ(location::tformat::image(5), "invalid");
    EXPECT_EQ(log.count("\"location::tformat::image() value out of range\" == 0"), 1);
    log.clear();
    location odd;
    odd.mediakind = 9;
    EXPECT_EQ(s(odd.image(true)), "media:invalid fmt:0");

    struct {
        const char* text;
        int32_t format, media;
    } parse[] = {{"NONE", 2, 0}, {"File", 2, 0}, {"RAW", 2, 0}, {"ZADI", 3, 0}, {"tar", 0, 0}, {"Disk", 0, 0},
                 {"disk", 0, 3}, {"cat", 0, 6},  {"vexa", 1, 1}, {"pax", 4, 0}, {"", 0, 0},   {"unknown", 0, 0}};
    for (const auto& c : parse) {
        EXPECT_EQ(location::tformat::parse(c.text), c.format) << c.text;
        EXPECT_EQ(location::media::parse(c.text), c.media) << c.text;
    }
}

// The tables are built once even when many threads parse their first names at the same moment.
TEST(Location, NameTablesBuiltOnceUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<int> bad(16, 0);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([i, &bad] {
            for (int k = 0; k < 200; ++k) {
                bad[i] += location::media::parse("socket") != 5;
                bad[i] += location::tformat::parse("Zadi") != 3;
            }
        });
    for (std::thread& t : threads) t.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

TEST(Location, Consistency) {
    location def;
    EXPECT_TRUE(def.is_consistent());
    EXPECT_TRUE(def.has_no_metadata());

    struct {
        int32_t media, format;
        int64_t coverage, header, footer, abs;
        uint32_t containerid, chksum;
        bool consistent;
    } rows[] = {
        {2, 3, 100, 1, 0, 0, 0, 0, false},  {2, 2, 100, 1, 0, 0, 0, 0, true},  {2, 3, 100, 1, 1, 0, 0, 0, true},
        {2, 3, 0, 0, 0, 0, 0, 0, true},     {2, 2, -1, 0, 0, 0, 0, 0, false},  {0, 1, 0, 0, 0, 0, 0, 0, false},
        {0, 0, -5, -1, -1, -1, 0, 0, true}, {0, 0, 0, 0, 0, 1, 0, 0, false},   {0, 0, 0, 0, 0, 0, 0, 9, false},
        {1, 1, 50, 50, 50, 0, 0, 9, true},  {1, 1, 0, 0, 0, 1, 0, 0, false},   {1, 1, 0, 0, 0, -1, 3, 0, false},
        {3, 0, -1, -1, -1, 5, 7, 7, true},  {4, 0, 0, 0, 0, 0, 0, 0, true},    {5, 0, 0, 0, 0, 0, 0, 0, true},
    };
    for (const auto& r : rows) {
        location l;
        l.mediakind = r.media;
        l.format = r.format;
        l.coverage_size = r.coverage;
        l.header_size = r.header;
        l.footer_size = r.footer;
        l.abs_offset = r.abs;
        l.containerid = r.containerid;
        l.chksum = r.chksum;
        EXPECT_EQ(l.is_consistent(), r.consistent) << s(l.image(false));
    }

    // A catalog location is never consistent: one trace line per test.
    location cat(location::media::cat, SavesetId(ustring("s1")), MetadataId(ustring("m1")));
    log_capture log;
    EXPECT_FALSE(cat.is_consistent());
    EXPECT_FALSE(cat.is_consistent());
    EXPECT_EQ(log.count("DIRELEM::location::is_consistent returns false loc:media: cat fmt:0 savesetId:s1"), 2);
    location odd;
    odd.mediakind = 42;
    EXPECT_FALSE(odd.is_consistent());
    EXPECT_EQ(log.count("DIRELEM::location::is_consistent returns false"), 3);
}

TEST(Location, MetadataTestsAndUnpositioned) {
    location v(location::media::vexa, kHash);
    EXPECT_EQ(v.metadatahash(), kHash);
    EXPECT_FALSE(v.has_no_metadata());
    EXPECT_TRUE(location(location::media::vexa, MetadataId()).has_no_metadata());
    EXPECT_TRUE(location(location::media::unknown, MetadataId(hashcode::null)).has_no_metadata());

    log_capture log;
    location wrong(location::media::vexa, MetadataId(ustring("short")));
    EXPECT_TRUE(wrong.has_no_metadata());  // the null hash, after the trace line
    EXPECT_EQ(log.count("Can't convert Metadata"), 1);
    EXPECT_FALSE(location(location::media::cat, SavesetId(), MetadataId(ustring("m"))).has_no_metadata());
    EXPECT_TRUE(location(location::media::cat, SavesetId(), MetadataId()).has_no_metadata());
    EXPECT_TRUE(location(location::media::cat, SavesetId(), MetadataId(ustring(""))).has_no_metadata());
    EXPECT_EQ(log.count("isFromVexa() || isFromCatalog()"), 0);
    location disk;
    disk.mediakind = location::media::disk;
    EXPECT_FALSE(disk.has_no_metadata());
    EXPECT_EQ(log.count("isFromVexa() || isFromCatalog()"), 1);

    EXPECT_TRUE(vlt_location().is_unpositioned());
    location p;
    EXPECT_FALSE(p.is_unpositioned());
    p.abs_offset = -1;
    EXPECT_TRUE(p.is_unpositioned());
    p.containerid = 1;
    EXPECT_FALSE(p.is_unpositioned());
}

TEST(Location, EqualityLeavesOutFooterChecksumsAndElement) {
    location a = vlt_location();
    a.clientid = "Client-7";
    a.savesetId = SavesetId(ustring("ss"));
    location b = a;
    EXPECT_TRUE(a == b);
    b.footer_size = 99;
    b.chktype = 1;
    b.hdrchksum = b.bdychksum = b.ftrchksum = 5;
    b.clientid = "CLIENT-7";
    b.emd_relpth = P("DIR\\SUB\\FILE.DAT");
    b.set_element(sample_element());
    b.metaId = MetadataId(ustring(""));  // same length, same (no) bytes
    EXPECT_TRUE(a == b);

    struct change {
        const char* what;
        void (*apply)(location&);
    } changes[] = {
        {"aux_value", [](location& l) { l.aux_value = 0; }},
        {"media", [](location& l) { l.mediakind = location::media::disk; }},
        {"format", [](location& l) { l.format = 2; }},
        {"backupid", [](location& l) { l.backupid += 1; }},
        {"containerid", [](location& l) { l.containerid += 1; }},
        {"coverage", [](location& l) { l.coverage_size += 1; }},
        {"header", [](location& l) { l.header_size += 1; }},
        {"abs", [](location& l) { l.abs_offset += 1; }},
        {"chksum", [](location& l) { l.chksum -= 1; }},
        {"clientid", [](location& l) { l.clientid = "Client-8"; }},
        {"path", [](location& l) { l.emd_relpth = P("dir\\other"); }},
        {"saveset", [](location& l) { l.savesetId = SavesetId(ustring("st")); }},
        {"metaId", [](location& l) { l.metaId = MetadataId(kHash); }},
    };
    for (const change& c : changes) {
        location x = a;
        c.apply(x);
        EXPECT_FALSE(a == x) << c.what;
        EXPECT_TRUE(a != x) << c.what;
    }
    EXPECT_TRUE(a.same_metadata(b));
}

TEST(Location, CopiesShareIdentifiersAndElementAndChangesStayApart) {
    location a(location::media::cat, SavesetId(ustring("saveset")), MetadataId(ustring("meta")));
    a.set_element(sample_element());
    a.clientid = "client";
    a.emd_relpth = P("a\\b");
    location b = a;
    EXPECT_EQ(b.metaId.data(), a.metaId.data());
    EXPECT_EQ(b.savesetId.data(), a.savesetId.data());
    EXPECT_EQ(b.get_element().get(), a.get_element().get());
    EXPECT_EQ(a.element->refcount(), 2);
    EXPECT_EQ(b.clientid.body(), a.clientid.body());
    EXPECT_NE(b.emd_relpth.impl(), a.emd_relpth.impl());  // the path alone is cloned
    EXPECT_TRUE(b.emd_relpth == a.emd_relpth);
    b.emd_relpth = P("c");
    b.set_element(emd_elementp());
    EXPECT_EQ(ptext(a.get_relpath()), "a\\b");
    EXPECT_TRUE(a.get_element());
    EXPECT_FALSE(b.get_element());
    EXPECT_EQ(a.element->refcount(), 1);

    location c;
    c = a;
    EXPECT_EQ(c.savesetId.data(), a.savesetId.data());
    EXPECT_TRUE(c == a);
}

TEST(Location, CopyWithValueAndReset) {
    location a = vlt_location();
    location c = location::copy_with_value(a, 777);
    EXPECT_EQ(c.abs_offset, 777);
    EXPECT_EQ(c.coverage_size, 0);
    EXPECT_EQ(c.header_size, 0);
    EXPECT_EQ(c.footer_size, 0);
    EXPECT_EQ(c.chktype, 0u);
    EXPECT_EQ(c.chksum, 0u);
    EXPECT_EQ(c.hdrchksum, 1u);
    EXPECT_EQ(c.bdychksum, 22u);
    EXPECT_EQ(c.ftrchksum, 333u);
    EXPECT_EQ(c.backupid, a.backupid);

    a.aux_value = 5;
    a.reset_sizes();
    EXPECT_EQ(a.coverage_size | a.header_size | a.footer_size | a.abs_offset, 0);
    EXPECT_EQ(a.chktype | a.chksum | a.hdrchksum | a.bdychksum | a.ftrchksum, 0u);
    EXPECT_EQ(a.aux_value, -1);
    EXPECT_EQ(location().aux_value, -1);

    const location& d = location::vexa_default();
    EXPECT_EQ(d.get_media(), location::media::vexa);
    EXPECT_EQ(d.get_format(), location::tformat::vexa);
    EXPECT_EQ(d.aux_value, -1);
    EXPECT_TRUE(d.metaId.is_null());
}

TEST(Location, XmlFormIsPinned) {
    location a = vlt_location();
    a.backupid = 255;
    xml_messagep e = a.toxml();
    ASSERT_TRUE(e);
    EXPECT_EQ(s(e->getattr("backupid")), "0xff");
    EXPECT_EQ(s(e->getattr("consistent")), "false");  // zadi with a negative footer
    // The attributes in the element table's order, as the writer puts them out.
    EXPECT_EQ(s(e->flatten("", false)),
              "<location footer_size=\"-3\" abs_offset=\"9876543210\" checksum.type=\"7\" media=\"2\" "
              "containerid=\"4097\" checksum.value=\"4294967295\" consistent=\"false\" header_size=\"512\" "
              "backupid=\"0xff\" format=\"3\" coverage_size=\"123456789\" />");
    a.footer_size = 8;
    EXPECT_EQ(s(a.toxml()->getattr("consistent")), "true");
    xml_messagep z = location().toxml();
    EXPECT_EQ(s(z->getattr("backupid")), "0");
    EXPECT_EQ(s(z->getattr("abs_offset")), "0");
    EXPECT_EQ(s(z->getattr("media")), "0");
    location cat(location::media::cat, SavesetId(), MetadataId());
    log_capture log;
    EXPECT_EQ(s(cat.toxml()->getattr("consistent")), "false");
}

TEST(Location, FullPathOfElementAndRelativePath) {
    location l;
    EXPECT_EQ(ptext(l.fullpath()), "");
    l.emd_relpth = P("rel/x");
    EXPECT_EQ(ptext(l.fullpath()), "rel\\x");
    emd_elementp e(new emd_element);
    l.set_element(e);
    EXPECT_EQ(ptext(l.fullpath()), "rel\\x");  // an element without a full path
    e->vexafullpath = "/vexa/p";
    EXPECT_EQ(ptext(l.fullpath()), "\\vexa\\p\\rel\\x");
    l.emd_relpth = P("");
    EXPECT_EQ(ptext(l.fullpath()), "\\vexa\\p");
}

TEST(EmdElement, SizeOrderAndLifetime) {
    emd_elementp zero(new emd_element), one(new emd_element), huge(new emd_element), other(new emd_element);
    one->vltsize = 1;
    huge->vltsize = 18446744073709551615ull;
    EXPECT_TRUE(emd_size_less(zero, one));
    EXPECT_FALSE(emd_size_less(zero, other));
    EXPECT_TRUE(emd_size_less(one, huge));
    EXPECT_FALSE(emd_size_less(huge, one));
    EXPECT_EQ(zero->refcount(), 1);  // the by-value handles of the call are gone again

    std::vector<emd_elementp> list{huge, one, zero};
    std::sort(list.begin(), list.end(), emd_size_less);
    EXPECT_EQ(list[0].get(), zero.get());
    EXPECT_EQ(list[2].get(), huge.get());

    emd_element def;
    EXPECT_EQ(s(def.image()),
              "streamIndex:0 streamType:unknown clientFilePath: clientFileName: vexaFullPath: CVFileName: "
              "fileCTime:0 fileMTime:0 fileATime:0 fileSize:0 percentNew:0.00 fileContentHandle: crc:0 crc_type:");

    // The last handle takes the element and its XML element with it.
    xml_messagep x(new xml_message(ustring("file")));
    emd_elementp last(new emd_element);
    last->xml = x;
    EXPECT_EQ(x->refcount(), 2);
    last.release();
    EXPECT_EQ(x->refcount(), 1);
}

}  // namespace
