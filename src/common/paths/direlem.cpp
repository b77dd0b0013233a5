#include "paths/direlem.h"

#include "diag/debug.h"
#include "diag/xflag.h"
#include "paths/dirrec_bytes.h"
#include "logs/output.h"
#include "paths/dirrec_pack.h"
#include "util/sha1.h"

namespace {
constexpr uint32_t x15_no_shortname = 0x200;
constexpr uint32_t x15_keep_dir_atime = 0x8000;
constexpr uint32_t x15_no_atime = 0x4000;
constexpr uint32_t x15_nominal_from_record = 0x800000;
constexpr uint32_t x02_trace = 0x20000;

const hashcode& empty_data_hash() {
    static const hashcode h = [] {
        hashcode out;
        lowhash::hash_buffer(out, "", 0);
        return out;
    }();
    return h;
}
}  // namespace

DIRELEM::DIRELEM() : impl(new direlemimpl()) {}

DIRELEM::DIRELEM(const DIRELEM& o) : countptr(), impl(new direlemimpl()) { *this = o; }

DIRELEM& DIRELEM::operator=(const DIRELEM& o) {
    if (this == &o) return *this;
    QV_ASSERT(this->impl != 0);
    QV_ASSERT(o.impl != 0);
    hash = o.hash;
    base_mtime = o.base_mtime;
    base_attr = o.base_attr;
    kind = o.kind;
    fstype = o.fstype;
    volroot = o.volroot;
    percent = o.percent;
    size = o.size;
    nominalsize = o.nominalsize;
    file_name = o.file_name;
    path = o.path;
    reparse_kind = o.reparse_kind;
    xflags = o.xflags;
    xflags2 = uint8_t((xflags2 & 0xF0) | (o.xflags2 & 0x0F));
    extflags = o.extflags;
    extbits = uint8_t((extbits & 0x04) | (o.extbits & ~0x04));
    if (!impl) impl.reset(new direlemimpl());
    if (o.impl) *impl = *o.impl;
    loc = o.loc;
    metaloc = o.metaloc;
    restore_root = o.restore_root;
    return *this;
}

DIRELEM::~DIRELEM() { QV_ASSERT(impl != 0); }

void DIRELEM::clear(bool keep_records) {
    hash = hashcode();
    base_mtime = 0;
    base_attr = 0;
    size = nominalsize = 0;
    file_name = ustring();
    path = upath();
    kind = 0;
    xflags &= uint8_t(~0x09);
    volroot = 0;
    percent = 0;
    impl->unixreg = direlemimpl::unixreg_t();
    impl->unixsp = direlemimpl::unixsp_t();
    loc.reset();
    metaloc.reset();
    impl->security.clear();
    if (!keep_records) impl->records.reset();
}

bool DIRELEM::is_empty_data() const { return hash == empty_data_hash(); }

int DIRELEM::kind_family(int k) noexcept {
    switch (k) {
    case 1: case 2: case 6: case 10: return 1;
    case 3: case 4: case 37: case 40: return 2;
    case 9: return 3;
    default: return 0;
    }
}

void DIRELEM::set_virtual() noexcept {
    xflags |= 0x02;
    base_attr |= attr_has_stat;
    kind = 9;
}

void DIRELEM::set_mode_uid_gid(uint16_t mode, uint32_t uid, uint32_t gid) noexcept {
    impl->unixreg.st_mode = mode;
    impl->unixreg.st_mode2 = static_cast<int16_t>(mode);
    impl->unixreg.st_uid = uid;
    impl->unixreg.st_gid = gid;
    if (kind == 0) kind = 1;
}

void DIRELEM::set_unixsp(uint32_t dev, uint32_t rdev, uint32_t ino, uint32_t nlink) noexcept {
    impl->unixsp.st_dev = dev;
    impl->unixsp.st_rdev = rdev;
    impl->unixsp.st_ino = ino;
    impl->unixsp.st_nlink = nlink;
    kind = 2;
}

void DIRELEM::set_inode64(uint64_t value) {
    if (impl->unixsp.st_rdev != 0 && impl->unixsp.st_ino == 0)
        debug::warning(debug::current(), "INTERNAL: 64 bit inode number possibly overwrote valid rdev:%d value.",
                       int(impl->unixsp.st_rdev));
    if (kind == 0 || kind == 1) kind = 2;
    impl->unixsp.st_rdev = uint32_t(value >> 32);
    impl->unixsp.st_ino = uint32_t(value);
}

void DIRELEM::set_ntflags(uint32_t attributes) {
    setbit(xflags, 0x40, (attributes & 0x20) != 0);
    setbit(xflags, 0x20, (attributes & 0x400) != 0);
    if (volroot) attributes = (attributes & ~0x6u) | 0x10u;
    base_attr = uint8_t((attributes & 0x17) | (base_attr & 0xE8));
    impl->ntattrs = int32_t(attributes);
    if (attributes & 0x4000) xflags |= 0x10;
    if (attributes & 0x1000) xflags2 |= 0x04;
    xflags |= 0x08;
}

bool DIRELEM::get_ext_times(uint32_t& ctime, uint32_t& atime, uint32_t& third) const {
    ctime = atime = third = 0;
    if (xflag[15] & x15_no_shortname) return true;
    direlemimpl* e = impl.get();
    uint64_t m = 0, c = 0, a = 0;
    if (dirrec_pack::times64(e).get(m, c, a)) {
        ctime = uint32_t(c / 10000000 - 11644473600ull);
        atime = uint32_t(a / 10000000 - 11644473600ull);
        return true;
    }
    return dirrec_pack::times32(e).get(ctime, atime, third);
}

bool DIRELEM::set_ext_times(uint32_t ctime, uint32_t atime) {
    if (xflag[15] & x15_no_shortname) return false;
    uint64_t m = 0, c = 0, a = 0;
    QV_ASSERT(!dirrec_pack::times64(impl.get()).get(m, c, a));
    if (!(xflag[15] & x15_keep_dir_atime) && (is_directory() || (xflag[15] & x15_no_atime))) atime = 0;
    return dirrec_pack::times32(impl.get()).set(ctime, atime);
}

bool DIRELEM::get_short_name(ustring& out) const {
    if (xflag[15] & x15_no_shortname) {
        out = ustring();
        return true;
    }
    return dirrec_pack::shortname(impl.get()).get(out);
}

bool DIRELEM::get_dirtotals(uint64_t& laidout, uint64_t& dirs, uint64_t& nondirs) const {
    return dirrec_pack::dirsizes(impl.get()).get(laidout, dirs, nondirs);
}

bool DIRELEM::has_designator(uint8_t type) const {
    uint8_t t = 0;
    uint64_t a = 0, b = 0;
    return dirrec_pack::designator(impl.get()).get(t, a, b) && t == type;
}

void DIRELEM::set_location(const location& l, bool check) {
    impl->delrecs(26);
    impl->delrecs(36);
    impl->delrecs(45);
    loc = std::make_shared<location>(l);
    if (check && !l.is_consistent())
        debug::log(debug::current(), "DIRELEM::set_location not consistent '%s' loc:%s", path.getstring().c_str(),
                   l.image().c_str());
}

void DIRELEM::set_virtual_hidden() {
    const bool elem_is_mapi = is_virtual();
    QV_ASSERT(kind == 9);
    QV_ASSERT(elem_is_mapi);
    base_attr |= attr_hidden;
}

void DIRELEM::clear_location() {
    loc.reset();
    impl->delrecs(26);
    impl->delrecs(36);
    impl->delrecs(45);
}

location DIRELEM::getlocation() const {
    location out;
    if (loc) {
        out = *loc;
    } else if (!hash.is_null()) {
        out.set_media(location::media::vexa);
        out.set_format(location::tformat::vexa);
    }
    out.set_metadatahash(hash);
    return out;
}

void DIRELEM::set_metadata_location(const location& l) {
    impl->delrecs(48);
    metaloc = std::make_shared<location>(l);
}

bool DIRELEM::operator==(const DIRELEM& o) const {
    const bool tr = (xflag[2] & x02_trace) != 0;
    auto fail = [&](int n) {
        if (tr) debug::log(debug::current(), "DIRELEM::operator== %d ", n);
        return false;
    };
    if ((xflags2 & 0x01) || (o.xflags2 & 0x01)) return fail(1);
    if (kind != o.kind) return fail(2);
    if (base_mtime != o.base_mtime) return fail(3);
    if (base_attr != o.base_attr) return fail(4);
    if (file_name.bytelength() != o.file_name.bytelength() ||
        std::memcmp(file_name.c_str(), o.file_name.c_str(), size_t(file_name.bytelength())) != 0)
        return fail(5);
    if (path.differs(o.path)) return fail(6);
    if (nominalsize != o.nominalsize) return fail(7);
    return true;
}

void DIRELEM::members_to_records(int kind_written, bool skip_metadata_location) {
    direlemimpl* e = impl.get();
    if (size != nominalsize) dirrec_pack::primarysize(e).set(nominalsize);
    const auto& sp = e->unixsp;
    if (kind_written != 2 && (sp.st_dev | sp.st_rdev | sp.st_ino | sp.st_nlink) != 0) {
        unsigned char b[16];
        dirrec_bytes::put32(b, sp.st_dev);
        dirrec_bytes::put32(b + 4, sp.st_ino);
        dirrec_bytes::put32(b + 8, sp.st_nlink);
        dirrec_bytes::put32(b + 12, sp.st_rdev);
        dirrec_pack::unixsp(e).set(b);
    }
    if (kind_written == 4)
        dirrec_pack::elemflags(e).set(fstype, (extbits & 0x08) ? 1 : 0, (extbits & 0x10) ? 1 : 0);
    if (loc) dirrec_pack::location(e).set(*loc);
    if (metaloc && !skip_metadata_location) dirrec_pack::baselocation(e).set(*metaloc);
}

void DIRELEM::records_to_members(int k) {
    direlemimpl* e = impl.get();
    if (k != 2) {
        unsigned char b[16];
        if (dirrec_pack::unixsp(e).get(b)) {
            e->unixsp.st_dev = dirrec_bytes::get32(b);
            e->unixsp.st_ino = dirrec_bytes::get32(b + 4);
            e->unixsp.st_nlink = dirrec_bytes::get32(b + 8);
            e->unixsp.st_rdev = dirrec_bytes::get32(b + 12);
        }
    }
    const bool has45 = e->getrec(45).get() != nullptr;
    const bool has26 = e->getrec(26).get() != nullptr;
    loc.reset();
    if (has45 || has26) {
        loc = std::make_shared<location>();
        if (has45 && !dirrec_pack::location(e).get(*loc)) QV_ASSERT(false);
    }
    metaloc.reset();
    if (e->getrec(48)) {
        metaloc = std::make_shared<location>();
        if (!dirrec_pack::baselocation(e).get(*metaloc)) QV_ASSERT(false);
    }
    uint32_t cid = 0;
    uint64_t absoff = 0, coverage = 0;
    if (has26 && dirrec_pack::vlt_altdata(e).get(cid, absoff, coverage)) {
        if (has45) {
            if (loc->get_media() == location::media::vlt && loc->get_format() == location::tformat::raw &&
                uint64_t(loc->get_coverage_size()) == coverage && loc->header_size == 0 &&
                loc->footer_size == 0 && loc->get_abs_offset() == 0)
                loc->set_containerid(cid);
            else if (output* o = output::current())
                o->message(2, "Location info and VLT altdata info are inconsistent for '%s', ignoring altdata container id %d",
                           path.getstring().c_str(), int(cid));
        } else {
            loc->set_media(location::media::vlt);
            loc->set_format(location::tformat::raw);
            loc->set_containerid(cid);
            loc->set_abs_offset(int64_t(absoff));
            loc->set_coverage_size(int64_t(coverage));
            loc->header_size = 0;
            loc->footer_size = 0;
        }
        uint32_t ct = 0, cv = 0;
        if (!dirrec_pack::checksum(e).get(ct, cv)) ct = cv = 0;
        loc->chktype = ct;
        loc->chksum = cv;
    }
    extbits &= uint8_t(~0x18);
    if (k == 4) {
        uint8_t t = 0;
        bool named = false, acls = false;
        if (dirrec_pack::elemflags(e).get(t, named, acls)) {
            fstype = t;
            if (named) extbits |= 0x08;
            if (acls) extbits |= 0x10;
        } else {
            fstype = 0;
            extbits |= 0x18;
        }
    }
    if (xflag[15] & x15_nominal_from_record) {
        uint64_t n = nominalsize;
        if (e->getrec(39) && dirrec_pack::primarysize(e).get(n)) nominalsize = n;
    }
}
