#include "paths/location.h"

#include <new>

#include "diag/debug.h"
#include "strings/csustring.h"
#include "strings/tassoc.h"

namespace {

constexpr const char* media_names[] = {"unknown", "vexa", "vlt", "disk", "pipe", "socket", "cat"};
constexpr const char* format_names[] = {"unknown", "vexa", "raw", "zadi", "pax"};

// A name table (text to number, 32 buckets, its own lock), filled when it is made. Made once, on
// first use, as a function-local static: the one-time initialisation orders the threads.
class name_table {
public:
    name_table(const char* const* names, int n, bool with_raw_aliases) : table_(32, true) {
        for (int i = 0; i < n; ++i) table_.set(csustring(names[i]), i);
        if (with_raw_aliases) {
            table_.set(csustring("none"), baselocation::tformat::raw);
            table_.set(csustring("file"), baselocation::tformat::raw);
        }
    }
    int32_t lookup(const ustring& text) {
        int32_t v = 0;
        return table_.lookup(csustring(text), v) ? v : 0;
    }

private:
    tassoc<csustring, int32_t> table_;
};

}  // namespace

// ---- names ----

const char* baselocation::media::image(int32_t value) {
    const char* name = "invalid";
    if (static_cast<uint32_t>(value) > 6u) {
        QV_ASSERT("location::media::image() value out of range" == 0);
        return name;
    }
    return media_names[value];
}

const char* baselocation::tformat::image(int32_t value) {
    const char* name = "invalid";
    if (static_cast<uint32_t>(value) > 4u) {
        QV_ASSERT("location::tformat::image() value out of range" == 0);
        return name;
    }
    return format_names[value];
}

int32_t baselocation::media::parse(const ustring& text) {
    static name_table table(media_names, 7, false);
    return table.lookup(text);
}

int32_t baselocation::tformat::parse(const ustring& text) {
    static name_table table(format_names, 5, true);
    return table.lookup(text.tolower());
}

// ---- baselocation ----

baselocation::~baselocation() = default;

ustring baselocation::image() const {
    return ustring::format("media:%4s metaId:%s", media::image(mediakind), metaId.image().c_str());
}

// ---- location ----

location::~location() = default;

const location& location::vexa_default() {
    static const location def = [] {
        location l;
        l.mediakind = media::vexa;
        l.format = tformat::vexa;
        return l;
    }();
    return def;
}

location::location(int32_t media_, const hashcode& hash) : baselocation(media_, location_types::MetadataId(hash)) {}

location::location(int32_t media_, int32_t format_, uint64_t backupid_, uint32_t containerid_, int64_t coverage_size_,
                   int64_t header_size_, int64_t footer_size_, int64_t abs_offset_, const checksums& sums)
    : format(format_),
      coverage_size(coverage_size_),
      header_size(header_size_),
      footer_size(footer_size_),
      backupid(backupid_),
      containerid(containerid_),
      abs_offset(abs_offset_) {
    mediakind = media_;
    set_checksums(sums);
}

location location::copy_with_value(const location& source, int64_t offset) {
    location l(source);
    l.abs_offset = offset;
    l.coverage_size = 0;
    l.header_size = 0;
    l.footer_size = 0;
    l.chktype = 0;
    l.chksum = 0;
    return l;
}

void location::set_metadatahash(const hashcode& h) { metaId = location_types::MetadataId(h); }

void location::set_checksums(const checksums& sums) noexcept {
    chktype = sums.type;
    chksum = sums.value;
    hdrchksum = sums.header;
    bdychksum = sums.body;
    ftrchksum = sums.footer;
}

hashcode location::metadatahash() const {
    if (metaId.length() == 0) return hashcode::null;
    return metaId.tohash();
}

bool location::has_no_metadata() const {
    if (isFromVexa()) return metadatahash() == hashcode::null;
    if (isFromCatalog()) return metaId.is_null() || metaId.length() == 0;
    QV_ASSERT(isFromVexa() || isFromCatalog());
    return false;
}

bool location::same_metadata(const location& o) const noexcept { return mediakind == o.mediakind && metaId == o.metaId; }

bool location::operator==(const location& o) const {
    return same_metadata(o) && format == o.format && backupid == o.backupid && containerid == o.containerid &&
           coverage_size == o.coverage_size && header_size == o.header_size && abs_offset == o.abs_offset &&
           chksum == o.chksum && clientid.equal_nocase(o.clientid) && aux_value == o.aux_value &&
           emd_relpth == o.emd_relpth && savesetId == o.savesetId;
}

bool location::is_unpositioned() const noexcept {
    if (mediakind >= media::vlt && mediakind <= media::socket) return true;
    return containerid == 0 && abs_offset == -1;
}

bool location::is_consistent() const {
    switch (mediakind) {
    case media::unknown:
        return format == 0 && backupid == 0 && containerid == 0 && coverage_size <= 0 && header_size <= 0 &&
               footer_size <= 0 && abs_offset <= 0 && chktype == 0 && chksum == 0 && hdrchksum == 0 &&
               bdychksum == 0 && ftrchksum == 0;
    case media::vexa:
        return containerid == 0 && abs_offset <= 0;
    case media::vlt:
        if (coverage_size == 0) return true;
        if (coverage_size < 0) return false;
        if (format == tformat::zadi) return header_size > 0 && footer_size > 0;
        return true;
    case media::disk:
    case media::pipe:
    case media::socket:
        return true;
    default:
        debug::log(debug::current(), "DIRELEM::location::is_consistent returns false loc:%s", image(false).c_str());
        return false;
    }
}

void location::reset_sizes() noexcept {
    coverage_size = 0;
    header_size = 0;
    footer_size = 0;
    abs_offset = 0;
    set_checksums(checksums{});
    aux_value = -1;
}

ustring location::image(bool brief) const {
    ustring out = ustring::format("media:%4s fmt:%1d", media::image(mediakind), format);
    switch (mediakind) {
    case media::unknown:
        return ustring::format("%s <no details>", out.c_str());
    case media::vexa:
        return ustring::format("%s hash=%s", out.c_str(), metadatahash().short_image().c_str());
    case media::vlt:
        if (brief)
            return ustring::format("%s, containerid:%u, abs:%s, coverage:%s, header:%s, footer:%s", out.c_str(),
                                   containerid, ustring::from_int64(abs_offset).c_str(),
                                   ustring::from_int64(coverage_size).c_str(), ustring::from_int64(header_size).c_str(),
                                   ustring::from_int64(footer_size).c_str());
        return ustring::format(
            "%s bid:%17s cid:%4u cover:%8.0lf head:%5.0lf foot:%4.0lf abs:%8.0lf chksum:%12u chktype:%3u "
            "hdrchksum:%12u bdychksum:%12u ftrchksum:%12u, enc_ctr:[%s], emd_relpth:%s",
            out.c_str(), ustring::format("%I64X", backupid).c_str(), containerid, static_cast<double>(coverage_size),
            static_cast<double>(header_size), static_cast<double>(footer_size), static_cast<double>(abs_offset), chksum,
            chktype, hdrchksum, bdychksum, ftrchksum, element ? element->image().c_str() : "null",
            emd_relpth.getstring("\\").c_str());
    case media::cat:
        return ustring::format("%s savesetId:%s metadataId:%s", out.c_str(), savesetId.printable().c_str(),
                               metaId.short_image().c_str());
    default:
        return out;
    }
}

xml_messagep location::toxml() const {
    xml_messagep e(new (std::nothrow) xml_message(ustring("location")));
    if (!e) return e;
    e->set("consistent", is_consistent() ? "true" : "false");
    e->setint("media", mediakind);
    e->setint("format", format);
    e->set("backupid", ustring::format("%#I64x", backupid));
    e->setuint("containerid", containerid);
    e->setint64("coverage_size", coverage_size);
    e->setint64("header_size", header_size);
    e->setint64("footer_size", footer_size);
    e->setint64("abs_offset", abs_offset);
    e->setuint("checksum.value", chksum);
    e->setuint("checksum.type", chktype);
    return e;
}

location_path location::fullpath() const {
    if (element && !element->vexafullpath.empty()) {
        location_path full(element->vexafullpath, upath::kind_win);
        return emd_relpth.isempty() ? full : full.join(emd_relpth);
    }
    if (!emd_relpth.isempty()) return emd_relpth;
    return location_path();
}
