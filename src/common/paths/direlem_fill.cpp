// Directory elements filled from archive headers and server listings, the cursor over a laid-out
// directory, the in-place size change of a packed entry and the values derived from an element.
#include "diag/debug.h"
#include "paths/direlem.h"
#include "paths/dirrec_pack.h"
#include "server/server_object.h"
#include "util/lebytes.h"
#include "util/sha1.h"

void DIRELEM::init_from_header(uint32_t ctime, uint32_t atime, uint32_t mtime, uint64_t bytes, uint8_t attr,
                               const ustring& name) {
    clear(false);
    base_mtime = mtime;
    size = nominalsize = bytes;
    base_attr = attr;
    file_name = name;
    set_ext_times(ctime, atime);
}

void DIRELEM::init_from_header_hash(const hashcode& h, uint32_t ctime, uint32_t atime, uint32_t mtime,
                                    uint64_t bytes, uint8_t attr, const ustring& name) {
    init_from_header(ctime, atime, mtime, bytes, attr, name);
    hash = h;
}

void DIRELEM::init_from_server_object(const upath& p, const server_object& o) {
    clear(false);
    path = p;
    file_name = p.stripdir();
    base_attr = attr_has_stat;
    kind = 2;
    base_mtime = o.mtime;
    hash = o.hash;
    size = nominalsize = o.size;
    impl->unixreg.st_uid = o.uid;
    impl->unixreg.st_gid = o.gid;
    impl->unixreg.st_mode = uint16_t(o.mode);
    impl->unixreg.st_mode2 = int16_t(uint16_t(o.mode));
    impl->unixsp.st_ino = o.ino;
    impl->unixsp.st_nlink = o.nlink;
    impl->unixsp.st_dev = o.dev;
    impl->unixsp.st_rdev = o.rdev;
    switch (o.type) {
    case server_object::type_directory:
        set_directory(true);
        break;
    case server_object::type_link:
        set_attr_link();
        break;
    case 4: case 5: case 6: case 7:
        QV_ASSERT(false);
        break;
    default:
        break;
    }
    // Written as they come: the listing's times are kept even for directories.
    dirrec_pack::times32(impl.get()).set(o.ext_time1, o.ext_time2);
}

void DIRELEM::get_stream_records(std::vector<hashcode>& out) const {
    out.clear();
    out.push_back(hash);
    dirrecref r = impl->getrec(5);
    if (auto* d = dynamic_cast<dephash_dirrec*>(r.get())) {
        const int32_t n = d->size();
        for (int32_t i = 0; i < n; ++i) out.push_back(d->elem(i));
    }
}

void DIRELEM::key_hash(hashcode& out, const ustring& prefix) const {
    const ustring key = prefix.path_concat(path.getstring("\\")) +
                        ustring::format("(%u,%u,%u)", get_uid(), get_gid(), unsigned(get_mode()));
    const uint64_t low_size = uint64_t(int64_t(int32_t(uint32_t(nominalsize))));
    lowhash::hash_cachekey(out, key, base_mtime, low_size, base_attr, kind, uint32_t(filecache_extflags()),
                           hashcode::null);
}

packed_directory_cursor::packed_directory_cursor(fileref listing, uint32_t start)
    : listing_(std::move(listing)), off_(start), end_(listing_.size()) {}

packed_directory_cursor::packed_directory_cursor(fileref listing, uint32_t start, uint32_t end)
    : listing_(std::move(listing)), off_(start), end_(end) {
    // Entries are read from a view that ends at `end`, so none reaches past it.
    if (end_ < listing_.size()) listing_ = listing_.getslice_ref(0, end_);
    if (end_ > listing_.size()) end_ = listing_.size();
}

bool packed_directory_cursor::next(DIRELEM& e) {
    if (off_ >= end_) return false;
    return e.initialize(listing_, off_, upath(), 0);
}

int64_t packed_entry_set_size(const fileref& listing, fileoffset off, uint64_t new_size) {
    if (!off.fits32()) {
        off.to32();  // reports the offset
        return 0;
    }
    if (listing.isnull()) {
        debug::assert_fail("false", __FILE__, __LINE__);
        return 0;
    }
    const uint32_t at = uint32_t(int64_t(off));
    // The whole entry, not only its size field, must lie inside the buffer and be consistent.
    unsigned char fixed[DIRELEM::fixed_current];
    if (uint64_t(at) + DIRELEM::fixed_current > listing.size()) {
        debug::error(debug::current(), "packed_entry_set_size: no entry at offset %u of a %u-byte directory", at,
                     listing.size());
        return 0;
    }
    listing->getslice(at, DIRELEM::fixed_current, fixed);
    if ((fixed[23] & 0xFE) != 0xFE) {
        debug::assert_fail("(b.dirkind & 0xFE) == 0xFE", __FILE__, __LINE__);
        return 0;
    }
    if (direlem_layout_entry_size(listing, at) == 0) {
        debug::error(debug::current(), "packed_entry_set_size: damaged entry at offset %u", at);
        return 0;
    }
    const uint64_t old_size = lebytes::get64(fixed + 30);
    unsigned char le[8];
    lebytes::put64(le, new_size);
    listing->setslice(at + 30, 8, le);
    return int64_t(new_size - old_size);
}

bool direlemp_by_abs_offset(const DIRELEMp& a, const DIRELEMp& b) {
    const auto& la = a->get_location_ptr();
    const auto& lb = b->get_location_ptr();
    if (!la) return false;
    if (!lb) return true;
    return la->get_abs_offset() < lb->get_abs_offset();
}
