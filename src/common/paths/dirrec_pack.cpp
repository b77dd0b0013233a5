#include "paths/dirrec_pack.h"

#include <cstdio>
#include <cstring>

#include "diag/debug.h"
#include "paths/dirrec_bytes.h"

using namespace dirrec_bytes;

namespace dirrec_pack {

namespace {

fileref new_list(uint32_t room) {
    fileref f;
    f.newfilelist_sized(static_cast<int32_t>(room != 0 ? room : 16));  // 0 would reserve 32 KiB
    return f;
}

// The payload's bytes as text (zero bytes kept).
ustring text_of(const fileref& f) {
    ustring s;
    if (!f.isnull() && f.size() != 0) f.gettext(s);
    return s;
}

}  // namespace

// ---- base ----

bool base::get_data(fileref& out) const {
    if (element == nullptr) return false;
    dirrecref r = element->getrec(kind);
    if (!r) return false;
    out = r->getdata();
    return true;
}

bool base::set_data(fileref data) const {
    if (element == nullptr) return false;
    dirrecref r = element->getrec(kind);
    if (!r) {
        r = new dirrec(kind);
        if (!element->addrec(r)) return false;
    }
    r->setdata(std::move(data));
    return true;
}

bool base::get_exact(unsigned char* buf, uint32_t n) const {
    fileref d;
    if (!get_data(d) || d.isnull() || d.size() != n) return false;
    d->getslice(0, n, buf);
    return true;
}

bool base::set_bytes(const void* buf, uint32_t n) const {
    if (element == nullptr) return false;
    fileref f;
    f.newmem_copy(buf, n);
    return set_data(std::move(f));
}

bool base::get_flag(bool& out) const {
    out = false;
    fileref d;
    if (!get_data(d) || d.isnull() || d.size() < 1) return false;
    unsigned char b;
    d->getslice(0, 1, &b);
    out = b != 0;
    return true;
}

bool base::set_flag(bool on) const {
    const unsigned char b = on ? 1 : 0;
    return set_bytes(&b, 1);
}

bool base::get_data_regions(endoffsets_t& out) const {
    fileref d;
    if (!get_data(d)) {
        out.clear();
        return false;
    }
    return ::data_regions::inflate(d, out);
}

bool base::set_data_regions(const endoffsets_t& list) const {
    if (element == nullptr) return false;
    return set_data(::data_regions::flatten(list));
}

// ---- 10 ----

bool netapp_acl::get(uint32_t& number, fileref& acl) const {
    number = 0;
    acl.clear();
    fileref d;
    if (!get_data(d)) return false;
    reader r(d);
    uint32_t n;
    if (!r.u32(n)) return false;  // shorter than the number itself
    fileref rest;
    r.view(r.left(), rest);
    number = n;
    acl = std::move(rest);
    return true;
}

bool netapp_acl::set(uint32_t number, const fileref& acl) const {
    if (element == nullptr) return false;
    fileref f = new_list(4 + acl.size());
    unsigned char b[4];
    put32(b, number);
    f.append_buf(b, 4);
    if (!acl.isnull() && acl.size() != 0) f.append_file(acl);
    return set_data(std::move(f));
}

// ---- 12, 20, 33: texts ----

bool shortname::get(ustring& out) const {
    fileref d;
    out = ustring();
    if (!get_data(d)) return false;
    out = text_of(d);
    return true;
}

bool shortname::set(const ustring& name) const { return set_bytes(name.c_str(), static_cast<uint32_t>(name.bytelength())); }

bool backuptag_data::get(ustring& tag) const {
    fileref d;
    tag = ustring();
    if (!get_data(d)) return false;
    tag = text_of(d);
    return true;
}

bool backuptag_data::set(const ustring& tag) const {
    if (tag.bytelength() > max_size) {
        debug::log(debug::current(), "dirrec_pack::backuptag_data::set size to big");
        return false;
    }
    return set_bytes(tag.c_str(), static_cast<uint32_t>(tag.bytelength()));
}

bool naspath::get(ustring& path) const {
    fileref d;
    path = ustring();
    if (!get_data(d)) return false;
    path = text_of(d);
    return true;
}

bool naspath::set(const ustring& path) const { return set_bytes(path.c_str(), static_cast<uint32_t>(path.bytelength())); }

// ---- 13 ----

bool netapp_lara::add(uint32_t n, const fileref& data) const {
    const uint32_t namelen = n;
    QV_ASSERT(namelen == data.size());
    if (element == nullptr || namelen != data.size() || namelen > 255) return false;
    fileref d;
    fileref list;
    if (get_data(d) && !d.isnull() && d.size() != 0) {
        list = new_list(d.size() + 1 + n);
        list.append_file(d);
    } else {
        list = new_list(3 * n + 1);
    }
    list.append_byte(static_cast<uint8_t>(n));
    if (n != 0) list.append_file(data);
    return set_data(std::move(list));
}

bool netapp_lara::get(std::vector<fileref>& out) const {
    out.clear();
    fileref d;
    if (!get_data(d)) return false;
    reader r(d);
    while (!r.at_end()) {
        uint8_t n;
        fileref v;
        if (!r.u8(n) || !r.view(n, v)) return false;  // an entry running past the payload
        out.push_back(std::move(v));
    }
    return true;
}

bool netapp_lara::clear() const {
    if (element == nullptr) return false;
    return set_data(new_list(0));
}

// ---- fixed layouts ----

bool times32::get(uint32_t& ctime, uint32_t& atime, uint32_t& third) const {
    unsigned char b[12];
    ctime = atime = third = 0;
    if (!get_exact(b, 12)) return false;
    ctime = get32(b);
    atime = get32(b + 4);
    third = get32(b + 8);
    return true;
}

bool times32::set(uint32_t ctime, uint32_t atime) const {
    unsigned char b[12];
    put32(b, ctime);
    put32(b + 4, atime);
    put32(b + 8, 0);
    return set_bytes(b, 12);
}

bool netapp_aclinode::get(uint32_t& inode) const {
    unsigned char b[4];
    inode = 0;
    if (!get_exact(b, 4)) return false;
    inode = get32(b);
    return true;
}

bool netapp_aclinode::set(uint32_t inode) const {
    unsigned char b[4];
    put32(b, inode);
    return set_bytes(b, 4);
}

bool size_index::get(uint64_t& size, uint8_t& index) const {
    unsigned char b[9];
    size = 0;
    index = 0;
    if (!get_exact(b, 9)) return false;
    size = get64(b);
    index = b[8];
    return true;
}

bool size_index::set(uint64_t size, uint8_t index) const {
    unsigned char b[9];
    put64(b, size);
    b[8] = index;
    return set_bytes(b, 9);
}

bool designator::get(uint8_t& type, uint64_t& first, uint64_t& second) const {
    unsigned char b[17];
    type = 0;
    if (!get_exact(b, 17)) return false;
    type = b[0];
    first = get64(b + 1);
    second = get64(b + 9);
    return true;
}

bool designator::set(uint8_t type, uint64_t first, uint64_t second) const {
    unsigned char b[17];
    b[0] = type;
    put64(b + 1, first);
    put64(b + 9, second);
    return set_bytes(b, 17);
}

bool unixsp::get(unsigned char (&out)[16]) const {
    if (get_exact(out, 16)) return true;
    std::memset(out, 0, 16);
    return false;
}

bool unixsp::set(const unsigned char (&in)[16]) const { return set_bytes(in, 16); }

bool vlt_altdata::get(uint32_t& containerid, uint64_t& absoffset, uint64_t& coverage) const {
    unsigned char b[20];
    containerid = 0;
    absoffset = coverage = 0;
    if (!get_exact(b, 20)) return false;
    containerid = get32(b);
    absoffset = get64(b + 4);
    coverage = get64(b + 12);
    return true;
}

bool vlt_altdata::set(uint32_t containerid, uint64_t absoffset, uint64_t coverage) const {
    unsigned char b[20];
    put32(b, containerid);
    put64(b + 4, absoffset);
    put64(b + 12, coverage);
    return set_bytes(b, 20);
}

bool okttar_dedup::set_sizes(uint64_t streamsize, uint64_t uncompressed) const {
    fileref data;
    QV_ASSERT(!get_data(data));
    unsigned char b[25] = {};
    put64(b, streamsize);
    put64(b + 8, uncompressed);
    return set_bytes(b, 25);
}

bool okttar_dedup::set_compressor(uint64_t size, uint8_t index) const {
    unsigned char b[25];
    if (!get_exact(b, 25)) return false;
    put64(b + 16, size);
    b[24] = index;
    return set_bytes(b, 25);
}

bool okttar_dedup::get(uint64_t& streamsize, uint64_t& uncompressed, uint64_t& compsize, uint8_t& index) const {
    unsigned char b[25];
    streamsize = uncompressed = compsize = 0;
    index = 0;
    if (!get_exact(b, 25)) return false;
    streamsize = get64(b);
    uncompressed = get64(b + 8);
    compsize = get64(b + 16);
    index = b[24];
    return true;
}

bool index32::get(uint32_t& index) const {
    unsigned char b[4];
    index = 0;
    if (!get_exact(b, 4)) return false;
    index = get32(b);
    return true;
}

bool index32::set(uint32_t index) const {
    unsigned char b[4];
    put32(b, index);
    return set_bytes(b, 4);
}

bool checksum::get(uint32_t& type, uint32_t& value) const {
    unsigned char b[12];
    type = value = 0;
    if (!get_exact(b, 12)) return false;
    type = get32(b);
    value = static_cast<uint32_t>(get64(b + 4));
    return true;
}

bool checksum::set(uint32_t type, uint32_t value) const {
    unsigned char b[12];
    put32(b, type);
    put64(b + 4, value);
    return set_bytes(b, 12);
}

bool dirsizes::get(uint64_t& layedoutsize, uint64_t& dircount, uint64_t& nondircount) const {
    unsigned char b[24];
    layedoutsize = dircount = nondircount = 0;
    if (!get_exact(b, 24)) return false;
    layedoutsize = get64(b);
    dircount = get64(b + 8);
    nondircount = get64(b + 16);
    return true;
}

bool dirsizes::set(uint64_t layedoutsize, uint64_t dircount, uint64_t nondircount) const {
    unsigned char b[24];
    put64(b, layedoutsize);
    put64(b + 8, dircount);
    put64(b + 16, nondircount);
    return set_bytes(b, 24);
}

bool dirsizes::add(uint64_t layedoutsize, uint64_t dircount, uint64_t nondircount) const {
    uint64_t a, b, c;
    get(a, b, c);
    return set(a + layedoutsize, b + dircount, c + nondircount);
}

bool primarysize::get(uint64_t& size) const {
    fileref d;
    if (!get_data(d)) return false;
    unsigned char b[8];
    if (d.isnull() || d.size() != 8) {
        size = 0;
        return false;
    }
    d->getslice(0, 8, b);
    size = get64(b);
    return true;
}

bool primarysize::set(uint64_t size) const {
    unsigned char b[8];
    put64(b, size);
    return set_bytes(b, 8);
}

bool altdatastreams::get(uint32_t& index, uint64_t& size) const {
    unsigned char b[12];
    index = 0;
    size = 0;
    if (!get_exact(b, 12)) return false;
    index = get32(b);
    size = get64(b + 4);
    return true;
}

bool altdatastreams::set(uint32_t index, uint64_t size) const {
    unsigned char b[12];
    put32(b, index);
    put64(b + 4, size);
    return set_bytes(b, 12);
}

bool times64::get(uint64_t& mtime, uint64_t& ctime, uint64_t& atime) const {
    unsigned char b[24];
    mtime = ctime = atime = 0;
    if (!get_exact(b, 24)) return false;
    mtime = get64(b);
    ctime = get64(b + 8);
    atime = get64(b + 16);
    return true;
}

bool times64::set(uint64_t mtime, uint64_t ctime, uint64_t atime) const {
    unsigned char b[24];
    put64(b, mtime);
    put64(b + 8, ctime);
    put64(b + 16, atime);
    return set_bytes(b, 24);
}

// ---- 41 ----

bool tar_hardlink2::get(uint8_t& index, endoffsets_t& regions) const {
    index = 0;
    regions.clear();
    fileref d;
    if (!get_data(d) || d.isnull() || d.size() == 0) return false;
    reader r(d);
    uint8_t i;
    fileref rest;
    r.u8(i);
    r.view(r.left(), rest);
    index = i;
    return ::data_regions::inflate(rest, regions);
}

bool tar_hardlink2::set(uint8_t index, const endoffsets_t& regions) const {
    if (element == nullptr) return false;
    fileref form = ::data_regions::flatten(regions);
    fileref f = new_list(1 + form.size());
    f.append_byte(index);
    f.append_file(form);
    return set_data(std::move(f));
}

// ---- 44 ----

bool elemflags::get(uint8_t& fstype, bool& named_streams, bool& persistent_acls) const {
    fstype = 0;
    named_streams = persistent_acls = false;
    fileref d;
    if (!get_data(d) || d.isnull() || d.size() < 3) return false;
    unsigned char b[3];
    d->getslice(0, 3, b);
    fstype = b[0];
    named_streams = b[1] != 0;
    persistent_acls = b[2] != 0;
    return true;
}

bool elemflags::set(uint8_t fstype, uint32_t named_streams, uint8_t persistent_acls) const {
    const unsigned char b[3] = {fstype, static_cast<unsigned char>(named_streams != 0 ? 1 : 0), persistent_acls};
    return set_bytes(b, 3);
}

// ---- 45 ----

bool location::get(::location& out) const {
    fileref d;
    unsigned char b[written_size] = {};
    const bool ok = get_data(d) && !d.isnull() && d.size() >= min_size;
    if (!ok) {
        out.mediakind = 0;
        out.containerid = 0;
        out.format = 0;
        out.chktype = 0;
        out.chksum = 0;
        out.coverage_size = out.header_size = out.footer_size = -1;
        out.aux_value = -1;
        return false;
    }
    const uint32_t n = d.size() >= written_size ? written_size : min_size;
    d->getslice(0, n, b);
    out.mediakind = static_cast<int32_t>(get32(b));
    out.containerid = get32(b + 4);
    out.coverage_size = static_cast<int64_t>(get64(b + 8));
    out.header_size = static_cast<int64_t>(get64(b + 16));
    out.footer_size = static_cast<int64_t>(get64(b + 24));
    out.chktype = get32(b + 32);
    out.chksum = get32(b + 36);
    out.format = static_cast<int32_t>(get32(b + 40));
    out.aux_value = n == written_size ? static_cast<int64_t>(get64(b + 44)) : -1;
    return true;
}

bool location::set(const ::location& in) const {
    unsigned char b[written_size];
    put32(b, static_cast<uint32_t>(in.mediakind));
    put32(b + 4, 0);
    put64(b + 8, static_cast<uint64_t>(in.coverage_size));
    put64(b + 16, static_cast<uint64_t>(in.header_size));
    put64(b + 24, static_cast<uint64_t>(in.footer_size));
    put32(b + 32, in.chktype);
    put32(b + 36, in.chksum);
    put32(b + 40, static_cast<uint32_t>(in.format));
    put64(b + 44, static_cast<uint64_t>(in.aux_value));
    return set_bytes(b, written_size);
}

// ---- 18, 46: reparse targets ----

bool reparse_data_legacy::get(ustring& path, uint32_t& type) const {
    type = 0;
    fileref d;
    if (!get_data(d)) return false;
    reader r(d);
    uint32_t t;
    if (!r.u32(t)) return false;
    type = t;
    if (r.left() >= reparse_path_limit) return false;  // the path is refused, not read
    ustring text;
    if (r.left() != 0) d.getslice_text(4, static_cast<uint32_t>(r.left()), text);
    path = text;
    return true;
}

bool reparse_data_current::set(const ustring& path, uint32_t type, uint32_t tag) const {
    const uint32_t len = static_cast<uint32_t>(path.bytelength());
    if (element == nullptr || len >= reparse_path_limit) return false;
    std::vector<unsigned char> b(len + 10u);
    put16(b.data(), 0);
    put16(b.data() + 2, type);
    put16(b.data() + 4, len);
    if (len != 0) std::memcpy(b.data() + 6, path.c_str(), len);
    put32(b.data() + 6 + len, tag);
    return set_bytes(b.data(), static_cast<uint32_t>(b.size()));
}

bool reparse_data_current::get(ustring& path, uint32_t& type, uint32_t& tag) const {
    type = 0;
    tag = 0;
    fileref d;
    if (!get_data(d)) return false;
    reader r(d);
    uint32_t zero, t, len;
    if (!r.u16(zero) || !r.u16(t) || !r.u16(len)) return false;
    if (len >= reparse_path_limit || r.left() < uint64_t(len) + 4) return false;
    ustring text;
    if (len != 0) d.getslice_text(6, len, text);
    fileref skip;
    r.view(len, skip);
    uint32_t g = 0;
    if (!r.u32(g)) return false;
    path = text;
    type = t;
    tag = g;
    return true;
}

// ---- 29 ----

namespace {
const char sis_tag[] = "IO_REPARSE_TAG_SIS";
}

bool wss_sislink::set_sis_data(const ustring& tagname, const ustring& text, const unsigned char (&guid)[16],
                               const fileref& data) const {
    debug::log(debug::current(), "dirrec_pack::wss_sislink::set_sis_data SIS data set...");
    if (element == nullptr) return false;
    const uint32_t l4 = data.isnull() ? 0 : data.size();
    fileref f = new_list(32 + tagname.bytelength() + text.bytelength() + l4);
    unsigned char b[4];
    put32(b, static_cast<uint32_t>(tagname.bytelength()));
    f.append_buf(b, 4);
    f.append_string(tagname);
    put32(b, static_cast<uint32_t>(text.bytelength()));
    f.append_buf(b, 4);
    f.append_string(text);
    put32(b, 16);
    f.append_buf(b, 4);
    f.append_buf(guid, 16);
    put32(b, l4);
    f.append_buf(b, 4);
    if (l4 != 0) f.append_file(data);
    return set_data(std::move(f));
}

bool wss_sislink::get_sis_data(ustring& tagname, ustring& text, ustring& storefile, fileref& data) const {
    debug::log(debug::current(), "dirrec_pack::wss_sislink::get_sis_data Retrieving SIS data...");
    fileref d;
    if (!get_data(d)) {
        debug::log(debug::current(), "dirrec_pack::wss_sislink::get_sis_data Unable to retrieve data.");
        tagname = ustring();
        return false;
    }
    reader r(d);
    uint32_t l1, l2, l3, l4;
    fileref tagv, textv, datav;
    unsigned char g[16];
    if (!r.u32(l1) || !r.view(l1, tagv) || !r.u32(l2) || !r.view(l2, textv) || !r.u32(l3)) return false;
    if (l3 != 16 || !r.bytes(g, 16) || !r.u32(l4) || !r.view(l4, datav)) return false;
    const ustring tag = text_of(tagv);
    if (tag.bytelength() != static_cast<int32_t>(sizeof sis_tag - 1) || std::memcmp(tag.c_str(), sis_tag, sizeof sis_tag - 1) != 0)
        return false;
    tagname = tag;
    text = text_of(textv);
    // The GUID's first three fields are little-endian, the last eight bytes in order.
    storefile = ustring::format("%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x.sis", get32(g), get16(g + 4),
                                get16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    data = std::move(datav);
    return true;
}

// ---- 48 ----

bool baselocation::get(::baselocation& out) const {
    fileref d;
    if (!get_data(d)) {
        out.mediakind = 0;
        return false;
    }
    reader r(d);
    uint32_t media, n;
    if (!r.u32(media) || !r.u16(n) || r.left() < n) return false;
    if (media == 0 || media == 1) {
        unsigned char h[20];
        if (n != 20) return false;
        r.bytes(h, 20);
        out.mediakind = static_cast<int32_t>(media);
        out.metaId = location_types::MetadataId(hashcode::from_bytes(h));
        return true;
    }
    if (n >= id_limit) return false;
    unsigned char id[id_limit];
    r.bytes(id, n);
    location_types::GenericId g;
    if (!location_types::GenericId::from_entry(id, n, n, g)) return false;
    out.mediakind = static_cast<int32_t>(media);
    out.metaId = location_types::MetadataId(g);
    return true;
}

bool baselocation::set(const ::baselocation& in) const {
    if (element == nullptr) return false;
    std::vector<unsigned char> b;
    const uint32_t media = static_cast<uint32_t>(in.mediakind);
    if (media == 0 || media == 1) {
        hashcode h;
        if (!in.metaId.is_null() && in.metaId.length() != 0) h = in.metaId.tohash();  // other lengths: logged, zeros
        b.resize(26);
        put16(b.data() + 4, 20);
        std::memcpy(b.data() + 6, h.data(), 20);
    } else {
        const uint64_t n = in.metaId.is_null() ? 0 : in.metaId.length();
        if (n + 6 > dirrec_max_datasize) return false;
        b.resize(6 + n);
        put16(b.data() + 4, static_cast<uint32_t>(n));
        if (n != 0) std::memcpy(b.data() + 6, in.metaId.data(), n);
    }
    put32(b.data(), media);
    const size_t sizeNeeded = b.size();
    const bool ok = set_bytes(b.data(), static_cast<uint32_t>(b.size()));
    fileref data;
    if (ok && get_data(data)) QV_ASSERT(data.size() == sizeNeeded);
    return ok;
}

}  // namespace dirrec_pack
