// The exported form of a directory element: a 40-byte header, then records (u16 kind, u16
// length, data) ending with the kind 0xFFFF alone.
//   0 hash (20)  20 u32 magic 0xFEFFA021  24 u32 total length  28 u64 size
//   36 u8 kind as written  37 u8 base_attr  38 u8 wide marker  39 u8 version 2
// Records: 1 (unixreg + base_mtime, 16 bytes) always; 25 (unixsp) for kind 2, else 4 (ntattrs +
// volume root, 5 bytes) for kinds 3, 4, 9; the element's records (browse mode: kinds 1-4, 25, 39
// only); not in browse mode the security buffer as kind-28 pieces of at most 65,534 bytes and the
// name as kind 27.
#include "diag/debug.h"
#include "files/filemem.h"
#include "flags/runstage.h"
#include "logs/output.h"
#include "paths/direlem.h"
#include "paths/dirrec_bytes.h"

using namespace dirrec_bytes;

namespace {

void write_record(fileref& out, uint32_t kind, const void* p, uint32_t n) {
    unsigned char h[4];
    put16(h, kind);
    put16(h + 2, n);
    out.append_buf(h, 4);
    if (n != 0) out.append_buf(p, n);
}

void write_record_file(fileref& out, uint32_t kind, const fileref& data) {
    const uint32_t n = data.isnull() ? 0 : data.size();
    unsigned char h[4];
    put16(h, kind);
    put16(h + 2, n);
    out.append_buf(h, 4);
    if (n != 0) out.append_file(data);
}

bool browse_kind(int32_t k) { return (k >= 1 && k <= 4) || k == 25 || k == 39; }

}  // namespace

void DIRELEM::export_metadata(fileref& out, uint32_t options) {
    const bool browse = (options & export_browse) != 0;
    const int kw = (kind == 1 && (options & export_unixsp)) ? 2 : kind;
    members_to_records(kw, true);

    const uint32_t start = out.size();
    unsigned char h[export_header] = {};
    std::memcpy(h, hash.data(), hashcode::size);
    put32(h + 20, export_magic);
    put32(h + 24, 0);
    put64(h + 28, size);
    h[36] = static_cast<unsigned char>(kw);
    h[37] = base_attr;
    h[38] = has_wide_marker() ? 1 : 0;
    h[39] = export_version;
    out.append_buf(h, export_header);

    unsigned char b[16];
    const auto& ur = impl->unixreg;
    put16(b, ur.st_mode);
    put16(b + 2, uint16_t(ur.st_mode2));
    put32(b + 4, ur.st_uid);
    put32(b + 8, ur.st_gid);
    put32(b + 12, base_mtime);
    write_record(out, 1, b, 16);
    if (kw == 2) {
        const auto& sp = impl->unixsp;
        put32(b, sp.st_dev);
        put32(b + 4, sp.st_ino);
        put32(b + 8, sp.st_nlink);
        put32(b + 12, sp.st_rdev);
        write_record(out, 25, b, 16);
    } else if (kw == 3 || kw == 4 || kw == 9) {
        put32(b, uint32_t(impl->ntattrs));
        b[4] = volroot ? 1 : 0;
        write_record(out, 4, b, 5);
    }
    for (int32_t i = 0; i < impl->count(); ++i) {
        const dirrecref r = impl->recat(i);
        if (!r || (browse && !browse_kind(r->kind))) continue;
        r->write(out);  // refuses (and reports) a payload over the record limit
    }
    if (!browse) {
        const uint32_t s = security_size();
        for (uint32_t at = 0; at < s; at += dirrec_max_datasize) {
            const uint32_t n = std::min<uint32_t>(dirrec_max_datasize, s - at);
            write_record_file(out, 28, impl->security.getslice_ref(at, n));
        }
        if (!file_name.empty())
            write_record(out, 27, file_name.c_str(),
                         std::min<uint32_t>(uint32_t(file_name.bytelength()), dirrec_max_datasize));
    }
    unsigned char end[2];
    put16(end, 0xFFFF);
    out.append_buf(end, 2);
    const uint32_t total = out.size() - start;
    unsigned char t[4];
    put32(t, total);
    out->setslice(start + 24, 4, t);
    if (browse && total > 256)
        if (output* o = output::current())
            o->message(2,
                       "Size of exported metadata for path '%s' is too large (%d).  This item may not be browsable "
                       "when exported.",
                       file_name.c_str(), int(total));
}

int32_t DIRELEM::inflate(const fileref& in, bool ignore_security, uint32_t& off) {
    if (in.isnull()) return inflate_nomagic;
    const uint64_t total = in.size();
    if (uint64_t(off) + export_header > total) return inflate_short;
    unsigned char h[export_header];
    in->getslice(off, export_header, h);
    if (get32(h + 20) != export_magic) return inflate_nomagic;
    if (h[39] != export_version) return inflate_version;
    const uint64_t len = get32(h + 24);
    // A stored length that runs past the input, or that cannot hold the header and the end
    // marker, is no exported form.
    if (uint64_t(off) + len > total || len < export_header + 2) return inflate_toolong;
    const uint64_t start = off;
    const uint64_t end = start + len;

    hash = hashcode::from_bytes(h);
    size = nominalsize = get64(h + 28);
    kind = h[36];
    base_attr = h[37];
    set_wide_marker(h[38] != 0);

    uint64_t pos = start + export_header;
    int32_t result = inflate_done;
    bool ended = false;
    while (!ended) {
        if (RunStage::cancelled() && RunStage::stage() != 0) {
            off = uint32_t(end);
            return inflate_cancelled;
        }
        if (pos + 2 > end) break;
        unsigned char kh[4];
        in->getslice(uint32_t(pos), 2, kh);
        const uint32_t k = get16(kh);
        if (k == 0xFFFF) {
            pos += 2;
            ended = true;
            break;
        }
        if (pos + 4 > end) break;
        in->getslice(uint32_t(pos + 2), 2, kh + 2);
        const uint32_t n = get16(kh + 2);
        if (pos + 4 + n > end) break;  // a record past the form's end: damage
        const uint32_t dpos = uint32_t(pos + 4);
        pos += 4 + n;
        unsigned char b[16];
        switch (k) {
        case 1:
            if (n == 16) {
                in->getslice(dpos, 16, b);
                impl->unixreg.st_mode = uint16_t(get16(b));
                impl->unixreg.st_mode2 = int16_t(get16(b + 2));
                impl->unixreg.st_uid = get32(b + 4);
                impl->unixreg.st_gid = get32(b + 8);
                base_mtime = get32(b + 12);
            }
            continue;
        case 2:
            QV_ASSERT(false);
            if (n == 16) {
                in->getslice(dpos, 16, b);
                impl->unixsp = {get32(b), get32(b + 4), get32(b + 8), get32(b + 12)};
            }
            continue;
        case 3: case 4: case 9:
            if (n == 5) {
                in->getslice(dpos, 5, b);
                impl->ntattrs = int32_t(get32(b));
                volroot = b[4];
            }
            continue;
        case 25:
            if (kind == 2) {
                if (n == 16) {
                    in->getslice(dpos, 16, b);
                    impl->unixsp = {get32(b), get32(b + 4), get32(b + 8), get32(b + 12)};
                }
                continue;
            }
            break;
        case 27: {
            std::string t(n, '\0');
            if (n != 0) in->getslice(dpos, n, t.data());
            file_name = ustring(t);
            continue;
        }
        case 28: {
            if (ignore_security || n == 0) continue;
            fileref piece = in.getslice_ref(dpos, n);
            if (impl->security.isnull()) {
                impl->security = piece;
            } else {
                fileref joined;
                joined.newfilelist_sized(int32_t(impl->security.size() + n));
                joined.append_file(impl->security);
                joined.append_file(piece);
                impl->security = joined;
            }
            continue;
        }
        default:
            break;
        }
        dirrecref r = dirrecref::make(int32_t(k));
        if (!r) {
            debug::log(debug::current(), "DIRELEM::inflate(): Unable to allocate dirrecref");
            result = inflate_norecord;
            continue;
        }
        r->setdata(n != 0 ? in.getslice_ref(dpos, n) : fileref());
        impl->addrec(r);
    }
    if (!ended || pos != end) {
        QV_ASSERT(false);
        off = uint32_t(end);
        return inflate_badend;
    }
    off = uint32_t(pos);
    return result;
}
