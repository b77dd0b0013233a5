// The record-backed accessors of a directory element and its location texts.
#include "diag/debug.h"
#include "diag/xflag.h"
#include "logs/output.h"
#include "paths/direlem.h"
#include "paths/dirrec_pack.h"

namespace {
constexpr uint32_t x15_no_shortname = 0x200;
constexpr uint32_t x15_no_atime = 0x4000;
constexpr uint32_t x15_keep_dir_atime = 0x8000;
constexpr uint32_t x02_trace = 0x20000;
constexpr uint64_t filetime_1970 = 11644473600ull;
}  // namespace

bool DIRELEM::get_ext64_times(uint64_t& mtime, uint64_t& ctime, uint64_t& atime) const {
    mtime = ctime = atime = 0;
    direlemimpl* e = impl.get();
    if (dirrec_pack::times64(e).get(mtime, ctime, atime)) return true;
    uint32_t c = 0, a = 0, t = 0;
    if (base_mtime != 0 && dirrec_pack::times32(e).get(c, a, t)) {
        if (xflag[2] & x02_trace)
            debug::log(debug::current(), "%s has no ext64 time. Converting ext time to ext64", path.getstring().c_str());
        mtime = (base_mtime + filetime_1970) * 10000000ull;
        ctime = (c + filetime_1970) * 10000000ull;
        atime = (a + filetime_1970) * 10000000ull;
        return true;
    }
    return false;
}

bool DIRELEM::set_ext64_times(uint64_t mtime, uint64_t ctime, uint64_t atime) {
    if (xflag[15] & x15_no_shortname) return false;
    uint32_t c = 0, a = 0, t = 0;
    QV_ASSERT(!dirrec_pack::times32(impl.get()).get(c, a, t));
    if (!(xflag[15] & x15_keep_dir_atime) && (is_directory() || (xflag[15] & x15_no_atime))) atime = 0;
    return dirrec_pack::times64(impl.get()).set(mtime, ctime, atime);
}

bool DIRELEM::set_short_name(const ustring& s) {
    QV_ASSERT(s.bytelength() < 50);
    return dirrec_pack::shortname(impl.get()).set(s);
}

bool DIRELEM::get_record_kind19(bool& v) const { return dirrec_pack::hardlinked(impl.get()).get_flag(v); }
bool DIRELEM::set_record_kind19(bool v) { return dirrec_pack::hardlinked(impl.get()).set_flag(v); }
bool DIRELEM::get_backup_tag(ustring& out) const { return dirrec_pack::backuptag_data(impl.get()).get(out); }
bool DIRELEM::set_backup_tag(const ustring& tag) { return dirrec_pack::backuptag_data(impl.get()).set(tag); }
bool DIRELEM::get_record21(fileref& out) const { return dirrec_pack::base(impl.get(), 21).get_data(out); }
bool DIRELEM::set_record21(fileref data) { return dirrec_pack::base(impl.get(), 21).set_data(std::move(data)); }

bool DIRELEM::get_designator(uint8_t& type, uint64_t& a, uint64_t& b) const {
    return dirrec_pack::designator(impl.get()).get(type, a, b);
}

bool DIRELEM::set_designator(uint8_t type, uint64_t a, uint64_t b) {
    if (xflag[15] & x15_no_shortname) return false;
    return dirrec_pack::designator(impl.get()).set(type, a, b);
}

bool DIRELEM::set_dirtotals(uint64_t laidout, uint64_t dirs, uint64_t nondirs) {
    return dirrec_pack::dirsizes(impl.get()).set(laidout, dirs, nondirs);
}

bool DIRELEM::add_to_dirtotals(uint64_t laidout, uint64_t dirs, uint64_t nondirs) {
    if (!is_directory()) return false;
    return dirrec_pack::dirsizes(impl.get()).add(laidout, dirs, nondirs);
}

void DIRELEM::count_child(const DIRELEM& child) {
    if (!is_directory()) return;
    if (child.is_directory()) {
        uint64_t l = 0, d = 0, n = 0;
        if (!child.get_dirtotals(l, d, n)) l = d = n = 0;
        add_to_dirtotals(l, d + 1, n);
    } else {
        add_to_dirtotals(0, 0, 1);
    }
}

void DIRELEM::store_volume_record() {
    dirrec_pack::elemflags(impl.get()).set(fstype, (extbits & 0x08) ? 1 : 0, (extbits & 0x10) ? 1 : 0);
}

bool DIRELEM::is_unc_share_root() const {
    if (path.numelems() != 2) return false;
    ustring t;
    int k0 = 0, k1 = 0;
    return path.getelement(0, t, k0) && path.getelement(1, t, k1) && k0 == upath::elem_unc_server &&
           k1 == upath::elem_unc_share;
}

void DIRELEM::set_extra_copy(const void* p, uint32_t n) {
    fileref f;
    f.newmem_copy(p, n);
    impl->extra = f;
}

int DIRELEM::set_unix_special() {
    xflags2 |= 0x02;
    if (kind == 4) kind = 3;
    return kind;
}

void DIRELEM::clear_metadata_location() {
    impl->delrecs(48);
    metaloc.reset();
}

void DIRELEM::set_metadataid_hash(const hashcode& h) {
    if (metaloc) {
        metaloc->metaId = location_types::MetadataId(h);
        return;
    }
    if (output* o = output::current())
        o->fatal("Attempted to assign hashcode '%s' to the MetadataId for '%s', but the MetadataLocation does not exist.",
                 h.short_image().c_str(), path.getstring().c_str());
}

ustring DIRELEM::dataloc_text() const { return ustring::format("dataloc:(%s)", getlocation().image().c_str()); }

ustring DIRELEM::metaloc_text() const {
    return ustring::format("metaloc:(%s)", metaloc ? metaloc->image().c_str() : "");
}

bool DIRELEM::initialize_with_location(const fileref& in, uint32_t& off, const upath& parent, int64_t& running) {
    if (!initialize(in, off, parent, 0)) return false;
    location l = getlocation();
    l.set_abs_offset(running);
    set_location(l, true);
    running += l.get_coverage_size();
    return true;
}
