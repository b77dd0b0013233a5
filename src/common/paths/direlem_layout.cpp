// The packed listing entry of a directory element: writer, reader and the readers that work on
// an entry in place. See direlem.h for the layout.
#include <zlib.h>

#include <vector>

#include "chunks/compiterator.h"
#include "diag/debug.h"
#include "diag/xflag.h"
#include "logs/output.h"
#include "paths/direlem.h"
#include "paths/dirrec_bytes.h"

using namespace dirrec_bytes;

namespace {

constexpr uint32_t x02_trace = 0x20000;
constexpr uint32_t x12_test_record = 0x40000;
constexpr uint32_t x19_hash_trace = 0x4;
constexpr uint32_t x21_keep_short_name = 0x4000;

// A bounded cursor over [start, end) of a file; every read checks the bytes left in 64 bits.
using cursor = dirrec_bytes::reader;

uint64_t bytes_of(const fileref& f) { return f.isnull() ? 0 : uint64_t(f.size()); }

// The parts of an entry that the in-place readers need.
struct entry_shape {
    bool current = false;
    uint64_t size = 0;       // whole entry
    uint64_t reclist = 0;    // offset of the first record (current form)
    uint32_t nrecords = 0;
};

// Reads the fixed part, the name length and the stat part's length of the entry at off. False
// when the entry does not lie whole in the listing or its parts disagree with its length.
bool shape_of(const fileref& listing, uint32_t off, entry_shape& s) {
    const uint64_t total = bytes_of(listing);
    if (uint64_t(off) + DIRELEM::fixed_old > total) return false;
    cursor c(listing, off, total);
    unsigned char fixed[DIRELEM::fixed_current];
    const uint64_t have = std::min<uint64_t>(DIRELEM::fixed_current, c.left());
    c.bytes(fixed, have);
    uint64_t statpos = 0;
    uint8_t attr = fixed[28];
    uint64_t n = fixed[29];
    if (fixed[23] >= 254) {
        // The marker of the current form; its fixed part must be whole.
        if (have < DIRELEM::fixed_current) return false;
        s.current = true;
        s.size = get16(fixed + 20);
        s.nrecords = fixed[22];
        if (s.size < DIRELEM::fixed_current + n || uint64_t(off) + s.size > total) return false;
        statpos = uint64_t(off) + DIRELEM::fixed_current + n;
    } else {
        s.current = false;
        uint64_t p = uint64_t(off) + DIRELEM::fixed_old;
        if (get32(fixed + 24) == 0xFFFFFFFFu) p += 8;
        statpos = p + n;
        if (statpos > total) return false;
    }
    const uint64_t bound = s.current ? uint64_t(off) + s.size : total;
    uint64_t after = statpos;
    if (attr & DIRELEM::attr_has_stat) {
        cursor st(listing, statpos, bound);
        uint8_t k = 0, l8 = 0;
        uint32_t l = 0;
        if (!st.u8(k) || !st.u8(l8)) return false;
        l = l8;
        if (l8 == 255 && !st.u32(l)) return false;
        if (!st.skip(l)) return false;
        after = st.position();
    }
    if (s.current) {
        s.reclist = after;
    } else {
        s.size = after - off;
    }
    return true;
}

void put_record_header(unsigned char* b, uint32_t d, int32_t kind) {
    put16(b, d);
    b[2] = static_cast<unsigned char>(kind);
}

uint32_t fixed_body_size(int k) { return k == 2 ? 28u : (k == 3 || k == 4) ? 17u : 12u; }

// The packed-entry reader of the composite iterator.
bool chunk_layout(const fileref& data, uint32_t off, uint32_t& size, uint32_t& extrahashes) {
    uint32_t count = 0;
    size = get_direlem_size(data, off, count);
    if (size == 0) return false;
    extrahashes = count - 1;
    return true;
}
bool chunk_hash(const fileref& data, uint32_t off, uint32_t index, hashcode& out) {
    return get_direlem_hash(data, off, index, out);
}
const direlem_reader chunk_reader{&chunk_layout, &chunk_hash};

}  // namespace

ustring DIRELEM::layout_name(int32_t limit) const {
    const int32_t len = file_name.bytelength();
    if (len <= limit) return file_name;
    const bool tr = (xflag[2] & x02_trace) != 0;
    if (tr) debug::log(debug::current(), "truncating long file name to %d bytes,  original length=%d", limit, len);
    const char* s = file_name.c_str();
    int32_t dot = -1, bslash = -1;
    for (int32_t i = 0; i < len; ++i) {
        if (s[i] == '.') dot = i;
        if (s[i] == '\\') bslash = i;
    }
    int32_t extlen = (dot >= 0 && dot > bslash) ? len - dot : 0;
    if (extlen >= limit) extlen = 0;
    int32_t keep = 0;
    const int32_t room = limit - extlen;
    while (keep < len) {
        const unsigned char b = static_cast<unsigned char>(s[keep]);
        int32_t step = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        if (keep + step > len) step = len - keep;
        if (keep + step > room) break;
        keep += step;
    }
    std::string out(s, size_t(keep));
    if (extlen > 0) out.append(s + (len - extlen), size_t(extlen));
    ustring r(out);
    if (tr) debug::log(debug::current(), "new length = %d filename=%s", r.bytelength(), r.c_str());
    return r;
}

bool DIRELEM::dolayout(fileref& out, bool wide_size, bool current_form, bool unixsp_for_kind1,
                       int32_t security_limit, bool skip_metadata_location) {
    const ustring lname = file_name.empty() ? ustring("empty") : layout_name(name_limit);
    QV_ASSERT(lname.bytelength() != 0);
    const int kind_written = (kind == 1 && unixsp_for_kind1) ? 2 : kind;
    members_to_records(kind_written, skip_metadata_location);
    if (!current_form) QV_ASSERT(false);
    const uint32_t n = uint32_t(lname.bytelength());
    const bool longname = file_name.bytelength() > name_limit;
    const int32_t nrec = impl->count();
    QV_ASSERT(nrec < 0xff);

    // The fixed part.
    unsigned char fixed[DIRELEM::fixed_current + 8] = {};
    std::memcpy(fixed, hash.data(), hashcode::size);
    uint32_t fixedlen = 0;
    if (current_form) {
        fixed[22] = static_cast<unsigned char>(nrec + (longname ? 1 : 0));
        fixed[23] = has_wide_marker() ? 255 : 254;
        put32(fixed + 24, base_mtime);
        fixed[28] = base_attr;
        fixed[29] = static_cast<unsigned char>(n);
        put64(fixed + 30, size);
        fixedlen = DIRELEM::fixed_current;
    } else {
        put32(fixed + 20, base_mtime);
        fixed[28] = base_attr;
        fixed[29] = static_cast<unsigned char>(n);
        if (int64_t(size) > int64_t(0xFFFFFFFF) || wide_size) {
            put32(fixed + 24, 0xFFFFFFFFu);
            put64(fixed + 30, size);
            fixedlen = DIRELEM::fixed_old + 8;
        } else {
            put32(fixed + 24, uint32_t(size));
            fixedlen = DIRELEM::fixed_old;
        }
    }

    // The stat part.
    bool result = true;
    unsigned char stat[2 + 4 + 28] = {};
    uint32_t statlen = 0;
    uint32_t secsize = 0;
    if (base_attr & attr_has_stat) {
        stat[0] = static_cast<unsigned char>(kind_written);
        const uint32_t fb = fixed_body_size(kind_written);
        secsize = security_size();
        const int64_t limit = (security_limit < 1 || security_limit > int32_t(max_entry)) ? max_entry : security_limit;
        int64_t room = limit - int64_t(fixedlen + n + 1) - 1000;
        if (room < 0) room = 0;
        if (int64_t(secsize) > room) {
            if (output* o = output::current())
                o->message(2, "WARNING: Extremely large security attribute discarded (%d bytes > %d) from \"%s\".",
                           int(secsize), int(room), path.getstring().c_str());
            secsize = 0;
            result = false;
        }
        const uint32_t l = fb + secsize;
        uint32_t p = 1;
        if (l < 255) {
            stat[p++] = static_cast<unsigned char>(l);
        } else {
            stat[p++] = 255;
            put32(stat + p, l);
            p += 4;
        }
        const auto& ur = impl->unixreg;
        put16(stat + p, ur.st_mode);
        put16(stat + p + 2, uint16_t(ur.st_mode2));
        put32(stat + p + 4, ur.st_uid);
        put32(stat + p + 8, ur.st_gid);
        p += 12;
        if (kind_written == 2) {
            const auto& sp = impl->unixsp;
            put32(stat + p, sp.st_dev);
            put32(stat + p + 4, sp.st_ino);
            put32(stat + p + 8, sp.st_nlink);
            put32(stat + p + 12, sp.st_rdev);
            p += 16;
        } else if (kind_written == 3 || kind_written == 4) {
            put32(stat + p, uint32_t(impl->ntattrs));
            stat[p + 4] = volroot ? 1 : 0;
            p += 5;
        }
        statlen = p;
    }

    // The long-name record and the test record.
    ustring lrec;
    if (current_form && longname) {
        lrec = layout_name(longname_limit);
        if (lrec.bytelength() < file_name.bytelength())
            if (output* o = output::current())
                o->message(1, "Truncated file name '%s' to %d bytes", file_name.c_str(), longname_limit);
    }
    const bool testrec = current_form && (xflag[12] & x12_test_record) != 0;

    // The whole length, before anything is written: an entry over the limit is refused.
    uint64_t total = uint64_t(fixedlen) + n + statlen + secsize;
    if (current_form) {
        for (int32_t i = 0; i < nrec; ++i) {
            const dirrecref r = impl->recat(i);
            total += 3 + (r && !r->data.isnull() ? uint64_t(r->data.size()) : 0);
        }
        if (longname) total += 3 + uint64_t(lrec.bytelength());
        if (testrec) total += 3 + 35000;
        if (total > max_entry) {
            debug::internal_error(debug::current(), "DIRELEM::dolayout entry of %llu bytes over %u refused for '%s'",
                                  static_cast<unsigned long long>(total), max_entry, file_name.c_str());
            return false;
        }
        put16(fixed + 20, uint32_t(total));
    }

    const uint32_t start = out.size();
    out.append_buf(fixed, fixedlen);
    out.append_buf(lname.c_str(), n);
    if (statlen != 0) {
        out.append_buf(stat, statlen);
        if (secsize != 0) out.append_file(impl->security);
    }
    if (current_form) {
        unsigned char h[3];
        for (int32_t i = 0; i < nrec; ++i) {
            const dirrecref r = impl->recat(i);
            const uint32_t d = r && !r->data.isnull() ? r->data.size() : 0;
            put_record_header(h, d, r ? r->kind : 0);
            out.append_buf(h, 3);
            if (d != 0) out.append_file(r->data);
        }
        if (longname) {
            put_record_header(h, uint32_t(lrec.bytelength()), 27);
            out.append_buf(h, 3);
            out.append_buf(lrec.c_str(), uint32_t(lrec.bytelength()));
        }
        if (testrec) {
            put_record_header(h, 35000, 32);
            out.append_buf(h, 3);
            fileref z;
            z.newmem(35000);
            std::memset(z.getbuf(), 0, 35000);
            out.append_file(z);
        }
    }
    const uint32_t end = out.size();
    uint32_t hc = 0;
    const uint32_t computed = get_direlem_size(out, start, hc);
    if (computed != end - start) {
        debug::log(debug::current(), "DIRELEM::dolayout start = %d end = %d computed end = %d diff = %d", int(start),
                   int(end), int(computed), int(end - start));
        QV_ASSERT(get_direlem_size(out, start, hc) == (end - start));
    }
    return result;
}

bool DIRELEM::initialize(const fileref& in, uint32_t& off, const upath& parent, int path_option) {
    clear(false);
    const uint64_t total = bytes_of(in);
    if (uint64_t(off) >= total) return false;

    uint32_t cur = off;
    uint32_t newoff = off;
    const int32_t rc = inflate(in, DIRELEM::ignoreacls, cur);
    if (rc != inflate_done && rc != inflate_short && rc != inflate_nomagic && rc != inflate_toolong)
        debug::log(debug::current(), "DIRELEM::initialize(): DIRELEM::inflate() returned %d", int(rc));
    if (rc == inflate_short || rc == inflate_nomagic || rc == inflate_toolong) {
        // inflate changes nothing before it answers these.
        entry_shape shape;
        if (!shape_of(in, off, shape)) return false;
        const uint64_t bound = uint64_t(off) + shape.size;
        cursor c(in, off, bound);
        unsigned char fixed[DIRELEM::fixed_current];
        uint8_t n = 0;
        if (shape.current) {
            c.bytes(fixed, DIRELEM::fixed_current);
            hash = hashcode::from_bytes(fixed);
            set_wide_marker((fixed[23] & 1) != 0);
            base_mtime = get32(fixed + 24);
            base_attr = fixed[28];
            n = fixed[29];
            size = nominalsize = get64(fixed + 30);
        } else {
            c.bytes(fixed, DIRELEM::fixed_old);
            hash = hashcode::from_bytes(fixed);
            base_mtime = get32(fixed + 20);
            base_attr = fixed[28];
            n = fixed[29];
            uint32_t s32 = get32(fixed + 24);
            uint64_t s64 = s32;
            if (s32 == 0xFFFFFFFFu && !c.u64(s64)) return false;
            size = nominalsize = s64;
        }
        std::string name(n, '\0');
        if (!c.bytes(name.data(), n)) return false;
        file_name = ustring(name);
        if (base_attr & attr_has_stat) {
            uint8_t k = 0, l8 = 0;
            uint32_t l = 0;
            if (!c.u8(k) || !c.u8(l8)) return false;
            l = l8;
            if (l8 == 255 && !c.u32(l)) return false;
            const uint64_t bodyend = c.position() + l;
            if (bodyend > bound) return false;
            kind = k;
            cursor b(in, c.position(), bodyend);
            uint32_t fixedread = 0;
            auto unixreg = [&]() {
                unsigned char u[12];
                if (!b.bytes(u, 12)) return false;
                impl->unixreg.st_mode = uint16_t(get16(u));
                impl->unixreg.st_mode2 = int16_t(get16(u + 2));
                impl->unixreg.st_uid = get32(u + 4);
                impl->unixreg.st_gid = get32(u + 8);
                return true;
            };
            bool known = true;
            bool ok = true;
            switch (k) {
            case 1: case 11: case 21:
                ok = unixreg();
                fixedread = 12;
                break;
            case 2: {
                unsigned char u[16];
                ok = unixreg() && b.bytes(u, 16);
                if (ok) {
                    impl->unixsp.st_dev = get32(u);
                    impl->unixsp.st_ino = get32(u + 4);
                    impl->unixsp.st_nlink = get32(u + 8);
                    impl->unixsp.st_rdev = get32(u + 12);
                }
                fixedread = 28;
                break;
            }
            case 3: case 4: {
                uint32_t a = 0;
                ok = unixreg() && b.u32(a);
                if (ok) {
                    impl->ntattrs = int32_t(a);
                    set_reparse_point((a & 0x400) != 0);
                    uint8_t vr = 0;
                    if (b.left() > 0 && b.u8(vr)) {
                        volroot = vr;
                        fixedread = 17;
                    } else {
                        volroot = 0;
                        fixedread = 16;
                    }
                }
                break;
            }
            case 9:
                xflags |= 0x02;
                base_attr |= attr_has_stat;
                fixedread = 0;
                break;
            default:
                known = false;
                break;
            }
            if (!ok) return false;  // a body shorter than its fixed part
            if (known && l > fixedread && !DIRELEM::ignoreacls) {
                fileref sec;
                cursor s(in, c.position() + fixedread, bodyend);
                if (s.view(l - fixedread, sec)) impl->security = sec;
            }
            c.seek(bodyend);
        }
        if (shape.current) {
            ustring longname;
            for (uint32_t i = 0; i < shape.nrecords; ++i) {
                uint32_t d = 0;
                uint8_t k = 0;
                if (!c.u16(d) || !c.u8(k)) return false;
                fileref data;
                if (!c.view(d, data)) return false;
                if (k == 27) {
                    if (!(xflag[21] & x21_keep_short_name)) {
                        std::string bytes(d, '\0');
                        if (d != 0) data->getslice(0, d, bytes.data());
                        const ustring t(bytes);
                        if (t.bytelength() > file_name.bytelength()) {
                            if (xflag[2] & x02_trace)
                                debug::log(debug::current(),
                                           "DIRELEM::initialize(): replacing truncated filename '%s', with '%s'",
                                           file_name.c_str(), t.c_str());
                            file_name = t;
                        }
                    }
                    continue;
                }
                dirrecref r = dirrecref::make(k);
                if (!r) continue;
                r->setdata(data);
                impl->addrec(r);
            }
        }
        newoff = uint32_t(bound);
    } else {
        newoff = cur;
    }
    records_to_members(kind);
    if ((kind == 3 || kind == 4) && volroot) {
        if (kind == 4) set_ntflags(impl->ntattrs != 0 ? uint32_t(impl->ntattrs) : base_attr);
        base_attr |= attr_has_stat;
    }
    upath p;
    if (!calculate_file_path(parent, path_option != 0, p)) return false;
    path = std::move(p);
    off = newoff;
    return true;
}

uint32_t DIRELEM::get_hash_off(const fileref& listing, uint32_t off, int32_t n) {
    if (n < 0) return uint32_t(-1);
    if (n == 0) return off;
    const int64_t r = get_reclist_off(listing, off);
    if (r < 0) return uint32_t(-1);
    // The record must be the sub-hash record and hold hash n.
    cursor c(listing, uint64_t(r), bytes_of(listing));
    uint32_t d = 0;
    uint8_t k = 0;
    if (!c.u16(d) || !c.u8(k) || k != 5 || uint64_t(n) * hashcode::size > d) return uint32_t(-1);
    const uint64_t front = uint64_t(r) + 3;
    const uint64_t at = front + uint64_t(hashcode::size) * uint64_t(n - 1);
    if (xflag[19] & x19_hash_trace) {
        debug::log(debug::current(), "DIRELEM::get_hash_off(): The number %d sub-hash front offset %d", int(n), int(front));
        debug::log(debug::current(), "DIRELEM::get_hash_off(): The number %d real sub-hash offset %d", int(n), int(at));
    }
    return uint32_t(at);
}

uint32_t direlem_layout_entry_size(const fileref& listing, uint32_t off) {
    entry_shape s;
    if (!shape_of(listing, off, s)) return 0;
    return uint32_t(s.size);
}

uint32_t get_direlem_size(const fileref& listing, uint32_t off, uint32_t& hashcount) {
    hashcount = 1;
    entry_shape s;
    if (!shape_of(listing, off, s)) return 0;
    hashcount = 1 + get_direlem_hashcount(listing, off);
    return uint32_t(s.size);
}

int64_t get_reclist_off(const fileref& listing, uint32_t off) {
    entry_shape s;
    if (!shape_of(listing, off, s) || !s.current || s.nrecords == 0) return -1;
    if (s.reclist + 3 > uint64_t(off) + s.size) return -1;
    return int64_t(s.reclist);
}

uint32_t get_direlem_hashcount(const fileref& listing, uint32_t off) {
    const int64_t r = get_reclist_off(listing, off);
    if (r < 0) return 0;
    entry_shape s;
    shape_of(listing, off, s);
    cursor c(listing, uint64_t(r), uint64_t(off) + s.size);
    uint32_t d = 0;
    uint8_t k = 0;
    if (!c.u16(d) || !c.u8(k) || k != 5 || d > c.left()) return 0;
    QV_ASSERT(d % hashcode::size == 0);
    return d / uint32_t(hashcode::size);
}

bool get_direlem_hash(const fileref& listing, uint32_t off, uint32_t n, hashcode& out) {
    const uint64_t total = bytes_of(listing);
    unsigned char b[hashcode::size];
    if (n == 0) {
        if (uint64_t(off) + hashcode::size > total) return false;
        listing->getslice(off, hashcode::size, b);
        out = hashcode::from_bytes(b);
        return true;
    }
    if (n > get_direlem_hashcount(listing, off)) return false;
    const uint32_t at = DIRELEM::get_hash_off(listing, off, int32_t(n));
    if (at == uint32_t(-1) || uint64_t(at) + hashcode::size > total) return false;
    listing->getslice(at, hashcode::size, b);
    out = hashcode::from_bytes(b);
    return true;
}

uint32_t direlem_layout_crc(const fileref& listing, uint32_t off) {
    const uint64_t total = bytes_of(listing);
    if (uint64_t(off) >= total) return 0;
    const uint64_t left = total - off;
    unsigned char h[DIRELEM::fixed_current] = {};
    const uint32_t have = uint32_t(std::min<uint64_t>(left, DIRELEM::fixed_current));
    listing->getslice(off, have, h);
    if (have >= hashcode::size) {
        bool zero = true;
        for (size_t i = 0; i < hashcode::size; ++i) zero = zero && h[i] == 0;
        if (!zero) return get32(h);
    }
    uint64_t crclen = have >= 30 ? uint64_t(DIRELEM::fixed_current) + h[29] : left;
    if (crclen > left) crclen = left;
    std::vector<unsigned char> buf(crclen);
    if (crclen != 0) listing->getslice(off, uint32_t(crclen), buf.data());
    return uint32_t(crc32(0L, buf.data(), uInt(crclen)));
}

void direlem_install_chunk_reader() { compiterator::set_direlem_reader(&chunk_reader); }
