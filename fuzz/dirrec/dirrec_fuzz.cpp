// Metadata record sections (a directory element's record list as a listing carries it).
// Input: records in their wire form (u16 kind, u16 length, payload), normally ended by FF FF.
// Properties: no crash and no read past the input; every record read lies inside the input; the
// records filed in an element's list write back to the bytes they were read from; every typed
// accessor answers on the damaged payloads without reading past them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/fileref.h"
#include "fuzz_support.h"
#include "paths/direlemimpl.h"
#include "paths/dirrec_pack.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

namespace {

void every_getter(direlemimpl* e) {
    uint32_t a32, b32, c32;
    uint64_t a64, b64, c64;
    uint8_t u8v;
    bool f1, f2;
    ustring t1, t2, t3;
    fileref f;
    std::vector<fileref> views;
    endoffsets_t regions;
    unsigned char sp[16];
    dirrec_pack::netapp_acl(e).get(a32, f);
    dirrec_pack::shortname(e).get(t1);
    dirrec_pack::netapp_lara(e).get(views);
    for (const fileref& v : views) FUZZ_CHECK(v.isnull() || v.size() <= 255);
    dirrec_pack::times32(e).get(a32, b32, c32);
    dirrec_pack::netapp_aclinode(e).get(a32);
    dirrec_pack::altdata(e).get(a64, u8v);
    dirrec_pack::reparse_data_legacy(e).get(t1, a32);
    FUZZ_CHECK(t1.bytelength() < 1024);
    dirrec_pack::hardlinked(e).get_flag(f1);
    dirrec_pack::backuptag_data(e).get(t1);
    dirrec_pack::stubdata(e).get(a64, u8v);
    dirrec_pack::designator(e).get(u8v, a64, b64);
    dirrec_pack::unixsp(e).get(sp);
    dirrec_pack::vlt_altdata(e).get(a32, a64, b64);
    if (dirrec_pack::wss_sislink(e).get_sis_data(t1, t2, t3, f)) FUZZ_CHECK(t3.bytelength() == 40);
    dirrec_pack::okttar_dedup(e).get(a64, b64, c64, u8v);
    dirrec_pack::extents(e).get(a32);
    dirrec_pack::naspath(e).get(t1);
    dirrec_pack::data_regions(e).get_data_regions(regions);
    dirrec_pack::streamslice(e).get(a64, u8v);
    dirrec_pack::checksum(e).get(a32, b32);
    dirrec_pack::securityhash(e).get(a32);
    dirrec_pack::dirsizes(e).get(a64, b64, c64);
    dirrec_pack::primarysize(e).get(a64);
    dirrec_pack::altdatastreams(e).get(a32, a64);
    dirrec_pack::tar_hardlink2(e).get(u8v, regions);
    dirrec_pack::elemflags(e).get(u8v, f1, f2);
    location loc;
    dirrec_pack::location(e).get(loc);
    uint32_t tag;
    if (dirrec_pack::reparse_data_current(e).get(t1, a32, tag)) FUZZ_CHECK(t1.bytelength() < 1024);
    dirrec_pack::times64(e).get(a64, b64, c64);
    baselocation bl;
    if (dirrec_pack::baselocation(e).get(bl) && bl.mediakind != 0 && bl.mediakind != 1)
        FUZZ_CHECK(bl.metaId.length() < 100);
    dirrecref dep = e->getrec(5);
    if (auto* d = dynamic_cast<dephash_dirrec*>(dep.get())) {
        const int32_t n = d->size();
        if (n > 0) d->elem(n - 1);
        d->elem(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    fuzz::alloc_bound bound(4 * size + (1u << 16));
    fileref listing;
    listing.newmem_copy(data, static_cast<uint32_t>(size));

    direlemimpl e;
    uint32_t cursor = 0;
    uint32_t consumed_end = 0;
    for (;;) {
        const uint32_t before = cursor;
        dirrecref r = dirrecref::read(listing, cursor);
        if (!r) {
            FUZZ_CHECK(cursor == before);
            break;
        }
        FUZZ_CHECK(cursor > before && cursor <= size);
        if (r->kind == dirrec::kind_end) break;
        fileref payload = r->getdata();
        FUZZ_CHECK(payload.isnull() || payload.size() == cursor - before - 4);
        if (!e.addrec(r)) break;
        consumed_end = cursor;
    }
    FUZZ_CHECK(e.count() <= direlemimpl::max_records);

    // The records write back to their bytes (kind 5 moves to the front, so compare by total size
    // and by each record's own form).
    uint64_t total = 0;
    for (int32_t i = 0; i < e.count(); ++i) {
        dirrecref r = e.recat(i);
        fileref out;
        out.newfilelist_sized(0);
        FUZZ_CHECK(r->write(out));
        uint32_t c = 0;
        dirrecref back = dirrecref::read(out, c);
        FUZZ_CHECK(back && back->kind == r->kind && c == out.size());
        FUZZ_CHECK(back->getdata().isequal(r->getdata()) || (back->getdata().size() == 0 && r->getdata().size() == 0));
        total += out.size();
    }
    FUZZ_CHECK(total <= consumed_end);

    every_getter(&e);
    return 0;
}
