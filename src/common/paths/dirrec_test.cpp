// Metadata records: the wire form of one record, the factory, the reader over damaged listings,
// the dependent-hash list, and an element's record list.
#include "paths/dirrec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths/direlemimpl.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/script_forms.h"

namespace {

const hashcode kHash1(ustring("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
hashcode hash_of_index(int i) {
    unsigned char b[20] = {};
    b[0] = static_cast<unsigned char>(i);
    b[1] = static_cast<unsigned char>(i >> 8);
    b[19] = 0x5A;
    return hashcode::from_bytes(b);
}

fileref text_file(const std::string& s) {
    fileref f;
    f.newmem_copy(s.data(), static_cast<uint32_t>(s.size()));
    return f;
}

fileref new_list() {
    fileref f;
    f.newfilelist_sized(0);
    return f;
}

std::string wire(const dirrecref& r) {
    fileref out = new_list();
    EXPECT_TRUE(r->write(out));
    return hex_of(out);
}

dirrecref plain(int kind, const std::string& payload) {
    dirrecref r = dirrecref::make(kind);
    r->setdata(text_file(payload));
    return r;
}

TEST(Dirrec, WireFormsAgreeWithTheScriptWrittenFromTheLayout) {
    std::map<std::string, std::string> ours;
    ours["rec-kind7"] = wire(plain(7, "abc"));
    ours["rec-end"] = wire(dirrecref::make(dirrec::kind_end));
    dirrecref empty = dirrecref::make(12);
    ours["rec-empty12"] = wire(empty);
    ours["rec-name27"] = wire(plain(27, "a long file name.txt"));
    dirrecref dep = dirrecref::make(5);
    auto* d = static_cast<dephash_dirrec*>(dep.get());
    d->add(kHash1);
    unsigned char seq[20];
    for (int i = 0; i < 20; ++i) seq[i] = static_cast<unsigned char>(i);
    d->add(hashcode::from_bytes(seq));
    ours["rec-dephash"] = wire(dep);

    direlemimpl impl;
    impl.addrec(plain(12, "LONGFI~1.TXT"));
    ASSERT_EQ(impl.adddephash(kHash1), 0);
    fileref list = new_list();
    for (int i = 0; i < impl.count(); ++i) ASSERT_TRUE(impl.recat(i)->write(list));
    ASSERT_TRUE(dirrecref::make(dirrec::kind_end)->write(list));
    ours["list"] = hex_of(list);

    EXPECT_EQ(ours["rec-kind7"], "07000300616263");
    EXPECT_EQ(ours["rec-end"], "ffff");
    std::map<std::string, std::string> script = script_forms(__FILE__, "golden/dirrec_forms.py");
    ASSERT_FALSE(script.empty());
    for (const auto& [name, form] : ours) EXPECT_EQ(form, script[name]) << name;
}

TEST(Dirrec, FactoryMakesTheClassOfTheKindWithItsPresetSize) {
    struct Case {
        int kind;
        uint32_t preset;
        bool has_payload;
    } cases[] = {{1, 12, true}, {11, 12, true}, {2, 16, true}, {3, 9, true}, {4, 5, true},
                 {9, 5, true},  {5, 0, true},   {7, 0, false}, {47, 0, false}};
    for (const Case& c : cases) {
        dirrecref r(c.kind);
        ASSERT_TRUE(r) << c.kind;
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(!r->getdata().isnull(), c.has_payload) << c.kind;
        EXPECT_EQ(r->getdata().size(), c.preset) << c.kind;
    }
    EXPECT_NE(dynamic_cast<dephash_dirrec*>(dirrecref(5).get()), nullptr);
    EXPECT_NE(dynamic_cast<unix_dirrec*>(dirrecref(11).get()), nullptr);
    EXPECT_TRUE(dirrec::storageonly_kind(39));
    EXPECT_FALSE(dirrec::storageonly_kind(5));
}

TEST(Dirrec, ReadBackGivesSlicesOfTheListingAndStopsAtTheEndMarker) {
    fileref out = new_list();
    ASSERT_TRUE(plain(7, "xyz")->write(out));
    ASSERT_TRUE(dirrecref::make(12)->write(out));  // preset-less record with length 0
    dirrecref zero_len = dirrecref::make(1);
    zero_len->setdata(fileref());
    ASSERT_TRUE(zero_len->write(out));
    ASSERT_TRUE(dirrecref::make(dirrec::kind_end)->write(out));
    fileref listing;
    listing.newmem_copyof(out);

    uint32_t cursor = 0;
    dirrecref a = dirrecref::read(listing, cursor);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, 7);
    EXPECT_EQ(cursor, 7u);
    fileref pa = a->getdata();
    EXPECT_EQ(ustring(pa), ustring("xyz"));
    // A view on the listing, not a copy.
    EXPECT_EQ(pa.getconstbuf(), listing.getconstbuf() + 4);

    dirrecref b = dirrecref::read(listing, cursor);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getdata().size(), 0u);
    dirrecref c = dirrecref::read(listing, cursor);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, 1);
    EXPECT_EQ(c->getdata().size(), 0u) << "a zero length gives an empty payload, not the preset";
    const uint32_t before_end = cursor;
    dirrecref e = dirrecref::read(listing, cursor);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, dirrec::kind_end);
    EXPECT_EQ(cursor, before_end + 2);
}

TEST(Dirrec, DamagedRecordsAreRefusedWithoutReadingPastTheListing) {
    // Each listing ends inside its first record.
    const std::string cases[] = {
        "",            // nothing
        "07",          // half a kind
        "0700",        // kind without length
        "070003",      // half a length
        "0700030061",  // length 3, one byte present
        "0700ffff",    // length 65535, nothing present
    };
    for (const std::string& hex : cases) {
        fileref f = file_of_hex(hex);
        uint32_t cursor = 0;
        EXPECT_FALSE(dirrecref::read(f, cursor)) << hex;
        EXPECT_EQ(cursor, 0u) << hex;
    }
    // A cursor beyond the end, and one close to 2^32, never wrap.
    fileref f = file_of_hex("07000100aa");
    uint32_t cursor = 0xFFFFFFFEu;
    EXPECT_FALSE(dirrecref::read(f, cursor));
    cursor = 3;
    EXPECT_FALSE(dirrecref::read(f, cursor));
}

TEST(Dirrec, OverlongPayloadIsRefusedNotCut) {
    log_capture log;
    std::string max(dirrec_max_datasize, 'm');
    fileref out = new_list();
    ASSERT_TRUE(plain(21, max)->write(out));
    EXPECT_EQ(out.size(), dirrec_max_datasize + 4);
    uint32_t cursor = 0;
    dirrecref back = dirrecref::read(out, cursor);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getdata().size(), dirrec_max_datasize);

    fileref out2 = new_list();
    EXPECT_FALSE(plain(21, max + "x")->write(out2));
    EXPECT_EQ(out2.size(), 0u);
    EXPECT_EQ(log.count("datalen <= dirrec_max_datasize"), 1);
}

TEST(DephashDirrec, AddAnswersTheIndexTheHashGets) {
    dephash_dirrec fresh;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fresh.add(hash_of_index(i)), i);
    EXPECT_EQ(fresh.size(), 3);
    EXPECT_TRUE(fresh.elem(2) == hash_of_index(2));

    // Read back with three entries: the next hash is the fourth.
    fileref out = new_list();
    ASSERT_TRUE(fresh.write(out));
    uint32_t cursor = 0;
    dirrecref back = dirrecref::read(out, cursor);
    auto* d = dynamic_cast<dephash_dirrec*>(back.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size(), 3);
    EXPECT_EQ(d->add(kHash1), 3);
    EXPECT_EQ(d->size(), 4);
    EXPECT_TRUE(d->elem(3) == kHash1);
    EXPECT_TRUE(d->elem(0) == hash_of_index(0));
    EXPECT_EQ(out.size(), 4u + 60u) << "the listing the record was read from is not written to";
}

TEST(DephashDirrec, A257thHashIsRefused) {
    log_capture log;
    dephash_dirrec d;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(d.add(hash_of_index(i)), i);
    EXPECT_EQ(d.add(kHash1), -1);
    EXPECT_EQ(d.size(), 256);
    EXPECT_TRUE(d.elem(255) == hash_of_index(255));
    EXPECT_TRUE(d.elem(256) == hashcode::null);
    EXPECT_TRUE(d.elem(-1) == hashcode::null);
}

TEST(StorageOnlyRecords, ReadOnlyTheirKindWithEnoughBytes) {
    fileref out = new_list();
    ASSERT_TRUE(plain(4, "abcde")->write(out));
    ASSERT_TRUE(plain(4, "abcd")->write(out));
    uint32_t cursor = 0;
    dirrec_pack_storageonly::windirelem w;
    ASSERT_TRUE(w.read(out, cursor));
    EXPECT_EQ(cursor, 9u);
    EXPECT_EQ(ustring(w.getdata()), ustring("abcde"));
    EXPECT_FALSE(w.read(out, cursor)) << "4 bytes are short of the kind's 5";
    EXPECT_EQ(cursor, 9u);
    cursor = 0;
    dirrec_pack_storageonly::unixspdirelem u;
    EXPECT_FALSE(u.read(out, cursor));
}

// ---- the record list ----

std::vector<int> kinds(const direlemimpl& impl) {
    std::vector<int> out;
    for (int i = 0; i < impl.count(); ++i) out.push_back(impl.recat(i)->kind);
    return out;
}

TEST(Direlemimpl, KindFiveGoesFirstAndOrderIsKept) {
    direlemimpl impl;
    EXPECT_EQ(impl.count(), 0);
    EXPECT_FALSE(impl.getrec(12));
    dirrecref first12 = plain(12, "one");
    impl.addrec(first12);
    impl.addrec(dirrecref::make(5));
    impl.addrec(plain(12, "two"));
    EXPECT_EQ(kinds(impl), (std::vector<int>{5, 12, 12}));
    EXPECT_EQ(impl.getrec(12).get(), first12.get());

    auto* list = impl.records.get();
    EXPECT_FALSE(impl.delrecs(7));
    EXPECT_EQ(impl.records.get(), list) << "nothing removed keeps the list object";
    EXPECT_TRUE(impl.delrecs(12));
    EXPECT_EQ(kinds(impl), (std::vector<int>{5}));
    EXPECT_TRUE(impl.delrecs(5));
    EXPECT_EQ(impl.count(), 0);
    EXPECT_EQ(impl.records, nullptr);
}

TEST(Direlemimpl, CopiesShareRecordsAndFiles) {
    direlemimpl a;
    a.addrec(plain(12, "n"));
    a.unixreg.st_uid = 501;
    a.ntattrs = 0x20;
    a.security = text_file("sd");
    direlemimpl b(a);
    EXPECT_EQ(b.count(), 1);
    EXPECT_EQ(b.recat(0).get(), a.recat(0).get());
    EXPECT_EQ(b.security.base(), a.security.base());
    EXPECT_EQ(b.unixreg.st_uid, 501u);
    b.addrec(plain(7, "x"));
    EXPECT_EQ(a.count(), 1) << "the lists are separate";
    direlemimpl none;
    b = none;
    EXPECT_EQ(b.records, nullptr);
}

TEST(Direlemimpl, ListIsBoundedAndOutOfRangeIndexesAreRefused) {
    log_capture log;
    direlemimpl impl;
    EXPECT_FALSE(impl.recat(0));
    EXPECT_EQ(log.count("v != 0"), 1);
    for (int i = 0; i < direlemimpl::max_records; ++i) ASSERT_TRUE(impl.addrec(plain(7, "r")));
    EXPECT_FALSE(impl.addrec(plain(7, "r")));
    EXPECT_EQ(impl.adddephash(kHash1), -1) << "no room for the dependent-hash record";
    EXPECT_EQ(impl.count(), direlemimpl::max_records);
    EXPECT_FALSE(impl.recat(direlemimpl::max_records));
    EXPECT_FALSE(impl.recat(-1));
    EXPECT_FALSE(impl.addrec(dirrecref()));
}

TEST(Direlemimpl, DependentHashesMakeTheirRecordOnce) {
    direlemimpl impl;
    impl.addrec(plain(12, "n"));
    EXPECT_EQ(impl.adddephash(kHash1), 0);
    EXPECT_EQ(impl.adddephash(hash_of_index(1)), 1);
    EXPECT_EQ(kinds(impl), (std::vector<int>{5, 12}));
}

}  // namespace
