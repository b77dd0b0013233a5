// Packed directory-element entries (a listing as backups and caches keep it), both forms, and the
// metadata sections stored after a Windows file's entry.
// Properties: no crash and no read past the input; every entry read moves the offset forward and
// stays inside the input; the in-place readers agree with the reader and point inside the input;
// an element read back is laid out again and reads back with the same name, hash and size; its
// XML form and listing lines are made without fault.
#include <cstddef>
#include <cstdint>

#include "files/fileref.h"
#include "fuzz_support.h"
#include "paths/direlem.h"
#include "server/xml_message.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    fuzz::alloc_bound bound(8 * size + (1u << 20));
    fileref listing;
    listing.newmem_copy(data, static_cast<uint32_t>(size));

    uint32_t off = 0;
    for (int n = 0; n < 64 && off < size; ++n) {
        const uint32_t before = off;
        const uint32_t esize = direlem_layout_entry_size(listing, off);
        FUZZ_CHECK(uint64_t(off) + esize <= size);
        uint32_t hc = 0;
        get_direlem_size(listing, off, hc);
        const uint32_t subs = get_direlem_hashcount(listing, off);
        for (uint32_t i = 0; i <= subs + 1; ++i) {
            hashcode h;
            get_direlem_hash(listing, off, i, h);
            const uint32_t at = DIRELEM::get_hash_off(listing, off, int32_t(i));
            if (i >= 1 && at != uint32_t(-1)) FUZZ_CHECK(uint64_t(at) + 20 <= size);
        }
        direlem_layout_crc(listing, off);
        const int64_t rl = get_reclist_off(listing, off);
        FUZZ_CHECK(rl < 0 || uint64_t(rl) + 3 <= size);

        DIRELEMp e = new DIRELEM();
        if (!e->initialize(listing, off, upath("C:\\base"), 0)) {
            FUZZ_CHECK(off == before);
            break;
        }
        FUZZ_CHECK(off > before && off <= size);
        // The text forms of whatever was read.
        xml_messagep x;
        e->toxml(x, "C:\\base", true, nullptr, nullptr);
        ustring line;
        e->format_listing(line, e->fullpath(), true, nullptr, nullptr, (size & 1) != 0, true, n);
        e->format_object_record(line, e->fullpath(), nullptr, nullptr, "m", "o");
        if (e->get_security().size() > 0) FUZZ_CHECK(e->security_size() <= size);
        // Laid out again, the element reads back the same.
        fileref out;
        out.newfilelist_sized(0);
        e->dolayout(out);
        if (out.size() != 0) {
            DIRELEM back;
            uint32_t o2 = 0;
            FUZZ_CHECK(back.initialize(out, o2));
            FUZZ_CHECK(o2 == out.size());
            FUZZ_CHECK(back.file_hash() == e->file_hash());
            FUZZ_CHECK(back.file_size() == e->file_size());
            if (!e->name().empty()) FUZZ_CHECK(back.name() == e->layout_name(DIRELEM::longname_limit));
        }
    }

    // The same bytes as metadata sections and as backup-stream data.
    uint32_t soff = 0;
    for (int n = 0; n < 64; ++n) {
        int32_t kind = 0;
        fileref section;
        const uint32_t before = soff;
        if (!DIRELEM::extract_extrametadata(listing, soff, kind, section)) {
            FUZZ_CHECK(soff == before);
            break;
        }
        FUZZ_CHECK(soff > before && soff <= size && (kind == 0 || kind == 1));
    }
    DIRELEM s;
    if (s.locate_security_object(listing)) FUZZ_CHECK(s.security_size() <= size);
    return 0;
}
