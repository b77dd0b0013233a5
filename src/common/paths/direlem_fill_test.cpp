#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "paths/direlem.h"
#include "paths/dirrec_pack.h"
#include "server/server_object.h"
#include "testing/log_capture.h"
#include "util/lebytes.h"

namespace {

hashcode filled_hash(unsigned char v) {
    unsigned char b[20];
    std::fill(b, b + 20, v);
    return hashcode::from_bytes(b);
}

// A laid-out directory of the given elements (current form), and each entry's offset.
fileref layout(const std::vector<DIRELEMp>& elems, std::vector<uint32_t>* offsets = nullptr) {
    fileref out;
    out.newfilelist_sized(1024);
    for (const DIRELEMp& e : elems) {
        if (offsets) offsets->push_back(out.size());
        e->dolayout(out);
    }
    out.tomemory();
    return out;
}

DIRELEMp file_elem(const char* name, uint64_t size) {
    DIRELEMp e = new DIRELEM();
    e->setname(name);
    e->set_sizes(size);
    e->set_base_mtime(1000);
    return e;
}

TEST(DirelemFill, HeaderFillDropsRecordsAndTakesTheHeaderValues) {
    DIRELEM e;
    e.set_short_name("OLD~1");
    e.set_percent(50);
    e.set_kind(4);
    e.init_from_header_hash(filled_hash(7), 111, 222, 333, 0x123456789ull, 0x81, "a.txt");
    EXPECT_FALSE(e.has_record(12));
    EXPECT_EQ(e.file_hash(), filled_hash(7));
    EXPECT_EQ(e.get_base_mtime(), 333u);
    EXPECT_EQ(e.file_size(), 0x123456789ull);
    EXPECT_EQ(e.get_nominalsize(), 0x123456789ull);
    EXPECT_EQ(e.get_base_attr(), 0x81);
    EXPECT_EQ(e.getname_text(), ustring("a.txt"));
    EXPECT_EQ(e.get_kind(), 0);
    EXPECT_EQ(e.get_percent(), 0);  // clear's value, not the constructor's
    uint32_t c = 0, a = 0, t = 0;
    ASSERT_TRUE(e.get_ext_times(c, a, t));
    EXPECT_EQ(c, 111u);
    EXPECT_EQ(a, 222u);

    e.init_from_header(5, 6, 7, 8, 0x10, "d");
    EXPECT_TRUE(e.file_hash().is_null());
    ASSERT_TRUE(e.get_ext_times(c, a, t));
    EXPECT_EQ(a, 0u);  // a directory keeps no access time
}

TEST(DirelemFill, ServerObjectTypesDecideDirectoryAndLink) {
    struct row {
        uint32_t type;
        bool directory, link, asserts;
    } rows[] = {{1, false, false, false}, {2, true, false, false}, {3, false, true, false},
                {4, false, false, true}, {7, false, false, true}};
    for (const row& r : rows) {
        server_object o;
        o.type = r.type;
        o.mtime = 1600000000;
        o.ext_time1 = 1500000000;
        o.ext_time2 = 1550000000;
        o.hash = filled_hash(3);
        o.size = 5000000000ull;
        o.mode = 0100644;
        o.uid = 1001;
        o.gid = 1002;
        o.nlink = 3;
        o.ino = 77;
        o.dev = 8;
        o.rdev = 9;
        log_capture log;
        DIRELEM e;
        e.init_from_server_object(upath("C:\\data\\obj"), o);
        SCOPED_TRACE(r.type);
        EXPECT_EQ(e.name(), ustring("obj"));
        EXPECT_EQ(e.get_kind(), 2);
        EXPECT_TRUE(e.has_stat());
        EXPECT_EQ(e.is_directory(), r.directory);
        EXPECT_EQ((e.get_base_attr() & DIRELEM::attr_link) != 0, r.link);
        EXPECT_EQ(log.count("assert error (false)"), r.asserts ? 1 : 0);
        EXPECT_EQ(e.get_base_mtime(), 1600000000u);
        EXPECT_EQ(e.file_size(), 5000000000ull);
        EXPECT_EQ(e.get_mode(), 0100644 & 0xFFFF);
        EXPECT_EQ(e.get_mode2(), 0100644 & 0xFFFF);
        EXPECT_EQ(e.get_uid(), 1001u);
        EXPECT_EQ(e.get_gid(), 1002u);
        EXPECT_EQ(e.get_nlink(), 3u);
        EXPECT_EQ(e.get_ino(), 77u);
        EXPECT_EQ(e.get_dev(), 8u);
        EXPECT_EQ(e.get_rdev(), 9u);
        // Record 15 as given, the access time kept for a directory too.
        uint32_t c = 0, a = 0, t = 0;
        ASSERT_TRUE(e.get_ext_times(c, a, t));
        EXPECT_EQ(c, 1500000000u);
        EXPECT_EQ(a, 1550000000u);
    }
}

TEST(DirelemFill, CursorWalksTheEntriesInOrderAndStopsAtItsEnd) {
    std::vector<uint32_t> offs;
    fileref dir = layout({file_elem("one", 1), file_elem("two", 2), file_elem("three", 3)}, &offs);
    packed_directory_cursor all(dir);
    DIRELEM e;
    std::vector<std::string> names;
    while (all.next(e)) names.push_back(e.name().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(all.offset(), dir.size());
    EXPECT_EQ(e.name(), ustring("three"));  // left as it was at the end

    // A bound in the middle of the second entry: it is not read past the bound.
    packed_directory_cursor part(dir, offs[1], offs[2] - 1);
    EXPECT_FALSE(part.next(e));
    packed_directory_cursor second(dir, offs[1], offs[2]);
    ASSERT_TRUE(second.next(e));
    EXPECT_EQ(e.name(), ustring("two"));
    EXPECT_FALSE(second.next(e));
}

TEST(DirelemFill, EntrySizeIsReplacedInPlace) {
    std::vector<uint32_t> offs;
    fileref dir = layout({file_elem("one", 100), file_elem("two", 200)}, &offs);
    EXPECT_EQ(packed_entry_set_size(dir, offs[1], 50), -150);
    EXPECT_EQ(packed_entry_set_size(dir, offs[1], 0x1'0000'0000ull), 0x1'0000'0000ll - 50);
    packed_directory_cursor c(dir);
    DIRELEM e;
    ASSERT_TRUE(c.next(e));
    EXPECT_EQ(e.file_size(), 100u);
    ASSERT_TRUE(c.next(e));
    EXPECT_EQ(e.file_size(), 0x1'0000'0000ull);
}

TEST(DirelemFill, EntrySizeChangeRefusesWhatIsNoCurrentEntryInTheBuffer) {
    std::vector<uint32_t> offs;
    fileref dir = layout({file_elem("one", 100), file_elem("two", 200)}, &offs);
    // An entry of the old form: hash, u32 time (its top byte where the marker would be), u32 size,
    // attribute, name length, name.
    unsigned char old_bytes[33] = {};
    lebytes::put32(old_bytes + 20, 1000);
    lebytes::put32(old_bytes + 24, 100);
    old_bytes[29] = 3;
    std::copy_n("old", 3, old_bytes + 30);
    fileref old_form;
    old_form.newmem_copy(old_bytes, sizeof old_bytes);
    // A buffer holding only the first 40 bytes of an entry: its size field is there, the rest not.
    fileref cut;
    unsigned char head[40];
    dir->getslice(0, 40, head);
    cut.newmem_copy(head, 40);

    struct row {
        const char* what;
        fileref buf;
        int64_t off;
    } rows[] = {
        {"old form", old_form, 0},
        {"entry cut short", cut, 0},
        {"offset inside an entry", dir, int64_t(offs[0]) + 1},
        {"offset at the end", dir, int64_t(dir.size())},
        {"offset near the end", dir, int64_t(dir.size()) - 10},
        {"offset past 32 bits", dir, 0x1'0000'0000ll + offs[0]},
        {"no buffer", fileref(), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string before;
        if (!r.buf.isnull()) {
            before.resize(r.buf.size());
            r.buf->getslice(0, r.buf.size(), before.data());
        }
        log_capture log;
        EXPECT_EQ(packed_entry_set_size(r.buf, r.off, 0xDEADBEEF), 0);
        EXPECT_FALSE(log.lines().empty());
        if (!r.buf.isnull()) {
            std::string after(r.buf.size(), '\0');
            r.buf->getslice(0, r.buf.size(), after.data());
            EXPECT_EQ(after, before);
        }
    }
}

TEST(DirelemFill, ElementsSortByDataOffsetWithLocatedOnesFirst) {
    auto at = [](const char* name, int64_t off) {
        DIRELEMp e = file_elem(name, 1);
        if (off >= 0) {
            location l;
            l.set_abs_offset(off);
            e->set_location(l);
        }
        return e;
    };
    std::vector<DIRELEMp> v{at("none1", -1), at("c", 300), at("a", 10), at("none2", -1), at("b", 20)};
    std::stable_sort(v.begin(), v.end(), direlemp_by_abs_offset);
    std::vector<std::string> names;
    for (const auto& e : v) names.push_back(e->name().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "none1", "none2"}));
    EXPECT_FALSE(direlemp_by_abs_offset(v[3], v[4]));
    EXPECT_FALSE(direlemp_by_abs_offset(v[4], v[3]));
}

TEST(DirelemFill, StreamRecordsAreTheOwnHashThenTheSubHashes) {
    DIRELEM e;
    e.set_hash(filled_hash(1));
    std::vector<hashcode> v{filled_hash(9)};
    e.get_stream_records(v);
    EXPECT_EQ(v, (std::vector<hashcode>{filled_hash(1)}));
    e.add_dephash(filled_hash(2));
    e.add_dephash(filled_hash(3));
    EXPECT_TRUE(e.has_record(5));
    e.get_stream_records(v);
    EXPECT_EQ(v, (std::vector<hashcode>{filled_hash(1), filled_hash(2), filled_hash(3)}));
}

// The key hash, computed here from its definition with OpenSSL alone.
hashcode reference_key(uint32_t mtime, uint64_t size, uint8_t attr, uint8_t kind, uint32_t flags,
                       const std::string& key) {
    std::string in;
    unsigned char b[8];
    lebytes::put32(b, mtime);
    in.append(reinterpret_cast<char*>(b), 4);
    lebytes::put64(b, size);
    in.append(reinterpret_cast<char*>(b), 8);
    in.push_back(char(attr));
    in.push_back(char(kind));
    if (flags) {
        lebytes::put32(b, flags);
        in.append(reinterpret_cast<char*>(b), 4);
    }
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    in += lower;
    unsigned char md[20];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), md, &n, EVP_sha1(), nullptr);
    return hashcode::from_bytes(md);
}

TEST(DirelemFill, KeyHashUsesTheLowSizeWordSignExtendedAndTheOwnerKey) {
    DIRELEM e;
    e.setpath(upath("Dir\\File.TXT"));
    e.set_base_mtime(0x01020304);
    e.set_sizes(0x7'8000'0001ull);  // low word 0x80000001: negative as 32 bits
    e.base_attr = 0x81;
    e.set_mode_uid_gid(0644, 12, 34);
    e.set_hash(filled_hash(5));  // not part of the key
    hashcode got;
    e.key_hash(got, "\\\\Machine\\Backup");
    const uint32_t flags = uint32_t(e.filecache_extflags());
    EXPECT_EQ(got, reference_key(0x01020304, 0xFFFF'FFFF'8000'0001ull, 0x81, e.get_kind(), flags,
                                 "\\\\Machine\\Backup\\Dir\\File.TXT(12,34,420)"));
}

}  // namespace
