// Typed record accessors: payloads against the script written from the layouts, the getters'
// size rules, and damaged payloads whose inner lengths run past their bytes.
#include "paths/dirrec_pack.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/script_forms.h"

namespace {

const hashcode kHash1(ustring("da39a3ee5e6b4b0d3255bfef95601890afd80709"));

fileref text_file(const std::string& s) {
    fileref f;
    f.newmem_copy(s.data(), static_cast<uint32_t>(s.size()));
    return f;
}

std::string payload(direlemimpl& impl, int kind) {
    fileref d;
    if (!dirrec_pack::base(&impl, kind).get_data(d)) return "<none>";
    return hex_of(d);
}

// Each accessor's setter fills a fresh element; the payloads must match the script's.
TEST(DirrecPack, PayloadsAgreeWithTheScriptWrittenFromTheLayouts) {
    struct Case {
        const char* name;
        int kind;
        std::function<bool(direlemimpl*)> set;
    };
    const unsigned char guid[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                    0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
    const Case cases[] = {
        {"p10-acl", 10, [](direlemimpl* e) { return dirrec_pack::netapp_acl(e).set(7, text_file("ACL!")); }},
        {"p13-lara", 13,
         [](direlemimpl* e) {
             dirrec_pack::netapp_lara l(e);
             return l.add(2, text_file("ab")) && l.add(1, text_file("c"));
         }},
        {"p15-times32", 15, [](direlemimpl* e) { return dirrec_pack::times32(e).set(1700000000, 1700000001); }},
        {"p17-altdata", 17, [](direlemimpl* e) { return dirrec_pack::altdata(e).set(0x123456789A, 3); }},
        {"p23-designator", 23, [](direlemimpl* e) { return dirrec_pack::designator(e).set(7, 0, 1); }},
        {"p26-vltalt", 26, [](direlemimpl* e) { return dirrec_pack::vlt_altdata(e).set(4097, 9876543210ull, 65536); }},
        {"p29-sis", 29,
         [&](direlemimpl* e) {
             return dirrec_pack::wss_sislink(e).set_sis_data("IO_REPARSE_TAG_SIS", "C:\\SI", guid, text_file("xyz"));
         }},
        {"p30-okttar", 30,
         [](direlemimpl* e) {
             dirrec_pack::okttar_dedup o(e);
             return o.set_sizes(1000, 4000) && o.set_compressor(77, 2);
         }},
        {"p36-checksum", 36, [](direlemimpl* e) { return dirrec_pack::checksum(e).set(1, 0xDEADBEEF); }},
        {"p38-dirsizes", 38,
         [](direlemimpl* e) {
             dirrec_pack::dirsizes d(e);
             return d.set(1ull << 40, 10, 300) && d.add(0, 2, 45);
         }},
        {"p40-ads", 40, [](direlemimpl* e) { return dirrec_pack::altdatastreams(e).set(4, 1ull << 33); }},
        {"p41-hardlink2", 41,
         [](direlemimpl* e) { return dirrec_pack::tar_hardlink2(e).set(6, endoffsets_t{{1, 100}, {2, 250}}); }},
        {"p44-elemflags", 44, [](direlemimpl* e) { return dirrec_pack::elemflags(e).set(2, 0x100, 0); }},
        {"p45-location", 45,
         [](direlemimpl* e) {
             location::checksums sums;
             sums.type = 7;
             sums.value = 4294967295u;
             location l(location::media::vlt, location::tformat::zadi, 5, 4097, 123456789, 512, 3, 99, sums);
             return dirrec_pack::location(e).set(l);
         }},
        {"p46-reparse", 46,
         [](direlemimpl* e) { return dirrec_pack::reparse_data_current(e).set("C:\\target", 3, 0xA000000C); }},
        {"p47-times64", 47,
         [](direlemimpl* e) {
             return dirrec_pack::times64(e).set(133000000000000000ull, 133000000000000001ull, 133000000000000002ull);
         }},
        {"p48-baseloc-hash", 48,
         [](direlemimpl* e) { return dirrec_pack::baselocation(e).set(baselocation(1, location_types::MetadataId(kHash1))); }},
        {"p48-baseloc-id", 48,
         [](direlemimpl* e) {
             return dirrec_pack::baselocation(e).set(baselocation(6, location_types::GenericId(ustring("cat-1"))));
         }},
    };
    std::map<std::string, std::string> script = script_forms(__FILE__, "golden/dirrec_forms.py");
    ASSERT_FALSE(script.empty());
    for (const Case& c : cases) {
        direlemimpl impl;
        ASSERT_TRUE(c.set(&impl)) << c.name;
        EXPECT_EQ(impl.count(), 1) << c.name;
        EXPECT_EQ(payload(impl, c.kind), script[c.name]) << c.name;
    }
}

TEST(DirrecPack, GettersReadBackWhatSettersWrote) {
    direlemimpl e;
    ASSERT_TRUE(dirrec_pack::altdata(&e).set(1ull << 40, 9));
    uint64_t size;
    uint8_t index;
    ASSERT_TRUE(dirrec_pack::altdata(&e).get(size, index));
    EXPECT_EQ(size, 1ull << 40);
    EXPECT_EQ(index, 9);

    location loc;
    ASSERT_TRUE(dirrec_pack::location(&e).set(location(location::media::vlt, location::tformat::pax, 1, 2, 3, 4, 5, 6, {})));
    loc.aux_value = 0;
    ASSERT_TRUE(dirrec_pack::location(&e).get(loc));
    EXPECT_EQ(loc.mediakind, location::media::vlt);
    EXPECT_EQ(loc.format, location::tformat::pax);
    EXPECT_EQ(loc.coverage_size, 3);
    EXPECT_EQ(loc.footer_size, 5);
    EXPECT_EQ(loc.aux_value, -1);

    ASSERT_TRUE(dirrec_pack::baselocation(&e).set(baselocation(1, location_types::MetadataId(kHash1))));
    baselocation bl;
    ASSERT_TRUE(dirrec_pack::baselocation(&e).get(bl));
    EXPECT_EQ(bl.mediakind, 1);
    EXPECT_TRUE(bl.metaId.tohash() == kHash1);
    ASSERT_TRUE(dirrec_pack::baselocation(&e).set(baselocation(6, location_types::GenericId(ustring("cat-1")))));
    ASSERT_TRUE(dirrec_pack::baselocation(&e).get(bl));
    EXPECT_EQ(bl.mediakind, 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bl.metaId.data()), bl.metaId.length()), "cat-1");

    ustring path;
    uint32_t type, tag;
    ASSERT_TRUE(dirrec_pack::reparse_data_current(&e).get(path, type, tag) == false);
    ASSERT_TRUE(dirrec_pack::reparse_data_current(&e).set("C:\\t", 3, 0xA000000C));
    ASSERT_TRUE(dirrec_pack::reparse_data_current(&e).get(path, type, tag));
    EXPECT_EQ(path, ustring("C:\\t"));
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(tag, 0xA000000Cu);

    const unsigned char guid[16] = {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(dirrec_pack::wss_sislink(&e).set_sis_data("IO_REPARSE_TAG_SIS", "vol", guid, text_file("data")));
    ustring tname, text, store;
    fileref data;
    ASSERT_TRUE(dirrec_pack::wss_sislink(&e).get_sis_data(tname, text, store, data));
    EXPECT_EQ(store, ustring("12345678-9abc-def0-0102-030405060708.sis"));
    EXPECT_EQ(text, ustring("vol"));
    EXPECT_EQ(ustring(data), ustring("data"));

    std::vector<fileref> lara;
    dirrec_pack::netapp_lara l(&e);
    ASSERT_TRUE(l.add(2, text_file("ab")));
    ASSERT_TRUE(l.add(1, text_file("c")));
    ASSERT_TRUE(l.get(lara));
    ASSERT_EQ(lara.size(), 2u);
    EXPECT_EQ(ustring(lara[1]), ustring("c"));
}

TEST(DirrecPack, WrongSizesAnswerFalseWithZeroedOutputs) {
    direlemimpl e;
    uint64_t size = 5;
    uint8_t index = 5;
    EXPECT_FALSE(dirrec_pack::altdata(&e).get(size, index));
    ASSERT_TRUE(dirrec_pack::altdata(&e).set_data(text_file("0123456789")));  // 10 bytes, not 9
    size = index = 5;
    EXPECT_FALSE(dirrec_pack::altdata(&e).get(size, index));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(index, 0);

    uint64_t primary = 77;
    EXPECT_FALSE(dirrec_pack::primarysize(&e).get(primary));
    EXPECT_EQ(primary, 77u) << "a missing record leaves the output";
    ASSERT_TRUE(dirrec_pack::primarysize(&e).set_data(text_file("123")));
    EXPECT_FALSE(dirrec_pack::primarysize(&e).get(primary));
    EXPECT_EQ(primary, 0u);

    // A 44-byte location reads with the auxiliary value unknown; 43 bytes is too short.
    ASSERT_TRUE(dirrec_pack::location(&e).set_data(text_file(std::string(44, '\0'))));
    location loc;
    loc.aux_value = 12;
    EXPECT_TRUE(dirrec_pack::location(&e).get(loc));
    EXPECT_EQ(loc.aux_value, -1);
    ASSERT_TRUE(dirrec_pack::location(&e).set_data(text_file(std::string(43, '\0'))));
    loc.mediakind = 3;
    EXPECT_FALSE(dirrec_pack::location(&e).get(loc));
    EXPECT_EQ(loc.mediakind, 0);
    EXPECT_EQ(loc.coverage_size, -1);

    // Backup tags: 4,096 bytes are stored, 4,097 refused with the trace line.
    log_capture log;
    EXPECT_TRUE(dirrec_pack::backuptag_data(&e).set(ustring('t', 4096)));
    EXPECT_FALSE(dirrec_pack::backuptag_data(&e).set(ustring('t', 4097)));
    EXPECT_EQ(log.count("dirrec_pack::backuptag_data::set size to big"), 1);
    ustring tag;
    ASSERT_TRUE(dirrec_pack::backuptag_data(&e).get(tag));
    EXPECT_EQ(tag.bytelength(), 4096);

    // okttar: the compressor half needs the record.
    direlemimpl f;
    EXPECT_FALSE(dirrec_pack::okttar_dedup(&f).set_compressor(1, 1));
    EXPECT_EQ(f.count(), 0);
    // No element: nothing stored, nothing read.
    EXPECT_FALSE(dirrec_pack::times64(nullptr).set(1, 2, 3));
    EXPECT_FALSE(dirrec_pack::shortname(nullptr).get(tag));
}

// Payloads that do not hold what their lengths say.
TEST(DirrecPack, DamagedPayloadsAreRefused) {
    struct Case {
        const char* what;
        int kind;
        std::string hex;
    } cases[] = {
        {"kind 10 shorter than its number", 10, "070000"},
        {"kind 13 entry past the end", 13, "0261"},
        {"kind 13 length byte only", 13, "016105"},
        {"kind 18 shorter than its type", 18, "0300"},
        {"kind 29 tag length past the end", 29, "ffffffff4142"},
        {"kind 29 guid length 15", 29,
         "12000000494f5f5245504152534f5f5441475f534953000000000f000000" + std::string(30, '0') + "00000000"},
        {"kind 29 guid length 17", 29,
         "12000000494f5f5245504152534f5f5441475f534953000000001100000000" + std::string(32, '0') + "00000000"},
        {"kind 29 data length past the end", 29,
         "12000000494f5f5245504152534f5f5441475f5349530000000010000000" + std::string(32, '0') + "ffffffff"},
        {"kind 46 path length past the end", 46, "00000300ff00433a"},
        {"kind 46 without its tag", 46, "000003000200433a"},
        {"kind 46 path of 1,024 bytes", 46, "000003000004" + std::string(2048, '4') + "00000000"},
        {"kind 48 length past the end", 48, "060000000500616263"},
        {"kind 48 hash of 19 bytes", 48, "010000001300" + std::string(38, 'a')},
        {"kind 48 identifier of 100 bytes", 48, "060000006400" + std::string(200, '6')},
        {"kind 44 two bytes", 44, "0201"},
    };
    for (const Case& c : cases) {
        direlemimpl e;
        ASSERT_TRUE(dirrec_pack::base(&e, c.kind).set_data(file_of_hex(c.hex))) << c.what;
        bool ok = true;
        switch (c.kind) {
        case 10: {
            uint32_t n;
            fileref acl;
            ok = dirrec_pack::netapp_acl(&e).get(n, acl);
            EXPECT_TRUE(acl.isnull()) << c.what;
            break;
        }
        case 13: {
            std::vector<fileref> v;
            ok = dirrec_pack::netapp_lara(&e).get(v);
            break;
        }
        case 18: {
            ustring p;
            uint32_t t;
            ok = dirrec_pack::reparse_data_legacy(&e).get(p, t);
            break;
        }
        case 29: {
            ustring a, b, s;
            fileref d;
            ok = dirrec_pack::wss_sislink(&e).get_sis_data(a, b, s, d);
            EXPECT_TRUE(d.isnull()) << c.what;
            break;
        }
        case 44: {
            uint8_t t;
            bool x, y;
            ok = dirrec_pack::elemflags(&e).get(t, x, y);
            break;
        }
        case 46: {
            ustring p;
            uint32_t t, g;
            ok = dirrec_pack::reparse_data_current(&e).get(p, t, g);
            EXPECT_TRUE(p.empty()) << c.what;
            break;
        }
        case 48: {
            baselocation b;
            ok = dirrec_pack::baselocation(&e).get(b);
            EXPECT_TRUE(b.metaId.is_null()) << c.what;
            break;
        }
        }
        EXPECT_FALSE(ok) << c.what;
    }
}

TEST(DirrecPack, LimitsOfPathsAndIdentifiers) {
    direlemimpl e;
    ustring p;
    uint32_t t;
    // Kind 18: a path of 1,023 bytes is read, one of 1,024 refused.
    ASSERT_TRUE(dirrec_pack::base(&e, 18).set_data(text_file(std::string(4, '\1') + std::string(1023, 'p'))));
    EXPECT_TRUE(dirrec_pack::reparse_data_legacy(&e).get(p, t));
    EXPECT_EQ(p.bytelength(), 1023);
    ASSERT_TRUE(dirrec_pack::base(&e, 18).set_data(text_file(std::string(4, '\1') + std::string(1024, 'p'))));
    EXPECT_FALSE(dirrec_pack::reparse_data_legacy(&e).get(p, t));
    // Kind 46 refuses to write what it would refuse to read.
    EXPECT_FALSE(dirrec_pack::reparse_data_current(&e).set(ustring('q', 1024), 1, 1));
    EXPECT_TRUE(dirrec_pack::reparse_data_current(&e).set(ustring('q', 1023), 1, 1));
    uint32_t g;
    EXPECT_TRUE(dirrec_pack::reparse_data_current(&e).get(p, t, g));
    // Kind 48: an identifier of 99 bytes is read.
    ASSERT_TRUE(dirrec_pack::baselocation(&e).set(baselocation(6, location_types::GenericId(ustring('i', 99)))));
    baselocation b;
    EXPECT_TRUE(dirrec_pack::baselocation(&e).get(b));
    EXPECT_EQ(b.metaId.length(), 99u);
    // A SIS record of another tag answers false and leaves the outputs.
    const unsigned char guid[16] = {};
    ASSERT_TRUE(dirrec_pack::wss_sislink(&e).set_sis_data("IO_REPARSE_TAG_DEDUP", "v", guid, fileref()));
    ustring tname("keep"), text, store;
    fileref d;
    EXPECT_FALSE(dirrec_pack::wss_sislink(&e).get_sis_data(tname, text, store, d));
    EXPECT_EQ(tname, ustring("keep"));
}

TEST(DirrecPack, SettersReplaceTheFirstRecordOfTheirKind) {
    direlemimpl e;
    e.addrec(dirrecref::make(13));
    e.addrec(dirrecref::make(13));
    ASSERT_TRUE(dirrec_pack::shortname(&e).set("A~1"));
    ASSERT_TRUE(dirrec_pack::shortname(&e).set("B~1"));
    EXPECT_EQ(e.count(), 3);
    ustring s;
    ASSERT_TRUE(dirrec_pack::shortname(&e).get(s));
    EXPECT_EQ(s, ustring("B~1"));
    ASSERT_TRUE(dirrec_pack::netapp_lara(&e).add(1, text_file("z")));
    EXPECT_EQ(payload(e, 13), "017a");
    EXPECT_EQ(e.recat(1)->getdata().size(), 0u) << "the second kind-13 record is not touched";
    ASSERT_TRUE(dirrec_pack::hardlinked(&e).set_flag(true));
    bool flag = false;
    EXPECT_TRUE(dirrec_pack::hardlinked(&e).get_flag(flag));
    EXPECT_TRUE(flag);
}

}  // namespace
