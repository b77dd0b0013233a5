#include "paths/direlem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "chunks/compiterator.h"
#include "diag/xflag.h"
#include "paths/dirrec_pack.h"
#include "server/xml_message.h"
#include "testing/golden_hex.h"
#include "testing/golden_file.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/temp_dir.h"
#include "testing/tz_scope.h"
#include "strings/assoc_tables.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/direlem_forms.txt");
constexpr uint32_t MTIME = 0x5F5E1000;

hashcode seq_hash() {
    unsigned char b[20];
    for (int i = 0; i < 20; ++i) b[i] = static_cast<unsigned char>(i + 1);
    return hashcode::from_bytes(b);
}

fileref bytes_file(uint32_t n, int mul, int add) {
    fileref f;
    f.newmem(n);
    for (uint32_t i = 0; i < n; ++i) f.getbuf()[i] = static_cast<unsigned char>((i * uint32_t(mul) + uint32_t(add)) & 0xFF);
    return f;
}

fileref text_file(const char* s) {
    fileref f;
    f.newmem_cstr(s);
    return f;
}

// The elements the golden entries describe (see golden/direlem_forms.py).
DIRELEMp make_kind(int k) {
    DIRELEMp e = new DIRELEM();
    e->set_hash(seq_hash());
    e->set_base_mtime(MTIME);
    switch (k) {
    case 1:
        e->setname("file.txt");
        e->base_attr = 0x81;
        e->set_sizes(1234);
        e->set_mode_uid_gid(0644, 1000, 100);
        break;
    case 2:
        e->setname("dev");
        e->base_attr = 0x80;
        e->set_mode_uid_gid(0600, 0, 0);
        e->set_unixsp(1, 4, 2, 3);
        break;
    case 3:
        e->setname("FAT.TXT");
        e->base_attr = 0x80;
        e->set_sizes(77);
        e->kind = 3;
        e->impl->ntattrs = 0x20;
        e->set_security(text_file("ABCDE"));
        break;
    case 4: {
        e->setname("dir");
        e->base_attr = 0x90;
        e->kind = 4;
        e->set_mode_uid_gid(0755, 0, 0);
        e->impl->ntattrs = 0x10;
        e->set_security(bytes_file(300, 7, 0));
        unsigned char a[20], b[20];
        for (int i = 0; i < 20; ++i) a[i] = static_cast<unsigned char>(0xA0 + i), b[i] = static_cast<unsigned char>(0xB0 + i);
        dirrec_pack::shortname(e->impl.get()).set("DIR~1");
        e->add_dephash(hashcode::from_bytes(a));
        e->add_dephash(hashcode::from_bytes(b));
        break;
    }
    case 9:
        e->set_hash(hashcode());
        e->setname("Inbox<42>");
        e->set_virtual();
        break;
    }
    return e;
}

fileref layout(DIRELEM& e, bool wide = false, bool current = true) {
    fileref out;
    out.newfilelist_sized(1024);
    e.dolayout(out, wide, current);
    return out;
}

TEST(DirelemLayout, EntriesMatchTheGoldenBytes) {
    log_capture log;  // the old form reports itself as an internal error
    for (int k : {1, 2, 3, 4, 9}) {
        DIRELEMp e = make_kind(k);
        EXPECT_EQ(hex_of(layout(*e)), golden.at("entry_kind" + std::to_string(k))) << "kind " << k;
    }
    DIRELEM old;
    old.set_hash(seq_hash());
    old.set_base_mtime(MTIME);
    old.setname("old.dat");
    old.base_attr = 0x80;
    old.set_sizes(5000);
    old.set_mode_uid_gid(0644, 1, 2);
    EXPECT_EQ(hex_of(layout(old, false, false)), golden.at("old_narrow"));
    EXPECT_EQ(hex_of(layout(old, true, false)), golden.at("old_wide"));

    DIRELEM lng;
    lng.set_hash(seq_hash());
    lng.set_base_mtime(MTIME);
    lng.setname(ustring(std::string(296, 'a') + ".txt"));
    lng.set_sizes(9);
    EXPECT_EQ(hex_of(layout(lng)), golden.at("entry_longname"));
}

TEST(DirelemLayout, ReadingGivesTheElementBackAndWritesTheSameBytes) {
    for (const char* name : {"entry_kind1", "entry_kind2", "entry_kind3", "entry_kind4", "entry_longname", "old_narrow",
                             "old_wide"}) {
        const fileref in = file_of_hex(golden.at(name));
        DIRELEM e;
        uint32_t off = 0;
        ASSERT_TRUE(e.initialize(in, off)) << name;
        EXPECT_EQ(off, in.size()) << name;
        EXPECT_EQ(e.file_hash(), seq_hash());
        EXPECT_EQ(e.get_base_mtime(), MTIME);
        EXPECT_EQ(direlem_layout_entry_size(in, 0), in.size()) << name;
        if (std::string(name).rfind("old", 0) == 0) continue;
        EXPECT_EQ(hex_of(layout(e)), golden.at(name)) << name;
    }
    // Fields of the kind-4 entry.
    const fileref in = file_of_hex(golden.at("entry_kind4"));
    DIRELEM e;
    uint32_t off = 0;
    ASSERT_TRUE(e.initialize(in, off));
    EXPECT_EQ(e.name(), ustring("dir"));
    EXPECT_TRUE(e.is_directory());
    EXPECT_EQ(e.get_kind(), 4);
    EXPECT_EQ(e.get_mode(), 0755);
    EXPECT_EQ(e.security_size(), 300u);
    ustring sn;
    EXPECT_TRUE(e.get_short_name(sn));
    EXPECT_EQ(sn, ustring("DIR~1"));
    EXPECT_EQ(e.impl->count(), 3);
    EXPECT_EQ(e.impl->recat(0)->kind, 5);
    // The long name comes back whole.
    DIRELEM l;
    off = 0;
    ASSERT_TRUE(l.initialize(file_of_hex(golden.at("entry_longname")), off));
    EXPECT_EQ(l.name().bytelength(), 300);
    EXPECT_EQ(l.impl->count(), 0);
    // Old forms: the wide size is taken from after the fixed part.
    for (const char* name : {"old_narrow", "old_wide"}) {
        DIRELEM o;
        off = 0;
        ASSERT_TRUE(o.initialize(file_of_hex(golden.at(name)), off));
        EXPECT_EQ(o.file_size(), 5000u);
        EXPECT_EQ(o.get_gid(), 2u);
    }
}

TEST(DirelemLayout, RecordsAndSecurityAreSlicesOfTheListing) {
    fileref in = file_of_hex(golden.at("entry_kind4"));
    DIRELEM e;
    uint32_t off = 0;
    ASSERT_TRUE(e.initialize(in, off));
    const fileref sec = e.get_security();
    unsigned char first = 0;
    sec->getslice(0, 1, &first);
    // The security bytes start after the 38-byte fixed part, the name, kind, 255, u32 and 17 bytes.
    const uint32_t secoff = 38 + 3 + 1 + 1 + 4 + 17;
    in.getbuf()[secoff] ^= 0xFF;
    unsigned char now = 0;
    sec->getslice(0, 1, &now);
    EXPECT_EQ(now, static_cast<unsigned char>(first ^ 0xFF));
    // A copy shares the records: a change through one element is seen through the other.
    DIRELEM copy(e);
    EXPECT_EQ(copy.impl->recat(1).get(), e.impl->recat(1).get());
    copy.impl->recat(1)->setdata(text_file("OTHER~1"));
    ustring sn;
    e.get_short_name(sn);
    EXPECT_EQ(sn, ustring("OTHER~1"));
    EXPECT_EQ(copy.get_security().base(), e.get_security().base());
}

TEST(DirelemLayout, InPlaceReadersAndKey) {
    const fileref k4 = file_of_hex(golden.at("entry_kind4"));
    uint32_t hc = 0;
    EXPECT_EQ(get_direlem_size(k4, 0, hc), k4.size());
    EXPECT_EQ(hc, 3u);
    const int64_t rl = get_reclist_off(k4, 0);
    ASSERT_GT(rl, 0);
    EXPECT_EQ(DIRELEM::get_hash_off(k4, 0, 2), uint32_t(rl + 3 + 20));
    EXPECT_EQ(DIRELEM::get_hash_off(k4, 0, 0), 0u);
    EXPECT_EQ(DIRELEM::get_hash_off(k4, 0, -1), uint32_t(-1));
    hashcode h;
    ASSERT_TRUE(get_direlem_hash(k4, 0, 2, h));
    EXPECT_EQ(h.data()[0], 0xB0);
    EXPECT_FALSE(get_direlem_hash(k4, 0, 3, h));
    // A first record that is not the sub-hash record has no sub-hash offsets.
    DIRELEM e;
    e.set_hash(seq_hash());
    e.setname("x");
    dirrec_pack::shortname(e.impl.get()).set("X");
    const fileref one = layout(e);
    EXPECT_GE(get_reclist_off(one, 0), 0);
    EXPECT_EQ(DIRELEM::get_hash_off(one, 0, 1), uint32_t(-1));
    EXPECT_EQ(get_direlem_hashcount(one, 0), 0u);
    // Keys: python's zlib.crc32 for the zero hash, the first four bytes otherwise.
    const std::string c9 = golden.at("crc_kind9"), c1 = golden.at("crc_kind1");
    auto le = [](const std::string& hex) {
        const fileref f = file_of_hex(hex);
        const unsigned char* p = f.getconstbuf();
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    EXPECT_EQ(direlem_layout_crc(file_of_hex(golden.at("entry_kind9")), 0), le(c9));
    EXPECT_EQ(direlem_layout_crc(file_of_hex(golden.at("entry_kind1")), 0), le(c1));
    // Cut short: the CRC never reads past the listing.
    const std::string k9 = golden.at("entry_kind9");
    direlem_layout_crc(file_of_hex(k9.substr(0, 60)), 0);
}

TEST(DirelemLayout, ChunkWalkYieldsEveryHashOfEachEntry) {
    direlem_install_chunk_reader();
    fileref chunk;
    chunk.newfilelist_sized(1024);
    chunk.append_file(file_of_hex(golden.at("entry_kind4")));
    chunk.append_file(file_of_hex(golden.at("entry_kind1")));
    tchunktype kind(tchunktype::atomic);
    kind.setdir();
    compiterator it(kind, chunk);
    std::vector<unsigned char> firsts;
    while (++it) firsts.push_back(it.hash()->data()[0]);
    EXPECT_EQ(firsts, (std::vector<unsigned char>{1, 0xA0, 0xB0, 1}));
    EXPECT_FALSE(it.damaged());
    compiterator::set_direlem_reader(nullptr);
}

// An entry over 65,000 bytes is refused whole; the output keeps its bytes.
TEST(DirelemLayoutFaults, OverlongEntryIsRefused) {
    log_capture log;
    DIRELEM e;
    e.setname("big");
    for (int i = 0; i < 3; ++i) {
        dirrecref r = dirrecref::make(30 + i);
        r->setdata(bytes_file(30000, 1, i));
        e.impl->addrec(r);
    }
    fileref out;
    out.newfilelist_sized(1024);
    out.append_buf("keep", 4);
    EXPECT_FALSE(e.dolayout(out));
    EXPECT_EQ(out.size(), 4u);
    // The security bytes over the room are dropped, the entry written, false answered.
    output_capture oc;
    DIRELEM s;
    s.setname("s");
    s.set_has_stat();
    s.kind = 4;
    s.set_security(bytes_file(70000, 1, 0));
    fileref o2;
    o2.newfilelist_sized(1024);
    EXPECT_FALSE(s.dolayout(o2));
    EXPECT_EQ(oc.count(2, "Extremely large security attribute discarded"), 1);
    DIRELEM back;
    uint32_t off = 0;
    ASSERT_TRUE(back.initialize(o2, off));
    EXPECT_EQ(back.security_size(), 0u);
}

// Every cut of a valid entry, and lengths that run past the data, are refused without reading
// outside the input (run under the sanitizers).
TEST(DirelemLayoutFaults, DamagedEntriesAreRefused) {
    log_capture log;
    for (const char* name : {"entry_kind1", "entry_kind4", "entry_longname", "old_wide"}) {
        const std::string hex = golden.at(name);
        for (size_t cut = 1; cut < hex.size() / 2; ++cut) {
            const fileref in = file_of_hex(hex.substr(0, cut * 2));
            DIRELEM e;
            uint32_t off = 0;
            EXPECT_FALSE(e.initialize(in, off)) << name << " cut " << cut;
            EXPECT_EQ(off, 0u);
            EXPECT_EQ(direlem_layout_entry_size(in, 0), 0u);
            uint32_t hc = 0;
            get_direlem_size(in, 0, hc);
            get_direlem_hashcount(in, 0);
            DIRELEM::get_hash_off(in, 0, 1);
        }
    }
    // A body length of 0xFFFFFFFF inside a well-sized entry.
    std::string hex = golden.at("entry_kind4");
    hex.replace((38 + 3 + 2) * 2, 8, "ffffffff");
    DIRELEM e;
    uint32_t off = 0;
    EXPECT_FALSE(e.initialize(file_of_hex(hex), off));
    // A record length past the stored entry length.
    std::string r = golden.at("entry_kind4");
    const size_t recpos = size_t(get_reclist_off(file_of_hex(r), 0)) * 2;
    r.replace(recpos, 4, "ffff");
    off = 0;
    EXPECT_FALSE(e.initialize(file_of_hex(r), off));
    EXPECT_EQ(get_direlem_hashcount(file_of_hex(r), 0), 0u);
    // A kind-3 body shorter than its fixed part.
    std::string k3 = golden.at("entry_kind3");
    k3.replace((38 + 7 + 1) * 2, 2, "0a");
    off = 0;
    EXPECT_FALSE(e.initialize(file_of_hex(k3), off));
}

TEST(DirelemExport, FormsMatchTheGoldenBytesAndReadBack) {
    DIRELEM e;
    e.set_hash(seq_hash());
    e.setname("report.doc");
    e.base_attr = 0x80;
    e.kind = 4;
    e.set_sizes(4096);
    e.set_base_mtime(MTIME);
    e.set_mode_uid_gid(0640, 500, 501);
    e.impl->ntattrs = 0x20;
    e.set_security(text_file("SECURITY-123"));
    dirrec_pack::shortname(e.impl.get()).set("REPORT~1.DOC");
    fileref full;
    full.newfilelist_sized(256);
    e.export_metadata(full);
    EXPECT_EQ(hex_of(full), golden.at("export_full"));
    fileref browse;
    browse.newfilelist_sized(256);
    e.export_metadata(browse, DIRELEM::export_browse);
    EXPECT_EQ(hex_of(browse), golden.at("export_browse"));

    DIRELEM back;
    uint32_t off = 0;
    EXPECT_EQ(back.inflate(full, false, off), DIRELEM::inflate_done);
    EXPECT_EQ(off, full.size());
    EXPECT_EQ(back.name(), ustring("report.doc"));
    EXPECT_EQ(back.get_uid(), 500u);
    EXPECT_EQ(back.get_base_mtime(), MTIME);
    EXPECT_EQ(back.get_ntattrs(), 0x20u);
    EXPECT_EQ(hex_of(back.get_security()), hex_of(text_file("SECURITY-123")));
    // initialize takes the exported form first.
    DIRELEM viainit;
    off = 0;
    ASSERT_TRUE(viainit.initialize(full, off));
    EXPECT_EQ(viainit.name(), ustring("report.doc"));
    EXPECT_EQ(off, full.size());

    // A 70,000-byte security buffer: two pieces, one buffer again when read.
    DIRELEM s;
    s.base_attr = 0x80;
    s.kind = 1;
    s.set_security(bytes_file(70000, 13, 5));
    fileref split;
    split.newfilelist_sized(1024);
    s.export_metadata(split);
    EXPECT_EQ(hex_of(split), golden.at("export_split_security"));
    DIRELEM sb;
    off = 0;
    EXPECT_EQ(sb.inflate(split, false, off), DIRELEM::inflate_done);
    EXPECT_EQ(hex_of(sb.get_security()), hex_of(s.get_security()));
    DIRELEM nosec;
    off = 0;
    EXPECT_EQ(nosec.inflate(split, true, off), DIRELEM::inflate_done);
    EXPECT_EQ(nosec.security_size(), 0u);
}

TEST(DirelemExportFaults, DamagedFormsGiveTheirCodes) {
    log_capture log;
    const std::string hex = golden.at("export_full");
    DIRELEM e;
    uint32_t off = 0;
    EXPECT_EQ(e.inflate(file_of_hex(hex.substr(0, 78)), false, off), DIRELEM::inflate_short);
    // Total length past the input.
    EXPECT_EQ(e.inflate(file_of_hex(hex.substr(0, hex.size() - 2)), false, off), DIRELEM::inflate_toolong);
    EXPECT_EQ(off, 0u);
    std::string v3 = hex;
    v3.replace(39 * 2, 2, "03");
    EXPECT_EQ(e.inflate(file_of_hex(v3), false, off), DIRELEM::inflate_version);
    std::string nomagic = hex;
    nomagic.replace(20 * 2, 2, "00");
    EXPECT_EQ(e.inflate(file_of_hex(nomagic), false, off), DIRELEM::inflate_nomagic);
    // A record length past the form's end: damage, the offset past the form.
    std::string rec = hex;
    rec.replace((40 + 2) * 2, 4, "ffff");
    off = 0;
    EXPECT_EQ(e.inflate(file_of_hex(rec), false, off), DIRELEM::inflate_badend);
    EXPECT_EQ(off, hex.size() / 2);
    // A stored length too small for the header and the end marker.
    std::string small = hex;
    small.replace(24 * 2, 8, "28000000");
    off = 0;
    EXPECT_EQ(e.inflate(file_of_hex(small), false, off), DIRELEM::inflate_toolong);
    // Every cut is refused or read without running past the input.
    for (size_t cut = 1; cut < hex.size() / 2; ++cut) {
        DIRELEM c;
        off = 0;
        EXPECT_NE(c.inflate(file_of_hex(hex.substr(0, cut * 2)), false, off), DIRELEM::inflate_done);
    }
}

fileref section(int8_t kind, const fileref& data) {
    fileref f;
    f.newfilelist_sized(256);
    unsigned char h[5];
    const uint32_t n = data.isnull() ? 0 : data.size();
    for (int i = 0; i < 4; ++i) h[i] = static_cast<unsigned char>(n >> (8 * i));
    h[4] = static_cast<unsigned char>(kind);
    f.append_buf(h, 5);
    if (n) f.append_file(data);
    return f;
}

fileref stream(uint32_t id, uint32_t namesize, const fileref& data, uint32_t stated = 0xFFFFFFFF) {
    fileref f;
    f.newfilelist_sized(256);
    const uint32_t n = data.isnull() ? 0 : data.size();
    unsigned char h[20] = {};
    const uint32_t sz = stated == 0xFFFFFFFF ? n : stated;
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<unsigned char>(id >> (8 * i));
        h[8 + i] = static_cast<unsigned char>(sz >> (8 * i));
        h[16 + i] = static_cast<unsigned char>(namesize >> (8 * i));
    }
    f.append_buf(h, 20);
    if (namesize && namesize < 4096) f.append_file(bytes_file(namesize, 1, 0x41));
    if (n && !(id == 1 && namesize == 0)) f.append_file(data);
    return f;
}

TEST(DirelemMeta, SecurityIsFoundInTheSections) {
    // A kind-4 element without security, then a presection: data header (id 1, no name, its size
    // not skipped), a named stream, then the security stream.
    DIRELEM e;
    e.setname("f");
    e.kind = 4;
    e.base_attr = 0x80;
    fileref target;
    target.newfilelist_sized(256);
    e.dolayout(target);
    fileref meta;
    meta.newfilelist_sized(256);
    meta.append_file(stream(1, 0, fileref(), 5000));
    meta.append_file(stream(4, 8, text_file("named")));
    meta.append_file(stream(3, 0, text_file("ACL!")));
    target.append_file(section(0, meta));
    target.append_file(section(1, text_file("post")));
    DIRELEM r;
    bool extra = false;
    ASSERT_TRUE(r.initialize_quendelmetadata(target, extra, upath(), false));
    EXPECT_TRUE(extra);
    EXPECT_EQ(hex_of(r.get_security()), hex_of(text_file("ACL!")));
    DIRELEM p;
    fileref pre, post;
    p.set_extbits(0x0C);
    ASSERT_TRUE(p.get_prepost_metadata(target, pre, post, upath(), false));
}

TEST(DirelemMetaFaults, DamagedSectionsAndStreamsAreRefused) {
    log_capture log;
    // Section length past the data, negative, and an unknown kind.
    for (const char* hex : {"ff00000000", "ffffffff00", "0000000002", "0100"}) {
        uint32_t off = 0;
        int32_t k = 0;
        fileref s;
        EXPECT_FALSE(DIRELEM::extract_extrametadata(file_of_hex(hex), off, k, s)) << hex;
        EXPECT_EQ(off, 0u);
    }
    // A security stream whose size runs past the section, a name past it, a short header.
    DIRELEM e;
    EXPECT_FALSE(e.locate_security_object(stream(3, 0, text_file("AB"), 1000)));
    EXPECT_FALSE(e.locate_security_object(stream(4, 0x7FFFFFFF, fileref())));
    EXPECT_FALSE(e.locate_security_object(file_of_hex("0300000000")));
    EXPECT_EQ(e.security_size(), 0u);
}

TEST(DirelemPath, NamesAreCleanedAndDrivesFlattened) {
    const upath base("C:\\restore");
    struct c {
        const char* name;
        bool volroot;
        const char* want;
    } cases[] = {
        {"a:b?c", false, "C:\\restore\\a_b_c"},
        {"c:", true, "C:\\restore\\C"},
        {"plain.txt", false, "C:\\restore\\plain.txt"},
    };
    for (const c& t : cases) {
        DIRELEM e;
        e.setname(t.name);
        e.set_volume_root(t.volroot);
        upath out;
        ASSERT_TRUE(e.calculate_file_path(base, false, out)) << t.name;
        EXPECT_EQ(std::string(out.getstring().c_str()), t.want) << t.name;
        EXPECT_FALSE(e.is_volume_root());
    }
    DIRELEM empty_base;
    empty_base.setname("rel");
    upath out;
    ASSERT_TRUE(empty_base.calculate_file_path(upath(), false, out));
    EXPECT_EQ(out.getstring(), ustring("rel"));
}

// A name from a backup never leads out of a non-empty base, whatever the element's kind.
TEST(DirelemPathFaults, NamesLeavingTheBaseAreRefused) {
    log_capture log;
    const upath base("C:\\restore");
    for (const char* name : {"..", ".", "", "..\\..\\windows", "a\\..\\..\\x", "\\\\server\\share", "a\\\\b", "..\\x"}) {
        const bool plain_dots = std::string(name).find_first_of("\\/") == std::string::npos;
        for (int mode = 0; mode < 3; ++mode) {
            DIRELEM e;
            e.setname(name);
            if (mode == 1) e.set_volume_root(true);
            if (mode == 2) e.set_virtual();
            upath out("unchanged");
            ustring err;
            const bool ok = e.calculate_file_path(base, false, out, &err);
            if (mode == 0 && !plain_dots) {
                // Separators are replaced in an ordinary name: one element below the base.
                ASSERT_TRUE(ok) << name;
                EXPECT_EQ(out.numelems(), base.numelems() + 1) << name;
                EXPECT_EQ(std::string(out.getelement(0).c_str()), "C:");
                EXPECT_EQ(std::string(out.getelement(1).c_str()), "restore");
                continue;
            }
            EXPECT_FALSE(ok) << name << " mode " << mode;
            EXPECT_FALSE(err.empty());
            EXPECT_EQ(std::string(out.getstring().c_str()), "unchanged");
        }
    }
    // The listing reader refuses such an entry below a base.
    DIRELEM bad;
    bad.setname("..");
    fileref l = layout(bad);
    DIRELEM r;
    uint32_t off = 0;
    EXPECT_FALSE(r.initialize(l, off, base, 0));
    EXPECT_EQ(off, 0u);
}

TEST(Direlem, EqualityCopiesAndInode) {
    DIRELEM a, b;
    EXPECT_TRUE(a == b);
    b.set_hash(seq_hash());
    b.set_size(5);
    EXPECT_TRUE(a == b);
    b.xflags2 |= 0x01;
    EXPECT_FALSE(a == b);
    DIRELEM c;
    c.set_unixsp(0, 3, 0, 0);
    log_capture log;
    c.set_inode64(0x0000000500000007ull);
    EXPECT_EQ(log.count("64 bit inode number possibly overwrote valid rdev:3"), 1);
    EXPECT_EQ(c.inode_number(), 0x0000000500000007ull);
    DIRELEM v;
    v.set_volume_root(true);
    v.set_ntflags(0x2 | 0x4 | 0x20);
    EXPECT_EQ(v.get_base_attr(), 0x10);
    EXPECT_EQ(v.xflags & 0x40, 0x40);
    DIRELEM k0;
    k0.set_mode_uid_gid(0644, 1, 2);
    EXPECT_EQ(k0.get_kind(), 1);
}

// The checked-in data is what the script, written from the format, writes today.
TEST(DirelemGolden, FormsFileIsTheScriptsOutput) {
    expect_script_output(__FILE__, "golden/direlem_forms.py", "golden/direlem_forms.txt");
}

}  // namespace

namespace {

std::string text_of(const std::string& hex) {
    const fileref f = file_of_hex(hex);
    return std::string(reinterpret_cast<const char*>(f.getconstbuf()), f.size());
}

// The element as "tag;key=value;..." with the keys sorted (the python script writes the same).
std::string canonical(xml_messagep& x, std::string* text = nullptr) {
    const std::string t = x->flatten("\n", false).c_str();
    if (text) *text = t;
    std::map<std::string, std::string> attrs;
    static const std::regex attr("([A-Za-z_]+)=\"([^\"]*)\"");
    for (std::sregex_iterator it(t.begin(), t.end(), attr), end; it != end; ++it) attrs[(*it)[1]] = (*it)[2];
    std::string out = x->getname().c_str();
    for (const auto& [k, v] : attrs) out += ";" + k + "=" + v;
    return out;
}

struct test_ids : associd {
    ustring resolve(int32_t) override { return ustring(); }
};

DIRELEM report() {
    DIRELEM e;
    e.set_hash(seq_hash());
    e.setname("report.doc");
    e.set_mode_uid_gid(0640, 500, 501);
    e.set_sizes(4096);
    e.set_base_mtime(MTIME);
    e.impl->unixsp.st_ino = 77;
    return e;
}

TEST(DirelemText, XmlFormsMatchTheGoldenAttributesAndXmllintAcceptsThem) {
    DIRELEM e = report();
    xml_messagep x;
    std::string full;
    e.toxml(x, "C:\\data", true, nullptr, nullptr);
    EXPECT_EQ(canonical(x, &full), text_of(golden.at("xml_full")));
    e.toxml(x, "C:\\data", false, nullptr, nullptr);
    EXPECT_EQ(canonical(x), text_of(golden.at("xml_short")));
    DIRELEM b;
    b.setname(ustring(std::string("b\xff" "A")));
    std::string btext;
    b.toxml(x, "", false, nullptr, nullptr);
    EXPECT_EQ(canonical(x, &btext), text_of(golden.at("xml_bname")));
    DIRELEM v;
    v.setname("Inbox<42>");
    v.set_virtual();
    v.set_base_mtime(MTIME);
    v.toxml(x, "", true, nullptr, nullptr);
    EXPECT_EQ(canonical(x), text_of(golden.at("xml_virtual")));
    DIRELEM d;
    d.setname("sys");
    d.set_directory(true);
    d.set_internal(true);
    d.kind = 4;
    d.impl->ntattrs = 0x4;
    d.toxml(x, "", false, nullptr, nullptr);
    EXPECT_EQ(canonical(x), text_of(golden.at("xml_dir")));

    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
    temp_dir dir;
    for (const std::string& t : {full, btext}) {
        const std::string f = dir.path() + "/e.xml";
        std::ofstream(f) << t;
        EXPECT_EQ(std::system(("xmllint --noout '" + f + "' 2>/dev/null").c_str()), 0) << t;
    }
}

TEST(DirelemText, ListingLinesMatchTheGoldenTexts) {
    tz_scope utc("UTC");
    DIRELEM e = report();
    const upath p("C:\\data\\report.doc");
    ustring out;
    EXPECT_EQ(std::string(e.format_listing(out, p, false, nullptr, nullptr, false, false, 0).c_str()),
              text_of(golden.at("listing_short")));
    EXPECT_EQ(std::string(e.format_listing(out, p, true, nullptr, nullptr, false, true, 0).c_str()),
              text_of(golden.at("listing_column")));
    EXPECT_EQ(std::string(e.format_listing(out, p, true, nullptr, nullptr, true, false, 0).c_str()),
              text_of(golden.at("listing_record")));
    test_ids users;
    users.enter(500, "longusername");
    e.set_percent(7);
    EXPECT_EQ(std::string(e.format_listing(out, p, true, &users, nullptr, false, false, 0).c_str()),
              text_of(golden.at("listing_column_pct")));
    e.set_percent(-1);
    EXPECT_NE(std::string(e.format_listing(out, p, true, nullptr, nullptr, false, false, 0).c_str()).find("  -- "),
              std::string::npos);
    // The object record of a directory with the modified mark and another old metadata hash.
    e.set_directory(true);
    e.set_internal(true);
    e.set_mode_uid_gid(0755, 500, 501);
    e.set_extflags(3);
    EXPECT_EQ(std::string(e.format_object_record(out, p, nullptr, nullptr, "m1", "m0").c_str()),
              text_of(golden.at("object_record")));
    EXPECT_EQ(std::string(e.format_object_record(out, p, nullptr, nullptr, "m1", "m1").c_str()).find("omhash"),
              std::string::npos);
    DIRELEM zero;
    zero.setname("z");
    EXPECT_EQ(std::string(zero.protection_text().c_str()), "----------");
}

TEST(DirelemText, CacheComparison) {
    DIRELEM a = report(), b = report();
    EXPECT_TRUE(a.cache_compare(b, true, false));
    // Only the access time differs: equal in the tolerant comparison.
    a.set_ext_times(100, 200);
    b.set_ext_times(100, 300);
    EXPECT_FALSE(a.cache_compare(b, true, false));
    EXPECT_TRUE(a.cache_compare(b, true, true));
    EXPECT_TRUE(a.cache_compare(b, false, false));
    // Kind-26 records that differ: equal only when tolerant.
    DIRELEM c = report(), d = report();
    dirrec_pack::vlt_altdata(c.impl.get()).set(1, 2, 3);
    dirrec_pack::vlt_altdata(d.impl.get()).set(9, 2, 3);
    EXPECT_FALSE(c.cache_compare(d, true, false));
    EXPECT_TRUE(c.cache_compare(d, true, true));
    // Reversed record order with equal data is a match.
    DIRELEM r1 = report(), r2 = report();
    dirrec_pack::shortname(r1.impl.get()).set("A~1");
    dirrec_pack::backuptag_data(r1.impl.get()).set("tag");
    dirrec_pack::backuptag_data(r2.impl.get()).set("tag");
    dirrec_pack::shortname(r2.impl.get()).set("A~1");
    EXPECT_TRUE(r1.cache_compare(r2, true, false));
    r2.set_mode_uid_gid(0600, 500, 501);
    EXPECT_FALSE(r1.cache_compare(r2, false, false));
}

}  // namespace

namespace {

TEST(DirelemRecords, TimesTotalsAndDesignators) {
    // Record 15 only: the 64-bit times are made from it, unless base_mtime is 0.
    DIRELEM f;
    f.set_ext_times(100, 200);
    uint64_t m = 0, c = 0, a = 0;
    EXPECT_FALSE(f.get_ext64_times(m, c, a));
    f.set_base_mtime(50);
    ASSERT_TRUE(f.get_ext64_times(m, c, a));
    EXPECT_EQ(c, (100 + 11644473600ull) * 10000000ull);
    // A directory stores access time 0.
    DIRELEM d;
    d.set_directory(true);
    d.set_ext64_times(1, 2, 3);
    ASSERT_TRUE(d.get_ext64_times(m, c, a));
    EXPECT_EQ(a, 0u);
    xflag[15] |= 0x8000;
    DIRELEM d2;
    d2.set_directory(true);
    d2.set_ext64_times(1, 2, 3);
    d2.get_ext64_times(m, c, a);
    xflag[15] &= ~0x8000u;
    EXPECT_EQ(a, 3u);
    // Totals: a child directory adds its own totals and one directory, a file one non-directory.
    DIRELEM top, sub, file;
    top.set_directory(true);
    sub.set_directory(true);
    sub.set_dirtotals(10, 2, 5);
    top.count_child(sub);
    top.count_child(file);
    uint64_t l = 0, dc = 0, nd = 0;
    ASSERT_TRUE(top.get_dirtotals(l, dc, nd));
    EXPECT_EQ(l, 10u);
    EXPECT_EQ(dc, 3u);
    EXPECT_EQ(nd, 6u);
    EXPECT_FALSE(file.add_to_dirtotals(1, 1, 1));
    // Designators steer the path of an element without a base.
    DIRELEM s;
    s.setname("server");
    s.set_designator(7, 0, 0);
    EXPECT_TRUE(s.has_record_kind23());
    upath out;
    ASSERT_TRUE(s.calculate_file_path(upath(), false, out));
    EXPECT_TRUE(out.isunc());
    DIRELEM v;
    v.setname("Volume{1234}");
    v.set_designator(8, 0, 0);
    ASSERT_TRUE(v.calculate_file_path(upath(), false, out));
    EXPECT_TRUE(out.islongform());
    // A copy of a location is shared; the location records follow the members through a layout.
    DIRELEM withloc;
    withloc.setname("x");
    location loc(location::media::vlt, location::tformat::raw, 7, 3, 100, 0, 0, 0, location::checksums());
    withloc.set_location(loc);
    DIRELEM copy(withloc);
    EXPECT_EQ(copy.get_location_ptr().get(), withloc.get_location_ptr().get());
    fileref lay;
    lay.newfilelist_sized(256);
    withloc.dolayout(lay);
    DIRELEM back;
    uint32_t off = 0;
    ASSERT_TRUE(back.initialize(lay, off));
    ASSERT_TRUE(back.get_location_ptr());
    EXPECT_EQ(back.getlocation().get_media(), location::media::vlt);
    EXPECT_EQ(back.getlocation().get_coverage_size(), 100);
}

}  // namespace

namespace {

TEST(Direlem, KindRulesOfTheSetters) {
    DIRELEM k4;
    k4.set_kind(4);
    k4.set_mode_uid_gid(0644, 1, 2);
    EXPECT_EQ(k4.get_kind(), 4);
    EXPECT_EQ(k4.set_unix_special(), 3);
    DIRELEM k1;
    k1.set_kind(1);
    k1.set_ino(5);
    EXPECT_EQ(k1.get_kind(), 2);
    DIRELEM root;
    root.set_directory_root();
    EXPECT_TRUE(root.is_directory());
    EXPECT_TRUE(root.get_xflag0());
    EXPECT_TRUE(root.get_extbit2());
    // A copy keeps its own extbits 0x04 and takes the others.
    DIRELEM src;
    src.set_extbits(0x21);
    DIRELEM dst;
    dst.set_extbits(0x00);
    dst = src;
    EXPECT_EQ(dst.get_extbits(), 0x21);
}

}  // namespace
